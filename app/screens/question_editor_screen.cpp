#include "screens/question_editor_screen.h"

#include "core/async.h"
#include "core/console.h"
#include "core/localization.h"
#include "core/silent_report.h"
#include "core/ui/app_context.h"
#include "core/ui/dialogs.h"
#include "core/ui/material_icons.h"
#include "core/ui/modal_progress.h"
#include "core/ui/page_navigator.h"
#include "services/api_key_service.h"
#include "services/database_service.h"
#include "services/provided_user.h"
#include "services/question_generators.h"
#include "services/supabase_service.h"
#include "widgets/card_frame.h"
#include "widgets/exam/safe_image_widget.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QFileDialog>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QStandardPaths>
#include <QAbstractTextDocumentLayout>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

using namespace std::chrono_literals;

namespace {

const QColor kText(0x1f, 0x23, 0x28);
const QColor kGrey(0x6e, 0x77, 0x81);
const QColor kBorder(0xd0, 0xd7, 0xde);
const QColor kBlue(0x1a, 0x73, 0xe8);
const QColor kGreen(0x2e, 0x7d, 0x32);
const QColor kRed(0xd3, 0x2f, 0x2f);

const QString kAiExplanationTooltip = QStringLiteral("AI自動產生解析");
const QString kQuotaMessage = QStringLiteral("Gemini API 配額暫時用盡 (429)，請稍候再試或更換 API Key");
const QString kLabTitleEmpty = QStringLiteral("Cisco CML 2.10 專屬實作實驗室 (尚未生成)");
const QString kLabLogTooltip = QStringLiteral("查看 CML 生成 Debug Log");
const QString kNoLabLogs = QStringLiteral("尚無任何 CML LAB 生成執行日誌。請點擊「AI 生成 CML LAB」後再次檢視。");

QString textFor(const QString &key, const QString &builtIn)
{
    return Localization::instance().trOr(key, builtIn);
}

CardFrame *card(QWidget *parent, const QString &name)
{
    auto *frame = new CardFrame(parent);
    frame->setObjectName(name);
    frame->setLook(Qt::white, kBorder, 1, 10);
    auto *layout = new QVBoxLayout(frame);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(8);
    return frame;
}

QLabel *heading(const QString &text, QWidget *parent = nullptr)
{
    auto *label = WidgetText::plain(text, kText, true, 1.05, parent);
    return label;
}

// A field's label above it and its error message under it.
QLabel *fieldLabel(const QString &text, QWidget *parent = nullptr)
{
    return WidgetText::plain(text, kGrey, false, 0.95, parent);
}

QLabel *errorLabel(const QString &name, QWidget *parent = nullptr)
{
    auto *label = WidgetText::plain(QString(), kRed, false, 0.9, parent);
    label->setObjectName(name);
    label->hide();
    return label;
}

void showError(QLabel *label, const QString &text)
{
    if (!label)
        return;
    label->setText(text);
    label->setVisible(!text.isEmpty());
}

// A multi-line field that grows with its text up to maxLines. The plain-text layout
// counts the document's size in wrapped lines, so a narrow window grows it too.
QPlainTextEdit *multiLine(const QString &name, const QString &text, int maxLines, QWidget *parent = nullptr)
{
    auto *edit = new QPlainTextEdit(parent);
    edit->setObjectName(name);
    edit->setTabChangesFocus(true);
    edit->setPlainText(text);
    const auto fit = [edit, maxLines](const QSizeF &size) {
        const int lines = std::clamp(int(std::ceil(size.height())), 2, maxLines);
        const int chrome = int(edit->document()->documentMargin() * 2) + edit->frameWidth() * 2 + 12;
        edit->setFixedHeight(lines * edit->fontMetrics().lineSpacing() + chrome);
    };
    QObject::connect(edit->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, edit, fit);
    fit(edit->document()->documentLayout()->documentSize());
    return edit;
}

QToolButton *iconButton(const QString &name, const QString &icon, const QString &tooltip, QWidget *parent = nullptr)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(name);
    button->setIcon(MaterialIcons::icon(icon, kBlue, 22));
    if (button->icon().isNull())
        button->setText(tooltip);
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    button->setAutoRaise(true);
    return button;
}

QProgressBar *spinner(const QString &name, QWidget *parent = nullptr)
{
    auto *bar = new QProgressBar(parent);
    bar->setObjectName(name);
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedWidth(28);
    bar->hide();
    return bar;
}

void clearLayout(QWidget *host)
{
    for (QWidget *child : host->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        WidgetText::retire(child);
}

const QList<std::pair<int, QString>> &domains()
{
    static const QList<std::pair<int, QString>> list = {
        {1, QStringLiteral("Domain 1: Network Fundamentals (網路基礎)")},
        {2, QStringLiteral("Domain 2: Network Access (網路存取)")},
        {3, QStringLiteral("Domain 3: IP Connectivity (IP 連線)")},
        {4, QStringLiteral("Domain 4: IP Services (IP 服務)")},
        {5, QStringLiteral("Domain 5: Security Fundamentals (安全性基礎)")},
        {6, QStringLiteral("Domain 6: Automation & Programmability (自動化與可程式化)")},
    };
    return list;
}

QString typeLabel(QuestionType type)
{
    switch (type) {
    case QuestionType::SINGLE_CHOICE:
        return QStringLiteral("Single Choice (單選題)");
    case QuestionType::MULTIPLE_CHOICE:
        return QStringLiteral("Multiple Choice (多選題)");
    case QuestionType::DRAG_AND_DROP:
        return QStringLiteral("Drag and Drop (拖曳配對題)");
    case QuestionType::SIMULATION:
        return QStringLiteral("Simulation (實作模擬題 - 支援 CML LAB)");
    }
    return {};
}

// A dialog of a title, a text and closing buttons; each button closes it with its
// position + 1 as the result (0 for a tap outside or Esc).
QDialog *messageDialog(QWidget *parent, const QString &name, const QString &title, const QString &text,
                       const QStringList &buttons)
{
    auto *dialog = new QDialog(parent);
    dialog->setObjectName(name);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(title);
    dialog->setMinimumWidth(360);
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(12);
    auto *titleLabel = WidgetText::plain(title, kText, true, 1.15, dialog);
    titleLabel->setObjectName(name + QStringLiteral("_title"));
    layout->addWidget(titleLabel);
    auto *textLabel = WidgetText::plain(text, kText, false, 1.0, dialog);
    textLabel->setObjectName(name + QStringLiteral("_text"));
    textLabel->setMaximumWidth(560);
    layout->addWidget(textLabel);
    auto *row = new QHBoxLayout;
    row->addStretch();
    for (int i = 0; i < buttons.size(); ++i) {
        auto *button = new QPushButton(buttons.at(i), dialog);
        button->setObjectName(name + QStringLiteral("_button_%1").arg(i));
        button->setAutoDefault(false);
        if (i == buttons.size() - 1 && buttons.size() == 1)
            button->setDefault(true);
        QObject::connect(button, &QPushButton::clicked, dialog, [dialog, i] { dialog->done(i + 1); });
        row->addWidget(button);
    }
    layout->addLayout(row);
    return dialog;
}

} // namespace

