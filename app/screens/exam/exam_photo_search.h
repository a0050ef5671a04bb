#pragma once

#include "models/question.h"
#include "platform/image_picker.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <optional>

class AppContext;
class ExamScreenContent;

// The words of a picture's text that serve as keywords: split at runs of ECMAScript
// white space (U+3000 and NBSP included), lower-cased, longer than 4 UTF-16 units,
// each once, in their first order.
QStringList photoKeywords(const QString &text);
// How many keywords occur in the question's lower-cased text; each counts once.
int photoScore(const Question &question, const QStringList &keywords);

// The practice screen's photo search: a picture's text is recognised, its keywords
// find the question of the open exam that holds most of them, and the screen jumps
// there; without a good match the tutor opens on the picture. Fills the title bar's
// place "slot_photo_search" with the button "photo_search".
//
// Object names: dialog "photo_search_dialog" (buttons "cancel", "pick_from_gallery",
// "open_camera").
class ExamPhotoSearch : public QObject {
    Q_OBJECT
public:
    // Before the key at each multiple of this, the search lets the UI loop run.
    static constexpr int kYieldEvery = 20;
    // The fewest keywords a question must hold to be jumped to.
    static constexpr int kMinimumScore = 2;

    ExamPhotoSearch(AppContext &context, ExamScreenContent *screen, QString examId);

    QCoro::Task<> _performOcrAndSearch();

private:
    QCoro::Task<std::optional<ImageSource>> askSource();
    void fail(const QString &error);

    AppContext &m_context;
    QPointer<ExamScreenContent> m_screen;
    QString m_examId;
};
