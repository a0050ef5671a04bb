/*
 * Shows the published notes as a column of cards and lets the owner delete them. _loadNotes
 * fetches the listing, shows it at once and starts _fetchDatesSequentially, which asks for missing
 * dates one at a time and re-sorts the list as they come. The notes are shared pointers, so a date
 * written by this loop or by the viewer that openNote pushes is seen by both. A generation number
 * ties work to its listing: a refresh raises it, and older work then stops changing the page.
 * State changes end in render, which picks the page and has renderList order the cards.
 */
#include "screens/notes_list_screen.h"

#include "build_settings.h"
#include "core/async.h"
#include "core/clock.h"
#include "core/console.h"
#include "core/redaction.h"
#include "core/ui/app_colors.h"
#include "core/ui/app_context.h"
#include "core/ui/dialogs.h"
#include "core/ui/elided_label.h"
#include "core/ui/l10n.h"
#include "core/ui/material_icons.h"
#include "core/ui/modal_progress.h"
#include "core/ui/page_navigator.h"
#include "core/ui/page_stack.h"
#include "core/ui/widget_kit.h"
#include "screens/note_viewer_screen.h"
#include "services/ad_service.h"
#include "services/provided_user.h"
#include "widgets/ad_placement_widget.h"
#include "widgets/card_frame.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace {

const QColor kNotesPdfRed(0xd3, 0x2f, 0x2f);
const QColor kNotesIndigo(0x3f, 0x51, 0xb5);
constexpr int kNotesColumnWidth = 960;
constexpr int kNotesCardGap = 8;

// The note's kind as an icon on a tinted circle.
QPixmap notesKindBadge(bool pdf, qreal devicePixelRatio)
{
    constexpr int side = 40;
    const QColor colour = pdf ? kNotesPdfRed : kNotesIndigo;
    // The pixmap is sized in device pixels and painted in logical ones: at a ratio of 2 it holds
    // 80 by 80 pixels while the circle is still drawn as 40 by 40. It has to be cleared first,
    // because a new QPixmap has undefined contents.
    QPixmap badge(QSize(side, side) * devicePixelRatio);
    badge.setDevicePixelRatio(devicePixelRatio);
    badge.fill(Qt::transparent);
    QPainter painter(&badge);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor tint = colour;
    tint.setAlpha(30);
    painter.setPen(Qt::NoPen);
    painter.setBrush(tint);
    painter.drawEllipse(QRectF(0, 0, side, side));
    const QPixmap icon = MaterialIcons::pixmap(pdf ? QStringLiteral("picture_as_pdf") : QStringLiteral("description"),
                                               colour, 22, devicePixelRatio);
    painter.drawPixmap(QPointF((side - 22) / 2.0, (side - 22) / 2.0), icon);
    return badge;
}

bool isPdfName(const QString &fileName) { return fileName.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive); }

QString notesErrorText(std::exception_ptr failure) { return redactSecrets(SilentReport::describe(failure)); }

// Reads the user at the moment of asking instead of the copy in m_user, so a permission check sees
// the latest state of the stream.
std::optional<AppUser> notesCurrentUser(const AppContext &context)
{
    auto provided = context.get<ProvidedUser>();
    // A failed user stream leaves the rights unknown: nobody.
    if (!provided || provided->error() || !provided->value())
        return std::nullopt;
    return *provided->value();
}

} // namespace

NotesListScreen::NotesListScreen(AppContext &context, QWidget *parent) : NotesListScreen(context, Options(), parent) {}