QuestionEditorScreen::QuestionEditorScreen(AppContext &context, std::optional<Question> question, QString examId,
                                           QWidget *parent)
    : QWidget(parent), m_context(context), m_question(std::move(question)), m_examId(std::move(examId))
{
    setObjectName(QStringLiteral("question_editor_screen"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(_buildTitleBar());
    auto *content = _buildForm();
    content->setMaximumWidth(900);
    auto *scroll = WidgetText::centredScroll(content, 16, this);
    scroll->setObjectName(QStringLiteral("editor_scroll"));
    layout->addWidget(scroll, 1);
    _fillForm();
}

QuestionEditorScreen::~QuestionEditorScreen() = default;

// ---- Filling ----

void QuestionEditorScreen::_fillForm()
{
    const Question *q = m_question ? &*m_question : nullptr;
    _explanationTextController->setPlainText(q ? q->explanationText.value_or(QString()) : QString());
    _explanation = q ? q->explanation : QString();
    _learnEnglishController->setPlainText(q ? q->learnEnglish.value_or(QString()) : QString());
    _videoUrlController->setText(q ? q->videoUrl.value_or(QString()) : QString());
    _titleController->setPlainText(q ? q->title : QString());

    for (const QString &code : _languages) {
        _generatingExplanations[code] = false;
        QString text;
        if (q && q->explanationTexts.is_object()) {
            const auto it = q->explanationTexts.find(toStd(code));
            if (it != q->explanationTexts.end() && !it->is_null())
                text = textOf(*it);
        }
        _explanationControllers.value(code)->setPlainText(text);
    }

    _topic = q ? int(q->topic) : 1;
    if (_topic < 1 || _topic > 6)
        _topic = 1;
    _questionNumberController->setText(q && q->questionNumber ? QString::number(*q->questionNumber) : QString());
    _questionType = q ? q->type : QuestionType::SINGLE_CHOICE;

    _optionTexts = q && q->options ? *q->options : QStringList();
    if (_optionTexts.isEmpty())
        _optionTexts = QStringList(4, QString());

    if (q) {
        const Json &answer = q->correctAnswer;
        if (answer.is_number_integer()) {
            _correctIndex = int(answer.get<qint64>());
        } else if (answer.is_array()) {
            for (const Json &element : answer) {
                bool ok = false;
                const int index = textOf(element).toInt(&ok, 10);
                _correctIndices.append(ok ? index : 0);
            }
        } else if (answer.is_object()) {
            for (auto it = answer.begin(); it != answer.end(); ++it)
                _mappings.append({toQString(it.key()), textOf(it.value())});
        }
    }

    if (q && q->draggables)
        for (const DragAndDropOption &item : *q->draggables)
            _draggableTexts.append(item.content);
    if (q && q->targets)
        for (const DropTarget &target : *q->targets)
            _targetTexts.append(target.label);
    if (_draggableTexts.isEmpty())
        _draggableTexts = QStringList(4, QString());
    if (_targetTexts.isEmpty())
        _targetTexts = QStringList(4, QString());

    _practicalSolutionController->setPlainText(q ? q->practicalSolution.value_or(QString()) : QString());
    _cmlLab = q ? q->cmlLab : std::nullopt;

    _imageSources = q && q->images ? *q->images : QStringList();
    if (q && q->questionImage && !_imageSources.contains(*q->questionImage))
        _imageSources.prepend(*q->questionImage);
    _isApproved = q && q->isApproved;

    // Into the controls.
    m_domain->setCurrentIndex(_topic - 1);
    m_type->setCurrentIndex(int(_questionType));
    m_approved->setChecked(_isApproved);
    _updateApprovalIcon();
    _rebuildImages();
    _rebuildOptionRows();
    _rebuildTextRows(true);
    _rebuildTextRows(false);
    _rebuildMappings();
    _rebuildLabCard();
    _showSectionForType();
    _updateExplanationButtons();
    _updateVideoButton();
}

// ---- Layout ----

QWidget *QuestionEditorScreen::_buildTitleBar()
{
    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("editor_title_bar"));
    bar->setAutoFillBackground(true);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 6, 8, 6);
    auto *back = iconButton(QStringLiteral("editor_back"), QStringLiteral("arrow_back"),
                            textFor(QStringLiteral("back"), QStringLiteral("Back")), bar);
    connect(back, &QToolButton::clicked, this, [this] {
        if (PageNavigator *navigator = m_context.navigator(); navigator && navigator->currentPage() == this)
            navigator->pop();
    });
    row->addWidget(back);

    auto *titles = new QVBoxLayout;
    titles->setSpacing(0);
    auto *title = WidgetText::plain(m_question ? QStringLiteral("Edit Question") : QStringLiteral("Create New Question"),
                                    kText, true, 1.2, bar);
    title->setObjectName(QStringLiteral("editor_title"));
    titles->addWidget(title);
    if (auto provided = m_context.get<ProvidedUser>(); provided && provided->value() && provided->value()->has_value()) {
        const AppUser &user = **provided->value();
        auto *userLine = WidgetText::plain(
            QStringLiteral("User: ") + user.displayName + QStringLiteral(" (") + user.roleLabel + u')', kGrey, false, 0.85,
            bar);
        userLine->setObjectName(QStringLiteral("editor_user"));
        titles->addWidget(userLine);
    }
    row->addLayout(titles, 1);

    auto *save = iconButton(QStringLiteral("editor_save_icon"), QStringLiteral("save"),
                            textFor(QStringLiteral("save_question"), QStringLiteral("Save Question")), bar);
    connect(save, &QToolButton::clicked, this, [this] { _spawnAction(_saveQuestion(), QStringLiteral("QuestionEditor.save")); });
    row->addWidget(save);
    return bar;
}

QWidget *QuestionEditorScreen::_buildForm()
{
    auto *form = new QWidget;
    form->setObjectName(QStringLiteral("editor_form"));
    auto *layout = new QVBoxLayout(form);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    // 1. Question number.
    layout->addWidget(fieldLabel(QStringLiteral("Question Number"), form));
    _questionNumberController = new QLineEdit(form);
    _questionNumberController->setObjectName(QStringLiteral("question_number"));
    _questionNumberController->setInputMethodHints(Qt::ImhDigitsOnly);
    layout->addWidget(_questionNumberController);

    // 2. Question text.
    layout->addWidget(fieldLabel(QStringLiteral("Question / Title *"), form));
    _titleController = multiLine(QStringLiteral("question_title"), QString(), 5, form);
    layout->addWidget(_titleController);
    m_titleError = errorLabel(QStringLiteral("question_title_error"), form);
    layout->addWidget(m_titleError);

    // 3. Domain.
    layout->addWidget(fieldLabel(QStringLiteral("CCNA 學科領域分類 (Cisco Domain / Topic) *"), form));
    m_domain = new QComboBox(form);
    m_domain->setObjectName(QStringLiteral("question_domain"));
    // Long entries shrink to the window rather than widen the form.
    m_domain->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_domain->setMinimumContentsLength(12);
    for (const auto &[value, label] : domains())
        m_domain->addItem(label, value);
    connect(m_domain, &QComboBox::activated, this, [this](int index) { _topic = m_domain->itemData(index).toInt(); });
    layout->addWidget(m_domain);

    // 4. Type.
    layout->addWidget(fieldLabel(QStringLiteral("Question Type"), form));
    m_type = new QComboBox(form);
    m_type->setObjectName(QStringLiteral("question_type"));
    m_type->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_type->setMinimumContentsLength(12);
    for (QuestionType type : allQuestionTypes())
        m_type->addItem(typeLabel(type), int(type));
    connect(m_type, &QComboBox::activated, this,
            [this](int index) { setQuestionType(QuestionType(m_type->itemData(index).toInt())); });
    layout->addWidget(m_type);
    m_typeNote = WidgetText::plain(QString(), kGrey, false, 0.9, form);
    m_typeNote->setObjectName(QStringLiteral("question_type_note"));
    layout->addWidget(m_typeNote);

    // 5. Approval.
    auto *approval = new QHBoxLayout;
    m_approved = new QCheckBox(textFor(QStringLiteral("approved_visible_google"), QStringLiteral("Approved")), form);
    m_approved->setObjectName(QStringLiteral("approved_visible_google"));
    connect(m_approved, &QCheckBox::toggled, this, [this](bool on) {
        _isApproved = on;
        _updateApprovalIcon();
    });
    m_approvedIcon = new QLabel(form);
    m_approvedIcon->setObjectName(QStringLiteral("approved_icon"));
    approval->addWidget(m_approvedIcon);
    approval->addWidget(m_approved);
    approval->addStretch();
    layout->addLayout(approval);

    // 6. Images.
    layout->addWidget(_buildImagesCard());

    // 7. The answer section of the current type.
    m_choiceSection = _buildChoiceSection();
    m_dragDropSection = _buildDragDropSection();
    m_simulationSection = _buildSimulationSection();
    layout->addWidget(m_choiceSection);
    layout->addWidget(m_dragDropSection);
    layout->addWidget(m_simulationSection);

    // 8. Explanations.
    layout->addWidget(_buildExplanationsCard());

    // 9. Older explanation text.
    layout->addWidget(fieldLabel(textFor(QStringLiteral("old_explanation_text"), QStringLiteral("Explanation text")), form));
    _explanationTextController = multiLine(QStringLiteral("old_explanation_text"), QString(), 5, form);
    layout->addWidget(_explanationTextController);

    // 10. English-learning note.
    layout->addWidget(fieldLabel(QStringLiteral("從考題中學習英文"), form));
    _learnEnglishController = multiLine(QStringLiteral("learn_english"), QString(), 8, form);
    layout->addWidget(_learnEnglishController);

    // 11. Video URL.
    layout->addWidget(fieldLabel(QStringLiteral("AI教學影片網址"), form));
    auto *videoRow = new QHBoxLayout;
    _videoUrlController = new QLineEdit(form);
    _videoUrlController->setObjectName(QStringLiteral("video_url"));
    videoRow->addWidget(_videoUrlController, 1);
    m_videoSpinner = spinner(QStringLiteral("video_spinner"), form);
    videoRow->addWidget(m_videoSpinner);
    m_videoButton = iconButton(QStringLiteral("video_generate"), QStringLiteral("video_call"),
                               QStringLiteral("產生 AI 教學影片"), form);
    connect(m_videoButton, &QToolButton::clicked, this,
            [this] { _spawnAction(_generateAiVideo(), QStringLiteral("QuestionEditor.video")); });
    videoRow->addWidget(m_videoButton);
    layout->addLayout(videoRow);

    // 12. Save.
    auto *save = new QPushButton(textFor(QStringLiteral("save_question"), QStringLiteral("Save Question")), form);
    save->setObjectName(QStringLiteral("save_question"));
    save->setDefault(true);
    save->setIcon(MaterialIcons::icon(QStringLiteral("save"), Qt::white, 18));
    connect(save, &QPushButton::clicked, this, [this] { _spawnAction(_saveQuestion(), QStringLiteral("QuestionEditor.save")); });
    layout->addWidget(save);
    layout->addSpacing(16);
    return form;
}

