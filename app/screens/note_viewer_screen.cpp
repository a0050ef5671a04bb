/*
 * Loads one published note and shows it on a stack of pages: loading, error, PDF or HTML. The
 * constructor, the refresh button and the retry button start _loadContent, which fetches the text
 * and perhaps the date, then calls showContent to fill a viewer and render to choose the page.
 * They share _isLoading, _error and _content, and a load counter lets the newest request win.
 * showContent has to run before render, since render can turn only to a viewer that exists. A
 * watermark naming the signed-in user lies on top and follows the user stream.
 */
#include "screens/note_viewer_screen.h"

#include "core/async.h"
#include "core/console.h"
#include "core/redaction.h"
#include "core/ui/app_colors.h"
#include "core/ui/app_context.h"
#include "core/ui/elided_label.h"
#include "core/ui/l10n.h"
#include "core/ui/material_icons.h"
#include "core/ui/page_navigator.h"
#include "core/ui/widget_kit.h"
#include "platform/pdf_viewer.h"
#include "platform/url_launcher.h"
#include "screens/notes_list_screen.h"
#include "services/provided_user.h"
#include "services/secure_screen_service.h"
#include "widgets/ad_placement_widget.h"
#include "widgets/card_frame.h"
#include "widgets/enhanced_security_watermark.h"
#include "widgets/note_html_view.h"
#include "widgets/web_security_wrapper.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

QString viewerErrorText(std::exception_ptr failure) { return redactSecrets(SilentReport::describe(failure)); }

bool isViewerWebLink(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

} // namespace

NoteViewerScreen::NoteViewerScreen(AppContext &context, std::shared_ptr<GitHubNote> note, Options options, QWidget *parent)
    : QWidget(parent)
    , m_context(context)
    , m_note(std::move(note))
    , m_service(std::make_shared<GitHubNotesService>(options.service ? std::move(*options.service) : GitHubNotesService()))
    , m_protectedBefore(SecureScreenService::isProtected())
{
    // m_protectedBefore was read in the initializer list, before _enableSecurity below turns
    // protection on. Read any later it could be true on account of this screen itself, and the
    // destructor would then leave capture blocked.
    setObjectName(QStringLiteral("note_viewer_screen"));
    auto *page = new QWidget;
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildTitleBar());

    m_body = new QStackedWidget(page);
    m_loadingView = WidgetText::loadingPage(QStringLiteral("note_loading"), m_body);
    m_body->addWidget(m_loadingView);
    m_errorView = buildErrorView();
    m_body->addWidget(m_errorView);
    column->addWidget(m_body, 1);
    column->addWidget(new BannerAdWidget(context, nullptr, page));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new WebSecurityWrapper(page, this));

    if (auto provided = context.get<ProvidedUser>()) {
        m_userSubscription = provided->subscribe(
            this, [this](const std::optional<AppUser> &user) { makeWatermark(user); },
            [this](std::exception_ptr) { makeWatermark(std::nullopt); });
    }
    // With no ProvidedUser, or a subscription that has not reported yet, the note would stand
    // without a mark; a Guest one covers that time.
    if (!m_watermark)
        makeWatermark(std::nullopt);

    _enableSecurity();
    render();
    spawn(_loadContent(), QStringLiteral("NoteViewerScreen._loadContent"));
}

NoteViewerScreen::~NoteViewerScreen()
{
    // Back to what it was: the page below may be one that keeps capture blocked.
    if (!m_protectedBefore)
        spawn(SecureScreenService::allowScreenshots(), QStringLiteral("NoteViewerScreen.allowScreenshots"));
}

QString NoteViewerScreen::watermarkIdentity(const std::optional<AppUser> &user)
{
    if (user && !user->email().isEmpty())
        return user->email();
    if (user && !user->account.uid.isEmpty())
        return user->account.uid;
    return QStringLiteral("Guest");
}