// An owner account left empty after trimming means that nobody may delete. A null ads option falls
// back to AdService::instance() when the list is drawn, and without a service a default
// GitHubNotesService is made.
NotesListScreen::NotesListScreen(AppContext &context, Options options, QWidget *parent)
    : QWidget(parent)
    , m_context(context)
    , m_service(std::make_shared<GitHubNotesService>(options.service ? std::move(*options.service) : GitHubNotesService()))
    , m_sleeper(options.sleeper)
    , m_ownerAccount(options.ownerAccount ? options.ownerAccount->trimmed()
                                          : QString::fromUtf8(BuildSettings::notesOwnerAccount).trimmed())
    , m_ads(options.ads)
{
    setObjectName(QStringLiteral("notes_list_screen"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buildTitleBar());

    m_body = new QStackedWidget(this);
    m_loadingView = WidgetText::loadingPage(QStringLiteral("notes_loading"), m_body);
    m_body->addWidget(m_loadingView);

    m_errorView = buildErrorView();
    m_body->addWidget(m_errorView);

    m_emptyView = centredText(QStringLiteral("no_notes_found"),
                              l10n(QStringLiteral("no_notes_found"), QStringLiteral("No notes found")), m_body);
    m_body->addWidget(m_emptyView);

    m_listView = new QScrollArea(m_body);
    m_listView->setObjectName(QStringLiteral("notes_list"));
    m_listView->setWidgetResizable(true);
    m_listView->setFrameShape(QFrame::NoFrame);
    m_listView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *page = new QWidget;
    auto *row = new QHBoxLayout(page);
    row->setContentsMargins(16, 16, 16, 16);
    auto *column = new QWidget(page);
    column->setMaximumWidth(kNotesColumnWidth);
    m_column = new QVBoxLayout(column);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
    // The side stretches have factor 0 against the column's 100, so the column takes the width
    // until it reaches its maximum of 960; what is left is shared by the sides. With 1168 inside
    // the margins that is 104 on either side.
    row->addStretch();
    row->addWidget(column, 100);
    row->addStretch();
    m_listView->setWidget(page);
    m_body->addWidget(m_listView);
    layout->addWidget(m_body, 1);

    // Subscribed after the pages are built, since onUser may lead to render. A failed stream
    // counts as nobody signed in.
    if (auto provided = context.get<ProvidedUser>())
        m_userSubscription = provided->subscribe(
            this, [this](const std::optional<AppUser> &user) { onUser(user); },
            [this](std::exception_ptr) { onUser(std::nullopt); });

    render();
    spawn(_loadNotes(), QStringLiteral("NotesListScreen._loadNotes"));
}

NotesListScreen::~NotesListScreen() = default;

bool NotesListScreen::mayDelete(const std::optional<AppUser> &user, const QString &ownerAccount)
{
    const QString owner = ownerAccount.trimmed();
    // The e-mail must equal the owner exactly, case included, and the role must be admin as well.
    // Without the test for an empty owner, an admin account with no e-mail would match an unset
    // owner.
    return user && !owner.isEmpty() && user->role == UserRole::admin && user->email() == owner;
}

QString NotesListScreen::displayName(const QString &fileName)
{
    // Takes off one ending at most: "week1.PDF" becomes "week1", "a.pdf.html" becomes "a.pdf", and
    // "a.txt" stays whole.
    for (const QLatin1String extension : {QLatin1String(".html"), QLatin1String(".pdf")})
        if (fileName.endsWith(extension, Qt::CaseInsensitive))
            return fileName.chopped(extension.size());
    return fileName;
}

void NotesListScreen::sortNotes(QList<SharedNote> &notes)
{
    // Dated notes come first, newest at the top; a missing or invalid date counts as undated.
    // Undated A, B of January and C of March come out as C, B, A. The sort is stable, so notes
    // that tie keep their order and cards do not jump about as dates arrive.
    std::stable_sort(notes.begin(), notes.end(), [](const SharedNote &a, const SharedNote &b) {
        const bool aDated = a->lastUpdated && a->lastUpdated->isValid();
        const bool bDated = b->lastUpdated && b->lastUpdated->isValid();
        if (aDated != bDated)
            return aDated;
        return aDated && *a->lastUpdated > *b->lastUpdated;
    });
}

QString NotesListScreen::cardTitle(const GitHubNote &note)
{
    QString date = QStringLiteral("Unknown date");
    if (note.lastUpdated) {
        if (note.lastUpdated->isValid())
            date = note.lastUpdated->toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
        else
            Console::print(QStringLiteral("⚠️ [NotesListScreen] Date format error: invalid date of ") + note.fileName);
    }
    return displayName(note.fileName) + QStringLiteral(" (") + date + QLatin1Char(')');
}

// The viewer builds its bar here too. The prefix makes the object names: "notes" gives
// "notes_back" and "notes_refresh", and renderList looks up the latter to start the Tab order, so
// renaming it breaks that order.
QWidget *NotesListScreen::titleBar(QWidget *page, const QString &prefix, const QString &title, const QString &titleName,
                                   std::function<void()> onBack, std::function<void()> onRefresh)
{
    auto *bar = new QWidget(page);
    bar->setObjectName(prefix + QStringLiteral("_title_bar"));
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setProperty("role", QStringLiteral("top_bar"));
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 6, 8, 6);
    row->setSpacing(8);
    QToolButton *back = iconButton(prefix + QStringLiteral("_back"), QStringLiteral("arrow_back"), AppColors::text,
                                   l10n(QStringLiteral("back"), QStringLiteral("Back")), bar);
    back->setProperty("trKey", QStringLiteral("back"));
    connect(back, &QToolButton::clicked, page, std::move(onBack));
    row->addWidget(back);
    auto *label = new ElidedLabel(title, bar);
    label->setObjectName(titleName);
    label->setProperty("role", QStringLiteral("title"));
    row->addWidget(label, 1);
    QToolButton *refresh = iconButton(prefix + QStringLiteral("_refresh"), QStringLiteral("refresh"), AppColors::text,
                                      l10n(QStringLiteral("refresh"), QStringLiteral("Refresh")), bar);
    refresh->setProperty("trKey", QStringLiteral("refresh"));
    connect(refresh, &QToolButton::clicked, page, std::move(onRefresh));
    row->addWidget(refresh);
    return bar;
}

