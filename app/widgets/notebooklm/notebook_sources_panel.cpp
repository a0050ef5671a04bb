/*
 * Shows the sources of the notebook session as cards and lets the user switch, delete and add
 * them. NotebookLMService holds the session; refresh() copies its sources into m_shownSources and
 * draws the header and cards from that copy, while user actions change the service and then report
 * through m_onSessionChanged. Adding runs as a coroutine: the menu sheet ends with an entry's
 * name, which leads to the pack, files, note or domains flow. _isImporting keeps file and pack
 * imports from overlapping, and a QPointer is tested after the waits because the panel may be
 * destroyed meanwhile. The last file import stays in m_importOutcomes, from which its result lines
 * are rebuilt.
 */
#include "widgets/notebooklm/notebook_sources_panel.h"

#include "core/async.h"
#include "core/errors.h"
#include "core/localization.h"
#include "core/silent_report.h"
#include "core/text_boundary.h"
#include "core/ui/app_colors.h"
#include "core/ui/app_context.h"
#include "core/ui/bottom_sheet.h"
#include "core/ui/dialogs.h"
#include "core/ui/elided_label.h"
#include "core/ui/l10n.h"
#include "core/ui/material_icons.h"
#include "core/ui/widget_kit.h"
#include "platform/file_picker.h"
#include "services/notebooklm_service.h"
#include "widgets/card_frame.h"
#include "widgets/notebooklm/notebook_panel_frame.h"
#include "widgets/notebooklm/notebook_sheets.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

const QColor sourcesAccent{0x0e, 0x74, 0x90};
// Stands in as the title of a custom note whose name is blank after trimming.
const QString customNoteFallback = QStringLiteral("自訂重點筆記");

// The icon and accent colour that tell one kind of source from another on its card.
struct TypeLook {
    QString icon;
    QColor accent;
};

// There is no default label, so compilers that check switches over enums can point out a new
// SourceType. customText leaves the switch and shares the final return with any value that matches
// no case, so a card gets some look whatever its type.
TypeLook lookOf(SourceType type)
{
    switch (type) {
    case SourceType::officialDomain:
        return {QStringLiteral("verified"), QColor(0x1e, 0x6f, 0xd9)};
    case SourceType::wrongQuestions:
        return {QStringLiteral("assignment_late"), QColor(0xd3, 0x2f, 0x2f)};
    case SourceType::pdf:
        return {QStringLiteral("picture_as_pdf"), QColor(0xc6, 0x28, 0x28)};
    case SourceType::markdown:
        return {QStringLiteral("description"), QColor(0x2e, 0x7d, 0x32)};
    case SourceType::customText:
        break;
    }
    return {QStringLiteral("description"), QColor(0x7b, 0x1f, 0xa2)};
}

// Text on at most two lines, the second cut with an ellipsis.
class TwoLineLabel : public QLabel {
public:
    // Two lines never show a thousand characters; laying out megabytes would hold the window.
    TwoLineLabel(const QString &text, QWidget *parent) : QLabel(parent), m_full(TextBoundary::elide(text, 1000))
    {
        // The tooltip and the accessible name take the whole text; only the copy kept for painting
        // is shortened.
        setToolTip(literalToolTip(text));
        setAccessibleName(text);
        // Ignored makes the layout disregard the hinted width, so a long description cannot widen
        // the card; the label takes the width it is given. The height is fixed at two lines even
        // for a short text, which keeps the cards even.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        setFixedHeight(fontMetrics().lineSpacing() * 2);
    }
    QSize sizeHint() const override { return {80, fontMetrics().lineSpacing() * 2}; }
    QSize minimumSizeHint() const override { return {40, fontMetrics().lineSpacing() * 2}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::WindowText));
        const QFontMetrics metrics = fontMetrics();
        // Line breaks become spaces, so that the text runs on over both lines instead of ending
        // the first one early.
        QTextLayout layout(QString(m_full).replace(QLatin1Char('\n'), QLatin1Char(' ')), font());
        layout.beginLayout();
        int y = 0;
        for (int line = 0; line < 2; ++line) {
            // createLine() gives an invalid line once the text is used up, so a short text stops
            // after one line and an empty one cannot run on.
            QTextLine textLine = layout.createLine();
            if (!textLine.isValid())
                break;
            textLine.setLineWidth(width());
            // The first line takes just the characters that the layout fitted on it. The second
            // takes everything from its start to the end of the text (length -1), because
            // elidedText() can add the ellipsis only when it is handed more than fits; given the
            // fitted length alone, the cut would not show.
            const QString shown = layout.text().mid(textLine.textStart(), line == 1 ? -1 : textLine.textLength());
            const QString text = line == 1 ? metrics.elidedText(shown, Qt::ElideRight, width()) : shown;
            painter.drawText(QPoint(0, y + metrics.ascent()), text);
            y += metrics.lineSpacing();
        }
        layout.endLayout();
    }

private:
    QString m_full;
};

// Adds a strong caption and below it a line edit, and returns the edit for the caller to read
// later. The caption is named after the field with "_label" added, and the buddy link ties the two
// together. Both belong to the given parent, so the caller must not delete them.
QLineEdit *labelledField(QVBoxLayout *layout, QWidget *parent, const QString &objectName, const QString &label,
                         const QString &hint)
{
    QLabel *caption = plainLabel(label, parent, objectName + QStringLiteral("_label"));
    caption->setProperty("role", QStringLiteral("strong"));
    layout->addWidget(caption);
    auto *field = new QLineEdit(parent);
    field->setObjectName(objectName);
    field->setPlaceholderText(hint);
    field->setAccessibleName(label);
    caption->setBuddy(field);
    layout->addWidget(field);
    return field;
}

// The text after the last dot in lower case: "Notes.PDF" gives "pdf" and "a.tar.gz" gives "gz". A
// name without a dot, or one ending in a dot, gives an empty string.
QString extensionOf(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.mid(dot + 1).toLower();
}

// What a file import made of its files, as the panel and its snack bar tell it.
struct ImportTally {
    // Files with no chunks are not counted here; they can still show up in the two lists below.
    int files = 0; // files that added chunks
    int chunks = 0;
    QStringList pagesLeftOut; // "pages 3, 5-7 of name" for each PDF the noise filter took pages from
    QStringList problems;     // "name: why" for each file that added nothing or lost pages
};

// Folds the outcomes of one import into counts and ready sentences. With three files that gave 40,
// 0 and 12 chunks, files is 2 and chunks is 52. One file may leave more than one entry: a PDF can
// have pages left out by the filter, a problem, and pages that could not be read.
ImportTally importTallyOf(const QList<NotebookLMService::FileOutcome> &outcomes)
{
    using Problem = NotebookLMService::FileProblem;
    ImportTally tally;
    for (const NotebookLMService::FileOutcome &outcome : outcomes) {
        tally.files += outcome.chunks > 0 ? 1 : 0;
        tally.chunks += outcome.chunks;
        if (!outcome.pagesLeftOut.isEmpty())
            tally.pagesLeftOut << l10n(QStringLiteral("notebook_import_pages_of_file"), QStringLiteral("{1} of {0}"),
                                       outcome.name, NotebookSourcesPanel::pagesText(outcome.pagesLeftOut));
        // Puts the file's name before the reason. It captures by reference, which holds because it
        // is called only within this turn of the loop.
        const auto problem = [&tally, &outcome](const QString &why) {
            tally.problems << l10n(QStringLiteral("notebook_import_file_failed"), QStringLiteral("{0}: {1}"), outcome.name, why);
        };
        if (outcome.problem != Problem::none)
            problem(NotebookSourcesPanel::problemText(outcome));
        // A damaged file says so already; elsewhere the lost pages are named beside what was kept.
        if (!outcome.pagesUnread.isEmpty() && outcome.problem != Problem::pdfUnreadable)
            problem(l10n(QStringLiteral("notebook_import_pages_unread"), QStringLiteral("{0} of {1} could not be read"),
                         NotebookSourcesPanel::pagesText(outcome.pagesUnread), outcome.pageCount));
    }
    return tally;
}

