#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>
#include <optional>

class AppContext;

// Says why the access gate refuses the signed-in user and offers sign-out (top bar and
// body) and the community invitation. Signing out leads the gate back to the login screen.
class UnauthorizedScreen : public QWidget {
    Q_OBJECT
public:
    // message: none shows the general refusal.
    UnauthorizedScreen(AppContext &context, std::optional<QString> message = std::nullopt,
                       QWidget *parent = nullptr);
    UnauthorizedScreen(AppContext &context, std::optional<QString> message, QString communityInviteUrl,
                       QWidget *parent = nullptr);

    QString message() const { return m_message; }

private:
    AppContext &m_context;
    QString m_message;
};