QWidget *NotesListScreen::buildTitleBar()
{
    return titleBar(this, QStringLiteral("notes"), l10n(QStringLiteral("learning_process_notes"), QStringLiteral("Study notes")),
                    QStringLiteral("learning_process_notes"), [this] { leave(); },
                    [this] { spawn(_loadNotes(), QStringLiteral("NotesListScreen._loadNotes")); });
}

QWidget *NotesListScreen::buildErrorView()
{
    return WidgetText::retryPage(QStringLiteral("notes_error"), QStringLiteral("notes_error_text"), &m_errorText,
                                 [this] { spawn(_loadNotes(), QStringLiteral("NotesListScreen._loadNotes")); });
}

QCoro::Task<void> NotesListScreen::_loadNotes()
{
    Console::print(QStringLiteral("🚀 [NotesListScreen] Starting to load notes..."));
    QPointer<NotesListScreen> self(this);
    // Raising the number here also stops the date loop of the previous listing, which compares it
    // before its next request.
    const int generation = ++m_generation;
    _isLoading = true;
    _error.reset();
    render();

    const std::shared_ptr<GitHubNotesService> service = m_service;
    QList<GitHubNote> listed;
    std::exception_ptr failure;
    try {
        auto fetched = service->fetchNotes();
        listed = co_await fetched;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        const QString text = notesErrorText(failure);
        Console::print(QStringLiteral("❌ [NotesListScreen] Error loading notes: ") + text);
        Console::print(QStringLiteral("❌ [NotesListScreen] StackTrace: in NotesListScreen._loadNotes"));
    } else {
        Console::print(QStringLiteral("📦 [NotesListScreen] Successfully received %1 notes").arg(listed.size()));
    }
    SIMTRIAL_GUARD(self);
    // A newer listing was asked for meanwhile: its answer is the one to show.
    if (generation != m_generation)
        co_return;
    _isLoading = false;
    if (failure) {
        _error = notesErrorText(failure);
        render();
        co_return;
    }
    QList<SharedNote> notes;
    notes.reserve(listed.size());
    for (GitHubNote &note : listed)
        notes << std::make_shared<GitHubNote>(std::move(note));
    // The date loop gets its own copy of the list while _notes is sorted and trimmed; both hold
    // the same notes. Looping over _notes itself would skip or repeat notes when a sort moves
    // them.
    _notes = notes;
    render();
    spawn(_fetchDatesSequentially(notes, generation), QStringLiteral("NotesListScreen._fetchDatesSequentially"));
}

