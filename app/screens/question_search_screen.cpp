/*
 * Lets the user look up exam questions either by keyword and filters or by meaning, and jump from
 * a hit to that question in the running exam. User input changes the member state (mode, texts,
 * selected filters), a search coroutine fills the result list of its mode, and render() redraws
 * the widgets from that state. Both modes share one loading flag and one error text but keep
 * separate result lists and generation counters, which discard answers that arrive late. Criteria
 * are written to the preference store when a search starts or the mode or filters are reset, and
 * are restored in the constructor. The widgets must be built before the criteria are loaded,
 * because loading writes into the line edits and calls render().
 */
#include "screens/question_search_screen.h"
#include "core/ui/l10n.h"
#include "core/ui/widget_kit.h"

#include "controllers/exam_controller.h"
#include "core/async.h"
#include "core/errors.h"
#include "core/localization.h"
#include "core/preference_store.h"
#include "core/redaction.h"
#include "core/silent_report.h"
#include "core/ui/app_context.h"
#include "core/ui/material_icons.h"
#include "core/ui/page_navigator.h"
#include "services/log_service.h"
#include "services/powersync_service.h"
#include "services/provided_user.h"
#include "services/supabase_service.h"
#include "widgets/card_frame.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QVBoxLayout>
#include <cmath>

