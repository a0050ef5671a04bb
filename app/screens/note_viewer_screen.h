#pragma once

#include "core/watch.h"
#include "models/app_user.h"
#include "services/github_notes_service.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>

class AppContext;
class EnhancedSecurityWatermark;
class NoteHtmlView;
class PdfViewer;
class QLabel;
class QStackedWidget;

// One published note: a PDF in the PDF viewer, an HTML page in NoteHtmlView (no
// script, nothing remote), above the banner placement, under the identity watermark.
// Screen capture is blocked while it is open; when it closes, protection goes back to
// what it was when it opened. The date it finds is written into the shared note.
//
// Object names: "note_viewer_screen", "note_back", "note_title", "note_refresh",
// "note_loading", "note_error", "note_error_text", "retry", "note_html_view", "pdf_viewer".
class NoteViewerScreen : public QWidget {
    Q_OBJECT
public:
    struct Options {
        // none: a service on the worker's build settings.
        std::optional<GitHubNotesService> service;
    };
    static constexpr int watermarkRows = 10;
    static constexpr int watermarkColumns = 4;

    NoteViewerScreen(AppContext &context, std::shared_ptr<GitHubNote> note, Options options = {},
                     QWidget *parent = nullptr);
    ~NoteViewerScreen() override;

    // The account's e-mail when not empty, else its id, else "Guest".
    static QString watermarkIdentity(const std::optional<AppUser> &user);

    bool _isPdf() const;
    QCoro::Task<void> _loadContent();

    const std::shared_ptr<GitHubNote> &note() const { return m_note; }
    bool isLoading() const { return _isLoading; }
    const std::optional<QString> &error() const { return _error; }
    NoteHtmlView *htmlView() const { return m_html; }
    PdfViewer *pdfViewer() const { return m_pdf; }
    EnhancedSecurityWatermark *watermark() const { return m_watermark; }

Q_SIGNALS:
    // The note got its date here.
    void noteDated();

protected:
    void resizeEvent(QResizeEvent *event) override;
    // Esc leaves the screen.
    void keyPressEvent(QKeyEvent *event) override;

private:
    void _enableSecurity();
    QWidget *buildTitleBar();
    QWidget *buildErrorView();
    void render();
    // Puts the loaded content in its viewer; false when a PDF cannot be opened, with
    // _error set when no viewer can be made.
    bool showContent();
    void openLink(const QUrl &url);
    void makeWatermark(const std::optional<AppUser> &user);
    void leave();

    AppContext &m_context;
    std::shared_ptr<GitHubNote> m_note;
    std::shared_ptr<GitHubNotesService> m_service;
    bool m_protectedBefore;

    std::optional<QString> _content;
    std::optional<QString> _error;
    bool _isLoading = true;
    int m_loads = 0;

    QStackedWidget *m_body;
    QWidget *m_loadingView;
    QWidget *m_errorView;
    QLabel *m_errorText;
    NoteHtmlView *m_html = nullptr;
    PdfViewer *m_pdf = nullptr;
    QPointer<EnhancedSecurityWatermark> m_watermark;
    Subscription m_userSubscription;
};