QCoro::Task<void> NotesListScreen::_fetchDatesSequentially(QList<SharedNote> notes, int generation)
{
    QPointer<NotesListScreen> self(this);
    const std::shared_ptr<GitHubNotesService> service = m_service;
    // Fetched once up front: after a failed request the loop pauses before it checks for the
    // screen again, so it must not read m_sleeper at that point.
    Sleeper &sleeper = Sleeper::orSystem(m_sleeper);
    // One request at a time, with a pause before the next. A note that already has a date costs
    // neither a request nor a pause.
    for (qsizetype i = 0; i < notes.size(); ++i) {
        const SharedNote note = notes.at(i);
        // Leaving the screen, or a newer listing, ends the loop before its next request.
        SIMTRIAL_GUARD(self);
        if (!isOnStack() || generation != m_generation)
            co_return;
        // Found meanwhile (by the viewer): nothing to ask.
        if (note->lastUpdated)
            continue;
        try {
            auto fetched = service->fetchLastUpdated(note->repoPath);
            const std::optional<QDateTime> date = co_await fetched;
            SIMTRIAL_GUARD(self);
            if (date && isOnStack()) {
                note->lastUpdated = date;
                // The date goes into the note even when a newer listing has replaced it, as a
                // viewer may still hold that note. The sort and redraw are for the current
                // listing, and an equal generation also means that no loading page is up.
                if (generation == m_generation && _notes) {
                    sortNotes(*_notes);
                    render();
                }
            }
        } catch (...) {
            Console::print(QStringLiteral("⚠️ [NotesListScreen] Silent error fetching date for ") + note->fileName
                           + QStringLiteral(": ") + notesErrorText(std::current_exception()));
        }
        if (i + 1 < notes.size()) {
            auto pause = sleeper.sleep(datePause);
            co_await pause;
        }
    }
}

QCoro::Task<void> NotesListScreen::_deleteNote(SharedNote note)
{
    QPointer<NotesListScreen> self(this);
    if (!userMayDelete()) {
        showDeleteRefused();
        co_return;
    }
    const QString fileName = note->fileName;
    auto asked = confirm(this, l10n(QStringLiteral("confirm_delete"), QStringLiteral("Confirm delete")),
                         QStringLiteral("Are you sure you want to delete ") + fileName
                             + QStringLiteral("? This cannot be undone."),
                         l10n(QStringLiteral("delete"), QStringLiteral("Delete")),
                         l10n(QStringLiteral("cancel"), QStringLiteral("Cancel")), true);
    const bool confirmed = co_await asked;
    SIMTRIAL_GUARD(self);
    if (!confirmed)
        co_return;
    // The right may have gone while the question was open.
    if (!userMayDelete()) {
        showDeleteRefused();
        co_return;
    }

    const std::shared_ptr<GitHubNotesService> service = m_service;
    std::exception_ptr failure;
    {
        // The block destroys the progress object before any message about the result, so the
        // failure is carried out of it and handled below.
        ModalProgress progress(this, QString());
        try {
            auto deleted = service->deleteNote(fileName);
            co_await deleted;
        } catch (...) {
            failure = std::current_exception();
        }
    }
    SIMTRIAL_GUARD(self);
    if (failure) {
        m_context.showSnackBar(QStringLiteral("Delete failed: ") + notesErrorText(failure), SnackBar::Kind::Error);
        co_return;
    }
    m_context.showSnackBar(QStringLiteral("Successfully deleted ") + fileName, SnackBar::Kind::Success);
    if (_notes) {
        // Matched by name and not by pointer: a refresh during the deletion may have put new
        // objects for the same files into _notes.
        _notes->removeIf([&fileName](const SharedNote &shown) { return shown->fileName == fileName; });
        render();
    }
}

void NotesListScreen::openNote(const SharedNote &note)
{
    PageNavigator *navigator = m_context.navigator();
    if (!navigator)
        return;
    NoteViewerScreen::Options options;
    options.service = *m_service;
    auto *viewer = new NoteViewerScreen(m_context, note, std::move(options));
    connect(viewer, &NoteViewerScreen::noteDated, this, [this] {
        if (!_notes)
            return;
        sortNotes(*_notes);
        render();
    });
    navigator->push(viewer);
}

QList<QWidget *> NotesListScreen::items() const
{
    QList<QWidget *> shown;
    for (int i = 0; i < m_column->count(); ++i)
        if (QWidget *widget = m_column->itemAt(i)->widget())
            shown << widget;
    return shown;
}

void NotesListScreen::render()
{
    // The order matters: loading covers an earlier error, and an error covers a listing still held
    // from before. renderList runs only when there is at least one note.
    if (_isLoading) {
        m_body->setCurrentWidget(m_loadingView);
    } else if (_error) {
        m_errorText->setText(WidgetText::breakable(QStringLiteral("Error: ") + *_error));
        m_body->setCurrentWidget(m_errorView);
    } else if (!_notes || _notes->isEmpty()) {
        m_body->setCurrentWidget(m_emptyView);
    } else {
        renderList();
        m_body->setCurrentWidget(m_listView);
    }
}