// One wording for both the snack bar and the line in the panel, so the two cannot disagree. The
// callers use it only when at least one file added chunks.
QString importedText(const ImportTally &tally)
{
    return l10n(QStringLiteral("pdf_import_high_quality_chunks"), QStringLiteral("已匯入 {0} 個檔案，共 {1} 個高品質知識切片"),
                tally.files, tally.chunks);
}

} // namespace

// The packs offered by the chooser, built on the first call and then shared, so the returned
// reference stays valid for later callers.
const QList<NotebookSourcesPanel::Pack> &NotebookSourcesPanel::packs()
{
    // Each entry carries the key and the fallback text of its title instead of a translated
    // string. The list is built only once, so a title translated here would keep the language of
    // the first call; the chooser looks the title up each time it opens. The first value is the
    // type that _importPack() hands to the service.
    static const QList<Pack> all = {
        {QStringLiteral("master"), QStringLiteral("cloud_rag_pack_master"), QStringLiteral("CCNA 全套精華知識庫"),
         QStringLiteral("官方 Vol 1 + Vol 2 + v1.1 增修考點全套精華，零噪音高品質知識切片。"), QStringLiteral("6,688 切片")},
        {QStringLiteral("vol1"), QStringLiteral("cloud_rag_pack_vol1"), QStringLiteral("CCNA Vol 1 知識庫"),
         QStringLiteral("網路基礎、Ethernet 交換、VLAN、STP、IPv4/IPv6 路由與 OSPF。"), QStringLiteral("3,649 切片")},
        {QStringLiteral("vol2"), QStringLiteral("cloud_rag_pack_vol2"), QStringLiteral("CCNA Vol 2 知識庫"),
         QStringLiteral("無線網路 (WLAN)、ACL 存取清單、網路安全、IP 服務與 SDN 自動化。"), QStringLiteral("2,852 切片")},
        {QStringLiteral("v1_1"), QStringLiteral("cloud_rag_pack_v1_1"), QStringLiteral("CCNA v1.1 增修考點"),
         QStringLiteral("Generative AI、Catalyst Center、雲端網路架構等最新 Blueprint 考綱。"), QStringLiteral("187 切片")},
    };
    return all;
}