QWidget *QuestionEditorScreen::_buildImagesCard()
{
    auto *frame = card(nullptr, QStringLiteral("images_card"));
    auto *layout = static_cast<QVBoxLayout *>(frame->layout());
    auto *top = new QHBoxLayout;
    top->addWidget(heading(QStringLiteral("Images"), frame), 1);
    auto *add = new QPushButton(textFor(QStringLiteral("add_image"), QStringLiteral("Add Image")), frame);
    add->setObjectName(QStringLiteral("add_image"));
    add->setIcon(MaterialIcons::icon(QStringLiteral("add_photo_alternate"), kBlue, 18));
    connect(add, &QPushButton::clicked, this, [this] { _spawnAction(_pickImage(), QStringLiteral("QuestionEditor.pickImage")); });
    top->addWidget(add);
    layout->addLayout(top);
    m_imagesList = new QWidget(frame);
    m_imagesList->setObjectName(QStringLiteral("images_list"));
    auto *list = new QVBoxLayout(m_imagesList);
    list->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_imagesList);
    return frame;
}

QWidget *QuestionEditorScreen::_buildChoiceSection()
{
    auto *frame = card(nullptr, QStringLiteral("options_card"));
    auto *layout = static_cast<QVBoxLayout *>(frame->layout());
    m_choiceTitle = heading(QString(), frame);
    m_choiceTitle->setObjectName(QStringLiteral("options_title"));
    layout->addWidget(m_choiceTitle);
    m_optionRows = new QWidget(frame);
    auto *rows = new QVBoxLayout(m_optionRows);
    rows->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_optionRows);
    auto *add = new QPushButton(textFor(QStringLiteral("add_option"), QStringLiteral("Add Option")), frame);
    add->setObjectName(QStringLiteral("add_option"));
    add->setIcon(MaterialIcons::icon(QStringLiteral("add"), kBlue, 18));
    connect(add, &QPushButton::clicked, this, [this] {
        _optionTexts.append(QString());
        _rebuildOptionRows();
        if (auto *edit = m_optionRows->findChild<QLineEdit *>(QStringLiteral("option_text_%1").arg(_optionTexts.size() - 1)))
            edit->setFocus();
    });
    layout->addWidget(add, 0, Qt::AlignLeft);
    return frame;
}

QWidget *QuestionEditorScreen::_buildDragDropSection()
{
    auto *section = new QWidget;
    section->setObjectName(QStringLiteral("drag_drop_section"));
    auto *layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    const auto textCard = [this, section](bool draggables) {
        const QString kind = draggables ? QStringLiteral("draggable") : QStringLiteral("target");
        auto *frame = card(section, kind + QStringLiteral("s_card"));
        auto *cardLayout = static_cast<QVBoxLayout *>(frame->layout());
        cardLayout->addWidget(heading(draggables ? textFor(QStringLiteral("draggables_label"), QStringLiteral("Draggable Items"))
                                                 : textFor(QStringLiteral("targets_label"), QStringLiteral("Drop Targets")),
                                      frame));
        auto *rows = new QWidget(frame);
        auto *rowsLayout = new QVBoxLayout(rows);
        rowsLayout->setContentsMargins(0, 0, 0, 0);
        cardLayout->addWidget(rows);
        (draggables ? m_draggableRows : m_targetRows) = rows;
        const QString addKey = draggables ? QStringLiteral("add_draggable") : QStringLiteral("add_target");
        auto *add = new QPushButton(textFor(addKey, draggables ? QStringLiteral("Add Draggable") : QStringLiteral("Add Target")), frame);
        add->setObjectName(addKey);
        add->setIcon(MaterialIcons::icon(QStringLiteral("add"), kBlue, 18));
        connect(add, &QPushButton::clicked, this, [this, draggables, kind] {
            QStringList &texts = draggables ? _draggableTexts : _targetTexts;
            texts.append(QString());
            _rebuildTextRows(draggables);
            _rebuildMappings();
            QWidget *rowsHost = draggables ? m_draggableRows : m_targetRows;
            if (auto *edit = rowsHost->findChild<QLineEdit *>(kind + QStringLiteral("_text_%1").arg(texts.size() - 1)))
                edit->setFocus();
        });
        cardLayout->addWidget(add, 0, Qt::AlignLeft);
        return frame;
    };
    layout->addWidget(textCard(true));
    layout->addWidget(textCard(false));

    auto *mappings = card(section, QStringLiteral("mappings_card"));
    auto *mappingsLayout = static_cast<QVBoxLayout *>(mappings->layout());
    mappingsLayout->addWidget(heading(textFor(QStringLiteral("correct_mappings"), QStringLiteral("Correct Mappings")), mappings));
    m_mappingRows = new QWidget(mappings);
    auto *rows = new QVBoxLayout(m_mappingRows);
    rows->setContentsMargins(0, 0, 0, 0);
    mappingsLayout->addWidget(m_mappingRows);
    auto *add = new QPushButton(textFor(QStringLiteral("add_mapping"), QStringLiteral("Add Mapping")), mappings);
    add->setObjectName(QStringLiteral("add_mapping"));
    add->setIcon(MaterialIcons::icon(QStringLiteral("add_link"), kBlue, 18));
    connect(add, &QPushButton::clicked, this, [this] {
        const QStringList items = currentTexts(_draggableTexts);
        const QStringList targets = currentTexts(_targetTexts);
        _mappings.append({items.isEmpty() ? QString() : items.first(), targets.isEmpty() ? QString() : targets.first()});
        _rebuildMappings();
    });
    mappingsLayout->addWidget(add, 0, Qt::AlignLeft);
    layout->addWidget(mappings);
    return section;
}

QWidget *QuestionEditorScreen::_buildSimulationSection()
{
    auto *section = new QWidget;
    section->setObjectName(QStringLiteral("simulation_section"));
    auto *layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(fieldLabel(textFor(QStringLiteral("practical_solution"), QStringLiteral("Simulation command script")), section));
    _practicalSolutionController = multiLine(QStringLiteral("practical_solution"), QString(), 8, section);
    _practicalSolutionController->setFont(WidgetText::monospace());
    layout->addWidget(_practicalSolutionController);
    auto *help = WidgetText::plain(textFor(QStringLiteral("enter_simulation_commands_help"), QStringLiteral("One command per line.")),
                                   kGrey, false, 0.85, section);
    help->setObjectName(QStringLiteral("enter_simulation_commands_help"));
    layout->addWidget(help);
    auto *frame = card(section, QStringLiteral("lab_card"));
    m_labCard = frame;
    m_labCardLayout = static_cast<QVBoxLayout *>(frame->layout());
    layout->addSpacing(4);
    layout->addWidget(frame);
    return section;
}

