#pragma once

#include "widgets/card_frame.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QPointer>
#include <QString>

class AppContext;
class QrWidget;

// The chat community's invitation link: the card shown on the login and unauthorized
// screens, the rules dialog, and opening the link through the context's UrlLauncher.
// With an empty link the QR codes and join buttons are left out.
namespace Community {
// The community's green (card border, QR eyes, join button).
QColor green();
// The invitation link's QR code at side x side logical pixels: green eyes, dark modules on white.
QrWidget *qrCode(const QString &inviteUrl, int side, QWidget *parent = nullptr);
// Opens the link; a failure shows a red snack bar with failurePrefix + the failure
// (when `owner` still exists). A launcher answering false shows nothing.
QCoro::Task<void> launchInvite(AppContext &context, QString inviteUrl, QString failurePrefix, QPointer<QWidget> owner);
} // namespace Community

class CommunityCard : public CardFrame {
    Q_OBJECT
public:
    enum class Kind {
        // Title with a rules button; the card and the button open the rules dialog.
        rules,
        // Title, notice, a 140 px QR code with its hint and a join button.
        invitation,
    };

    CommunityCard(AppContext &context, Kind kind, QString inviteUrl, QWidget *parent = nullptr);

    Kind kind() const { return m_kind; }

private:
    void openRules();

    AppContext &m_context;
    Kind m_kind;
    QString m_inviteUrl;
};

// The rules dialog: the anti-fraud notice, three steps, a 170 px QR code and its hint;
// "close" and "join_line_community_btn" (closes, then opens the link).
class CommunityDialog : public QDialog {
    Q_OBJECT
public:
    CommunityDialog(QString inviteUrl, QWidget *parent = nullptr);

    // Shows the dialog over parent and, when the user chose to join, opens the link.
    static QCoro::Task<void> run(AppContext &context, QWidget *parent, QString inviteUrl);
};