bool NoteViewerScreen::_isPdf() const { return m_note->fileName.toLower().endsWith(QLatin1String(".pdf")); }

void NoteViewerScreen::_enableSecurity()
{
    spawn(SecureScreenService::preventScreenshots(), QStringLiteral("NoteViewerScreen._enableSecurity"));
}

QWidget *NoteViewerScreen::buildTitleBar()
{
    return NotesListScreen::titleBar(this, QStringLiteral("note"), NotesListScreen::displayName(m_note->fileName),
                                     QStringLiteral("note_title"), [this] { leave(); },
                                     [this] { spawn(_loadContent(), QStringLiteral("NoteViewerScreen._loadContent")); });
}

QWidget *NoteViewerScreen::buildErrorView()
{
    return WidgetText::retryPage(QStringLiteral("note_error"), QStringLiteral("note_error_text"), &m_errorText,
                                 [this] { spawn(_loadContent(), QStringLiteral("NoteViewerScreen._loadContent")); });
}

QCoro::Task<void> NoteViewerScreen::_loadContent()
{
    QPointer<NoteViewerScreen> self(this);
    // With one load running as number 1, a refresh takes number 2; when the first answer arrives,
    // 1 no longer equals m_loads and it is dropped without touching the page.
    const int load = ++m_loads;
    _isLoading = true;
    _error.reset();
    render();

    // These copies keep the service and the note alive in the coroutine if the screen is closed
    // while an answer is awaited.
    const std::shared_ptr<GitHubNotesService> service = m_service;
    const std::shared_ptr<GitHubNote> note = m_note;
    // Both at once: the content, and the date unless the note already has one.
    auto content = service->fetchNoteContent(note->rawUrl, _isPdf());
    // A QCoro task starts running when it is made, so the date request is already under way while
    // the content is awaited.
    std::optional<QCoro::Task<std::optional<QDateTime>>> dating;
    if (!note->lastUpdated)
        dating.emplace(service->fetchLastUpdated(note->repoPath));
    QString text;
    std::exception_ptr failure;
    try {
        text = co_await content;
    } catch (...) {
        // The failure is kept for later, because a pending date is still awaited and the checks
        // for a closed screen and a newer load come before anything is shown.
        failure = std::current_exception();
    }
    std::optional<QDateTime> date;
    if (dating) {
        auto &pending = *dating;
        date = co_await pending;
    }

    SIMTRIAL_GUARD(self);
    // A refresh started meanwhile: its answer is the one to show.
    if (load != m_loads)
        co_return;
    _isLoading = false;
    if (failure) {
        _error = viewerErrorText(failure);
        render();
        co_return;
    }
    _content = text;
    // The date is tested again because the list shares this note and may have filled it in during
    // the wait. The signal lets the list sort itself anew.
    if (date && !note->lastUpdated) {
        note->lastUpdated = date;
        Q_EMIT noteDated();
    }
    // showContent sets its own _error when no viewer could be made; the general text is for a PDF
    // that did not decode or did not open.
    if (!showContent() && !_error)
        _error = QStringLiteral("The PDF document cannot be opened");
    render();
}

bool NoteViewerScreen::showContent()
{
    if (_isPdf()) {
        // The worker may wrap its Base64 in lines.
        QByteArray base64 = _content.value_or(QString()).toLatin1();
        // The decoder below stops at a character outside the Base64 alphabet, so "JVBE", a line
        // break and "Ri0x" have to become "JVBERi0x" first.
        base64.removeIf([](char c) { return c == '\n' || c == '\r' || c == ' ' || c == '\t'; });
        const auto bytes = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
        // The viewer is made at the first PDF and reused by refreshes. If the factory throws,
        // m_pdf stays null and the next load tries again.
        if (!m_pdf) {
            std::shared_ptr<PdfViewerFactory> factory = m_context.get<PdfViewerFactory>();
            if (!factory)
                factory = std::make_shared<QtPdfViewerFactory>();
            try {
                m_pdf = factory->create(m_body);
            } catch (...) {
                _error = viewerErrorText(std::current_exception());
                return false;
            }
            m_pdf->setAccessibleName(m_note->fileName);
            m_body->addWidget(m_pdf);
        }
        return bytes && m_pdf->open(*bytes);
    }
    if (!m_html) {
        m_html = new NoteHtmlView(m_body);
        m_html->setAccessibleName(m_note->fileName);
        m_html->setLinkHandler([this](const QUrl &url) { openLink(url); });
        m_body->addWidget(m_html);
    }
    m_html->setNoteHtml(_content.value_or(QString()));
    return true;
}