QWidget *QuestionEditorScreen::_buildExplanationsCard()
{
    auto *frame = card(nullptr, QStringLiteral("explanations_card"));
    auto *layout = static_cast<QVBoxLayout *>(frame->layout());
    layout->addWidget(heading(textFor(QStringLiteral("multi_language_explanations"), QStringLiteral("Explanations")), frame));
    for (const QString &code : _languages) {
        layout->addWidget(fieldLabel(Localization::instance().trOr(QStringLiteral("explanation_with_lang"),
                                                                   QStringLiteral("Explanation ({0})"), _getLanguageLabel(code)),
                                     frame));
        auto *row = new QHBoxLayout;
        auto *edit = multiLine(QStringLiteral("explanation_") + code, QString(), 4, frame);
        _explanationControllers.insert(code, edit);
        row->addWidget(edit, 1);
        auto *busy = spinner(QStringLiteral("explanation_spinner_") + code, frame);
        m_explanationSpinners.insert(code, busy);
        row->addWidget(busy, 0, Qt::AlignTop);
        auto *button = iconButton(QStringLiteral("explanation_ai_") + code, QStringLiteral("auto_awesome"),
                                  kAiExplanationTooltip, frame);
        connect(button, &QToolButton::clicked, this, [this, code] {
            _spawnAction(_generateAiExplanation(code), QStringLiteral("QuestionEditor.explanation"));
        });
        m_explanationButtons.insert(code, button);
        row->addWidget(button, 0, Qt::AlignTop);
        layout->addLayout(row);
    }
    return frame;
}

// ---- State changes ----

void QuestionEditorScreen::setQuestionType(QuestionType type)
{
    _questionType = type;
    if (m_type->currentIndex() != int(type))
        m_type->setCurrentIndex(int(type));
    _rebuildOptionRows();
    _showSectionForType();
}

void QuestionEditorScreen::_showSectionForType()
{
    const bool simulation = _questionType == QuestionType::SIMULATION;
    const bool dragDrop = _questionType == QuestionType::DRAG_AND_DROP;
    m_choiceSection->setVisible(!simulation && !dragDrop);
    m_dragDropSection->setVisible(dragDrop);
    m_simulationSection->setVisible(simulation);
    m_typeNote->setText(simulation ? QStringLiteral("💡 目前為實作題型：已在下方啟用「實作指令腳本」與「CML 2.10 專屬 LAB」配置區")
                                   : QStringLiteral("切換至「Simulation」題型可展開 CML 2.10 實作 LAB 與命令腳本編輯區"));
}

void QuestionEditorScreen::_updateApprovalIcon()
{
    m_approvedIcon->setPixmap(MaterialIcons::pixmap(QStringLiteral("verified"), _isApproved ? kGreen : kGrey, 22,
                                                    devicePixelRatioF()));
    m_approvedIcon->setProperty("approved", _isApproved);
}

void QuestionEditorScreen::_removeOption(int row)
{
    if (row < 0 || row >= _optionTexts.size() || _optionTexts.size() <= 1)
        return;
    _optionTexts.removeAt(row);
    if (_correctIndex == row)
        _correctIndex = 0;
    else if (_correctIndex > row)
        --_correctIndex;
    _correctIndices.removeAll(row);
    for (int &index : _correctIndices)
        if (index > row)
            --index;
    _rebuildOptionRows();
}

void QuestionEditorScreen::_rebuildOptionRows()
{
    clearLayout(m_optionRows);
    auto *rows = static_cast<QVBoxLayout *>(m_optionRows->layout());
    const bool multiple = _questionType == QuestionType::MULTIPLE_CHOICE;
    m_choiceTitle->setText(multiple ? QStringLiteral("Options & Correct Answers (Select Checkboxes)")
                                    : QStringLiteral("Options & Correct Answer (Select one Radio)"));
    for (int i = 0; i < _optionTexts.size(); ++i) {
        auto *row = new QWidget(m_optionRows);
        row->setObjectName(QStringLiteral("option_row_%1").arg(i));
        auto *grid = new QGridLayout(row);
        grid->setContentsMargins(0, 0, 0, 0);
        grid->setHorizontalSpacing(6);
        grid->setVerticalSpacing(2);
        QAbstractButton *mark = nullptr;
        if (multiple) {
            auto *box = new QCheckBox(row);
            box->setChecked(_correctIndices.contains(i));
            connect(box, &QCheckBox::toggled, this, [this, i](bool on) {
                if (on && !_correctIndices.contains(i))
                    _correctIndices.append(i);
                else if (!on)
                    _correctIndices.removeAll(i);
            });
            mark = box;
        } else {
            auto *radio = new QRadioButton(row);
            radio->setAutoExclusive(false);
            radio->setChecked(_correctIndex == i);
            connect(radio, &QRadioButton::clicked, this, [this, i] {
                _correctIndex = i;
                for (auto *other : m_optionRows->findChildren<QRadioButton *>())
                    other->setChecked(other->objectName() == QStringLiteral("option_mark_%1").arg(i));
            });
            mark = radio;
        }
        mark->setObjectName(QStringLiteral("option_mark_%1").arg(i));
        mark->setAccessibleName(QStringLiteral("Option %1").arg(i + 1));
        grid->addWidget(mark, 0, 0);
        auto *edit = new QLineEdit(_optionTexts.at(i), row);
        edit->setObjectName(QStringLiteral("option_text_%1").arg(i));
        edit->setPlaceholderText(QStringLiteral("Option %1").arg(i + 1));
        edit->setAccessibleName(QStringLiteral("Option %1").arg(i + 1));
        connect(edit, &QLineEdit::textChanged, this, [this, i](const QString &text) {
            if (i < _optionTexts.size())
                _optionTexts[i] = text;
        });
        grid->addWidget(edit, 0, 1);
        if (_optionTexts.size() > 1) {
            auto *remove = iconButton(QStringLiteral("option_delete_%1").arg(i), QStringLiteral("delete"),
                                      textFor(QStringLiteral("delete"), QStringLiteral("Delete")), row);
            remove->setIcon(MaterialIcons::icon(QStringLiteral("delete"), kRed, 20));
            connect(remove, &QToolButton::clicked, this, [this, i] { _removeOption(i); });
            grid->addWidget(remove, 0, 2);
        }
        grid->addWidget(errorLabel(QStringLiteral("option_error_%1").arg(i), row), 1, 1);
        rows->addWidget(row);
    }
}

void QuestionEditorScreen::_rebuildTextRows(bool draggables)
{
    QWidget *host = draggables ? m_draggableRows : m_targetRows;
    QStringList &texts = draggables ? _draggableTexts : _targetTexts;
    const QString kind = draggables ? QStringLiteral("draggable") : QStringLiteral("target");
    clearLayout(host);
    auto *rows = static_cast<QVBoxLayout *>(host->layout());
    for (int i = 0; i < texts.size(); ++i) {
        auto *row = new QWidget(host);
        auto *grid = new QGridLayout(row);
        grid->setContentsMargins(0, 0, 0, 0);
        grid->setVerticalSpacing(2);
        const QString label = draggables
                                  ? Localization::instance().trOr(QStringLiteral("draggable_n"), QStringLiteral("Draggable {0}"), i + 1)
                                  : Localization::instance().trOr(QStringLiteral("target_n"), QStringLiteral("Target {0}"), i + 1);
        auto *edit = new QLineEdit(texts.at(i), row);
        edit->setObjectName(kind + QStringLiteral("_text_%1").arg(i));
        edit->setPlaceholderText(label);
        edit->setAccessibleName(label);
        connect(edit, &QLineEdit::textChanged, this, [this, draggables, i](const QString &text) {
            QStringList &list = draggables ? _draggableTexts : _targetTexts;
            if (i < list.size())
                list[i] = text;
            _rebuildMappings();
        });
        grid->addWidget(edit, 0, 0);
        if (texts.size() > 1) {
            auto *remove = iconButton(kind + QStringLiteral("_delete_%1").arg(i), QStringLiteral("delete"),
                                      textFor(QStringLiteral("delete"), QStringLiteral("Delete")), row);
            remove->setIcon(MaterialIcons::icon(QStringLiteral("delete"), kRed, 20));
            connect(remove, &QToolButton::clicked, this, [this, draggables, i] {
                QStringList &list = draggables ? _draggableTexts : _targetTexts;
                if (list.size() <= 1 || i >= list.size())
                    return;
                list.removeAt(i);
                _rebuildTextRows(draggables);
                _rebuildMappings();
            });
            grid->addWidget(remove, 0, 1);
        }
        grid->addWidget(errorLabel(kind + QStringLiteral("_error_%1").arg(i), row), 1, 0);
        rows->addWidget(row);
    }
}

