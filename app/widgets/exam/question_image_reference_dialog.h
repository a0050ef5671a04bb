#pragma once

#include "core/json.h"
#include "models/app_user.h"
#include "models/question.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <optional>

class AppContext;
class BottomSheet;
class QLabel;
class QPushButton;
class QuestionOptionsWidget;
class ZoomPanView;

// The split-screen reference: a tall dark bottom sheet with the question's images in a
// fixed pane on top (pan and zoom, arrows between images) and, scrolling beneath, the
// question, its answer inputs for reference and, unless told otherwise (a timed exam),
// its explanation.
// Object names: "question_image_reference", "image_counter", "previous_image",
// "next_image", "close_image_viewer", "image_pane", "explanation_place".
class QuestionImageReferenceDialog : public QWidget {
    Q_OBJECT
public:
    QuestionImageReferenceDialog(AppContext &context, Question question, Json userAnswer, bool showAnswer,
                                 std::optional<QString> initialLanguage, bool showExplanation = true,
                                 QWidget *parent = nullptr);

    // Opens the sheet over anchor's window and returns it at once.
    static BottomSheet *show(AppContext &context, QWidget *anchor, const Question &question, const Json &userAnswer,
                             bool showAnswer, const std::optional<QString> &initialLanguage,
                             bool showExplanation = true);

    static QStringList _images(const Question &question);
    // Who the watermark names: the e-mail, else the display name, else the user id;
    // "Guest" without a user.
    static QString watermarkIdentity(const std::optional<AppUser> &user);

    int currentIndex() const { return m_index; }
    const QString &selectedLanguage() const { return _selectedLanguage; }
    void showImage(int index);
    QuestionOptionsWidget *options() const { return m_options; }

    // As tall as the sheet allows, whatever the content.
    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return false; }

private:
    QWidget *buildHeader();
    QWidget *buildImagePane();
    QWidget *buildScrollingPart();
    QWidget *buildExplanation();
    void refreshPane();

    AppContext &m_context;
    Question m_question;
    Json m_userAnswer;
    bool m_showAnswer;
    bool m_showExplanation;
    QString _selectedLanguage;
    QStringList m_images;
    int m_index = 0;
    QPointer<QLabel> m_counter;
    QPointer<QPushButton> m_previous;
    QPointer<QPushButton> m_next;
    QPointer<QWidget> m_pane;
    QPointer<ZoomPanView> m_viewer;
    QuestionOptionsWidget *m_options = nullptr;
};

// The sheet's screen protection: the content in the web-security wrapper (for everyone
// but administrators) under the identity watermark. Object names "sheet_protection"
// and "sheet_watermark".
QWidget *wrapInSheetProtection(QWidget *content, const std::optional<AppUser> &user);