namespace {

const QColor kSearchInk(0x1f, 0x23, 0x28);
const QColor kQuestionSearchScreenMuted(0x5f, 0x63, 0x68);
const QColor kAccent(0x15, 0x65, 0xc0);
const QColor kQuestionSearchScreenGreen(0x2e, 0x7d, 0x32);
const QColor kQuestionSearchScreenRed(0xc6, 0x28, 0x28);

// Drives both the rows of the type combo box and the name lookup when a saved filter is restored.
// A type left out here could be neither picked nor restored, and the order is the order of the
// rows.
constexpr QuestionType kTypes[] = {QuestionType::SINGLE_CHOICE, QuestionType::MULTIPLE_CHOICE,
                                   QuestionType::DRAG_AND_DROP, QuestionType::SIMULATION};

// Holds one opener shared by all instances of the screen. The function-local static is constructed
// on first use, so setting it early does not depend on the initialisation order of other globals.
// While it is empty, render() hides the key button and _showApiKeySettingsDialog() returns at
// once.
QuestionSearchScreen::KeySettingsOpener &keySettingsOpener()
{
    static QuestionSearchScreen::KeySettingsOpener opener;
    return opener;
}

// Describes the exception and passes the text through redactSecrets before it goes to the log or,
// by way of searchFailedText(), onto the error page. New failure messages should take the same
// route instead of using the exception text directly.
QString failureText(std::exception_ptr error) { return redactSecrets(SilentReport::describe(std::move(error))); }

QString searchFailedText(std::exception_ptr error)
{
    return l10n(QStringLiteral("search_failed"), QStringLiteral("搜尋失敗")) + QStringLiteral(": ") + failureText(std::move(error));
}

// Reads an integer leniently: a missing key, a non-object row, null or a string such as "12" gives
// the fallback, while a floating-point number is truncated, so 3.7 becomes 3.
qint64 intOr(const Json &row, const char *key, qint64 fallback)
{
    if (!row.is_object() || !row.contains(key))
        return fallback;
    const Json &value = row[key];
    if (value.is_number_integer())
        return value.get<qint64>();
    if (value.is_number())
        return qint64(value.get<double>());
    return fallback;
}

// A small rounded tag; icon optional. The app stylesheet colours it by name (and tone).
QWidget *chip(const QString &name, const QString &text, const QColor &fg, const QString &tone = {}, const QString &icon = {})
{
    // Created without a parent, so the caller must adopt it; resultCard() does so for the chips
    // and for the trailing widget.
    auto *box = new QFrame;
    box->setObjectName(name);
    setStyleProperty(box, "role", QStringLiteral("search_chip"));
    setStyleProperty(box, "tone", tone);
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(8, 2, 8, 2);
    row->setSpacing(4);
    if (!icon.isEmpty())
        row->addWidget(MaterialIcons::label(icon, fg, 14, box));
    auto *label = new QLabel(text, box);
    label->setObjectName(name + QStringLiteral("_text"));
    setStyleProperty(label, "tone", tone);
    label->setTextFormat(Qt::PlainText);
    row->addWidget(label);
    // Keeps the tag at the size of its text, so a wide card does not stretch it.
    box->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return box;
}

// Elided single-line combo text: long domain labels end in "…".
class ElidingComboBox : public QComboBox {
public:
    using QComboBox::QComboBox;
    // Replaces only the widths. With the default hints the longest domain label would set the
    // width of its grid column; the heights still come from the base class and so follow the style
    // and font.
    QSize minimumSizeHint() const override { return {60, QComboBox::minimumSizeHint().height()}; }
    QSize sizeHint() const override { return {120, QComboBox::sizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // Paints in the two steps a style uses for a combo box, first the frame and arrow, then
        // the label. Between them the text is shortened in the local option only, so currentText()
        // and the item data keep the full label.
        QStylePainter painter(this);
        QStyleOptionComboBox option;
        initStyleOption(&option);
        painter.drawComplexControl(QStyle::CC_ComboBox, option);
        const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
        option.currentText = fontMetrics().elidedText(option.currentText, Qt::ElideRight, field.width() - 4);
        painter.drawControl(QStyle::CE_ComboBoxLabel, option);
    }
};

} // namespace

// Replaces the opener for all screens. A screen that is already open shows or hides its key button
// at its next render().
void QuestionSearchScreen::setKeySettingsOpener(KeySettingsOpener opener) { keySettingsOpener() = std::move(opener); }

QString QuestionSearchScreen::typeLabel(QuestionType type)
{
    switch (type) {
    case QuestionType::SINGLE_CHOICE:
        return QStringLiteral("單選題 (Single Choice)");
    case QuestionType::MULTIPLE_CHOICE:
        return QStringLiteral("多選題 (Multiple Choice)");
    case QuestionType::DRAG_AND_DROP:
        return QStringLiteral("拖放配對題 (Drag & Drop)");
    case QuestionType::SIMULATION:
        return QStringLiteral("模擬實作題 (Simulation)");
    }
    // Reached only by a value outside the enumerators. With no default branch in the switch,
    // compilers can warn when a new enumerator lacks a label.
    return QString();
}

// The range 1 to 6 appears in three places that must agree: these labels, the loop that fills the
// topic combo box, and the check on the saved topic in _loadSavedSearchCriteria().
QString QuestionSearchScreen::topicLabel(qint64 topic)
{
    switch (topic) {
    case 1:
        return QStringLiteral("Domain 1: Network Fundamentals (網路基礎)");
    case 2:
        return QStringLiteral("Domain 2: Network Access (網路存取)");
    case 3:
        return QStringLiteral("Domain 3: IP Connectivity (IP 連線)");
    case 4:
        return QStringLiteral("Domain 4: IP Services (IP 服務)");
    case 5:
        return QStringLiteral("Domain 5: Security Fundamentals (安全性基礎)");
    case 6:
        return QStringLiteral("Domain 6: Automation & Programmability (自動化與可程式化)");
    default:
        return QStringLiteral("Unknown");
    }
}

// Accepts rows from the online search as well as those from the local fallback, where a column can
// be null. Each field is checked before it is read, so a bad value does not throw: a missing
// number becomes 0 and a missing topic becomes 1.
QuestionSearchScreen::SemanticHit QuestionSearchScreen::SemanticHit::from(const Json &row)
{
    SemanticHit hit;
    if (row.is_object() && row.contains("id") && !row["id"].is_null())
        hit.id = textOf(row["id"]);
    hit.questionNumber = intOr(row, "question_number", 0);
    if (row.is_object() && row.contains("title") && row["title"].is_string())
        hit.title = toQString(row["title"].get<std::string>());
    hit.topic = intOr(row, "topic", 1);
    if (row.is_object() && row.contains("similarity") && row["similarity"].is_number())
        hit.similarity = row["similarity"].get<double>();
    return hit;
}

QString QuestionSearchScreen::SemanticHit::percentText() const
{
    // Written as a negated comparison so that NaN is caught together with zero and negative
    // values. The local fallback stores 0.0, which is why its cards carry no percentage.
    if (!(similarity > 0))
        return QString();
    // Rounds to the nearest whole percent: 0.873 gives 87.3 and then "87%", and 0.876 gives "88%".
    return QString::number(qint64(std::llround(similarity * 100))) + QLatin1Char('%');
}

QuestionSearchScreen::QuestionSearchScreen(AppContext &context, ExamController *controller, QWidget *parent)
    : QWidget(parent), m_context(context), m_controller(controller)
{
    setObjectName(QStringLiteral("question_search_screen"));
    // This order is required: _loadSavedSearchCriteria() sets text on the line edits that build()
    // creates, and it may start a search straight away.
    build();
    _loadSavedSearchCriteria();
}

QuestionSearchScreen::~QuestionSearchScreen() = default;

// Creates the widgets once and finishes with render(). Anything render() or renderResults()
// touches must exist before that last call, including the controls made in buildSearchCard().
void QuestionSearchScreen::build()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buildTitleBar());

    auto *body = new QWidget(this);
    auto *bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(16, 12, 16, 8);
    bodyLayout->setSpacing(12);
    bodyLayout->addWidget(buildSearchCard());

    auto *header = new QWidget(body);
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(4, 0, 4, 0);
    m_resultsHeader = new QLabel(header);
    m_resultsHeader->setObjectName(QStringLiteral("search_results"));
    m_resultsHeader->setTextFormat(Qt::PlainText);
    QFont bold = m_resultsHeader->font();
    bold.setBold(true);
    m_resultsHeader->setFont(bold);
    headerRow->addWidget(m_resultsHeader);
    headerRow->addStretch(1);
    m_rtdbHint = new QLabel(l10n(QStringLiteral("rtdb_search_hint"), QStringLiteral("RTDB 代理搜尋模式")), header);
    m_rtdbHint->setObjectName(QStringLiteral("rtdb_search_hint"));
    m_rtdbHint->setTextFormat(Qt::PlainText);
    headerRow->addWidget(m_rtdbHint);
    bodyLayout->addWidget(header);

    // The order in which pages are added matters, since renderResults() selects two of them by
    // index: 0 is the spinner, 1 the error, 2 the empty message and 3 the scrolling list. A page
    // inserted in between would shift those numbers.
    m_resultArea = new QStackedWidget(body);
    auto *spinnerPage = new QWidget(m_resultArea);
    auto *spinnerLayout = new QVBoxLayout(spinnerPage);
    auto *spinner = new QProgressBar(spinnerPage);
    spinner->setObjectName(QStringLiteral("search_loading"));
    // A range whose minimum and maximum are both 0 puts the progress bar in its busy state, as the
    // duration of a search is not known.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setMaximumWidth(160);
    spinnerLayout->addStretch(1);
    spinnerLayout->addWidget(spinner, 0, Qt::AlignHCenter);
    spinnerLayout->addStretch(2);
    m_resultArea->addWidget(spinnerPage);

    m_errorLabel = new QLabel(m_resultArea);
    m_errorLabel->setObjectName(QStringLiteral("search_error"));
    m_errorLabel->setTextFormat(Qt::PlainText);
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setAlignment(Qt::AlignCenter);
    setTextColour(m_errorLabel, kQuestionSearchScreenRed);
    m_resultArea->addWidget(m_errorLabel);

    m_emptyLabel = new QLabel(l10n(QStringLiteral("no_results_found"), QStringLiteral("查無符合條件的考題")), m_resultArea);
    m_emptyLabel->setObjectName(QStringLiteral("no_results_found"));
    m_emptyLabel->setTextFormat(Qt::PlainText);
    m_emptyLabel->setWordWrap(true);
    m_emptyLabel->setAlignment(Qt::AlignCenter);
    setTextColour(m_emptyLabel, QColor(0x5f, 0x63, 0x68));
    m_resultArea->addWidget(m_emptyLabel);

    auto *scroll = new QScrollArea(m_resultArea);
    scroll->setObjectName(QStringLiteral("search_results_scroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Has no parent at first; the scroll area takes ownership in setWidget(), which is called once
    // the layout is in place.
    m_list = new QWidget;
    m_list->setObjectName(QStringLiteral("search_results_list"));
    m_listLayout = new QVBoxLayout(m_list);
    m_listLayout->setContentsMargins(0, 0, 0, 0);
    m_listLayout->setSpacing(8);
    // This stretch stays the last item of the list and pushes the cards to the top.
    // renderResults() relies on it: it clears the list down to one item and inserts cards in front
    // of it.
    m_listLayout->addStretch(1);
    scroll->setWidget(m_list);
    m_resultArea->addWidget(scroll);
    bodyLayout->addWidget(m_resultArea, 1);
    layout->addWidget(body, 1);

    render();
}

QWidget *QuestionSearchScreen::buildTitleBar()
{
    auto *bar = new QFrame(this);
    bar->setObjectName(QStringLiteral("question_search_bar"));
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 6, 8, 6);
    auto *back = iconButton(QStringLiteral("question_search_back"), QStringLiteral("arrow_back"), kSearchInk,
                            l10n(QStringLiteral("back"), QStringLiteral("Back")), bar);
    back->setProperty("trKey", QStringLiteral("back"));
    // Pops only while this screen is the current page, so a second click during the transition, or
    // another page on top, does not close the wrong page.
    connect(back, &QAbstractButton::clicked, this, [this] {
        if (PageNavigator *navigator = m_context.navigator(); navigator && navigator->currentPage() == this)
            navigator->pop();
    });
    row->addWidget(back);
    auto *title = new QLabel(l10n(QStringLiteral("question_search"), QStringLiteral("考題智慧搜尋")), bar);
    title->setObjectName(QStringLiteral("question_search_title"));
    title->setProperty("trKey", QStringLiteral("question_search"));
    title->setTextFormat(Qt::PlainText);
    QFont font = title->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.2);
    title->setFont(font);
    row->addWidget(title, 1);
    auto *reset = iconButton(QStringLiteral("clear_criteria"), QStringLiteral("restart_alt"), kSearchInk,
                             l10n(QStringLiteral("clear_criteria"), QStringLiteral("重設條件")), bar);
    connect(reset, &QAbstractButton::clicked, this, [this] { _clearFilters(); });
    row->addWidget(reset);
    return bar;
}