void QuestionEditorScreen::_rebuildMappings()
{
    clearLayout(m_mappingRows);
    auto *rows = static_cast<QVBoxLayout *>(m_mappingRows->layout());
    if (_mappings.isEmpty()) {
        auto *none = WidgetText::plain(textFor(QStringLiteral("no_mappings_yet"), QStringLiteral("No mappings yet")), kGrey, false,
                                       1.0, m_mappingRows);
        none->setObjectName(QStringLiteral("no_mappings_yet"));
        rows->addWidget(none);
        return;
    }
    const QStringList items = currentTexts(_draggableTexts);
    const QStringList targets = currentTexts(_targetTexts);
    for (int i = 0; i < _mappings.size(); ++i) {
        auto *row = new QWidget(m_mappingRows);
        row->setObjectName(QStringLiteral("mapping_row_%1").arg(i));
        auto *grid = new QGridLayout(row);
        grid->setContentsMargins(0, 0, 0, 0);
        grid->setVerticalSpacing(2);
        const auto selector = [this, row, i](const QString &name, const QString &placeholder, const QStringList &entries,
                                             const QString &chosen, bool itemSide) {
            auto *box = new QComboBox(row);
            box->setObjectName(name);
            box->setPlaceholderText(placeholder);
            box->setAccessibleName(placeholder);
            box->addItems(entries);
            box->setCurrentIndex(chosen.isEmpty() ? -1 : int(entries.indexOf(chosen)));
            box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
            box->setMinimumContentsLength(6);
            connect(box, &QComboBox::activated, this, [this, box, i, itemSide](int index) {
                if (i >= _mappings.size())
                    return;
                const QString text = box->itemText(index);
                (itemSide ? _mappings[i].first : _mappings[i].second) = text;
            });
            return box;
        };
        grid->addWidget(selector(QStringLiteral("mapping_draggable_%1").arg(i),
                                 textFor(QStringLiteral("draggable"), QStringLiteral("Draggable")), items, _mappings.at(i).first, true),
                        0, 0);
        grid->addWidget(MaterialIcons::label(QStringLiteral("arrow_forward"), kGrey, 20, row), 0, 1);
        grid->addWidget(selector(QStringLiteral("mapping_target_%1").arg(i), textFor(QStringLiteral("target"), QStringLiteral("Target")),
                                 targets, _mappings.at(i).second, false),
                        0, 2);
        grid->setColumnStretch(0, 1);
        grid->setColumnStretch(2, 1);
        auto *remove = iconButton(QStringLiteral("mapping_delete_%1").arg(i), QStringLiteral("delete"),
                                  textFor(QStringLiteral("delete"), QStringLiteral("Delete")), row);
        remove->setIcon(MaterialIcons::icon(QStringLiteral("delete"), kRed, 20));
        connect(remove, &QToolButton::clicked, this, [this, i] {
            if (i < _mappings.size())
                _mappings.removeAt(i);
            _rebuildMappings();
        });
        grid->addWidget(remove, 0, 3);
        grid->addWidget(errorLabel(QStringLiteral("mapping_draggable_error_%1").arg(i), row), 1, 0);
        grid->addWidget(errorLabel(QStringLiteral("mapping_target_error_%1").arg(i), row), 1, 2);
        rows->addWidget(row);
    }
}

void QuestionEditorScreen::_rebuildLabCard()
{
    while (QLayoutItem *item = m_labCardLayout->takeAt(0)) {
        if (QWidget *widget = item->widget())
            WidgetText::retire(widget);
        delete item;
    }
    auto *frame = static_cast<CardFrame *>(m_labCard);
    frame->setLook(_cmlLab ? QColor(0xf3, 0xf8, 0xff) : QColor(Qt::white), _cmlLab ? kBlue : kBorder, _cmlLab ? 2 : 1, 10);

    auto *top = new QWidget(frame);
    auto *topRow = new QHBoxLayout(top);
    topRow->setContentsMargins(0, 0, 0, 0);
    const QString title = _cmlLab ? QStringLiteral("Cisco CML 2.10 專屬實作實驗室 (已配置 %1 台設備)").arg(_cmlLab->devices.size())
                                  : kLabTitleEmpty;
    auto *titleLabel = heading(title, top);
    titleLabel->setObjectName(QStringLiteral("lab_heading"));
    topRow->addWidget(titleLabel, 1);
    const auto generator = m_context.get<LabGenerator>();
    if (generator) {
        auto *generate = new QPushButton(top);
        generate->setObjectName(QStringLiteral("lab_generate"));
        generate->setText(_isGeneratingLab ? QStringLiteral("生成中...") : QStringLiteral("AI 生成 CML LAB"));
        generate->setEnabled(!_isGeneratingLab);
        generate->setIcon(MaterialIcons::icon(_isGeneratingLab ? QStringLiteral("hourglass_top") : QStringLiteral("auto_awesome"),
                                              kBlue, 18));
        connect(generate, &QPushButton::clicked, this,
                [this] { _spawnAction(_generateCmlLab(), QStringLiteral("QuestionEditor.lab")); });
        topRow->addWidget(generate);
        if (!generator->lastCmlLabLogs().isEmpty()) {
            auto *log = iconButton(QStringLiteral("lab_log"), QStringLiteral("terminal"), kLabLogTooltip, top);
            connect(log, &QToolButton::clicked, this, [this] { _showLabLogLater(); });
            topRow->addWidget(log);
        }
    }
    m_labCardLayout->addWidget(top);
    auto *note = WidgetText::plain(
        QStringLiteral("依據本題英文題幹、答案與實作腳本，自動產出符合 CML 2.10 Free（白名單 IOL、節點 <= 5、初始零洩漏、英文 "
                       "Task、show/ping 查核指令）的專屬實驗室。"),
        kGrey, false, 0.85, frame);
    m_labCardLayout->addWidget(note);
    if (!_cmlLab)
        return;

    const PracticalLabQuestion &lab = *_cmlLab;
    QStringList lines;
    lines << QStringLiteral("設備白名單：") + lab.devices.join(QStringLiteral(", "));
    lines << QStringLiteral("節點規格：") + lab.nodeDefinitionType;
    if (lab.taskInstructionsEnglish && !lab.taskInstructionsEnglish->isEmpty()) {
        lines << QString() << QStringLiteral("原廠英文任務清單 (Original English Tasks)：");
        for (const QString &task : *lab.taskInstructionsEnglish)
            lines << QStringLiteral("• ") + task;
    }
    if (!lab.verificationSteps.isEmpty()) {
        lines << QString() << QStringLiteral("動態查核驗證步驟 (Verification Commands)：");
        for (const LabVerificationStep &step : lab.verificationSteps)
            lines << QStringLiteral("• [") + step.targetNode + QStringLiteral("] 指令: `") + step.command
                         + QStringLiteral("` ➔ 驗證特徵: `") + step.checkPattern.pattern() + QStringLiteral("` (")
                         + QString::number(step.points) + QStringLiteral("分)");
    }
    auto *details = WidgetText::plain(lines.join(u'\n'), kText, false, 0.9, frame);
    details->setObjectName(QStringLiteral("lab_details"));
    details->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_labCardLayout->addWidget(details);

    auto *buttons = new QWidget(frame);
    auto *buttonRow = new QHBoxLayout(buttons);
    buttonRow->setContentsMargins(0, 0, 0, 0);
    auto *yaml = new QPushButton(QStringLiteral("查看 Topology YAML"), buttons);
    yaml->setObjectName(QStringLiteral("lab_yaml"));
    connect(yaml, &QPushButton::clicked, this, [this] { _spawnAction(_showTopologyYaml(), QStringLiteral("QuestionEditor.yaml")); });
    auto *remove = new QPushButton(QStringLiteral("移除專屬 LAB"), buttons);
    remove->setObjectName(QStringLiteral("lab_remove"));
    connect(remove, &QPushButton::clicked, this, [this] {
        _cmlLab.reset();
        _rebuildLabCard();
    });
    buttonRow->addWidget(yaml);
    buttonRow->addWidget(remove);
    buttonRow->addStretch();
    m_labCardLayout->addWidget(buttons);
}

