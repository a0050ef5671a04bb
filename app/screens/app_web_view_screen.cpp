/*
 * Shows one web address inside the app, under a title bar and beneath a watermark that names the
 * user. The constructor does nearly all the work: it builds the bar and the view, starts the
 * screen protection as a detached task, then either loads the address or shows an error in its
 * place. Load signals from the view drive the progress bar through setLoading. The watermark comes
 * from the user passed in, from the provided user, or from a fixed fallback, and is rebuilt only
 * when the identity changes.
 */
#include "screens/app_web_view_screen.h"
#include "core/ui/l10n.h"

#include "build_settings.h"
#include "core/async.h"
#include "core/console.h"
#include "core/localization.h"
#include "core/ui/app_context.h"
#include "core/ui/page_navigator.h"
#include "platform/web_view.h"
#include "services/provided_user.h"
#include "services/secure_screen_service.h"
#include "widgets/enhanced_security_watermark.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace {
// The button shows only an icon, so the tooltip text also serves as its name for screen readers.
QPushButton *toolButton(QWidget *parent, const QString &name, QStyle::StandardPixmap icon, const QString &tooltip)
{
    auto *button = new QPushButton(parent);
    button->setObjectName(name);
    button->setIcon(parent->style()->standardIcon(icon));
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    button->setFlat(true);
    return button;
}
} // namespace

AppWebViewScreen::AppWebViewScreen(AppContext &context, QUrl url, QString title, std::optional<AppUser> user,
                                   QWidget *parent)
    : QWidget(parent), m_context(context), m_url(std::move(url)), m_title(std::move(title)), m_user(std::move(user))
{
    setObjectName(QStringLiteral("app_web_view_screen"));

    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("web_title_bar"));
    auto *barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(8, 4, 8, 4);
    auto *close = toolButton(bar, QStringLiteral("web_close"), QStyle::SP_DialogCloseButton,
                             l10n(QStringLiteral("close"), QStringLiteral("Close")));
    auto *titleLabel = new QLabel(m_title, bar);
    titleLabel->setObjectName(QStringLiteral("web_title"));
    titleLabel->setTextFormat(Qt::PlainText);
    // A long title keeps its start visible on a narrow window.
    titleLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    titleLabel->setMinimumWidth(0);
    // With the Ignored policy the layout disregards the text's own width, so a long title is cut
    // instead of widening the window.
    titleLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    QFont titleFont = titleLabel->font();
    titleFont.setBold(true);
    titleLabel->setFont(titleFont);
    auto *refresh = toolButton(bar, QStringLiteral("web_refresh"), QStyle::SP_BrowserReload,
                               l10n(QStringLiteral("refresh"), QStringLiteral("Refresh")));
    barLayout->addWidget(close);
    barLayout->addWidget(titleLabel, 1);
    barLayout->addWidget(refresh);

    auto *body = new QWidget(this);
    auto *bodyLayout = new QGridLayout(body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    std::shared_ptr<WebViewFactory> factory = context.get<WebViewFactory>();
    if (!factory)
        factory = std::make_shared<PlainWebViewFactory>();
    m_controller = factory->create(body);
    m_progress = new QProgressBar(body);
    m_progress->setObjectName(QStringLiteral("web_progress"));
    // An empty range turns the bar into a busy indicator, since no percentage is reported here.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setMaximumWidth(160);
    m_error = new QLabel(body);
    m_error->setObjectName(QStringLiteral("web_invalid_address"));
    m_error->setTextFormat(Qt::PlainText);
    m_error->setWordWrap(true);
    m_error->setAlignment(Qt::AlignCenter);
    m_error->setProperty("tone", QStringLiteral("danger"));
    m_error->hide();
    // All three share one grid cell: the bar floats over the page, and the error label takes the
    // room of the hidden view.
    bodyLayout->addWidget(m_controller, 0, 0);
    bodyLayout->addWidget(m_progress, 0, 0, Qt::AlignCenter);
    bodyLayout->addWidget(m_error, 0, 0);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(bar);
    layout->addWidget(body, 1);

    connect(close, &QPushButton::clicked, this, &AppWebViewScreen::leave);
    connect(refresh, &QPushButton::clicked, this, [this] {
        if (m_controller->url().isValid())
            m_controller->reload();
    });
    // Connected before load() is called below, so the signals of the first load are not missed.
    connect(m_controller, &WebView::loadStarted, this, [this] { setLoading(true); });
    connect(m_controller, &WebView::loadFinished, this, [this] { setLoading(false); });

    // The task is static and receives copies, so it can finish after the page has been closed.
    spawn(_enableSecurity(m_user, QString::fromUtf8(BuildSettings::webExemptAdminAccount)),
          QStringLiteral("AppWebViewScreen._enableSecurity"));

    const QString scheme = m_url.scheme().toLower();
    if (m_url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !m_url.host().isEmpty()) {
        m_controller->load(m_url);
    } else {
        // m_loading starts as true and nothing will be loaded here, so no loadFinished signal
        // would ever clear it.
        setLoading(false);
        m_controller->hide();
        m_error->setText(l10n(QStringLiteral("web_page_invalid_address"),
                                   QStringLiteral("This address cannot be opened: {0}"), m_url.toString()));
        m_error->show();
    }

    // A user passed in is fixed for the life of the page. Without one, the subscription redraws
    // the mark whenever the provided user changes.
    if (m_user) {
        makeWatermark(m_user);
    } else if (auto provided = context.get<ProvidedUser>()) {
        m_providedUser = provided->subscribe(this, [this](const std::optional<AppUser> &user) { makeWatermark(user); });
    }
    // Covers the cases where no provider exists or the subscription has not delivered a user yet,
    // so the page starts with a mark either way.
    if (!m_watermark)
        makeWatermark(std::nullopt);
}