QWidget *QuestionSearchScreen::buildSearchCard()
{
    auto *card = new CardFrame(this);
    card->setObjectName(QStringLiteral("search_card"));
    card->setLook(Qt::white, QColor(0xe0, 0xe0, 0xe0), 1, 12);
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(16, 14, 16, 12);
    column->setSpacing(10);

    auto *fieldRow = new QHBoxLayout;
    fieldRow->setSpacing(8);
    _searchTextController = new QLineEdit(card);
    _searchTextController->setObjectName(QStringLiteral("search_text"));
    _searchTextController->setClearButtonEnabled(true);
    // Added with an empty icon because the picture depends on the mode; render() sets it each
    // time.
    m_leadingIcon = _searchTextController->addAction(QIcon(), QLineEdit::LeadingPosition);
    connect(_searchTextController, &QLineEdit::returnPressed, this,
            [this] { spawn(_performSearch(), QStringLiteral("QuestionSearchScreen search")); });
    fieldRow->addWidget(_searchTextController, 1);
    auto *go = new QPushButton(card);
    go->setObjectName(QStringLiteral("perform_search"));
    go->setIcon(MaterialIcons::icon(QStringLiteral("arrow_forward"), Qt::white, 22));
    go->setIconSize(QSize(22, 22));
    go->setFixedSize(40, 40);
    go->setToolTip(l10n(QStringLiteral("search"), QStringLiteral("Search")));
    go->setAccessibleName(go->toolTip());
    go->setProperty("trKey", QStringLiteral("search"));
    go->setCursor(Qt::PointingHandCursor);
    connect(go, &QPushButton::clicked, this, [this] { spawn(_performSearch(), QStringLiteral("QuestionSearchScreen search")); });
    fieldRow->addWidget(go);
    column->addLayout(fieldRow);

    auto *modeRow = new QHBoxLayout;
    modeRow->setSpacing(6);
    m_semanticSwitch = new QCheckBox(literalText(l10n(QStringLiteral("ai_semantic_search"), QStringLiteral("AI 語意搜尋"))), card);
    m_semanticSwitch->setObjectName(QStringLiteral("ai_semantic_search"));
    m_semanticSwitch->setIcon(MaterialIcons::icon(QStringLiteral("auto_awesome"), QColor(0x8e, 0x24, 0xaa), 18));
    // render() calls setChecked(), which emits toggled whenever the state changes. Without this
    // guard a redraw would be taken for a user action and would call _setSemantic(), which renders
    // again and overwrites the saved criteria.
    connect(m_semanticSwitch, &QCheckBox::toggled, this, [this](bool on) {
        if (!m_syncingControls)
            _setSemantic(on);
    });
    modeRow->addWidget(m_semanticSwitch);
    modeRow->addStretch(1);
    m_keyButton = new QPushButton(MaterialIcons::icon(QStringLiteral("vpn_key"), kAccent, 16),
                                  literalText(l10n(QStringLiteral("api_key_settings_btn"), QStringLiteral("API Key 設定"))), card);
    m_keyButton->setObjectName(QStringLiteral("api_key_settings_btn"));
    m_keyButton->setFlat(true);
    m_keyButton->setCursor(Qt::PointingHandCursor);
    connect(m_keyButton, &QPushButton::clicked, this, [this] { _showApiKeySettingsDialog(); });
    modeRow->addWidget(m_keyButton);
    m_filtersToggle = new QPushButton(MaterialIcons::icon(QStringLiteral("tune"), kAccent, 16), QString(), card);
    m_filtersToggle->setObjectName(QStringLiteral("filters_toggle"));
    m_filtersToggle->setFlat(true);
    m_filtersToggle->setCursor(Qt::PointingHandCursor);
    // Opening or closing the panel leaves the filters as they are, so hidden ones still apply to a
    // keyword search. The open state itself is not saved; on restore it is derived from whether a
    // filter is set.
    connect(m_filtersToggle, &QPushButton::clicked, this, [this] {
        _showFilters = !_showFilters;
        render();
    });
    modeRow->addWidget(m_filtersToggle);
    column->addLayout(modeRow);

    m_filtersPanel = buildFilterPanel(card);
    column->addWidget(m_filtersPanel);
    return card;
}

