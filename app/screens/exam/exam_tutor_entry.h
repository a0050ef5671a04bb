#pragma once

#include "models/question.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <optional>

class AppContext;
class ExamScreenContent;
class QToolButton;

// The practice screen's way to the AI tutor: the title bar's button "ai_tutor" (in the
// place "slot_ai_tutor") opens the tutor panel when the device is online or has a
// usable on-device model, and otherwise offers the model's download first. The button
// is busy (disabled) while that check runs.
//
// Object names: dialog "gemma_download_dialog" ("gemma_download_text",
// "gemma_download_progress", "gemma_download_percent", "gemma_download_hint", buttons
// "cancel", "download_and_enable").
class ExamTutorEntry : public QObject {
    Q_OBJECT
public:
    ExamTutorEntry(AppContext &context, ExamScreenContent *screen);

    QCoro::Task<> _showAiTutor(std::optional<Question> question);
    // The tutor panel for question in a sheet at 0.8 of the screen's height; it sends
    // initialQuestion (with the picture) by itself once shown.
    void _openAiTutorBottomSheet(const Question &question, std::optional<QString> initialQuestion = std::nullopt,
                                 std::optional<QString> customImageBase64 = std::nullopt);
    // The same sheet; completes once it closed.
    QCoro::Task<> tutorSheet(Question question, std::optional<QString> initialQuestion = std::nullopt,
                             std::optional<QString> customImageBase64 = std::nullopt);
    QCoro::Task<> _showGemmaDownloadDialog(Question question);

private:
    AppContext &m_context;
    QPointer<ExamScreenContent> m_screen;
    QPointer<QToolButton> m_button;
};