QString AppWebViewScreen::watermarkIdentity(const std::optional<AppUser> &user)
{
    if (user && !user->email().isEmpty())
        return user->email();
    if (user && !user->account.uid.isEmpty())
        return user->account.uid;
    return QStringLiteral("duda-zirozu");
}

bool AppWebViewScreen::isExempt(const std::optional<AppUser> &user, const QString &exemptAccount)
{
    // Only the configured account is trimmed; the user's e-mail must equal it exactly, including
    // upper and lower case.
    return user && !exemptAccount.trimmed().isEmpty() && user->role == UserRole::admin
           && user->email() == exemptAccount.trimmed();
}

QCoro::Task<void> AppWebViewScreen::_enableSecurity(std::optional<AppUser> user, QString exemptAccount)
{
    // isExempt returns true only when a user is present, which is why the e-mail can be read below
    // without another check.
    if (isExempt(user, exemptAccount)) {
        Console::print(QStringLiteral("ℹ️ [AppWebViewScreen] User %1 (Admin) is exempt from secure screen protection.")
                           .arg(user->email()));
        co_await SecureScreenService::allowScreenshots();
    } else {
        co_await SecureScreenService::preventScreenshots();
    }
}

void AppWebViewScreen::setLoading(bool loading)
{
    m_loading = loading;
    m_progress->setVisible(loading);
}

void AppWebViewScreen::makeWatermark(const std::optional<AppUser> &user)
{
    // The newline is part of the comparison so that a longer identity does not pass for a shorter
    // one: a mark for "anna" does not start with "ann" plus a newline.
    const QString identity = watermarkIdentity(user);
    if (m_watermark && m_watermark->labelText().startsWith(identity + QLatin1Char('\n')))
        return;
    // Deleting the old mark also clears the QPointer; on the first call it is null and the delete
    // does nothing.
    delete m_watermark;
    m_watermark = new EnhancedSecurityWatermark(this, {identity, std::nullopt, 9, 8, 4});
    // A child created after its parent is already visible stays hidden until it is shown
    // explicitly.
    m_watermark->show();
}

void AppWebViewScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Puts the mark back above its sibling widgets after each resize.
    if (m_watermark)
        m_watermark->raise();
}

void AppWebViewScreen::leave()
{
    PageNavigator *navigator = m_context.navigator();
    // Pops only when this page is the one on top, so leaving never removes another page. Otherwise
    // the widget is closed by itself.
    if (navigator && navigator->currentPage() == this && navigator->canPop())
        navigator->pop();
    else
        close();
}