void NoteViewerScreen::render()
{
    // Loading hides an old error, and an error hides a viewer still holding an earlier text, as
    // after a failed refresh. With no viewer made, the current page stays.
    if (_isLoading) {
        m_body->setCurrentWidget(m_loadingView);
    } else if (_error) {
        m_errorText->setText(WidgetText::breakable(QStringLiteral("Error: ") + *_error));
        m_body->setCurrentWidget(m_errorView);
    } else if (_isPdf() && m_pdf) {
        m_body->setCurrentWidget(m_pdf);
    } else if (m_html) {
        m_body->setCurrentWidget(m_html);
    }
}

void NoteViewerScreen::openLink(const QUrl &url)
{
    if (!isViewerWebLink(url)) {
        m_context.showSnackBar(l10n(QStringLiteral("web_page_invalid_address"), QStringLiteral("This address cannot be opened: {0}"),
                                    url.toDisplayString()),
                               SnackBar::Kind::Error);
        return;
    }
    const std::shared_ptr<UrlLauncher> launcher = m_context.get<UrlLauncher>();
    // The task captures values and the context but not the screen, so it can finish and report
    // after the screen has closed; the context has to outlive it.
    const AppContext *context = &m_context;
    spawn(
        [launcher, url, context]() -> QCoro::Task<void> {
            std::optional<QString> failure;
            try {
                bool opened = false;
                if (launcher) {
                    auto launching = launcher->launch(url);
                    opened = co_await launching;
                } else {
                    DesktopUrlLauncher desktop;
                    auto launching = desktop.launch(url);
                    opened = co_await launching;
                }
                if (!opened)
                    failure = QStringLiteral("no application opened it");
            } catch (...) {
                failure = viewerErrorText(std::current_exception());
            }
            if (failure)
                context->showSnackBar(l10n(QStringLiteral("web_page_invalid_address"),
                                           QStringLiteral("This address cannot be opened: {0}"), url.toDisplayString())
                                          + QStringLiteral(" (") + *failure + QLatin1Char(')'),
                                      SnackBar::Kind::Error);
        },
        QStringLiteral("NoteViewerScreen.openLink"));
}

void NoteViewerScreen::makeWatermark(const std::optional<AppUser> &user)
{
    const QString identity = watermarkIdentity(user);
    // The label's first line is the identity. Including the line break keeps "ann" from matching
    // "anna", and an unchanged identity keeps the present watermark.
    if (m_watermark && m_watermark->labelText().startsWith(identity + QLatin1Char('\n')))
        return;
    delete m_watermark;
    m_watermark = new EnhancedSecurityWatermark(this, {identity, std::nullopt, 9, watermarkRows, watermarkColumns});
    m_watermark->show();
    m_watermark->raise();
}

void NoteViewerScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_watermark)
        m_watermark->raise();
}

void NoteViewerScreen::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        leave();
        return;
    }
    QWidget::keyPressEvent(event);
}

void NoteViewerScreen::leave()
{
    PageNavigator *navigator = m_context.navigator();
    // Pops just when this page is on top with another below, so a second Esc or click on back
    // cannot close a different page.
    if (navigator && navigator->currentPage() == this && navigator->canPop())
        navigator->pop();
}