void QuestionEditorScreen::_rebuildImages()
{
    clearLayout(m_imagesList);
    auto *list = static_cast<QVBoxLayout *>(m_imagesList->layout());
    if (_imageSources.isEmpty()) {
        auto *none = WidgetText::plain(QStringLiteral("No images added"), kGrey, false, 1.0, m_imagesList);
        none->setObjectName(QStringLiteral("no_images"));
        list->addWidget(none);
        return;
    }
    for (int i = 0; i < _imageSources.size(); ++i) {
        auto *tile = new QWidget(m_imagesList);
        tile->setObjectName(QStringLiteral("image_tile_%1").arg(i));
        auto *tileLayout = new QVBoxLayout(tile);
        tileLayout->setContentsMargins(0, 0, 0, 4);
        SafeImageOptions options;
        options.height = 200;
        options.zoomEnabled = true;
        auto *image = new SafeImageWidget(_imageSources.at(i), options, tile);
        image->setObjectName(QStringLiteral("image_%1").arg(i));
        tileLayout->addWidget(image);
        auto *remove = new QPushButton(QStringLiteral("Remove"), tile);
        remove->setObjectName(QStringLiteral("image_remove_%1").arg(i));
        remove->setIcon(MaterialIcons::icon(QStringLiteral("delete"), kRed, 18));
        connect(remove, &QPushButton::clicked, this, [this, i] { _removeImage(i); });
        tileLayout->addWidget(remove, 0, Qt::AlignRight);
        list->addWidget(tile);
    }
}

void QuestionEditorScreen::_removeImage(int position)
{
    if (position < 0 || position >= _imageSources.size())
        return;
    _imageSources.removeAt(position);
    _rebuildImages();
}

bool QuestionEditorScreen::_addImageFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        m_context.showSnackBar(QStringLiteral("Error picking image: ") + file.errorString(), SnackBar::Kind::Error);
        return false;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        m_context.showSnackBar(QStringLiteral("Error picking image: ") + file.errorString(), SnackBar::Kind::Error);
        return false;
    }
    // Labelled PNG whatever the file holds; the bytes are kept as picked.
    _imageSources.append(QStringLiteral("data:image/png;base64,") + QString::fromLatin1(bytes.toBase64()));
    _rebuildImages();
    return true;
}

void QuestionEditorScreen::_updateExplanationButtons()
{
    const bool available = m_context.has<ExplanationGenerator>();
    for (const QString &code : _languages) {
        const bool busy = _generatingExplanations.value(code);
        m_explanationSpinners.value(code)->setVisible(busy);
        m_explanationButtons.value(code)->setVisible(available && !busy);
    }
}

void QuestionEditorScreen::_updateVideoButton()
{
    m_videoSpinner->setVisible(_isGeneratingVideo);
    m_videoButton->setVisible(!_isGeneratingVideo);
}

QString QuestionEditorScreen::_getLanguageLabel(const QString &code) const
{
    if (code == QLatin1String("en"))
        return textFor(QStringLiteral("lang_en"), QStringLiteral("English"));
    if (code == QLatin1String("zh-TW"))
        return textFor(QStringLiteral("lang_zh_tw"), QStringLiteral("Traditional Chinese"));
    if (code == QLatin1String("zh-CN"))
        return textFor(QStringLiteral("lang_zh_cn"), QStringLiteral("Simplified Chinese"));
    if (code == QLatin1String("ja"))
        return textFor(QStringLiteral("lang_ja"), QStringLiteral("Japanese"));
    return code.toUpper();
}

QStringList QuestionEditorScreen::currentTexts(const QStringList &rows)
{
    QStringList texts;
    for (const QString &row : rows) {
        const QString trimmed = row.trimmed();
        if (!trimmed.isEmpty())
            texts << trimmed;
    }
    return texts;
}

// ---- Validation and records ----

void QuestionEditorScreen::_clearErrors()
{
    for (QLabel *label : findChildren<QLabel *>()) {
        if (label->objectName().contains(QLatin1String("_error")))
            showError(label, QString());
    }
}

bool QuestionEditorScreen::validateForm()
{
    _clearErrors();
    bool valid = true;
    const auto fail = [&valid](QLabel *label, const QString &text) {
        showError(label, text);
        valid = false;
    };
    if (_titleController->toPlainText().isEmpty())
        fail(m_titleError, QStringLiteral("Please enter question text"));

    if (_questionType == QuestionType::SINGLE_CHOICE || _questionType == QuestionType::MULTIPLE_CHOICE) {
        for (int i = 0; i < _optionTexts.size(); ++i)
            if (_optionTexts.at(i).trimmed().isEmpty())
                fail(m_optionRows->findChild<QLabel *>(QStringLiteral("option_error_%1").arg(i)),
                     textFor(QStringLiteral("please_enter_option_text"), QStringLiteral("Please enter option text")));
    } else if (_questionType == QuestionType::DRAG_AND_DROP) {
        for (int i = 0; i < _draggableTexts.size(); ++i)
            if (_draggableTexts.at(i).trimmed().isEmpty())
                fail(m_draggableRows->findChild<QLabel *>(QStringLiteral("draggable_error_%1").arg(i)),
                     textFor(QStringLiteral("please_enter_draggable_text"), QStringLiteral("Please enter draggable text")));
        for (int i = 0; i < _targetTexts.size(); ++i)
            if (_targetTexts.at(i).trimmed().isEmpty())
                fail(m_targetRows->findChild<QLabel *>(QStringLiteral("target_error_%1").arg(i)),
                     textFor(QStringLiteral("please_enter_target_text"), QStringLiteral("Please enter target text")));
        const QStringList items = currentTexts(_draggableTexts);
        const QStringList targets = currentTexts(_targetTexts);
        for (int i = 0; i < _mappings.size(); ++i) {
            const auto &[item, target] = _mappings.at(i);
            if (item.isEmpty() || !items.contains(item))
                fail(m_mappingRows->findChild<QLabel *>(QStringLiteral("mapping_draggable_error_%1").arg(i)),
                     textFor(QStringLiteral("select_draggable"), QStringLiteral("Please select a draggable")));
            if (target.isEmpty() || !targets.contains(target))
                fail(m_mappingRows->findChild<QLabel *>(QStringLiteral("mapping_target_error_%1").arg(i)),
                     textFor(QStringLiteral("select_target"), QStringLiteral("Please select a target")));
        }
    }
    return valid;
}

void QuestionEditorScreen::_putDragDropLists(Question &record) const
{
    QList<DragAndDropOption> items;
    for (const QString &text : currentTexts(_draggableTexts))
        items.append({text, text});
    QList<DropTarget> targets;
    for (const QString &text : currentTexts(_targetTexts))
        targets.append({text, text});
    record.draggables = items;
    record.targets = targets;
}

Json QuestionEditorScreen::_explanationTextsMap() const
{
    Json texts = Json::object();
    for (const QString &code : _languages) {
        const QString text = _explanationControllers.value(code)->toPlainText();
        if (!text.isEmpty())
            texts[toStd(code)] = toStd(text);
    }
    return texts;
}

Question QuestionEditorScreen::_buildSavedRecord(qint64 id, std::optional<qint64> number) const
{
    // Starting from Q keeps what the form neither shows nor sets (votes, raw type,
    // video and explanation status, explanation author).
    Question record = m_question.value_or(Question());
    record.id = id;
    record.examId = m_question ? m_question->examId : m_examId;
    record.type = _questionType;
    record.title = _titleController->toPlainText();
    record.questionImage = _imageSources.isEmpty() ? std::nullopt : std::optional(_imageSources.first());
    record.images = _imageSources.isEmpty() ? std::nullopt : std::optional(_imageSources);
    record.options = currentTexts(_optionTexts);
    const bool dragDrop = _questionType == QuestionType::DRAG_AND_DROP;
    record.draggables.reset();
    record.targets.reset();
    if (dragDrop)
        _putDragDropLists(record);
    switch (_questionType) {
    case QuestionType::SINGLE_CHOICE:
        record.correctAnswer = _correctIndex;
        break;
    case QuestionType::MULTIPLE_CHOICE: {
        Json list = Json::array();
        for (int index : _correctIndices)
            list.push_back(index);
        record.correctAnswer = list;
        break;
    }
    case QuestionType::DRAG_AND_DROP: {
        Json map = Json::object();
        for (const auto &[item, target] : _mappings)
            if (!item.isEmpty() && !target.isEmpty())
                map[toStd(item)] = toStd(target);
        record.correctAnswer = map;
        break;
    }
    case QuestionType::SIMULATION:
        record.correctAnswer = "";
        break;
    }
    record.explanation = _explanation;
    record.discussion = m_question ? m_question->discussion : QList<Comment>();
    record.topic = _topic;
    record.questionNumber = number;
    const QString older = _explanationTextController->toPlainText();
    record.explanationText = older.isEmpty() ? std::nullopt : std::optional(older);
    const bool simulation = _questionType == QuestionType::SIMULATION;
    record.practicalSolution = simulation ? std::optional(_practicalSolutionController->toPlainText()) : std::nullopt;
    const Json texts = _explanationTextsMap();
    record.explanationTexts = texts.empty() ? Json() : texts;
    record.learnEnglish = _learnEnglishController->toPlainText();
    const QString video = _videoUrlController->text().trimmed();
    record.videoUrl = video.isEmpty() ? std::nullopt : std::optional(video);
    record.cmlLab = simulation ? _cmlLab : std::nullopt;
    record.isApproved = _isApproved;
    return record;
}

