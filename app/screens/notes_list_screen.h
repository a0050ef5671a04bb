#pragma once

#include "core/watch.h"
#include "models/app_user.h"
#include "services/github_notes_service.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>

class AdService;
class AppContext;
class NativeAdCardWidget;
class QLabel;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;
class Sleeper;

using SharedNote = std::shared_ptr<GitHubNote>;

// The published notes, newest first, with the date of each one's last change. Dates
// arrive one at a time after the listing, 100 ms apart, and stop when the screen
// leaves the stack. For users who get advertisements a native card follows every fifth
// note. The notes' owner (an administrator signed in with the configured e-mail) may
// delete a note; the right is checked again when the deletion runs. A tapped note
// opens in NoteViewerScreen, which shares the note (and so the date it finds).
//
// Object names: "notes_list_screen", "notes_back", "learning_process_notes" (title),
// "notes_refresh", "notes_loading",
// "notes_error", "notes_error_text", "retry", "no_notes_found", "notes_list",
// "note_card", "note_title", "delete_note", "error_rendering_note".
class NotesListScreen : public QWidget {
    Q_OBJECT
public:
    struct Options {
        // none: a service on the worker's build settings.
        std::optional<GitHubNotesService> service;
        // The pause between date requests; null: real time.
        Sleeper *sleeper = nullptr;
        // The notes owner's e-mail; none: the build setting.
        std::optional<QString> ownerAccount;
        // null: AdService::instance().
        AdService *ads = nullptr;
    };
    static constexpr std::chrono::milliseconds datePause{100};

    explicit NotesListScreen(AppContext &context, QWidget *parent = nullptr);
    NotesListScreen(AppContext &context, Options options, QWidget *parent = nullptr);
    ~NotesListScreen() override;

    // An administrator signed in with the owner's e-mail; an unset owner matches nobody.
    static bool mayDelete(const std::optional<AppUser> &user, const QString &ownerAccount);
    // The file name without a final ".html" or ".pdf", in any case.
    static QString displayName(const QString &fileName);
    // Dated notes first, the most recent first; undated ones after, in their order.
    static void sortNotes(QList<SharedNote> &notes);
    // The card's title: the name, then the date ("yyyy-MM-dd HH:mm", local) or "Unknown date".
    static QString cardTitle(const GitHubNote &note);
    // The notes pages' title bar on page: back, the title, refresh; its controls named
    // after prefix ("<prefix>_title_bar", "<prefix>_back", "<prefix>_refresh").
    static QWidget *titleBar(QWidget *page, const QString &prefix, const QString &title, const QString &titleName,
                             std::function<void()> onBack, std::function<void()> onRefresh);

    QCoro::Task<void> _loadNotes();
    QCoro::Task<void> _deleteNote(SharedNote note);
    // Pushes the viewer for the note.
    void openNote(const SharedNote &note);

    // none until the first listing arrives.
    const std::optional<QList<SharedNote>> &notes() const { return _notes; }
    bool isLoading() const { return _isLoading; }
    const std::optional<QString> &error() const { return _error; }
    // The list's items top to bottom: note cards and advertising cards.
    QList<QWidget *> items() const;

protected:
    void changeEvent(QEvent *event) override;
    // Esc leaves the screen.
    void keyPressEvent(QKeyEvent *event) override;

private:
    QCoro::Task<void> _fetchDatesSequentially(QList<SharedNote> notes, int generation);
    QWidget *buildTitleBar();
    QWidget *buildErrorView();
    void render();
    void renderList();
    QWidget *cardFor(const SharedNote &note);
    void updateCard(QWidget *card, const GitHubNote &note);
    void onUser(const std::optional<AppUser> &user);
    bool userMayDelete() const;
    void showDeleteRefused();
    bool isOnStack() const;
    void leave();

    AppContext &m_context;
    std::shared_ptr<GitHubNotesService> m_service;
    Sleeper *m_sleeper;
    QString m_ownerAccount;
    AdService *m_ads;
    std::optional<AppUser> m_user;
    Subscription m_userSubscription;

    std::optional<QList<SharedNote>> _notes;
    std::optional<QString> _error;
    bool _isLoading = true;
    // Each listing's number: an older listing's answer or date loop gives way.
    int m_generation = 0;

    QStackedWidget *m_body;
    QWidget *m_loadingView;
    QWidget *m_errorView;
    QLabel *m_errorText;
    QLabel *m_emptyView;
    QScrollArea *m_listView;
    QVBoxLayout *m_column;
    // Keyed by the note itself, so a card never outlives its note's identity.
    std::unordered_map<SharedNote, QPointer<QWidget>> m_cards;
    QList<QPointer<NativeAdCardWidget>> m_adCards;
};
