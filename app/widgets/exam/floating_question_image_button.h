#pragma once

#include "core/json.h"
#include "models/question.h"
#include "widgets/card_frame.h"

#include <QStringList>
#include <optional>

class AppContext;

// A pill under a question's options (a thumbnail of the first image, "view_question_image"
// and a split-screen icon) that opens the image reference sheet. With no image it
// shows nothing. Object name "view_question_image".
class FloatingQuestionImageButton : public CardFrame {
    Q_OBJECT
public:
    FloatingQuestionImageButton(AppContext &context, Question question, Json userAnswer, bool showAnswer,
                                std::optional<QString> initialLanguage, QWidget *parent = nullptr);

    // A question's images: its non-empty `images`, else a non-empty `questionImage`, else none.
    static QStringList _allImages(const Question &question);

    void _openSplitScreenDialog();

private:
    AppContext &m_context;
    Question m_question;
    Json m_userAnswer;
    bool m_showAnswer;
    std::optional<QString> m_initialLanguage;
};
