#pragma once

#include "core/json.h"
#include "models/question.h"
#include "widgets/card_frame.h"

#include <QPointer>
#include <QStringList>
#include <optional>

class AppContext;
class BottomSheet;

// A pill under a question's options (a thumbnail of the first image, "view_question_image"
// and a split-screen icon) that opens the image reference sheet. With no image it
// shows nothing. Object name "view_question_image". The sheet it opened closes with it.
class FloatingQuestionImageButton : public CardFrame {
    Q_OBJECT
public:
    FloatingQuestionImageButton(AppContext &context, Question question, Json userAnswer, bool showAnswer,
                                std::optional<QString> initialLanguage, QWidget *parent = nullptr);

    // A question's images: its non-empty `images`, else a non-empty `questionImage`, else none.
    static QStringList _allImages(const Question &question);

    ~FloatingQuestionImageButton() override;

    void _openSplitScreenDialog();
    // The answer the sheet opens with; the host keeps it current.
    void setUserAnswer(Json userAnswer) { m_userAnswer = std::move(userAnswer); }
    void setInitialLanguage(std::optional<QString> language) { m_initialLanguage = std::move(language); }
    // Whether the sheet shows the explanation (not during a timed exam); shown by default.
    void setExplanationShown(bool shown) { m_explanationShown = shown; }
    // The open sheet, or null.
    BottomSheet *sheet() const;
    void closeSheet();

private:
    AppContext &m_context;
    Question m_question;
    Json m_userAnswer;
    bool m_showAnswer;
    std::optional<QString> m_initialLanguage;
    bool m_explanationShown = true;
    QPointer<BottomSheet> m_sheet;
};
