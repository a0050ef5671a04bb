#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <exception>
#include <functional>

class AppContext;
class AuthService;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

// What the access gate shows while nobody is signed in: Google and guest sign-in, the
// published notes, the community card, and the e-mail form. The form shows in the
// hidden reviewer mode (twelve taps on the title and the access code) and always when
// the accounts live on this machine, where it can also create an account. The screen
// never navigates after a sign-in: the gate replaces it when the user stream moves.
class LoginScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr int titleTapsPerToggle = 12;

    struct Settings {
        // Compared exactly; an empty code accepts nothing.
        QString reviewerAccessCode;
        QString communityInviteUrl;
    };
    // The build settings.
    static Settings defaultSettings();

    explicit LoginScreen(AppContext &context, QWidget *parent = nullptr);
    LoginScreen(AppContext &context, Settings settings, QWidget *parent = nullptr);
    ~LoginScreen() override;

    bool isBusy() const { return m_busy; }
    bool isReviewerMode() const { return m_reviewerMode; }
    int titleTapCount() const { return m_titleTapCount; }

    // The text a sign-in failure is shown with: readable for the identity service's
    // common refusals, else the failure's own message (codes, never a credential).
    static QString failureText(std::exception_ptr failure);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _onTitleTapped();
    QCoro::Task<void> _showActivationDialog();
    enum class SignIn { google, guest, email, newAccount };
    // One sign-in with the busy frame round it; failures become the kind's snack bar.
    QCoro::Task<void> _runSignIn(SignIn kind, QString email, QString password);
    // The e-mail form's sign-in or account creation, after the empty-field check.
    void _signInWithForm(SignIn kind);
    void _openNotes();
    void _setBusy(bool busy);
    void _updateForm();
    void showError(const QString &text);

    AppContext &m_context;
    Settings m_settings;
    bool m_localAccounts = false;
    bool m_busy = false;
    bool m_reviewerMode = false;
    int m_titleTapCount = 0;

    QLabel *m_title;
    QWidget *m_form;
    QLabel *m_formHeading;
    QLineEdit *m_email;
    QLineEdit *m_password;
    QPushButton *m_emailSignIn;
    QPushButton *m_createAccount;
    QPushButton *m_google;
    QPushButton *m_guest;
    QPushButton *m_notes;
    QProgressBar *m_progress;
};
