#pragma once

#include "core/watch.h"
#include "models/app_user.h"
#include "widgets/enhanced_security_watermark.h"

#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <optional>

class AppContext;
class QLabel;
class QProgressBar;
class WebView;

// The in-app web page for video and explanation links: a title bar (close, title,
// refresh), the page with a progress indicator while it loads, and the watermark over
// everything. Only http and https addresses are loaded; others show an error.
// The web view comes from the WebViewFactory in the context (a plain stand-in
// without one).
class AppWebViewScreen : public QWidget {
    Q_OBJECT
public:
    AppWebViewScreen(AppContext &context, QUrl url, QString title, std::optional<AppUser> user = std::nullopt,
                     QWidget *parent = nullptr);

    // The account e-mail when not empty, else the account id, else "duda-zirozu".
    static QString watermarkIdentity(const std::optional<AppUser> &user);
    // An administrator whose e-mail is the exempt account; an empty exempt account matches nobody.
    static bool isExempt(const std::optional<AppUser> &user, const QString &exemptAccount);
    // Protection for the page's user: allowed only for the exempt administrator.
    static QCoro::Task<void> _enableSecurity(std::optional<AppUser> user, QString exemptAccount);

    WebView *_controller() const { return m_controller; }
    bool isLoading() const { return m_loading; }
    EnhancedSecurityWatermark *watermark() const { return m_watermark; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void setLoading(bool loading);
    void makeWatermark(const std::optional<AppUser> &user);
    void leave();

    AppContext &m_context;
    QUrl m_url;
    QString m_title;
    std::optional<AppUser> m_user;
    WebView *m_controller = nullptr;
    QProgressBar *m_progress;
    QLabel *m_error;
    QPointer<EnhancedSecurityWatermark> m_watermark;
    Subscription m_providedUser;
    bool m_loading = true;
};