void NotesListScreen::renderList()
{
    const QList<SharedNote> notes = _notes.value_or(QList<SharedNote>());
    // Out of the layout but kept: the cards go back in the new order.
    while (QLayoutItem *item = m_column->takeAt(0))
        delete item;
    // Notes are compared by pointer, so a re-sort keeps the cards, while after a refresh the notes
    // are new objects and the old cards are retired, even for files that are still listed.
    for (auto it = m_cards.begin(); it != m_cards.end();) {
        if (notes.contains(it->first)) {
            ++it;
            continue;
        }
        WidgetText::retire(it->second);
        it = m_cards.erase(it);
    }

    AdService &ads = m_ads ? *m_ads : AdService::instance();
    const bool withAds = ads.shouldShowAds(m_user);
    // One advertisement follows five notes. With 12 notes there are 12 + 12 / 5 = 14 places, and
    // the advertisements take indexes 5 and 11; with 4 notes there are none.
    const qsizetype count = withAds ? notes.size() + notes.size() / 5 : notes.size();
    qsizetype adCount = 0;
    QWidget *column = m_column->parentWidget();
    QWidget *previous = findChild<QToolButton *>(QStringLiteral("notes_refresh"));
    for (qsizetype i = 0; i < count; ++i) {
        if (withAds && (i + 1) % 6 == 0) {
            // Advertising cards are reused by position, so a redraw for an arriving date does not
            // build new ones.
            if (adCount >= m_adCards.size() || !m_adCards.at(adCount))
                m_adCards.insert(adCount, new NativeAdCardWidget(m_context, m_ads, column));
            QWidget *ad = m_adCards.at(adCount++);
            m_column->addWidget(ad);
            ad->show();
            continue;
        }
        // i / 6 is the number of advertisements already placed: index 6 gives note 5, index 13
        // gives note 11, the last of 12.
        QWidget *card = cardFor(notes.at(withAds ? i - i / 6 : i));
        m_column->addWidget(card);
        m_column->addSpacing(kNotesCardGap);
        card->show();
        // Tab follows the order shown, not the order the cards were made in.
        if (card->focusPolicy() != Qt::NoFocus) {
            setTabOrder(previous, card);
            previous = card;
        }
        // isHidden() tells whether the button was hidden on purpose. isVisible() would be false as
        // well while the list page is not yet the current one, and the button would drop out of
        // the Tab order.
        if (auto *remove = card->findChild<QToolButton *>(QStringLiteral("delete_note")); remove && !remove->isHidden()) {
            setTabOrder(previous, remove);
            previous = remove;
        }
    }
    // Drops the surplus: going from 10 notes to 9 leaves one advertisement, and with advertising
    // off none stays.
    while (m_adCards.size() > adCount)
        WidgetText::retire(m_adCards.takeLast());
    // Takes up the spare height, so a short list stays at the top. It is added anew because the
    // loop above removed the old one.
    m_column->addStretch(1);
}