Question QuestionEditorScreen::_buildExplanationRecord() const
{
    Question record;
    record.id = m_question ? m_question->id : -1;
    record.examId = m_examId;
    record.type = _questionType;
    record.title = _titleController->toPlainText().trimmed();
    record.questionImage = _imageSources.isEmpty() ? std::nullopt : std::optional(_imageSources.first());
    QStringList options;
    for (const QString &text : _optionTexts)
        options << text.trimmed();
    record.options = options;
    if (_questionType == QuestionType::DRAG_AND_DROP)
        _putDragDropLists(record);
    // The same answer as the save, none for a simulation.
    const Question saved = _buildSavedRecord(record.id, std::nullopt);
    record.correctAnswer = _questionType == QuestionType::SIMULATION ? Json() : saved.correctAnswer;
    record.explanation = _explanation;
    record.topic = _topic;
    record.practicalSolution = _practicalSolutionController->toPlainText().trimmed();
    return record;
}

Question QuestionEditorScreen::_buildLabRecord() const
{
    Question record;
    record.id = m_question ? m_question->id : 0;
    record.examId = m_question ? m_question->examId : m_examId;
    record.type = QuestionType::SIMULATION;
    record.title = _titleController->toPlainText();
    record.options = QStringList();
    const QString script = _practicalSolutionController->toPlainText();
    record.correctAnswer = toStd(script);
    record.explanation = _explanation;
    record.topic = _topic;
    bool ok = false;
    const qint64 number = _questionNumberController->text().toLongLong(&ok, 10);
    record.questionNumber = ok ? std::optional(number) : std::nullopt;
    record.explanationText = _explanationTextController->toPlainText();
    record.practicalSolution = script;
    record.explanationTexts = _explanationTextsMap();
    return record;
}

// ---- Actions ----

void QuestionEditorScreen::_spawnAction(QCoro::Task<> &&task, const QString &context)
{
    spawn(std::move(task), context);
}

QCoro::Task<> QuestionEditorScreen::_saveQuestion()
{
    QPointer self(this);
    if (!validateForm())
        co_return;
    const bool choice = _questionType == QuestionType::SINGLE_CHOICE || _questionType == QuestionType::MULTIPLE_CHOICE;
    if (choice && currentTexts(_optionTexts).isEmpty()) {
        m_context.showSnackBar(QStringLiteral("At least one option must be entered."), SnackBar::Kind::Info, 4000ms);
        co_return;
    }
    const qint64 id = m_question ? m_question->id : -1;
    std::optional<qint64> number = m_question ? m_question->questionNumber : std::nullopt;
    bool keepNumberEmpty = false;
    const QString typed = _questionNumberController->text();
    if (!typed.isEmpty()) {
        bool ok = false;
        const qint64 value = typed.trimmed().toLongLong(&ok, 10);
        number = ok ? std::optional(value) : std::nullopt;
        keepNumberEmpty = !ok;
    }
    Question record = _buildSavedRecord(id, number);
    Console::print(QStringLiteral("🎯 [QuestionEditor] Saving question with ID: %1").arg(id));

    std::optional<Question> stored;
    QString failure;
    {
        ModalProgress progress(window(), QString());
        try {
            DatabaseService database;
            stored = co_await database.saveQuestion(std::move(record), keepNumberEmpty);
        } catch (...) {
            failure = SilentReport::describe(std::current_exception());
        }
    }
    SIMTRIAL_GUARD(self);
    if (!stored) {
        m_context.showSnackBar(failure, SnackBar::Kind::Error);
        co_return;
    }
    m_context.showSnackBar(textFor(QStringLiteral("question_saved"), QStringLiteral("Question saved")), SnackBar::Kind::Success);
    if (PageNavigator *navigator = m_context.navigator(); navigator && navigator->currentPage() == this)
        navigator->pop(QVariant::fromValue(*stored));
}

QCoro::Task<QStringList> QuestionEditorScreen::_gatherKeys()
{
    // A failed read only leaves the list without those keys.
    QStringList keys;
    try {
        keys = co_await ApiKeyService::instance().getGenerationKeys();
    } catch (...) {
    }
    co_return keys;
}

QCoro::Task<> QuestionEditorScreen::_generateAiExplanation(QString languageCode)
{
    QPointer self(this);
    const auto generator = m_context.get<ExplanationGenerator>();
    if (!generator)
        co_return;
    _generatingExplanations[languageCode] = true;
    _updateExplanationButtons();
    const QStringList keys = co_await _gatherKeys();
    SIMTRIAL_GUARD(self);
    if (keys.isEmpty()) {
        m_context.showSnackBar(noKeyMessage, SnackBar::Kind::Info, 4000ms);
    } else {
        const Question record = _buildExplanationRecord();
        std::optional<QString> result;
        QString failure;
        try {
            result = co_await generator->generateExplanationWithKeys(record, languageCode, keys);
            if (!result || result->isEmpty())
                failure = QStringLiteral("AI 回傳空結果");
        } catch (...) {
            failure = SilentReport::describe(std::current_exception());
        }
        SIMTRIAL_GUARD(self);
        if (failure.isEmpty()) {
            _explanationControllers.value(languageCode)->setPlainText(*result);
            m_context.showSnackBar(QStringLiteral("已成功自動產生 ") + _getLanguageLabel(languageCode) + QStringLiteral(" 解析！"),
                                   SnackBar::Kind::Success);
        } else if (failure.contains(QLatin1String("RESOURCE_EXHAUSTED")) || failure.contains(QLatin1String("429"))) {
            m_context.showSnackBar(kQuotaMessage, SnackBar::Kind::Error);
        } else {
            m_context.showSnackBar(QStringLiteral("AI 解析產生失敗: ") + failure, SnackBar::Kind::Error);
        }
    }
    _generatingExplanations[languageCode] = false;
    _updateExplanationButtons();
}

QCoro::Task<> QuestionEditorScreen::_generateAiVideo()
{
    QPointer self(this);
    const QStringList keys = co_await _gatherKeys();
    SIMTRIAL_GUARD(self);
    if (keys.isEmpty()) {
        m_context.showSnackBar(noKeyMessage, SnackBar::Kind::Info, 4000ms);
        co_return;
    }
    QDialog *choice = messageDialog(this, QStringLiteral("video_choice"), QStringLiteral("AI 影片生成選擇"),
                                    QStringLiteral("請選擇您要產生的影片類型：\n\n"
                                                   "1. 標準版：利用 Gemini 語音與網頁 Canvas 本地端打包（免費且快速）。\n"
                                                   "2. 高畫質版：使用者自備 API Key 呼叫 veo-3.1 產生 YouTube 精緻教學影片。"),
                                    {QStringLiteral("標準版"), QStringLiteral("高畫質版 (Veo)"), QStringLiteral("取消")});
    const int answer = co_await awaitDialog(choice);
    SIMTRIAL_GUARD(self);
    if (answer == 1) {
        QDialog *limit = messageDialog(this, QStringLiteral("video_platform_limit"), QStringLiteral("平台限制"),
                                       QStringLiteral("標準版 Canvas 視訊壓製與打包技術需要 HTML5 瀏覽器環境。請在 Web "
                                                      "版管理端執行此影片生成，Android 行動端僅提供播放與下載功能。"),
                                       {QStringLiteral("確定")});
        co_await awaitDialog(limit);
    } else if (answer == 2) {
        _spawnAction(_generateHqVeoVideo(), QStringLiteral("QuestionEditor.hqVideo"));
    }
}