QWidget *QuestionSearchScreen::buildFilterPanel(QWidget *parent)
{
    auto *panel = new QWidget(parent);
    panel->setObjectName(QStringLiteral("filters_panel"));
    auto *column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(WidgetText::divider(QColor(0xe0, 0xe0, 0xe0), panel));
    m_filterGrid = new QGridLayout;
    m_filterGrid->setHorizontalSpacing(12);
    m_filterGrid->setVerticalSpacing(10);
    column->addLayout(m_filterGrid);

    // Wraps a control and its label in a box. The controls are created without a parent, and this
    // is where they get one. The key serves both as translation key for the label and as object
    // name of the control, so renaming it affects both.
    const auto field = [panel](const QString &key, const QString &builtIn, QWidget *control) {
        auto *box = new QWidget(panel);
        auto *layout = new QVBoxLayout(box);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(4);
        auto *label = new QLabel(l10n(key, builtIn), box);
        label->setTextFormat(Qt::PlainText);
        label->setObjectName(QStringLiteral("filter_label"));
        label->setProperty("trKey", key);
        layout->addWidget(label);
        control->setParent(box);
        control->setObjectName(key);
        label->setBuddy(control);
        layout->addWidget(control);
        return box;
    };

    _numberFilterController = new QLineEdit;
    // Only a hint to input methods such as on-screen keyboards, not a validator. Letters can still
    // be typed, so _performStructuredDatabaseSearch() checks that the text parses as a number.
    _numberFilterController->setInputMethodHints(Qt::ImhDigitsOnly);
    connect(_numberFilterController, &QLineEdit::returnPressed, this,
            [this] { spawn(_performSearch(), QStringLiteral("QuestionSearchScreen search")); });

    const QString noFilter = l10n(QStringLiteral("no_filter"), QStringLiteral("不需要加入搜尋條件"));
    m_typeBox = new ElidingComboBox;
    // Row 0 carries no item data. The handlers below read an invalid QVariant as "no filter", and
    // syncFilterControls() and retranslate() expect that entry at index 0.
    m_typeBox->addItem(noFilter);
    for (QuestionType type : kTypes)
        m_typeBox->addItem(typeLabel(type), int(type));
    m_topicBox = new ElidingComboBox;
    m_topicBox->addItem(noFilter);
    for (int topic = 1; topic <= 6; ++topic)
        m_topicBox->addItem(topicLabel(topic), topic);
    m_imagesBox = new ElidingComboBox;
    m_imagesBox->addItem(noFilter);
    m_imagesBox->addItem(l10n(QStringLiteral("has_images_yes"), QStringLiteral("有")), true);
    m_imagesBox->addItem(l10n(QStringLiteral("has_images_no"), QStringLiteral("沒有")), false);
    for (QComboBox *box : {m_typeBox, m_topicBox, m_imagesBox})
        box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);

    // Connected after the items are added, because adding the first item to an empty combo box
    // moves the current index from -1 to 0 and emits this signal. The handlers only store the
    // choice; a search starts with Enter or the arrow button.
    connect(m_typeBox, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (m_syncingControls)
            return;
        const QVariant data = m_typeBox->itemData(index);
        _selectedType = data.isValid() ? std::optional(QuestionType(data.toInt())) : std::nullopt;
    });
    connect(m_topicBox, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (m_syncingControls)
            return;
        const QVariant data = m_topicBox->itemData(index);
        _selectedTopic = data.isValid() ? std::optional<qint64>(data.toInt()) : std::nullopt;
    });
    connect(m_imagesBox, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (m_syncingControls)
            return;
        const QVariant data = m_imagesBox->itemData(index);
        _hasImagesFilter = data.isValid() ? std::optional(data.toBool()) : std::nullopt;
    });

    // The order here is the reading order in the grid, because layoutFilterGrid() computes row and
    // column from the index.
    m_filterFields = {field(QStringLiteral("question_number_label"), QStringLiteral("題號 (Question Number)"), _numberFilterController),
                      field(QStringLiteral("question_type_label"), QStringLiteral("題型 (Question Type)"), m_typeBox),
                      field(QStringLiteral("cisco_domain_label"), QStringLiteral("Cisco Domain / Topic"), m_topicBox),
                      field(QStringLiteral("has_images_label"), QStringLiteral("是否有 Images"), m_imagesBox)};
    layoutFilterGrid();
    return panel;
}

// Arranges the four filter fields in one row of four on a wide screen, or two rows of two on a
// narrow one. The limit is exclusive: 601 pixels gives four columns and 600 gives two.
void QuestionSearchScreen::layoutFilterGrid()
{
    const int columns = width() > 600 ? 4 : 2;
    // Resize events come in quick succession while a window is dragged, so the grid is rebuilt
    // only when the column count really changes.
    if (columns == m_gridColumns)
        return;
    m_gridColumns = columns;
    // Takes the fields out of the layout without deleting them, so that they can be put back at
    // their new cells.
    for (QWidget *field : m_filterFields)
        m_filterGrid->removeWidget(field);
    // Goes over all four columns even in the narrow layout. Columns 2 and 3 would otherwise keep a
    // stretch of 1 from the wide layout and claim space while empty.
    for (int column = 0; column < 4; ++column)
        m_filterGrid->setColumnStretch(column, column < columns ? 1 : 0);
    // With two columns, field 3 lands in row 3 / 2 = 1 and column 3 % 2 = 1; with four columns it
    // lands in row 0 and column 3.
    for (int i = 0; i < m_filterFields.size(); ++i)
        m_filterGrid->addWidget(m_filterFields[i], i / columns, i % columns);
    m_filterGrid->setProperty("columns", columns);
}

void QuestionSearchScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutFilterGrid();
}

void QuestionSearchScreen::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        retranslate();
}

void QuestionSearchScreen::retranslate()
{
    // Renames items in place, which keeps the current index and the item data, so the chosen
    // filters survive a language change. The type and domain labels are fixed bilingual strings
    // and need no update here.
    const QString noFilter = l10n(QStringLiteral("no_filter"), QStringLiteral("不需要加入搜尋條件"));
    for (QComboBox *box : {m_typeBox, m_topicBox, m_imagesBox})
        box->setItemText(0, noFilter);
    // Looks the rows up by their data instead of by position, so the texts stay right if the two
    // entries change places.
    m_imagesBox->setItemText(m_imagesBox->findData(true), l10n(QStringLiteral("has_images_yes"), QStringLiteral("有")));
    m_imagesBox->setItemText(m_imagesBox->findData(false), l10n(QStringLiteral("has_images_no"), QStringLiteral("沒有")));
    render();
}

void QuestionSearchScreen::_loadSavedSearchCriteria()
{
    // Everything is read into locals first. If the store throws halfway, the function returns with
    // the members untouched instead of leaving a mix of saved and default criteria.
    bool semantic = false;
    QString text, number;
    std::optional<QuestionType> type;
    std::optional<qint64> topic;
    std::optional<bool> images;
    try {
        const PreferenceStore &store = PreferenceStore::instance();
        semantic = store.getBool(kSavedIsSemantic).value_or(false);
        text = store.getString(kSavedText).value_or(QString());
        number = store.getString(kSavedNumber).value_or(QString());
        if (const auto name = store.getString(kSavedType); name && !name->isEmpty()) {
            // A stored name that matches no known type falls back to single choice rather than to
            // no filter. Only a missing or empty entry means that no type was chosen.
            type = QuestionType::SINGLE_CHOICE;
            for (QuestionType candidate : kTypes)
                if (questionTypeName(candidate) == *name)
                    type = candidate;
        }
        // A topic outside 1 to 6 has no row in the combo box, so it is dropped here and does not
        // become an active filter that the user cannot see.
        if (const auto saved = store.getInt(kSavedTopic); saved && *saved >= 1 && *saved <= 6)
            topic = *saved;
        // Three states are stored in one string: "yes", "no", or no entry at all. Any other text
        // also counts as no filter.
        if (const auto saved = store.getString(kSavedHasImages)) {
            if (*saved == QLatin1String("yes"))
                images = true;
            else if (*saved == QLatin1String("no"))
                images = false;
        }
    } catch (...) {
        LogService::log(QStringLiteral("⚠️ Failed to load saved search criteria: ") + failureText(std::current_exception()));
        return;
    }

    _isSemanticSearch = semantic;
    _searchTextController->setText(text);
    _numberFilterController->setText(number);
    _selectedType = type;
    _selectedTopic = topic;
    _hasImagesFilter = images;
    const bool anyFilter = !number.isEmpty() || type || topic || images;
    // Opens the panel when a saved filter would influence the results, so the user can see why the
    // list is narrowed. The AI mode does not use the filters and keeps the panel closed.
    _showFilters = !semantic && anyFilter;
    render();

    // Repeats the last search only if there is something to search for. A saved number "12" with
    // no text starts a keyword-mode search, but in AI mode it starts nothing, since that mode
    // needs text.
    if (!text.isEmpty() || (!semantic && anyFilter))
        spawn(_performSearch(), QStringLiteral("QuestionSearchScreen restore"));
}

void QuestionSearchScreen::_saveSearchCriteria()
{
    // Failures are logged and swallowed, so a broken preference store does not stop the search
    // that called this function.
    try {
        PreferenceStore &store = PreferenceStore::instance();
        store.setBool(kSavedIsSemantic, _isSemanticSearch);
        store.setString(kSavedText, _searchTextController->text());
        store.setString(kSavedNumber, _numberFilterController->text());
        if (_selectedType)
            store.setString(kSavedType, questionTypeName(*_selectedType));
        else
            store.remove(kSavedType);
        if (_selectedTopic)
            store.setInt(kSavedTopic, int(*_selectedTopic));
        else
            store.remove(kSavedTopic);
        if (_hasImagesFilter)
            store.setString(kSavedHasImages, *_hasImagesFilter ? QStringLiteral("yes") : QStringLiteral("no"));
        else
            store.remove(kSavedHasImages);
    } catch (...) {
        LogService::log(QStringLiteral("⚠️ Failed to save search criteria: ") + failureText(std::current_exception()));
    }
}

// Starting point for the Enter key, the arrow button and the restore at start-up. The criteria are
// saved before the first suspension, so they are kept even if the search fails or the screen is
// closed while waiting.
QCoro::Task<> QuestionSearchScreen::_performSearch()
{
    ++m_searchesStarted;
    const QString query = _searchTextController->text().trimmed();
    _saveSearchCriteria();
    // An empty query is valid in this mode: the filters alone can select questions. In AI mode it
    // is skipped, because there would be no text to turn into an embedding.
    if (!_isSemanticSearch) {
        co_await _performStructuredDatabaseSearch(query);
    } else if (!query.isEmpty()) {
        co_await _performSemanticSearch(query);
    }
}