QWidget *NotesListScreen::cardFor(const SharedNote &note)
{
    if (auto found = m_cards.find(note); found != m_cards.end() && found->second) {
        updateCard(found->second, *note);
        return found->second;
    }
    QWidget *column = m_column->parentWidget();
    QWidget *made = nullptr;
    CardFrame *card = nullptr;
    // A card that cannot be built is replaced by a line of text, so one failure does not stop the
    // rest of the list.
    try {
        card = new CardFrame(column);
        card->setObjectName(QStringLiteral("note_card"));
        card->setLook(Qt::white, QColor(0xe5, 0xe7, 0xeb), 1, 10);
        card->setCursor(Qt::PointingHandCursor);
        auto *row = new QHBoxLayout(card);
        row->setContentsMargins(14, 10, 8, 10);
        row->setSpacing(12);
        auto *badge = new QLabel(card);
        badge->setObjectName(QStringLiteral("note_kind"));
        badge->setFixedSize(40, 40);
        row->addWidget(badge);
        QLabel *title = plainLabel(QString(), card, QStringLiteral("note_title"));
        title->setMinimumWidth(0);
        // The Ignored policy lets a long title give way instead of widening the card and pushing
        // the delete button out of sight.
        title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        row->addWidget(title, 1);
        QToolButton *remove = iconButton(QStringLiteral("delete_note"), QStringLiteral("delete"), AppColors::red,
                                         l10n(QStringLiteral("delete"), QStringLiteral("Delete")), card);
        row->addWidget(remove);
        row->addWidget(MaterialIcons::label(QStringLiteral("chevron_right"), AppColors::grey, 24, card));
        // The handlers hold the note weakly, so they do not prolong its life. lock() gives a
        // strong pointer for the call, and _deleteNote takes it by value to keep the note through
        // its waits.
        const std::weak_ptr<GitHubNote> weak = note;
        card->setOnClick([this, weak] {
            if (const SharedNote shown = weak.lock())
                openNote(shown);
        });
        connect(remove, &QToolButton::clicked, this, [this, weak] {
            if (const SharedNote shown = weak.lock())
                spawn(_deleteNote(shown), QStringLiteral("NotesListScreen._deleteNote"));
        });
        updateCard(card, *note);
        made = card;
    } catch (...) {
        delete card;
        Console::print(QStringLiteral("❌ [NotesListScreen] Item build error: ") + notesErrorText(std::current_exception()));
        made = centredText(QStringLiteral("error_rendering_note"),
                           l10n(QStringLiteral("error_rendering_note"), QStringLiteral("Error rendering note")), column);
    }
    // The text widget is stored too, so a redraw does not try again to build the failed card.
    m_cards[note] = made;
    return made;
}

void NotesListScreen::updateCard(QWidget *card, const GitHubNote &note)
{
    auto *title = card->findChild<QLabel *>(QStringLiteral("note_title"));
    if (!title)
        return;
    const QString text = cardTitle(note);
    if (title->text() != text)
        title->setText(text);
    if (auto *badge = card->findChild<QLabel *>(QStringLiteral("note_kind"))) {
        const bool pdf = isPdfName(note.fileName);
        // The badge is drawn again just when the kind changes or no pixmap is set. On a new card
        // the property is unset, which differs from both true and false, so the first call draws.
        if (badge->property("pdf") != QVariant(pdf) || badge->pixmap().isNull()) {
            badge->setPixmap(notesKindBadge(pdf, devicePixelRatioF()));
            badge->setProperty("pdf", pdf);
        }
        badge->setAccessibleName(pdf ? QStringLiteral("PDF") : QStringLiteral("HTML"));
    }
    if (auto *remove = card->findChild<QToolButton *>(QStringLiteral("delete_note"))) {
        remove->setVisible(userMayDelete());
        const QString label = l10n(QStringLiteral("delete"), QStringLiteral("Delete")) + QStringLiteral(": ") + note.fileName;
        remove->setToolTip(literalToolTip(label));
        remove->setAccessibleName(label);
    }
    card->setAccessibleName(text);
}

void NotesListScreen::onUser(const std::optional<AppUser> &user)
{
    // Stored even when nothing is redrawn, because the next renderList uses it to decide on
    // advertising.
    m_user = user;
    // Who may delete, and whether advertising cards show, follow the user at once.
    if (_notes && !_isLoading && !_error && !_notes->isEmpty())
        render();
}

bool NotesListScreen::userMayDelete() const { return mayDelete(notesCurrentUser(m_context), m_ownerAccount); }

void NotesListScreen::showDeleteRefused()
{
    // The redraw after the message makes the cards ask for the right again, which hides their
    // delete buttons.
    m_context.showSnackBar(QStringLiteral("Delete failed: only the notes' owner may delete notes"), SnackBar::Kind::Error);
    if (_notes && !_isLoading && !_error)
        render();
}

// leave() asks for the current page; here being on the stack is enough, so dates go on arriving
// while a viewer is open on top.
bool NotesListScreen::isOnStack() const { return isPageOnStack(m_context.navigator(), this); }

void NotesListScreen::leave()
{
    PageNavigator *navigator = m_context.navigator();
    if (navigator && navigator->currentPage() == this && navigator->canPop())
        navigator->pop();
}

void NotesListScreen::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Cards are relabelled in place: the file name and date stay, and the translated tooltip is
    // set again.
    if (event->type() == QEvent::LanguageChange && _notes)
        for (const auto &[note, card] : m_cards)
            if (card)
                updateCard(card, *note);
}

void NotesListScreen::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        leave();
        return;
    }
    QWidget::keyPressEvent(event);
}
