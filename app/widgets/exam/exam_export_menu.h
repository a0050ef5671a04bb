#pragma once

#include "core/ui/snack_bar.h"
#include "core/watch.h"
#include "widgets/exam/question_html_export.h"

#include <QColor>
#include <QPointer>
#include <QToolButton>
#include <optional>

class AppContext;
class ExamController;
class QMenu;
class Sleeper;

// The practice screen's HTML export menu: shown only to the administrator whose e-mail
// is the configured export account. Its two entries export the question on screen as
// the picture page ("image") or the light text page ("pure") into the published notes,
// under a spinner, and end in a snack bar.
//
// Object names: "export_menu" (the button), its menu "export_menu_popup" with the
// actions "high_security" and "fast_light_html"; snack bar action "VIEW".
class ExamExportMenu : public QToolButton {
    Q_OBJECT
public:
    static constexpr SnackBar::Duration kSnackBarDuration{8000};
    static inline const QColor kPureColor{0x44, 0x8a, 0xff};
    static inline const QColor kImageColor{0x4c, 0xaf, 0x50};

    ExamExportMenu(AppContext &context, ExamController *controller, QString examId, QWidget *parent = nullptr);

    // Puts the menu into the place named "slot_export_menu" under screen; that place
    // shows while the menu is offered. Null when there is no such place.
    static ExamExportMenu *install(QWidget *screen, AppContext &context, ExamController *controller, QString examId);

    // Whether the signed-in user is offered the menu.
    bool isOffered() const { return m_offered; }
    QMenu *popup() const { return m_popup; }

    // Tests: the export account (none: the build setting) and the pause before each capture.
    static void setExportAccount(std::optional<QString> account);
    static void setSleeper(Sleeper *sleeper);

    QCoro::Task<> _exportQuestionToPureHtml();
    QCoro::Task<> _exportQuestionToImageHtml();

Q_SIGNALS:
    void offeredChanged(bool offered);

private:
    QCoro::Task<> exportQuestion(HtmlExportFormat format);
    void onUser(const std::optional<AppUser> &user);
    void showOutcome(HtmlExportFormat format, const QString &fileName);

    AppContext &m_context;
    QPointer<ExamController> m_controller;
    QString m_examId;
    QMenu *m_popup;
    bool m_offered = false;
    Subscription m_userSubscription;
};