// Takes the query by value because a coroutine can outlive its caller's variables; a reference
// parameter could dangle after the first suspension.
QCoro::Task<> QuestionSearchScreen::_performStructuredDatabaseSearch(QString query)
{
    // The screen can be destroyed while the coroutine is suspended. This pointer then becomes
    // null, and it is checked after the await before members are used again.
    QPointer self(this);
    // Each search gets its own number. If search 1 is still waiting when search 2 starts, the
    // counter is 2, so the late answer of search 1 fails the comparison below and is dropped
    // instead of replacing newer results.
    const quint64 generation = ++m_structuredGeneration;
    _isLoading = true;
    _searchError.reset();
    _structuredResults.clear();
    render();

    QuestionSearchFilter filter;
    filter.hasImage = _hasImagesFilter;
    bool isNumber = false;
    // The flag separates "no number" from a real 0: "12" sets the filter to 12, while an empty
    // text or "12a" leaves the filter unset and the rest of the search goes ahead.
    const qint64 number = _numberFilterController->text().trimmed().toLongLong(&isNumber);
    if (isNumber)
        filter.questionNumber = number;
    filter.type = _selectedType;
    if (!query.isEmpty())
        filter.keyword = query;
    filter.topic = _selectedTopic;

    QList<Question> found;
    // The exception is carried out of the handler so that success and failure share the same
    // checks below. A stale or orphaned search must not show its error any more than its results.
    std::exception_ptr failure;
    try {
        QPointer<ExamController> controller = m_controller;
        // A vanished controller is raised as an error inside the try block, so the user sees it on
        // the error page like any other failed search.
        if (!controller)
            throw StateError(QStringLiteral("The practice session has ended"));
        found = co_await controller->searchQuestions(filter);
    } catch (...) {
        failure = std::current_exception();
    }
    SIMTRIAL_GUARD(self);
    if (generation != m_structuredGeneration)
        co_return;
    if (failure)
        _searchError = searchFailedText(failure);
    else
        _structuredResults = std::move(found);
    _isLoading = false;
    render();
}