// Reads a page field. " 12 " gives 12; a blank text, letters or a number too large for 64 bits
// give no value, which the import settings carry as an open end of the range. The sign is kept as
// typed, so "-3" gives -3.
std::optional<qint64> NotebookSourcesPanel::pageValue(const QString &text)
{
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

// Builds the fixed parts once: title row, action row, import result and an empty list. Texts that
// follow the locale start out blank and are filled by updateHeader(), which the refresh() at the
// end calls. The subscriptions come last, when the widgets they redraw exist.
NotebookSourcesPanel::NotebookSourcesPanel(AppContext &context, std::function<void()> onSessionChanged,
                                           std::function<void(QString)> onShowSnackBar, QWidget *parent)
    : QWidget(parent), m_context(context), m_onSessionChanged(std::move(onSessionChanged)),
      m_onShowSnackBar(std::move(onShowSnackBar)), m_service(NotebookLMService::instance())
{
    setObjectName(QStringLiteral("notebook_sources_panel"));
    QFrame *header = addNotebookPanelHeader(this, QStringLiteral("sources"));
    auto *headerLayout = new QVBoxLayout(header);
    headerLayout->setContentsMargins(16, 12, 12, 10);
    headerLayout->setSpacing(6);
    auto *titleRow = new QHBoxLayout;
    titleRow->addWidget(MaterialIcons::label(QStringLiteral("source"), sourcesAccent, 22, header));
    m_title = plainLabel(QString(), header, QStringLiteral("notebook_sources_header"));
    m_title->setProperty("role", QStringLiteral("title"));
    titleRow->addWidget(m_title, 1);
    m_count = plainLabel(QString(), header, QStringLiteral("sources_enabled_count"));
    m_count->setWordWrap(false);
    m_count->setProperty("role", QStringLiteral("caption"));
    titleRow->addWidget(m_count);
    headerLayout->addLayout(titleRow);
    m_description = plainLabel(QString(), header, QStringLiteral("notebook_sources_desc"));
    m_description->setProperty("role", QStringLiteral("caption"));
    headerLayout->addWidget(m_description);

    auto *actions = new QHBoxLayout;
    actions->setSpacing(6);
    m_spinner = new QProgressBar(header);
    m_spinner->setObjectName(QStringLiteral("sources_importing"));
    // Equal minimum and maximum make Qt show a busy bar without a percentage, as the length of an
    // import is not known here.
    m_spinner->setRange(0, 0);
    m_spinner->setTextVisible(false);
    m_spinner->setFixedWidth(28);
    m_spinner->setAccessibleName(QStringLiteral("匯入中"));
    m_spinner->hide();
    actions->addWidget(m_spinner);
    m_add = new QPushButton(header);
    m_add->setObjectName(QStringLiteral("notebook_add_source"));
    m_add->setProperty("role", QStringLiteral("filled"));
    m_add->setCursor(Qt::PointingHandCursor);
    // The menu is a coroutine and a click handler cannot wait for it, so it is started as a task
    // of its own; the pointer is tested again when the task runs.
    connect(m_add, &QPushButton::clicked, this, [this] {
        spawn([self = QPointer(this)]() -> QCoro::Task<> {
            if (self)
                co_await self->_showAddSourceMenu();
        }, QStringLiteral("notebook add source"));
    });
    actions->addWidget(m_add, 1);
    m_batch = iconButton(QStringLiteral("sources_batch"), QStringLiteral("checklist"), AppColors::grey,
                         QStringLiteral("批次操作"), header);
    auto *menu = new QMenu(m_batch);
    menu->setObjectName(QStringLiteral("sources_batch_menu"));
    QAction *all = menu->addAction(QStringLiteral("全選所有來源"));
    all->setObjectName(QStringLiteral("select_all"));
    QAction *none = menu->addAction(QStringLiteral("全部取消選取"));
    none->setObjectName(QStringLiteral("deselect_all"));
    connect(all, &QAction::triggered, this, [this] { _setAllEnabled(true); });
    connect(none, &QAction::triggered, this, [this] { _setAllEnabled(false); });
    m_batch->setMenu(menu);
    m_batch->setPopupMode(QToolButton::InstantPopup);
    actions->addWidget(m_batch);
    headerLayout->addLayout(actions);
    m_outcome = new QWidget(header);
    m_outcome->setObjectName(QStringLiteral("sources_import_result"));
    auto *outcomeLayout = new QHBoxLayout(m_outcome);
    outcomeLayout->setContentsMargins(0, 2, 0, 0);
    outcomeLayout->setSpacing(4);
    // Must stay the first item of the outcome row: showImportOutcome() finds this column with
    // itemAt(0) and casts it to a QVBoxLayout.
    auto *outcomeLines = new QVBoxLayout;
    outcomeLines->setSpacing(2);
    outcomeLayout->addLayout(outcomeLines, 1);
    m_dismissOutcome = iconButton(QStringLiteral("sources_import_dismiss"), QStringLiteral("close"), AppColors::grey,
                                  l10n(QStringLiteral("close"), QStringLiteral("Close")), m_outcome, 16);
    // With no outcomes left the rebuild yields no lines, and that hides the whole row.
    connect(m_dismissOutcome, &QToolButton::clicked, this, [this] {
        m_importOutcomes.clear();
        showImportOutcome();
    });
    outcomeLayout->addWidget(m_dismissOutcome, 0, Qt::AlignTop);
    m_outcome->hide();
    headerLayout->addWidget(m_outcome);
    m_listLayout = addNotebookPanelList(this, header, QStringLiteral("sources"), QMargins(12, 12, 12, 16), 0, nullptr,
                                        WidgetText::divider(QColor(0xd0, 0xd7, 0xde), this));
    m_list = m_listLayout->parentWidget();
    // Takes up the spare height, so a short list is not spread over the panel.
    m_listLayout->addStretch(1);

    // The second callback compares the session's sources with those last drawn, which lets a
    // change that touched only other parts of the session be told from one that this panel has to
    // show.
    m_revisionSubscription = followNotebookSession(this, m_service, [this] { refresh(); },
                                                   [this] { return m_service.session().sources != m_shownSources; });
    // Only the header and the import result take texts from l10n(). The cards show the source's
    // own words and fixed labels, so they need no rebuild. The header is redrawn from the list
    // already on screen, so its count keeps matching the cards.
    connect(&Localization::instance(), &LocalizationSignals::localeChanged, this, [this] {
        updateHeader(m_shownSources);
        showImportOutcome();
    });
    refresh();
}

// Ends whatever the panel has open. The sheets are found through m_sheets because they live on the
// window, the dialogs as children of the panel. Closing them also lets the coroutines that wait
// for an answer go on and finish.
void NotebookSourcesPanel::closeSheets()
{
    closeOpenedSheets(m_sheets);
    rejectOpenDialogs(this);
}

// The widget that the menu sheet and the file picker are opened on: the whole window, since the
// panel may be just a narrow column of it.
QWidget *NotebookSourcesPanel::sheetHost()
{
    return window() ? window() : this;
}

// Sets the flag and redraws the header, which swaps the add button's icon for the busy bar and
// disables the button. Whoever sets it to true has to set it back on each path where the panel
// still exists, or adding stays blocked.
void NotebookSourcesPanel::setImporting(bool importing)
{
    _isImporting = importing;
    updateHeader(m_shownSources);
}

// Writes the locale's texts, the count and the import state together, so that it serves a refresh,
// a change of language and the start or end of an import alike. With three of five sources on, the
// fallback text reads "3 / 5 已啟用".
void NotebookSourcesPanel::updateHeader(const QList<NotebookSource> &sources)
{
    const auto enabled = std::count_if(sources.begin(), sources.end(), [](const NotebookSource &s) { return s.isEnabled; });
    m_title->setText(l10n(QStringLiteral("notebook_sources_header"), QStringLiteral("資料來源")));
    m_count->setText(l10n(QStringLiteral("notebook_sources_enabled_count"), QStringLiteral("{0} / {1} 已啟用"),
                          qint64(enabled), qint64(sources.size())));
    m_description->setText(l10n(QStringLiteral("notebook_sources_desc"), QStringLiteral("勾選要讓 AI 參考的資料來源")));
    m_add->setText(literalText(l10n(QStringLiteral("notebook_add_source"), QStringLiteral("新增來源"))));
    m_add->setAccessibleName(m_add->text());
    m_add->setIcon(_isImporting ? QIcon() : MaterialIcons::icon(QStringLiteral("add"), Qt::white, 18));
    m_add->setEnabled(!_isImporting);
    m_spinner->setVisible(_isImporting);
}

// Says in words why a file gave nothing or less than it should. none yields an empty string, which
// importTallyOf() avoids by asking only when there is a problem. nothingKept leaves the switch for
// the final return, which also covers a value that matches no case.
QString NotebookSourcesPanel::problemText(const NotebookLMService::FileOutcome &outcome)
{
    using Problem = NotebookLMService::FileProblem;
    switch (outcome.problem) {
    case Problem::none:
        return {};
    case Problem::missing:
        return l10n(QStringLiteral("notebook_import_file_missing"), QStringLiteral("the file is no longer there"));
    case Problem::empty:
        return l10n(QStringLiteral("notebook_import_file_empty"), QStringLiteral("the file holds no text"));
    case Problem::pdfModuleMissing:
        return l10n(QStringLiteral("notebook_import_pdf_module_missing"), QStringLiteral("Cannot read PDFs: {0}"),
                    outcome.detail);
    case Problem::pdfUnreadable:
        return l10n(QStringLiteral("notebook_import_pdf_unreadable"), QStringLiteral("the file is damaged or encrypted"));
    case Problem::pdfNoText:
        return l10n(QStringLiteral("notebook_import_pdf_no_text"), QStringLiteral("no text in this PDF"));
    case Problem::pdfEmptyRange:
        return l10n(QStringLiteral("notebook_import_pdf_empty_range"),
                    QStringLiteral("the first page asked for comes after the last"));
    case Problem::nothingKept:
        break;
    }
    return l10n(QStringLiteral("notebook_import_nothing_kept"), QStringLiteral("no passage was good enough to keep"));
}

// Joins consecutive pages into ranges: 3, 5, 6, 7 becomes "pages 3, 5-7". The pages are taken in
// the order given, so they should ascend; out of order they simply form more runs. Callers test
// for an empty list first, as it would leave the word without a number.
QString NotebookSourcesPanel::pagesText(const QList<qint64> &pages)
{
    QStringList runs;
    for (qsizetype i = 0; i < pages.size();) {
        qsizetype end = i;
        // Moves end to the last page that directly follows its predecessor. For 3, 5, 6, 7 the
        // first run stays at index 0, and the second starts at index 1 and ends at index 3.
        while (end + 1 < pages.size() && pages[end + 1] == pages[end] + 1)
            ++end;
        runs << (end == i ? QString::number(pages[i]) : QStringLiteral("%1-%2").arg(pages[i]).arg(pages[end]));
        i = end + 1;
    }
    const QString list = runs.join(QStringLiteral(", "));
    // The singular depends on the number of pages, not of runs: 5, 6, 7 is the one run "5-7" but
    // still needs the plural.
    return pages.size() == 1 ? l10n(QStringLiteral("notebook_pdf_page"), QStringLiteral("page {0}"), list)
                             : l10n(QStringLiteral("notebook_pdf_pages"), QStringLiteral("pages {0}"), list);
}

// Rebuilds the result lines from m_importOutcomes instead of editing them, so the same call serves
// a new import, a dismissal and a change of language. The order is fixed: what was imported, what
// the filter left out, then one line for each problem.
void NotebookSourcesPanel::showImportOutcome()
{
    auto *lines = static_cast<QVBoxLayout *>(m_outcome->layout()->itemAt(0)->layout());
    // takeAt() hands the item over to the caller, and deleting a layout item does not delete its
    // widget, so both are deleted here. Without the first delete the old labels would stay visible
    // under m_outcome.
    while (QLayoutItem *item = lines->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const ImportTally tally = importTallyOf(m_importOutcomes);
    const auto addLine = [this, lines](const QString &text, const QString &name) {
        QLabel *line = plainLabel(text, m_outcome, name);
        line->setProperty("role", QStringLiteral("caption"));
        lines->addWidget(line);
        return line;
    };
    if (tally.files > 0)
        addLine(importedText(tally), QStringLiteral("sources_import_summary"));
    if (!tally.pagesLeftOut.isEmpty()) {
        addLine(l10n(QStringLiteral("notebook_import_pages_left_out"),
                     QStringLiteral("The noise filter left out {0} as contents, index or front matter; import again "
                                    "with it off to keep them."),
                     tally.pagesLeftOut.join(QStringLiteral("; "))),
                QStringLiteral("sources_import_left_out"));
    }
    // Each problem gets a line of its own, so that one failed file among many is easy to find; all
    // of them share one object name.
    for (const QString &problem : tally.problems)
        addLine(problem, QStringLiteral("sources_import_failure"))->setProperty("tone", QStringLiteral("danger"));
    // The button was made in the constructor with the language of that time, so its text is
    // renewed here along with the lines.
    const QString close = l10n(QStringLiteral("close"), QStringLiteral("Close"));
    m_dismissOutcome->setToolTip(close);
    m_dismissOutcome->setAccessibleName(close);
    // Nothing to tell, as before the first import or after a dismissal, means no row at all and no
    // gap in the header.
    m_outcome->setVisible(lines->count() > 0);
}

// Draws the whole list anew from the session. m_shownSources is set before anything is drawn,
// because the session subscription compares against it to decide whether the panel is behind.
void NotebookSourcesPanel::refresh()
{
    const QList<NotebookSource> sources = m_service.session().sources;
    m_shownSources = sources;
    updateHeader(sources);

    // This call and placePanelItems() at the end form a pair: the string returned here is handed
    // on there, and the cards have to be added to m_items in between. Pointers to earlier cards
    // should not be kept across a refresh.
    const QString focused = renewPanelItems(m_items, m_listLayout, QStringLiteral("sources_items"), 8);
    auto *layout = static_cast<QVBoxLayout *>(m_items->layout());
    // Without sources the list explains that the AI answers from general knowledge, instead of
    // leaving a blank area that looks like a failure.
    if (sources.isEmpty()) {
        auto *empty = new QWidget(m_items);
        empty->setObjectName(QStringLiteral("sources_empty"));
        auto *emptyLayout = new QVBoxLayout(empty);
        emptyLayout->setContentsMargins(8, 32, 8, 8);
        emptyLayout->setSpacing(8);
        emptyLayout->addWidget(MaterialIcons::label(QStringLiteral("psychology"), QColor(0x4f, 0x46, 0xe5), 44, empty), 0,
                               Qt::AlignHCenter);
        QLabel *mode = centredText(QStringLiteral("sources_empty_mode"), QStringLiteral("🧠 AI 全能專家模式"), empty);
        mode->setProperty("role", QStringLiteral("strong"));
        emptyLayout->addWidget(mode);
        QLabel *text = centredText(QStringLiteral("sources_empty_text"),
                                   QStringLiteral("目前未載入參考資料\nAI 將以全能專家模式回答任何問題\n\n載入資料來源可啟用精準引文模式 📚"),
                                   empty);
        text->setProperty("role", QStringLiteral("caption"));
        emptyLayout->addWidget(text);
        layout->addWidget(empty);
    }
    for (const NotebookSource &source : sources)
        layout->addWidget(_buildSourceCard(source));
    placePanelItems(m_items, m_listLayout, 0, focused);
}

// Builds one card. Its look is fixed at the moment of building: an enabled source gets a faint
// tint of its type's accent, a thicker border and a bold title, a disabled one white with a grey
// border and title. A later change shows when refresh() builds the card again.
QWidget *NotebookSourcesPanel::_buildSourceCard(const NotebookSource &source)
{
    const TypeLook look = lookOf(source.type);
    auto *card = new CardFrame(m_items);
    card->setObjectName(QStringLiteral("source_card"));
    card->setProperty("sourceId", source.id);
    QColor fill = look.accent;
    // Alpha runs from 0 to 255, so 12 is a tint of about five percent; the border's 140 below is a
    // little over half.
    fill.setAlpha(source.isEnabled ? 12 : 0);
    QColor border = source.isEnabled ? look.accent : QColor(0xd0, 0xd7, 0xde);
    if (source.isEnabled)
        border.setAlpha(140);
    card->setLook(source.isEnabled ? fill : QColor(Qt::white), border, source.isEnabled ? 1.5 : 1, 10);
    auto *layout = new QHBoxLayout(card);
    layout->setContentsMargins(6, 8, 4, 8);
    layout->setSpacing(6);

    auto *box = new QCheckBox(card);
    box->setObjectName(QStringLiteral("source_enabled"));
    box->setChecked(source.isEnabled);
    box->setAccessibleName(source.title);
    layout->addWidget(box, 0, Qt::AlignTop);
    // Connected after setChecked() above, so that building a card does not count as a user's
    // toggle and write to the service. The id is copied because the source is a reference into a
    // list that is gone by the time of a click.
    connect(box, &QCheckBox::toggled, this, [this, id = source.id](bool on) { toggleSource(id, on); });
    // The whole tile toggles, as one check box to keyboards and screen readers.
    box->setFocusPolicy(Qt::NoFocus);
    card->setAccessibleRole(QAccessible::CheckBox);
    card->setChecked(source.isEnabled);
    card->setAccessibleName(source.title);
    // A click on the tile goes through the check box, so both ways end in the same toggled signal
    // and toggleSource() is called once. The box is a child of the card, so the bare pointer lives
    // as long as the handler needs it.
    card->setOnClick([box] { box->toggle(); });

    layout->addWidget(MaterialIcons::label(look.icon, look.accent, 20, card), 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *title = new ElidedLabel(source.title, card);
    title->setObjectName(QStringLiteral("source_title"));
    QFont titleFont = title->font();
    titleFont.setBold(source.isEnabled);
    title->setFont(titleFont);
    if (!source.isEnabled)
        setTextColour(title, AppColors::grey);
    texts->addWidget(title);
    // The label cuts long text itself, so the full description can be passed.
    auto *description = new TwoLineLabel(source.description, card);
    description->setObjectName(QStringLiteral("source_description"));
    description->setProperty("role", QStringLiteral("caption"));
    texts->addWidget(description);
    QLabel *badge = plainLabel(QStringLiteral("%1 切片").arg(source.chunkCount), card, QStringLiteral("source_chunks"));
    badge->setWordWrap(false);
    badge->setProperty("role", QStringLiteral("badge"));
    texts->addWidget(badge, 0, Qt::AlignLeft);
    layout->addLayout(texts, 1);

    QToolButton *remove = iconButton(QStringLiteral("source_delete"), QStringLiteral("delete_outline"), AppColors::grey,
                                     QStringLiteral("刪除"), card, 20);
    // Copies the id for the same reason as the check box. The removal starts at once, without
    // asking.
    connect(remove, &QToolButton::clicked, this, [this, id = source.id] { removeSource(id); });
    layout->addWidget(remove, 0, Qt::AlignTop);
    return card;
}

// Works by id, not by position, so a list that has changed since the card was drawn cannot make it
// hit another source.
void NotebookSourcesPanel::toggleSource(const QString &id, bool enabled)
{
    applyChange([this, id, enabled] { return m_service.toggleSourceEnabled(id, enabled); },
                QStringLiteral("notebook source toggle"));
}

void NotebookSourcesPanel::removeSource(const QString &id)
{
    applyChange([this, id] { return m_service.removeSource(id); }, QStringLiteral("notebook source remove"));
}

void NotebookSourcesPanel::_setAllEnabled(bool enabled)
{
    // The flags change at once; only the save is awaited.
    applyChange([this, enabled] { return m_service.setAllSourcesEnabled(enabled); },
                QStringLiteral("notebook sources save"));
}

// The common path for toggling, removing and switching all sources: run the change, report a
// failure, then announce the new state. The change comes as a function that makes the task, so it
// starts inside the try block and an exception thrown at its start is caught too. context names
// the operation in the silent report and for the spawned task.
void NotebookSourcesPanel::applyChange(std::function<QCoro::Task<void>()> change, QString context, bool redraw)
{
    spawn(
        [this, change = std::move(change), context, redraw, self = QPointer(this)]() -> QCoro::Task<> {
            QString failure;
            try {
                QCoro::Task<void> changing = change();
                co_await changing;
            } catch (...) {
                // C++ allows no co_await inside a handler, and the panel must be tested before its
                // members are used, so the handler only keeps the text. An empty failure
                // afterwards means success.
                failure = SilentReport::describe(std::current_exception());
                SilentReport::report(std::current_exception(), context);
            }
            // The panel may have been destroyed while the change was saved; from here on the code
            // uses members, so it has to stop first.
            if (!self)
                co_return;
            // The change may be in memory yet not on disk: say so rather than pass it off as kept.
            if (!failure.isEmpty() && m_onShowSnackBar)
                m_onShowSnackBar(QStringLiteral("❌ 來源變更未能儲存: ") + failure);
            // Runs after a failure as well, because the change may already stand in the session
            // and the views should show what it now holds.
            if (redraw && m_onSessionChanged)
                m_onSessionChanged();
        },
        context);
}

// Shows the ways to add a source in a bottom sheet, waits for the choice and then runs that flow
// to its end within the same task.
QCoro::Task<void> NotebookSourcesPanel::_showAddSourceMenu()
{
    if (_isImporting)
        co_return;
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("sources_menu_sheet"));
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(16, 14, 16, 18);
    layout->setSpacing(4);
    // name does double duty: it is the last part of the row's object name and the value the sheet
    // is closed with. It must therefore match one of the comparisons after the wait; a new entry
    // without a branch there would close the sheet and do nothing.
    struct Entry {
        QString name;
        QString icon;
        QColor colour;
        QString title;
        QString subtitle;
    };
    const QList<Entry> entries = {
        {QStringLiteral("pack"), QStringLiteral("cloud_download"), AppColors::blue,
         l10n(QStringLiteral("load_cloud_rag_pack"), QStringLiteral("載入雲端 RAG 知識庫")),
         l10n(QStringLiteral("load_cloud_rag_pack_desc"), QStringLiteral("從雲端下載已整理好的高品質知識切片"))},
        {QStringLiteral("files"), QStringLiteral("upload_file"), QColor(0xc6, 0x28, 0x28),
         l10n(QStringLiteral("notebook_import_pdf"), QStringLiteral("匯入本機檔案")),
         QStringLiteral("支援 PDF (智慧前處理), Markdown, TXT 檔案")},
        {QStringLiteral("note"), QStringLiteral("edit_note"), QColor(0x7b, 0x1f, 0xa2),
         l10n(QStringLiteral("notebook_import_custom_note"), QStringLiteral("新增自訂筆記")),
         QStringLiteral("手動貼上或輸入重點教材筆記")},
        {QStringLiteral("domains"), QStringLiteral("school"), AppColors::green,
         QStringLiteral("📥 載入 CCNA 200-301 官方考點範例包"),
         QStringLiteral("包含網路架構、VLAN、路由協定、安全與自動化 6 大單元範例")},
    };
    CardFrame *first = nullptr;
    for (const Entry &entry : entries) {
        auto *row = new CardFrame(content);
        row->setObjectName(QStringLiteral("sources_menu_") + entry.name);
        row->setLook(Qt::white, Qt::transparent, 0, 8);
        auto *rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(8, 8, 8, 8);
        rowLayout->setSpacing(12);
        rowLayout->addWidget(MaterialIcons::label(entry.icon, entry.colour, 24, row));
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        QLabel *title = plainLabel(entry.title, row, QStringLiteral("sources_menu_title"));
        title->setProperty("role", QStringLiteral("strong"));
        texts->addWidget(title);
        QLabel *subtitle = plainLabel(entry.subtitle, row, QStringLiteral("sources_menu_subtitle"));
        subtitle->setProperty("role", QStringLiteral("caption"));
        texts->addWidget(subtitle);
        rowLayout->addLayout(texts, 1);
        row->setAccessibleName(entry.title + QStringLiteral(", ") + entry.subtitle);
        row->setCursor(Qt::PointingHandCursor);
        // The sheet does not exist yet while the rows are built, so it is looked up from the
        // content on the click. The name is copied, as the handler should not depend on the local
        // list of entries.
        row->setOnClick([content, name = entry.name] { BottomSheet::of(content)->closeWith(name); });
        layout->addWidget(row);
        if (!first)
            first = row;
    }
    QPointer self(this);
    auto *sheet = new BottomSheet(sheetHost(), content);
    // Lets closeSheets() reach a sheet that is not a child of the panel. The list holds guarded
    // pointers, so an entry whose sheet is gone turns null and may stay until the next clearing.
    m_sheets.append(sheet);
    // Puts the keyboard on the first entry, so the menu can be used without a mouse; the list
    // above is never empty, so first is set.
    first->setFocus();
    const QVariant chosen = co_await sheet->result();
    // An invalid QVariant means the sheet was closed without a choice, for example by
    // closeSheets().
    if (!self || !chosen.isValid())
        co_return;
    const QString name = chosen.toString();
    if (name == u"pack") {
        QCoro::Task<void> next = _showPackChooser();
        co_await next;
    } else if (name == u"files") {
        QCoro::Task<void> next = _pickFiles();
        co_await next;
    } else if (name == u"note") {
        QCoro::Task<void> next = _showCustomNoteDialog();
        co_await next;
    } else if (name == u"domains") {
        QCoro::Task<void> next = _loadDomainSources();
        co_await next;
    }
}

// Loads the built-in exam topics through the service and tells how many were added. It does not
// touch _isImporting, so the add button stays usable meanwhile.
QCoro::Task<void> NotebookSourcesPanel::_loadDomainSources()
{
    QPointer self(this);
    // No value means the load threw. Zero is a value, so a load that added nothing new still takes
    // the success path.
    std::optional<int> added;
    QString failure;
    try {
        QCoro::Task<int> loading = m_service.loadOfficialCcnaDomainSources();
        added = co_await loading;
    } catch (...) {
        failure = SilentReport::describe(std::current_exception());
    }
    if (!self)
        co_return;
    if (!added) {
        if (m_onShowSnackBar)
            m_onShowSnackBar(QStringLiteral("❌ 載入 CCNA 官方考點失敗: ") + failure);
        co_return;
    }
    if (m_onSessionChanged)
        m_onSessionChanged();
    // Tested again because the callback just before runs the owner's code, which may take the
    // panel down.
    if (self && m_onShowSnackBar)
        m_onShowSnackBar(QStringLiteral("📚 成功載入 %1 個 CCNA 官方考點單元！").arg(*added));
}

// Picks files, asks for PDF settings if needed, imports and reports. A dismissed picker, a
// cancelled dialog, a failure and a success all come together at the end, where the importing
// state is lifted.
QCoro::Task<void> NotebookSourcesPanel::_pickFiles()
{
    if (_isImporting)
        co_return;
    QPointer self(this);
    // Set before the picker opens and not just for the import itself, so a second picker cannot be
    // started while the first or the settings dialog is still open.
    setImporting(true);
    try {
        // A missing picker is thrown as an error, so it reaches the user through the same handler
        // as a failed import.
        auto picker = m_context.get<FilePicker>();
        if (!picker)
            throw StateError(QStringLiteral("No file picker on this system"));
        QCoro::Task<QList<PickedFile>> picking =
            picker->pickFiles(sheetHost(), {QStringLiteral("pdf"), QStringLiteral("txt"), QStringLiteral("md"), QStringLiteral("json")}, true);
        const QList<PickedFile> files = co_await picking;
        if (!self)
            co_return;
        // Goes by the extension alone and ignores case, so "A.PDF" counts. The number decides
        // whether the settings dialog appears and is shown in it.
        const auto pdfCount = std::count_if(files.begin(), files.end(),
                                            [](const PickedFile &file) { return extensionOf(file.name) == u"pdf"; });
        // Starts with default settings, so a choice of only text files goes straight to the
        // import. From here on an empty optional can only come from the dialog and means it was
        // cancelled: two PDFs and a cancelled dialog import nothing, not even text files picked
        // with them.
        std::optional<PdfImportSettings> settings = PdfImportSettings{};
        if (pdfCount > 0) {
            QCoro::Task<std::optional<PdfImportSettings>> asking = _showPdfImportSettings(int(pdfCount));
            settings = co_await asking;
            if (!self)
                co_return;
        }
        if (!files.isEmpty() && settings) {
            // Removes the lines of the previous import first, so they cannot be taken for the
            // result of the one now running.
            m_importOutcomes.clear();
            showImportOutcome();
            // The end page goes before the start page here, the reverse of the dialog's order.
            // Both have the same type, so swapping them would compile without a word and import
            // the wrong range.
            QCoro::Task<QList<NotebookLMService::FileOutcome>> importing =
                m_service.importFiles(files, settings->autoFilterNoise, settings->endPage, settings->startPage);
            const QList<NotebookLMService::FileOutcome> outcomes = co_await importing;
            if (!self)
                co_return;
            // Kept beyond this call, because the lines are rebuilt from it when the language
            // changes.
            m_importOutcomes = outcomes;
            showImportOutcome();
            const ImportTally tally = importTallyOf(outcomes);
            // If no file added a chunk, there is no new source to announce.
            if (tally.files > 0 && m_onSessionChanged)
                m_onSessionChanged();
            // A file that added nothing is never counted as imported.
            if (self && m_onShowSnackBar) {
                // If two of three files worked, the snack bar gives the success text for two files
                // and the third is named in the panel's lines. Only when none worked does it list
                // the reasons itself.
                if (tally.files > 0) {
                    m_onShowSnackBar(importedText(tally));
                } else {
                    m_onShowSnackBar(QStringLiteral("❌ ") +
                                     l10n(QStringLiteral("import_files_failed"), QStringLiteral("匯入檔案失敗")) +
                                     QStringLiteral(": ") + tally.problems.join(QStringLiteral("; ")));
                }
            }
        }
    } catch (...) {
        // Catches whatever the picker, the dialog or the import throws. The panel may be gone by
        // now, hence the test of self before any member is used.
        const QString failure = SilentReport::describe(std::current_exception());
        if (self && m_onShowSnackBar) {
            m_onShowSnackBar(QStringLiteral("❌ ") + l10n(QStringLiteral("import_files_failed"), QStringLiteral("匯入檔案失敗")) +
                             QStringLiteral(": ") + failure);
        }
    }
    // A caught exception ends up here as well, so the button is freed again. The early returns
    // above skip this only when there is no panel left to free.
    if (self)
        setImporting(false);
}

// Asks for the page range and the noise filter, once for all chosen PDFs. Returns no value when
// the dialog is cancelled, which _pickFiles() takes as giving up the import.
QCoro::Task<std::optional<NotebookSourcesPanel::PdfImportSettings>> NotebookSourcesPanel::_showPdfImportSettings(int pdfCount)
{
    const QString title = l10n(QStringLiteral("pdf_import_settings"), QStringLiteral("PDF 匯入設定"));
    QDialog *dialog = makeDialog(this, QStringLiteral("pdf_import_settings"), title);
    auto *layout = new QVBoxLayout(dialog);
    layout->setSpacing(8);
    auto *head = new QHBoxLayout;
    head->addWidget(MaterialIcons::label(QStringLiteral("picture_as_pdf"), QColor(0xc6, 0x28, 0x28), 24, dialog));
    head->addWidget(dialogTitle(title, dialog), 1);
    layout->addLayout(head);
    layout->addWidget(plainLabel(l10n(QStringLiteral("pdf_import_file_count"), QStringLiteral("已選擇 {0} 個 PDF 檔案"), pdfCount),
                                 dialog, QStringLiteral("pdf_import_file_count")));
    QLabel *range = plainLabel(l10n(QStringLiteral("pdf_import_page_range"), QStringLiteral("頁碼範圍")), dialog,
                               QStringLiteral("pdf_import_page_range"));
    range->setProperty("role", QStringLiteral("strong"));
    layout->addWidget(range);
    auto *pages = new QHBoxLayout;
    // Adds a captioned field to the page row. Each call appends, so the order of the calls, start,
    // separator, end, is the order on screen.
    const auto pageField = [dialog, pages](const QString &name, const QString &label, const QString &hint) {
        auto *column = new QVBoxLayout;
        column->setSpacing(2);
        QLabel *caption = plainLabel(label, dialog, name + QStringLiteral("_label"));
        caption->setProperty("role", QStringLiteral("caption"));
        column->addWidget(caption);
        auto *field = new QLineEdit(dialog);
        field->setObjectName(name);
        field->setPlaceholderText(hint);
        field->setAccessibleName(label);
        // Only a hint for on-screen keyboards; a real keyboard can still enter letters, which is
        // why pageValue() parses the text with care.
        field->setInputMethodHints(Qt::ImhDigitsOnly);
        caption->setBuddy(field);
        column->addWidget(field);
        pages->addLayout(column, 1);
        return field;
    };
    QLineEdit *start = pageField(QStringLiteral("pdf_import_start_page"),
                                 l10n(QStringLiteral("pdf_import_start_page"), QStringLiteral("起始頁")), QStringLiteral("1"));
    QLabel *tilde = plainLabel(QStringLiteral("~"), dialog, QStringLiteral("pdf_import_range_separator"));
    tilde->setWordWrap(false);
    pages->addWidget(tilde, 0, Qt::AlignBottom);
    QLineEdit *end = pageField(QStringLiteral("pdf_import_end_page"), l10n(QStringLiteral("pdf_import_end_page"), QStringLiteral("結束頁")),
                               l10n(QStringLiteral("pdf_import_last_page"), QStringLiteral("最後一頁")));
    layout->addLayout(pages);
    QLabel *hint = plainLabel(l10n(QStringLiteral("pdf_import_page_range_hint"), QStringLiteral("留空表示從第一頁或到最後一頁")),
                              dialog, QStringLiteral("pdf_import_page_range_hint"));
    hint->setProperty("role", QStringLiteral("caption"));
    layout->addWidget(hint);
    auto *filter = new QCheckBox(literalText(l10n(QStringLiteral("pdf_import_auto_filter"), QStringLiteral("自動過濾雜訊"))), dialog);
    filter->setObjectName(QStringLiteral("pdf_import_auto_filter"));
    // On by default, matching an import that leaves out contents and similar pages; the result
    // line tells the user to turn it off to keep them.
    filter->setChecked(true);
    layout->addWidget(filter);
    QLabel *filterHint = plainLabel(l10n(QStringLiteral("pdf_import_auto_filter_desc"), QStringLiteral("略過目錄、版權頁與頁首頁尾等低品質內容")),
                                    dialog, QStringLiteral("pdf_import_auto_filter_desc"));
    filterHint->setProperty("role", QStringLiteral("caption"));
    layout->addWidget(filterHint);
    auto *buttons = new QDialogButtonBox(dialog);
    dialogButton(buttons, QStringLiteral("pdf_import_cancel"), l10n(QStringLiteral("cancel"), QStringLiteral("取消")),
                 QDialogButtonBox::RejectRole);
    QPushButton *go = dialogButton(buttons, QStringLiteral("pdf_import_start"),
                                   l10n(QStringLiteral("pdf_import_start"), QStringLiteral("開始匯入")), QDialogButtonBox::AcceptRole);
    go->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);

    start->setFocus();
    // The function reads the fields when the choice is made, not now. A start of "10", an empty
    // end and a checked box give {10, no value, true}: from page 10 to the last one, filtered. The
    // values are filled in by position, so they must follow the order of the struct's fields.
    auto choosing = awaitDialogChoice(dialog, [start, end, filter] {
        return PdfImportSettings{pageValue(start->text()), pageValue(end->text()), filter->isChecked()};
    });
    const std::optional<PdfImportSettings> chosen = co_await choosing;
    co_return chosen;
}

// Offers the ready packs as cards and a button for an address of one's own. The dialog itself
// reports only accepted or rejected; which pack it was travels through picked.
QCoro::Task<void> NotebookSourcesPanel::_showPackChooser()
{
    const QString title = l10n(QStringLiteral("load_cloud_rag_pack"), QStringLiteral("載入雲端 RAG 知識庫"));
    QDialog *dialog = makeDialog(this, QStringLiteral("sources_pack_chooser"), title);
    auto *layout = new QVBoxLayout(dialog);
    layout->setSpacing(8);
    layout->addWidget(dialogTitle(title, dialog));
    // Shared between this coroutine and the click handlers, so it stays valid whichever of them
    // goes first.
    auto picked = std::make_shared<QString>();
    for (const Pack &pack : packs()) {
        auto *card = new CardFrame(dialog);
        card->setObjectName(QStringLiteral("sources_pack_") + pack.type);
        card->setLook(Qt::white, QColor(0xd0, 0xd7, 0xde), 1, 10);
        auto *cardLayout = new QHBoxLayout(card);
        cardLayout->setContentsMargins(10, 8, 10, 8);
        cardLayout->setSpacing(10);
        cardLayout->addWidget(MaterialIcons::label(QStringLiteral("cloud_download"), AppColors::blue, 24, card), 0, Qt::AlignTop);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto *top = new QHBoxLayout;
        const QString packTitle = l10n(pack.titleKey, pack.titleText);
        QLabel *name = plainLabel(packTitle, card, QStringLiteral("sources_pack_title"));
        name->setProperty("role", QStringLiteral("strong"));
        top->addWidget(name, 1);
        QLabel *badge = plainLabel(pack.badge, card, QStringLiteral("sources_pack_badge"));
        badge->setWordWrap(false);
        badge->setProperty("role", QStringLiteral("badge"));
        top->addWidget(badge, 0, Qt::AlignTop);
        texts->addLayout(top);
        QLabel *description = plainLabel(pack.description, card, QStringLiteral("sources_pack_description"));
        description->setProperty("role", QStringLiteral("caption"));
        texts->addWidget(description);
        cardLayout->addLayout(texts, 1);
        card->setAccessibleName(packTitle + QStringLiteral(", ") + pack.badge);
        card->setCursor(Qt::PointingHandCursor);
        // The type is written before accept(), because accepting ends the wait and the code after
        // it reads picked.
        card->setOnClick([dialog, picked, type = pack.type] {
            *picked = type;
            dialog->accept();
        });
        layout->addWidget(card);
    }
    auto *buttons = new QDialogButtonBox(dialog);
    // A button with the action role triggers neither accepted nor rejected of the box, so it needs
    // its own connection below.
    QPushButton *custom = dialogButton(buttons, QStringLiteral("sources_pack_custom"), QStringLiteral("自訂 GCS 網址匯入"),
                                       QDialogButtonBox::ActionRole);
    dialogButton(buttons, QStringLiteral("sources_pack_cancel"), l10n(QStringLiteral("cancel"), QStringLiteral("取消")),
                 QDialogButtonBox::RejectRole);
    // The marker begins with a colon to stay apart from the pack types, none of which has one. It
    // passes through the same string and is sorted out after the wait.
    connect(custom, &QPushButton::clicked, dialog, [dialog, picked] {
        *picked = QStringLiteral(":custom");
        dialog->accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);

    QPointer self(this);
    QCoro::Task<int> waiting = awaitDialog(dialog);
    const int result = co_await waiting;
    // Cancelling leaves picked empty and gives another result, so nothing is imported.
    if (!self || result != QDialog::Accepted || picked->isEmpty())
        co_return;
    if (*picked == u":custom") {
        QCoro::Task<void> next = _showCustomPackDialog();
        co_await next;
        co_return;
    }
    QCoro::Task<void> importing = _importPack(*picked, std::nullopt, std::nullopt);
    co_await importing;
}

// Asks for an address and an optional name, then hands both to _importPack().
QCoro::Task<void> NotebookSourcesPanel::_showCustomPackDialog()
{
    const QString title = QStringLiteral("自訂 Google 儲存桶 JSON 匯入");
    QDialog *dialog = makeDialog(this, QStringLiteral("custom_pack_dialog"), title);
    auto *layout = new QVBoxLayout(dialog);
    layout->setSpacing(8);
    layout->addWidget(dialogTitle(title, dialog));
    QLabel *intro = plainLabel(
        QStringLiteral("請輸入 Google Cloud Storage 中公開 JSON 知識庫檔案的 HTTPS 網址，例如：\n"
                       "https://storage.googleapis.com/my-bucket/my_pack.json"),
        dialog, QStringLiteral("custom_pack_intro"));
    intro->setProperty("role", QStringLiteral("caption"));
    layout->addWidget(intro);
    QLineEdit *name = labelledField(layout, dialog, QStringLiteral("custom_pack_name"), QStringLiteral("知識庫名稱 (選填)"),
                                    QStringLiteral("例如：CCNP 350-401 官方指南"));
    QLineEdit *address = labelledField(layout, dialog, QStringLiteral("custom_pack_url"), QStringLiteral("GCS 公開 HTTPS 網址"),
                                       QStringLiteral("https://storage.googleapis.com/bucket/pack.json"));
    address->setMinimumWidth(360);
    auto *buttons = new QDialogButtonBox(dialog);
    dialogButton(buttons, QStringLiteral("custom_pack_cancel"), l10n(QStringLiteral("cancel"), QStringLiteral("取消")),
                 QDialogButtonBox::RejectRole);
    QPushButton *go = dialogButton(buttons, QStringLiteral("custom_pack_start"), QStringLiteral("開始匯入"), QDialogButtonBox::AcceptRole);
    go->setDefault(true);
    // Holds the trimmed address and name, in that order. They are copied out on acceptance, so the
    // code after the wait does not depend on the fields still existing.
    auto chosen = std::make_shared<std::pair<QString, QString>>();
    connect(buttons, &QDialogButtonBox::accepted, dialog, [dialog, name, address, chosen] {
        const QString url = address->text().trimmed();
        if (url.isEmpty())
            return; // refused: the dialog stays open
        *chosen = {url, name->text().trimmed()};
        dialog->accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    address->setFocus();

    QPointer self(this);
    QCoro::Task<int> waiting = awaitDialog(dialog);
    const int result = co_await waiting;
    if (!self || result != QDialog::Accepted || chosen->first.isEmpty())
        co_return;
    // The type is left empty because _importPack() does not look at it when an address is given. A
    // blank name becomes no value, not an empty title, so the service can tell that none was
    // typed.
    QCoro::Task<void> importing =
        _importPack(QString(), chosen->first, chosen->second.isEmpty() ? std::nullopt : std::optional<QString>(chosen->second));
    co_await importing;
}

// Downloads a pack, either a listed one by type or one from an address. The arguments are taken by
// value: a coroutine outlives its first suspension, and references could then point to something
// the caller no longer has.
QCoro::Task<void> NotebookSourcesPanel::_importPack(QString type, std::optional<QString> customUrl,
                                                    std::optional<QString> customTitle)
{
    // Checked here and not only in the menu, because another import may have begun while the
    // chooser was open.
    if (_isImporting)
        co_return;
    QPointer self(this);
    setImporting(true);
    if (m_onShowSnackBar)
        m_onShowSnackBar(l10n(QStringLiteral("cloud_rag_importing"), QStringLiteral("正在下載雲端知識庫...")));
    // The snack bar callback is the owner's code and may close the panel, so this comes before the
    // first use of m_service.
    if (!self)
        co_return;
    std::optional<int> chunks;
    QString failure;
    try {
        // An address takes precedence over the type; the service is then called with "master" as
        // its type and the address and title beside it.
        QCoro::Task<int> importing = customUrl ? m_service.importCloudRagKnowledgePack(QStringLiteral("master"), customUrl, customTitle)
                                               : m_service.importCloudRagKnowledgePack(type, std::nullopt, std::nullopt);
        chunks = co_await importing;
    } catch (...) {
        failure = SilentReport::describe(std::current_exception());
    }
    if (!self)
        co_return;
    // A value means the import went through, even if it is zero; otherwise failure holds the
    // reason.
    if (chunks) {
        if (m_onSessionChanged)
            m_onSessionChanged();
        if (self && m_onShowSnackBar) {
            m_onShowSnackBar(l10n(QStringLiteral("cloud_rag_import_success"), QStringLiteral("成功匯入 {0} 個知識切片"), *chunks));
        }
    } else if (m_onShowSnackBar) {
        m_onShowSnackBar((customUrl ? QStringLiteral("❌ 下載自訂 GCS 知識庫失敗: ") : QStringLiteral("❌ 下載雲端知識庫失敗: ")) + failure);
    }
    // Both the success and the failure path arrive here, so the button is freed in either case.
    if (self)
        setImporting(false);
}

// Asks for a note and saves it while the dialog is still open. Unlike the pack dialogs, the work
// is done in the button's handler and not after the wait, so that a failed save can leave the
// typed text in place.
QCoro::Task<void> NotebookSourcesPanel::_showCustomNoteDialog()
{
    if (_isImporting)
        co_return;
    const QString title = QStringLiteral("📝 新增自訂學習筆記來源");
    QDialog *dialog = makeDialog(this, QStringLiteral("custom_note_dialog"), title);
    auto *layout = new QVBoxLayout(dialog);
    layout->setSpacing(8);
    layout->addWidget(dialogTitle(title, dialog));
    QLineEdit *name = labelledField(layout, dialog, QStringLiteral("custom_note_name"), QStringLiteral("筆記名稱 / 主題"), QString());
    QLabel *contentLabel = plainLabel(QStringLiteral("筆記內容 / Markdown 文字"), dialog, QStringLiteral("custom_note_content_label"));
    contentLabel->setProperty("role", QStringLiteral("strong"));
    layout->addWidget(contentLabel);
    auto *content = new QPlainTextEdit(dialog);
    content->setObjectName(QStringLiteral("custom_note_content"));
    content->setAccessibleName(QStringLiteral("筆記內容 / Markdown 文字"));
    // Tab moves on to the buttons instead of typing a tab character, so the dialog can be worked
    // by keyboard alone.
    content->setTabChangesFocus(true);
    content->setFixedHeight(content->fontMetrics().lineSpacing() * 5 + 18);
    content->setMinimumWidth(360);
    contentLabel->setBuddy(content);
    layout->addWidget(content);
    auto *buttons = new QDialogButtonBox(dialog);
    dialogButton(buttons, QStringLiteral("custom_note_cancel"), QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    QPushButton *add = dialogButton(buttons, QStringLiteral("custom_note_add"), QStringLiteral("新增"), QDialogButtonBox::AcceptRole);
    add->setDefault(true);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);

    QPointer self(this);
    // The dialog can be cancelled while the note is being saved, so the task needs its own guard
    // for it beside the one for the panel.
    QPointer<QDialog> guard(dialog);
    connect(buttons, &QDialogButtonBox::accepted, dialog, [this, self, guard, name, content, add] {
        const QString text = content->toPlainText().trimmed();
        if (text.isEmpty())
            return; // refused: the dialog stays open
        // The name may be blank, the content may not: a name of only spaces gives the fallback
        // title.
        const QString label = name->text().trimmed().isEmpty() ? customNoteFallback : name->text().trimmed();
        add->setEnabled(false); // one note per press, also while it is saved
        spawn(
            [this, self, guard, label, text, add]() -> QCoro::Task<> {
                // The number of sources before the call tells two failures apart. With 4 before
                // and 5 after, the note is in the list and only the save failed, so the dialog
                // closes; with 4 after, nothing was added, so the button is enabled for another
                // try.
                const qsizetype before = m_service.session().sources.size();
                QString failure;
                try {
                    QCoro::Task<NotebookSource> adding = m_service.addCustomNote(label, text);
                    co_await adding;
                } catch (...) {
                    failure = SilentReport::describe(std::current_exception());
                }
                // Only the dialog and the panel are touched from here on, and both may be gone;
                // the note itself is already with the service.
                if (!self)
                    co_return;
                if (!failure.isEmpty()) {
                    if (m_onShowSnackBar)
                        m_onShowSnackBar(QStringLiteral("❌ 新增筆記失敗: ") + failure);
                    // Not added at all: kept open with its text, so nothing typed is lost.
                    // Added but not saved: it is listed, and the message says so.
                    if (guard && m_service.session().sources.size() > before)
                        guard->accept();
                    else if (guard)
                        add->setEnabled(true);
                    co_return;
                }
                if (m_onSessionChanged)
                    m_onSessionChanged();
                // Both are tested again after the callback. If the dialog was cancelled during the
                // save, the note is kept all the same and there is just nothing left to close.
                if (self && guard)
                    guard->accept();
            },
            QStringLiteral("notebook custom note"));
    });
    name->setFocus();
    // The result is not used, since the handler above has done everything; waiting keeps the
    // menu's task going until the dialog is finished.
    QCoro::Task<int> waiting = awaitDialog(dialog);
    co_await waiting;
}

// Passes the event on unchanged. A change of language reaches the panel's texts through the
// localeChanged connection, not through here.
void NotebookSourcesPanel::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
}