QCoro::Task<> QuestionEditorScreen::_generateHqVeoVideo()
{
    QPointer self(this);
    if (!m_question || m_question->id < 1) {
        QDialog *hint = messageDialog(this, QStringLiteral("video_not_saved"), QStringLiteral("提示"),
                                      QStringLiteral("此考題尚未儲存至雲端，請先儲存考題後，再發起影片生成任務。"),
                                      {QStringLiteral("確定")});
        co_await awaitDialog(hint);
        co_return;
    }
    _isGeneratingVideo = true;
    _updateVideoButton();
    m_context.showSnackBar(QStringLiteral("⏳ 正在向雲端發送高畫質影片生成請求，請稍候..."), SnackBar::Kind::Info, 4000ms);
    const QString locale = Localization::instance().locale();
    const QString language = locale.isEmpty() ? QStringLiteral("zh-TW") : locale.section(u'_', 0, 0);
    const QString questionId = QString::number(m_question->id);
    QString failure;
    try {
        SupabaseService supabase;
        const bool started = co_await supabase.generateAiVideo(questionId, language);
        if (!started)
            failure = QStringLiteral("後端 API 回傳錯誤");
    } catch (...) {
        failure = SilentReport::describe(std::current_exception());
    }
    SIMTRIAL_GUARD(self);
    _isGeneratingVideo = false;
    _updateVideoButton();
    if (!failure.isEmpty()) {
        m_context.showSnackBar(QStringLiteral("Veo 影片生成失敗: ") + failure, SnackBar::Kind::Error);
        co_return;
    }
    QDialog *started = messageDialog(
        this, QStringLiteral("video_started"), QStringLiteral("影片生成任務已啟動"),
        QStringLiteral("後端影片生成任務已在雲端背景成功啟動！\n\n💡 提醒：生成高畫質影片通常需要 10~60 "
                       "秒的背景運算時間。生成完成後，網址會自動儲存至資料庫，且 PowerSync "
                       "會同步更新。您可於題目解說頁面中直接觀看影片。"),
        {QStringLiteral("確定")});
    co_await awaitDialog(started);
}

QCoro::Task<> QuestionEditorScreen::_generateCmlLab()
{
    QPointer self(this);
    const auto generator = m_context.get<LabGenerator>();
    if (!generator || _isGeneratingLab)
        co_return;
    _isGeneratingLab = true;
    _rebuildLabCard();
    m_context.showSnackBar(QStringLiteral("🤖 正在透過 Gemini AI 依據原題英文、解析與答案生成專屬 CML 實作 LAB..."),
                           SnackBar::Kind::Info, 4000ms);
    const Question record = _buildLabRecord();
    std::optional<PracticalLabQuestion> lab;
    try {
        lab = co_await generator->generatePracticalCmlLab(record);
    } catch (...) {
        SilentReport::report(std::current_exception(), QStringLiteral("QuestionEditor.lab"));
    }
    SIMTRIAL_GUARD(self);
    _cmlLab = lab;
    _isGeneratingLab = false;
    _rebuildLabCard();
    // Long-lived bars: they stay until dismissed.
    constexpr SnackBar::Duration untilDismissed{std::chrono::hours(24)};
    if (!lab) {
        m_context.showSnackBar(QStringLiteral("❌ 生成失敗，點擊「詳細日誌」檢視原因。"), SnackBar::Kind::Error, untilDismissed,
                               {QStringLiteral("詳細日誌"), [self] {
                                    if (self)
                                        self->_showLabLogLater();
                                }});
        _showLabLogLater();
        co_return;
    }
    m_context.showSnackBar(QStringLiteral("🎉 成功生成專屬 CML LAB！包含 ") + lab->devices.join(QStringLiteral(", "))
                               + QStringLiteral(" 及 ") + QString::number(lab->verificationSteps.size())
                               + QStringLiteral(" 項查核指令。"),
                           SnackBar::Kind::Success, untilDismissed, {QStringLiteral("查看日誌"), [self] {
                                                                         if (self)
                                                                             self->_showLabLogLater();
                                                                     }});
}

void QuestionEditorScreen::_showLabLogLater()
{
    _spawnAction(_showCmlDebugLogDialog(), QStringLiteral("QuestionEditor.labLog"));
}

QCoro::Task<> QuestionEditorScreen::_showCmlDebugLogDialog()
{
    QPointer self(this);
    const auto generator = m_context.get<LabGenerator>();
    const QStringList lines = generator ? generator->lastCmlLabLogs() : QStringList();
    const QString log = lines.isEmpty() ? kNoLabLogs : lines.join(u'\n');

    auto *dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("cml_log_dialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("CML LAB 生成詳細診斷日誌 (Debug Log)"));
    dialog->setMinimumWidth(420);
    auto *layout = new QVBoxLayout(dialog);
    layout->addWidget(WidgetText::plain(QStringLiteral("CML LAB 生成詳細診斷日誌 (Debug Log)"), kText, true, 1.15, dialog));
    layout->addWidget(WidgetText::plain(QStringLiteral("此日誌記錄了金鑰來源檢測、模型選用、API "
                                                       "回應狀態與錯誤細節，您可以點擊下方按鈕複製完整日誌以供除錯。"),
                                        kGrey, false, 0.9, dialog));
    auto *box = new QPlainTextEdit(log, dialog);
    box->setObjectName(QStringLiteral("cml_log_text"));
    box->setReadOnly(true);
    box->setFont(WidgetText::monospace(0.9));
    box->setFixedHeight(280);
    layout->addWidget(box);
    auto *row = new QHBoxLayout;
    auto *setup = new QPushButton(QStringLiteral("設定個人 API Key"), dialog);
    setup->setObjectName(QStringLiteral("cml_log_setup"));
    auto *copy = new QPushButton(QStringLiteral("複製完整 Log"), dialog);
    copy->setObjectName(QStringLiteral("cml_log_copy"));
    auto *close = new QPushButton(QStringLiteral("關閉"), dialog);
    close->setObjectName(QStringLiteral("cml_log_close"));
    row->addWidget(setup);
    row->addStretch();
    row->addWidget(copy);
    row->addWidget(close);
    layout->addLayout(row);
    connect(setup, &QPushButton::clicked, dialog, [dialog] { dialog->done(2); });
    connect(close, &QPushButton::clicked, dialog, &QDialog::reject);
    connect(copy, &QPushButton::clicked, dialog, [this, log] {
        QApplication::clipboard()->setText(log);
        m_context.showSnackBar(QStringLiteral("📋 Debug Log 已複製到剪貼簿！"), SnackBar::Kind::Success, 2000ms);
    });
    const int result = co_await awaitDialog(dialog);
    SIMTRIAL_GUARD(self);
    if (result == 2 && generator)
        co_await generator->showEnvironmentSetup(this);
}

QCoro::Task<> QuestionEditorScreen::_showTopologyYaml()
{
    if (!_cmlLab)
        co_return;
    const QString yaml = _cmlLab->topologyYamlContent.value_or(QString());
    auto *dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("topology_yaml_dialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Topology YAML 拓撲預覽"));
    dialog->setMinimumSize(420, 320);
    auto *layout = new QVBoxLayout(dialog);
    layout->addWidget(WidgetText::plain(QStringLiteral("Topology YAML 拓撲預覽"), kText, true, 1.15, dialog));
    auto *text = new QPlainTextEdit(yaml.isEmpty() ? QStringLiteral("（拓撲由雲端資料庫直接調度，無本機資產）") : yaml, dialog);
    text->setObjectName(QStringLiteral("topology_yaml_text"));
    text->setReadOnly(true);
    text->setFont(WidgetText::monospace(0.9));
    layout->addWidget(text, 1);
    auto *close = new QPushButton(QStringLiteral("關閉"), dialog);
    close->setObjectName(QStringLiteral("topology_yaml_close"));
    connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
    layout->addWidget(close, 0, Qt::AlignRight);
    co_await awaitDialog(dialog);
}

QCoro::Task<> QuestionEditorScreen::_pickImage()
{
    QPointer self(this);
    auto *dialog = new QFileDialog(this, textFor(QStringLiteral("add_image"), QStringLiteral("Add Image")));
    dialog->setObjectName(QStringLiteral("image_picker"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilter(QStringLiteral("Images (*.png *.jpg *.jpeg *.gif *.bmp *.webp)"));
    dialog->setDirectory(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation));
    QStringList chosen;
    connect(dialog, &QFileDialog::filesSelected, dialog, [&chosen](const QStringList &files) { chosen = files; });
    const int result = co_await awaitDialog(dialog);
    SIMTRIAL_GUARD(self);
    if (result != QDialog::Accepted || chosen.isEmpty())
        co_return;
    _addImageFile(chosen.first());
}