// Tries the online route first: turn the query into an embedding, then ask for questions close to
// it. If either step throws, it falls back to a text search in the local database. The error page
// appears only when the fallback fails too.
QCoro::Task<> QuestionSearchScreen::_performSemanticSearch(QString query)
{
    QPointer self(this);
    const quint64 generation = ++m_semanticGeneration;
    _isLoading = true;
    _searchError.reset();
    _semanticResults.clear();
    render();
    // Read before the first suspension, so both the online and the local search use the exam that
    // was active when the user asked, even if the controller goes away meanwhile.
    const QString examId = m_controller ? m_controller->examId() : QString();

    std::exception_ptr online;
    try {
        SupabaseService supabase;
        const std::optional<QList<double>> embedding = co_await supabase.getEmbedding(query);
        SIMTRIAL_GUARD(self);
        // Throwing here leads into the catch block below, so a missing embedding is treated like a
        // network failure: the message is logged and the local search takes over.
        if (!embedding || embedding->isEmpty())
            throw AppError(QStringLiteral("Failed to generate embedding vector. Please verify your Gemini API Key in Settings."));
        const Json rows = co_await supabase.semanticSearchQuestions(examId, *embedding);
        SIMTRIAL_GUARD(self);
        if (generation != m_semanticGeneration)
            co_return;
        QList<Json> hits;
        // A reply that is not an array counts as zero hits and shows the empty page; it does not
        // trigger the fallback.
        if (rows.is_array())
            for (const Json &row : rows)
                hits.append(row);
        _semanticResults = std::move(hits);
        _isLoading = false;
        render();
        co_return;
    } catch (...) {
        // co_await is not allowed inside a catch handler, so the exception is only stored here and
        // the awaited fallback runs after the block.
        online = std::current_exception();
    }
    SIMTRIAL_GUARD(self);
    LogService::log(QStringLiteral("⚠️ [SemanticSearch] Online failed, falling back to local fuzzy match: ") + failureText(online));

    // Removes the source prefixes from the exam id. The longest must go first:
    // "mongodb-powersync-x" becomes "x", whereas removing "mongodb-" first would leave
    // "powersync-x". The copy is needed because remove() changes the string it is called on.
    const QString localExamId = QString(examId)
                                    .remove(QStringLiteral("mongodb-powersync-"))
                                    .remove(QStringLiteral("mongodb-"))
                                    .remove(QStringLiteral("supabase-"));
    QList<Json> hits;
    std::exception_ptr failure;
    try {
        const QList<Json> rows = co_await PowerSyncService::instance().searchQuestionsLocal(localExamId, query);
        for (const Json &row : rows) {
            // Rebuilds each local row with the keys that SemanticHit::from() reads, so both routes
            // feed the same cards. A missing column becomes null, which from() replaces with its
            // default, and the similarity of 0.0 suppresses the percentage chip.
            Json hit = Json::object();
            hit["id"] = row.value("id", Json());
            hit["question_number"] = row.value("question_number", Json());
            hit["title"] = row.value("title", Json());
            hit["topic"] = row.value("topic", Json());
            hit["similarity"] = 0.0;
            hits.append(std::move(hit));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    SIMTRIAL_GUARD(self);
    if (generation != m_semanticGeneration)
        co_return;
    if (failure)
        _searchError = searchFailedText(failure);
    else
        _semanticResults = std::move(hits);
    _isLoading = false;
    render();
}

// Empties the texts, the filters and the results of both modes, but keeps the current mode and
// whether the panel is open. Saving at the end makes the reset last beyond this screen.
void QuestionSearchScreen::_clearFilters()
{
    _searchTextController->clear();
    _numberFilterController->clear();
    _selectedType.reset();
    _selectedTopic.reset();
    _hasImagesFilter.reset();
    _structuredResults.clear();
    _semanticResults.clear();
    render();
    _saveSearchCriteria();
}

// Switches the mode without starting a search or clearing results, so each mode still has its own
// earlier list when the user returns to it. Turning AI mode on closes the filter panel, and
// turning it off does not reopen it.
void QuestionSearchScreen::_setSemantic(bool on)
{
    _isSemanticSearch = on;
    if (on)
        _showFilters = false;
    render();
    _saveSearchCriteria();
}

void QuestionSearchScreen::_showApiKeySettingsDialog()
{
    const KeySettingsOpener &opener = keySettingsOpener();
    if (!opener)
        return;
    std::optional<AppUser> user;
    // The user is optional here: without a provider or a signed-in user the opener receives an
    // empty value and isAdmin stays false.
    if (auto provided = m_context.get<ProvidedUser>(); provided && provided->value())
        user = *provided->value();
    const bool isAdmin = user && user->role == UserRole::admin;
    spawn(opener(this, isAdmin, user), QStringLiteral("QuestionSearchScreen key settings"));
}

// Common last step for both kinds of card. The position is an index into the controller's
// questionKeys(), so 0 is valid, and -1 from a failed lookup means the question is not in the
// current exam list. The return value tells whether the jump took place.
bool QuestionSearchScreen::openAt(int position)
{
    if (position < 0 || !m_controller) {
        m_context.showSnackBar(l10n(QStringLiteral("question_not_in_list_or_unapproved"),
                                    QStringLiteral("此題目不在您目前的可用列表中 (可能未核准)")));
        return false;
    }
    // Jumps first and closes afterwards, so the exam page is already at the right question when it
    // comes back into view.
    m_controller->jumpToQuestion(position);
    if (PageNavigator *navigator = m_context.navigator(); navigator && navigator->currentPage() == this)
        navigator->pop();
    return true;
}

bool QuestionSearchScreen::openStructured(const Question &question)
{
    const QStringList keys = m_controller ? m_controller->questionKeys() : QStringList();
    // Searches by id first and falls back to the question number. With keys "101" and "205", a
    // question with id 205 opens position 1; one with id 9000 and number 101 is found by the
    // second lookup at position 0.
    int position = int(keys.indexOf(QString::number(question.id)));
    if (position < 0 && question.questionNumber)
        position = int(keys.indexOf(QString::number(*question.questionNumber)));
    return openAt(position);
}

bool QuestionSearchScreen::openSemantic(const Json &row)
{
    // Without a controller the key list is empty, both lookups give -1, and openAt() shows its
    // message instead of jumping.
    const QStringList keys = m_controller ? m_controller->questionKeys() : QStringList();
    const SemanticHit hit = SemanticHit::from(row);
    int position = int(keys.indexOf(hit.id));
    if (position < 0)
        position = int(keys.indexOf(QString::number(hit.questionNumber)));
    return openAt(position);
}

// Copies the state into the controls, the opposite direction to their signal handlers. The flag
// must surround all the setters, because each may emit a change signal that the handlers would
// otherwise take for user input.
void QuestionSearchScreen::syncFilterControls()
{
    m_syncingControls = true;
    m_semanticSwitch->setChecked(_isSemanticSearch);
    m_typeBox->setCurrentIndex(_selectedType ? m_typeBox->findData(int(*_selectedType)) : 0);
    // Cast to int because the topic rows store an int as their data while the member is a qint64.
    m_topicBox->setCurrentIndex(_selectedTopic ? m_topicBox->findData(int(*_selectedTopic)) : 0);
    m_imagesBox->setCurrentIndex(_hasImagesFilter ? m_imagesBox->findData(*_hasImagesFilter) : 0);
    m_syncingControls = false;
}

// Brings the screen in line with the member state, so code that changes the mode, filters,
// results, loading flag or error should call it afterwards. It starts no search and saves nothing.
void QuestionSearchScreen::render()
{
    syncFilterControls();
    _searchTextController->setPlaceholderText(
        _isSemanticSearch ? l10n(QStringLiteral("ask_anything_hint"), QStringLiteral("請輸入您想尋找的考題概念 (自然語言問答)..."))
                          : l10n(QStringLiteral("search_google_style_hint"), QStringLiteral("搜尋考題關鍵字，如: OSPF, EIGRP...")));
    m_leadingIcon->setIcon(MaterialIcons::icon(_isSemanticSearch ? QStringLiteral("psychology") : QStringLiteral("search"),
                                               _isSemanticSearch ? QColor(0x8e, 0x24, 0xaa) : kQuestionSearchScreenMuted, 20));
    // Needs both conditions: the button belongs to AI mode only, and it is pointless when no
    // opener has been installed.
    m_keyButton->setVisible(_isSemanticSearch && bool(keySettingsOpener()));
    m_filtersToggle->setVisible(!_isSemanticSearch);
    m_filtersToggle->setText(_showFilters ? l10n(QStringLiteral("hide_filters"), QStringLiteral("收起進階篩選"))
                                          : l10n(QStringLiteral("show_filters"), QStringLiteral("展開進階篩選")));
    m_filtersPanel->setVisible(!_isSemanticSearch && _showFilters);

    const qsizetype count = _isSemanticSearch ? _semanticResults.size() : _structuredResults.size();
    m_resultsHeader->setText(l10n(QStringLiteral("search_results"), QStringLiteral("搜尋結果")) + QStringLiteral(": ") +
                             QString::number(count));
    m_rtdbHint->setVisible(!_isSemanticSearch && m_controller &&
                           m_controller->examId().startsWith(QLatin1String("firebase")));
    renderResults();
}

// Rebuilds the result area from scratch. The states are tested in order of priority: loading hides
// an error, an error hides the empty message, and cards are made only if none of these applies.
void QuestionSearchScreen::renderResults()
{
    // Stops at one item to keep the trailing stretch. takeAt() hands the layout item to the caller
    // but does not remove the widget in it, so the card and the item are disposed of separately.
    while (m_listLayout->count() > 1) {
        QLayoutItem *item = m_listLayout->takeAt(0);
        if (QWidget *card = item->widget())
            WidgetText::retire(card);
        delete item;
    }
    if (_isLoading) {
        m_resultArea->setCurrentIndex(0);
        return;
    }
    if (_searchError) {
        m_errorLabel->setText(*_searchError);
        m_resultArea->setCurrentWidget(m_errorLabel);
        return;
    }
    const bool empty = _isSemanticSearch ? _semanticResults.isEmpty() : _structuredResults.isEmpty();
    if (empty) {
        m_resultArea->setCurrentWidget(m_emptyLabel);
        return;
    }
    // Counts up from 0 so that the cards keep the order of the results and stay ahead of the
    // stretch.
    int at = 0;
    if (_isSemanticSearch) {
        for (const Json &row : _semanticResults)
            m_listLayout->insertWidget(at++, semanticCard(row));
    } else {
        for (const Question &question : _structuredResults)
            m_listLayout->insertWidget(at++, structuredCard(question));
    }
    m_resultArea->setCurrentIndex(3);
}

namespace {

// Bold text in at most two lines; what does not fit ends in an ellipsis.
class TwoLineLabel : public QLabel {
public:
    TwoLineLabel(QString text, QWidget *parent) : QLabel(parent), m_full(std::move(text))
    {
        setTextFormat(Qt::PlainText);
        setWordWrap(true);
        QFont bold = font();
        bold.setBold(true);
        setFont(bold);
        // Caps the label at two lines plus 2 pixels: with a line spacing of 18 the limit is 38.
        setMaximumHeight(fontMetrics().lineSpacing() * 2 + 2);
        setText(m_full);
    }
    // Returns the complete title, whereas text() may hold the shortened form.
    QString fullText() const { return m_full; }

protected:
    // The text is always shortened from m_full, not from what is shown, so a title cut on a narrow
    // screen gets its words back when the card becomes wider.
    void resizeEvent(QResizeEvent *event) override
    {
        QLabel::resizeEvent(event);
        const QFontMetrics metrics = fontMetrics();
        // Two lines' worth, less a margin for the words wrapping early.
        const int room = 2 * contentsRect().width() - 6 * metrics.averageCharWidth();
        const QString shown = metrics.horizontalAdvance(m_full) <= room ? m_full : metrics.elidedText(m_full, Qt::ElideRight, room);
        // Setting text on a label can trigger a new layout pass, so it is skipped when nothing
        // changes; otherwise one resize could cause another.
        if (shown != text())
            setText(shown);
    }

private:
    QString m_full;
};

// The card's frame: title on top, chips below, the arrow at the end.
CardFrame *resultCard(const QString &title, const QList<QWidget *> &chips, QWidget *trailing)
{
    auto *card = new CardFrame;
    card->setObjectName(QStringLiteral("result_card"));
    card->setLook(Qt::white, QColor(0xe0, 0xe0, 0xe0), 1, 10);
    card->setCursor(Qt::PointingHandCursor);
    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(14, 10, 10, 10);
    row->setSpacing(8);
    auto *column = new QVBoxLayout;
    column->setSpacing(6);
    auto *heading = new TwoLineLabel(title, card);
    heading->setObjectName(QStringLiteral("result_title"));
    column->addWidget(heading);
    auto *chipRow = new QHBoxLayout;
    chipRow->setSpacing(6);
    // The chips arrive without a parent, and the card becomes their owner here. The same goes for
    // the trailing widget, which may be null when there is nothing to show.
    for (QWidget *c : chips) {
        c->setParent(card);
        chipRow->addWidget(c);
    }
    chipRow->addStretch(1);
    column->addLayout(chipRow);
    row->addLayout(column, 1);
    if (trailing) {
        trailing->setParent(card);
        row->addWidget(trailing, 0, Qt::AlignVCenter);
    }
    row->addWidget(MaterialIcons::label(QStringLiteral("arrow_forward_ios"), kQuestionSearchScreenMuted, 16, card), 0, Qt::AlignVCenter);
    return card;
}

} // namespace

QWidget *QuestionSearchScreen::structuredCard(const Question &question)
{
    // The question number is optional. Without it the id is shown instead, so the heading still
    // identifies the question, for example "Q205: ...".
    const QString number = question.questionNumber ? QString::number(*question.questionNumber) : QString::number(question.id);
    const bool withImage = question.hasAnyImage();
    QList<QWidget *> chips{
        chip(QStringLiteral("chip_topic"), QStringLiteral("D") + QString::number(question.topic), kAccent),
        chip(QStringLiteral("chip_type"), questionTypeName(question.type).replace(QLatin1Char('_'), QLatin1Char(' ')), kSearchInk),
        withImage ? chip(QStringLiteral("chip_image"), l10n(QStringLiteral("has_image"), QStringLiteral("有圖")), kQuestionSearchScreenGreen,
                         QStringLiteral("success"), QStringLiteral("image"))
                  : chip(QStringLiteral("chip_image"), l10n(QStringLiteral("no_image"), QStringLiteral("無圖")), kQuestionSearchScreenMuted,
                         QString(), QStringLiteral("hide_image"))};
    CardFrame *card = resultCard(QStringLiteral("Q") + number + QStringLiteral(": ") + question.title, chips, nullptr);
    // The handler holds its own copy, because the reference points into the result list, which the
    // next search clears.
    const Question copy = question;
    card->setOnClick([this, copy] { openStructured(copy); });
    return card;
}

QWidget *QuestionSearchScreen::semanticCard(const Json &row)
{
    const SemanticHit hit = SemanticHit::from(row);
    QList<QWidget *> chips{
        chip(QStringLiteral("chip_topic"), QStringLiteral("D") + QString::number(hit.topic), kAccent)};
    // Stays null when percentText() is empty, as for hits from the local fallback; resultCard()
    // then leaves the place out.
    QWidget *percent = nullptr;
    if (const QString text = hit.percentText(); !text.isEmpty())
        percent = chip(QStringLiteral("chip_similarity"), text, QColor(0x6a, 0x1b, 0x9a));
    CardFrame *card =
        resultCard(QStringLiteral("Q") + QString::number(hit.questionNumber) + QStringLiteral(": ") + hit.title, chips, percent);
    // Keeps the raw row, as openSemantic() parses it again to get the id and number for the
    // lookup.
    const Json copy = row;
    card->setOnClick([this, copy] { openSemantic(copy); });
    return card;
}
