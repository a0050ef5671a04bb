/*
 * Edits one exam question, new or existing, in a scrolling form and saves it to the exam the
 * editor was opened for. m_form holds the state behind the row lists, selectors and approval box,
 * while the larger text fields keep their own text; currentForm joins the two when a complete form
 * is needed. The constructor builds the widgets first and fills them afterwards, because filling
 * uses the pointers that building sets. Adding or removing a row changes m_form and then recreates
 * that row list. Saving validates, may ask for confirmation, checks rights, writes, and then pops
 * the page with the stored record.
 */
#include "screens/question_editor_screen.h"
#include "screens/question_editor_parts.h"

#include "core/async.h"
#include "core/console.h"
#include "core/localization.h"
#include "core/redaction.h"
#include "core/silent_report.h"
#include "core/ui/app_context.h"
#include "core/ui/dialogs.h"
#include "core/ui/l10n.h"
#include "core/ui/material_icons.h"
#include "core/ui/widget_kit.h"
#include "core/ui/modal_progress.h"
#include "core/ui/page_navigator.h"
#include "services/api_key_service.h"
#include "services/database_service.h"
#include "screens/admin_screen_kit.h"
#include "services/admin_guard.h"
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

using namespace QuestionEditorParts;

// An empty question means a new one is being created: the title bar says so, and the save later
// uses the id -1. The question is kept unchanged in m_question so that saving can compare the
// edited form with what was loaded.
QuestionEditorScreen::QuestionEditorScreen(AppContext &context, std::optional<Question> question, QString examId,
                                           QWidget *parent)
    : QWidget(parent)
    , m_context(context)
    , m_guard(new AdminGuard(context, this))
    , m_question(std::move(question))
    , m_examId(std::move(examId))
{
    setObjectName(QStringLiteral("question_editor_screen"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    QWidget *titleBar = _buildTitleBar();
    layout->addWidget(titleBar);
    AdminKit::followRights(this, m_guard, titleBar);
    auto *content = _buildForm();
    content->setMaximumWidth(900);
    auto *scroll = WidgetText::centredScroll(content, 16, this);
    scroll->setObjectName(QStringLiteral("editor_scroll"));
    layout->addWidget(scroll, 1);
    // Must stay after _buildForm and _buildTitleBar: filling dereferences the text fields, row
    // hosts, spinners and buttons that are created there.
    _fillForm();
}

QuestionEditorScreen::~QuestionEditorScreen() = default;

// ---- Filling ----

void QuestionEditorScreen::_fillForm()
{
    // From here on the copies of the larger texts in m_form are only starting values. Typing in
    // those fields does not update them, so later code must read the texts through currentForm,
    // not from m_form.
    m_form = QuestionForm::read(m_question);
    _titleController->setPlainText(m_form.title);
    _explanationTextController->setPlainText(m_form.explanationText);
    _learnEnglishController->setPlainText(m_form.learnEnglish);
    _videoUrlController->setText(m_form.videoUrl);
    _questionNumberController->setText(m_form.numberText);
    _practicalSolutionController->setPlainText(m_form.practicalSolution);
    for (const QString &code : _languages) {
        // Marks every language as idle before _updateExplanationButtons reads the flags at the end
        // of this method.
        _generatingExplanations[code] = false;
        _explanationControllers.value(code)->setPlainText(m_form.explanations.value(code));
    }

    // Into the controls.
    m_domain->setCurrentIndex(m_form.topic - 1);
    // The enum's number is used directly as the list index, so allQuestionTypes has to yield the
    // types in the order of their enum values. Selecting by code does not emit activated, so the
    // handlers that write the choice back to m_form stay silent during the fill.
    m_type->setCurrentIndex(int(m_form.type));
    m_approved->setChecked(m_form.isApproved);
    // setChecked emits toggled only when the state changes. For an unapproved question the box is
    // already unchecked and no signal comes, so the icon needs this explicit first update.
    _updateApprovalIcon();
    _rebuildImages();
    _rebuildOptionRows();
    _rebuildTextRows(true);
    _rebuildTextRows(false);
    _rebuildMappings();
    _rebuildLabCard();
    // The sections were built without a choice of which to show; this call leaves only the one for
    // the loaded type visible.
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
    auto *back = iconButton(QStringLiteral("editor_back"), QStringLiteral("arrow_back"), kEditorBlue,
                            l10n(QStringLiteral("back"), QStringLiteral("Back")), bar);
    back->setProperty("trKey", QStringLiteral("back"));
    connect(back, &QToolButton::clicked, this, [this] {
        // Pops only while this page is on top. If another page has been opened over the editor,
        // popping would close that page instead.
        if (PageNavigator *navigator = m_context.navigator(); navigator && navigator->currentPage() == this)
            navigator->pop();
    });
    row->addWidget(back);

    auto *titles = new QVBoxLayout;
    titles->setSpacing(0);
    auto *title = WidgetText::plain(m_question ? QStringLiteral("Edit Question") : QStringLiteral("Create New Question"),
                                    kEditorText, true, 1.2, bar);
    title->setObjectName(QStringLiteral("editor_title"));
    titles->addWidget(title);
    // The user line is optional, and three things are tested in turn: that the service is
    // registered, that it gives a non-null pointer, and that the optional behind the pointer holds
    // a user. The double dereference below relies on all three. The text is read once, when the
    // bar is built.
    if (auto provided = m_context.get<ProvidedUser>(); provided && provided->value() && provided->value()->has_value()) {
        const AppUser &user = **provided->value();
        auto *userLine = WidgetText::plain(
            QStringLiteral("User: ") + user.displayName + QStringLiteral(" (") + user.roleLabel + u')', kEditorGrey, false, 0.85,
            bar);
        userLine->setObjectName(QStringLiteral("editor_user"));
        titles->addWidget(userLine);
    }
    row->addLayout(titles, 1);

    auto *save = iconButton(QStringLiteral("editor_save_icon"), QStringLiteral("save"), kEditorBlue,
                            l10n(QStringLiteral("save_question"), QStringLiteral("Save Question")), bar);
    save->setProperty("trKey", QStringLiteral("save_question"));
    // The same coroutine as the button at the foot of the form, so both ways of saving run the
    // same checks.
    connect(save, &QToolButton::clicked, this, [this] { _spawnAction(_saveQuestion(), QStringLiteral("QuestionEditor.save")); });
    row->addWidget(save);
    return bar;
}

// Creates the controls empty and connects them; _fillForm puts the values in later. The form has
// no parent at this point, and the constructor passes it on to the scroll area. Widgets that other
// methods use are stored in members on the way, so a section left out here would leave a pointer
// unset that _fillForm dereferences.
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
    // Only a hint for on-screen keyboards. It does not stop other characters from being typed or
    // pasted, so the number is kept as text and interpreted later by the form.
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
    // activated fires for a choice made by the user, not for setCurrentIndex. The topic is taken
    // from the item's data, so this handler does not depend on the position in the list, though
    // _fillForm does.
    connect(m_domain, &QComboBox::activated, this, [this](int index) { m_form.topic = m_domain->itemData(index).toInt(); });
    layout->addWidget(m_domain);

    // 4. Type.
    layout->addWidget(fieldLabel(QStringLiteral("Question Type"), form));
    m_type = new QComboBox(form);
    m_type->setObjectName(QStringLiteral("question_type"));
    m_type->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_type->setMinimumContentsLength(12);
    // The enum value is stored as item data for the handler below, while _fillForm and
    // setQuestionType treat the same number as the index. Both views agree only as long as the
    // items stand in enum order.
    for (QuestionType type : allQuestionTypes())
        m_type->addItem(typeLabel(type), int(type));
    connect(m_type, &QComboBox::activated, this,
            [this](int index) { setQuestionType(QuestionType(m_type->itemData(index).toInt())); });
    layout->addWidget(m_type);
    m_typeNote = WidgetText::plain(QString(), kEditorGrey, false, 0.9, form);
    m_typeNote->setObjectName(QStringLiteral("question_type_note"));
    layout->addWidget(m_typeNote);

    // 5. Approval.
    auto *approval = new QHBoxLayout;
    m_approved = new QCheckBox(literalText(l10n(QStringLiteral("approved_visible_google"), QStringLiteral("Approved"))), form);
    m_approved->setObjectName(QStringLiteral("approved_visible_google"));
    // toggled also fires when code changes the box, so m_form and the icon follow the box
    // whichever way it changes.
    connect(m_approved, &QCheckBox::toggled, this, [this](bool on) {
        m_form.isApproved = on;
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
    // The three answer sections exist side by side and _showSectionForType shows one of them. A
    // command script typed for a simulation therefore stays in its field while another type is
    // selected.
    m_dragDropSection = _buildDragDropSection();
    m_simulationSection = _buildSimulationSection();
    layout->addWidget(m_choiceSection);
    layout->addWidget(m_dragDropSection);
    layout->addWidget(m_simulationSection);

    // 8. Explanations.
    layout->addWidget(_buildExplanationsCard());

    // 9. Older explanation text.
    layout->addWidget(fieldLabel(l10n(QStringLiteral("old_explanation_text"), QStringLiteral("Explanation text")), form,
                                 QStringLiteral("old_explanation_text")));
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
    // The spinner and the button next to it take turns: _updateVideoButton hides one whenever it
    // shows the other.
    m_videoSpinner = spinner(QStringLiteral("video_spinner"), form);
    videoRow->addWidget(m_videoSpinner);
    m_videoButton = iconButton(QStringLiteral("video_generate"), QStringLiteral("video_call"), kEditorBlue,
                               QStringLiteral("產生 AI 教學影片"), form);
    connect(m_videoButton, &QToolButton::clicked, this,
            [this] { _spawnAction(_generateAiVideo(), QStringLiteral("QuestionEditor.video")); });
    videoRow->addWidget(m_videoButton);
    layout->addLayout(videoRow);

    // 12. Save.
    auto *save = new QPushButton(literalText(l10n(QStringLiteral("save_question"), QStringLiteral("Save Question"))), form);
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
    // The card starts without a parent and gets one when the form adds it to its layout. The cast
    // on the next line holds because card() installs a QVBoxLayout.
    auto *frame = card(nullptr, QStringLiteral("images_card"));
    auto *layout = static_cast<QVBoxLayout *>(frame->layout());
    auto *top = new QHBoxLayout;
    top->addWidget(heading(QStringLiteral("Images"), frame), 1);
    auto *add = new QPushButton(literalText(l10n(QStringLiteral("add_image"), QStringLiteral("Add Image"))), frame);
    add->setObjectName(QStringLiteral("add_image"));
    add->setIcon(MaterialIcons::icon(QStringLiteral("add_photo_alternate"), kEditorBlue, 18));
    connect(add, &QPushButton::clicked, this, [this] { _spawnAction(_pickImage(), QStringLiteral("QuestionEditor.pickImage")); });
    top->addWidget(add);
    layout->addLayout(top);
    // An inner host keeps the list apart from the heading and the add button, so the list can be
    // emptied and refilled without touching them.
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
    // The title is left empty because its wording depends on the question type; _rebuildOptionRows
    // sets it.
    m_choiceTitle = heading(QString(), frame);
    m_choiceTitle->setObjectName(QStringLiteral("options_title"));
    layout->addWidget(m_choiceTitle);
    m_optionRows = new QWidget(frame);
    auto *rows = new QVBoxLayout(m_optionRows);
    rows->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_optionRows);
    auto *add = new QPushButton(literalText(l10n(QStringLiteral("add_option"), QStringLiteral("Add Option"))), frame);
    add->setObjectName(QStringLiteral("add_option"));
    add->setIcon(MaterialIcons::icon(QStringLiteral("add"), kEditorBlue, 18));
    // The state changes first and the rows are then rebuilt from it. The new row's index is the
    // new size less one: with three options before, the added one is option_text_3, and it gets
    // the focus so that the user can type at once.
    connect(add, &QPushButton::clicked, this, [this] {
        m_form.optionTexts.append(QString());
        _rebuildOptionRows();
        if (auto *edit = m_optionRows->findChild<QLineEdit *>(QStringLiteral("option_text_%1").arg(m_form.optionTexts.size() - 1)))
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
    // Builds the draggables card or the targets card from one piece of code. The kind prefix goes
    // into object names such as draggable_text_0, and _rebuildTextRows, validateForm and
    // _retranslate put together the same names to find the widgets, so the prefix has to match in
    // all of them.
    const auto textCard = [this, section](bool draggables) {
        const QString kind = draggables ? QStringLiteral("draggable") : QStringLiteral("target");
        auto *frame = card(section, kind + QStringLiteral("s_card"));
        auto *cardLayout = static_cast<QVBoxLayout *>(frame->layout());
        cardLayout->addWidget(heading(draggables ? l10n(QStringLiteral("draggables_label"), QStringLiteral("Draggable Items"))
                                                 : l10n(QStringLiteral("targets_label"), QStringLiteral("Drop Targets")),
                                      frame, draggables ? QStringLiteral("draggables_label") : QStringLiteral("targets_label")));
        auto *rows = new QWidget(frame);
        auto *rowsLayout = new QVBoxLayout(rows);
        rowsLayout->setContentsMargins(0, 0, 0, 0);
        cardLayout->addWidget(rows);
        (draggables ? m_draggableRows : m_targetRows) = rows;
        const QString addKey = draggables ? QStringLiteral("add_draggable") : QStringLiteral("add_target");
        auto *add = new QPushButton(literalText(l10n(addKey, draggables ? QStringLiteral("Add Draggable") : QStringLiteral("Add Target"))), frame);
        add->setObjectName(addKey);
        add->setIcon(MaterialIcons::icon(QStringLiteral("add"), kEditorBlue, 18));
        // Captures the flag and the prefix by value, because the click comes long after this local
        // lambda has gone. The list and the row host are looked up again through the members at
        // the time of the click.
        connect(add, &QPushButton::clicked, this, [this, draggables, kind] {
            QStringList &texts = draggables ? m_form.draggableTexts : m_form.targetTexts;
            texts.append(QString());
            _rebuildTextRows(draggables);
            // The mapping selectors offer the draggable and target texts, so a change to either
            // list has to refresh them too.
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
    mappingsLayout->addWidget(heading(l10n(QStringLiteral("correct_mappings"), QStringLiteral("Correct Mappings")), mappings,
                                      QStringLiteral("correct_mappings")));
    m_mappingRows = new QWidget(mappings);
    auto *rows = new QVBoxLayout(m_mappingRows);
    rows->setContentsMargins(0, 0, 0, 0);
    mappingsLayout->addWidget(m_mappingRows);
    auto *add = new QPushButton(literalText(l10n(QStringLiteral("add_mapping"), QStringLiteral("Add Mapping"))), mappings);
    add->setObjectName(QStringLiteral("add_mapping"));
    add->setIcon(MaterialIcons::icon(QStringLiteral("add_link"), kEditorBlue, 18));
    // Like the other add buttons, this changes m_form first and draws the rows from it afterwards.
    connect(add, &QPushButton::clicked, this, [this] {
        m_form.addMapping();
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
    layout->addWidget(fieldLabel(l10n(QStringLiteral("practical_solution"), QStringLiteral("Simulation command script")), section,
                                 QStringLiteral("practical_solution")));
    _practicalSolutionController = multiLine(QStringLiteral("practical_solution"), QString(), 8, section);
    _practicalSolutionController->setFont(WidgetText::monospace());
    layout->addWidget(_practicalSolutionController);
    auto *help = WidgetText::plain(l10n(QStringLiteral("enter_simulation_commands_help"), QStringLiteral("One command per line.")),
                                   kEditorGrey, false, 0.85, section);
    help->setObjectName(QStringLiteral("enter_simulation_commands_help"));
    layout->addWidget(help);
    auto *frame = card(section, QStringLiteral("lab_card"));
    // The card is left empty here. The frame and its layout are kept in members so that its
    // content can be put in and replaced later without building the section again.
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
    layout->addWidget(heading(l10n(QStringLiteral("multi_language_explanations"), QStringLiteral("Explanations")), frame,
                              QStringLiteral("multi_language_explanations")));
    // This loop is what fills the three maps keyed by language code. _fillForm, currentForm and
    // _updateExplanationButtons look up each code of _languages and dereference the result
    // unchecked, so no code may be skipped here.
    for (const QString &code : _languages) {
        QLabel *label = fieldLabel(_explanationLabel(code), frame);
        label->setObjectName(QStringLiteral("explanation_label_") + code);
        layout->addWidget(label);
        auto *row = new QHBoxLayout;
        auto *edit = multiLine(QStringLiteral("explanation_") + code, QString(), 4, frame);
        _explanationControllers.insert(code, edit);
        row->addWidget(edit, 1);
        auto *busy = spinner(QStringLiteral("explanation_spinner_") + code, frame);
        m_explanationSpinners.insert(code, busy);
        // The field beside it grows with its text; top alignment keeps the spinner and the button
        // at the first line instead of letting them drift to the middle.
        row->addWidget(busy, 0, Qt::AlignTop);
        auto *button = iconButton(QStringLiteral("explanation_ai_") + code, QStringLiteral("auto_awesome"), kEditorBlue,
                                  kAiExplanationTooltip, frame);
        // The code is captured by value, since the loop's reference is not valid any more when the
        // button is clicked.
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
    // The form must know the new type first, because both calls at the end of this method read
    // m_form.type.
    m_form.setType(type);
    // After a user's choice the box already shows the type and nothing happens here. For a call
    // from code it brings the box into line, and since setCurrentIndex does not emit activated,
    // this method is not entered a second time.
    if (m_type->currentIndex() != int(type))
        m_type->setCurrentIndex(int(type));
    // Single choice uses radio buttons and multiple choice uses checkboxes, so the rows have to be
    // created again rather than only shown.
    _rebuildOptionRows();
    _showSectionForType();
}

void QuestionEditorScreen::_showSectionForType()
{
    const bool simulation = m_form.type == QuestionType::SIMULATION;
    const bool dragDrop = m_form.type == QuestionType::DRAG_AND_DROP;
    // The choice section serves both single and multiple choice: it appears whenever the type is
    // neither of the two with a section of their own.
    m_choiceSection->setVisible(!simulation && !dragDrop);
    m_dragDropSection->setVisible(dragDrop);
    m_simulationSection->setVisible(simulation);
    m_typeNote->setText(simulation ? QStringLiteral("💡 目前為實作題型：已在下方啟用「實作指令腳本」與「CML 2.10 專屬 LAB」配置區")
                                   : QStringLiteral("切換至「Simulation」題型可展開 CML 2.10 實作 LAB 與命令腳本編輯區"));
}

void QuestionEditorScreen::_updateApprovalIcon()
{
    // The pixmap is drawn for the screen's pixel ratio, so that the icon stays sharp on
    // high-density displays.
    m_approvedIcon->setPixmap(MaterialIcons::pixmap(QStringLiteral("verified"), m_form.isApproved ? kEditorGreen : kEditorGrey, 22,
                                                    devicePixelRatioF()));
    // Keeps the state readable on the label itself, where otherwise only the icon's colour would
    // tell it.
    m_approvedIcon->setProperty("approved", m_form.isApproved);
}

// The rows are rebuilt because the ones after the removed row move up. Removing row 1 of four
// turns the old row 2 into row 1, but its handlers and object names still carry the index 2.
void QuestionEditorScreen::_removeOption(int row)
{
    m_form.removeOption(row);
    _rebuildOptionRows();
}

// Recreates the option rows from m_form. The handlers capture the row index and the names contain
// it, so any change in the number or order of options, and a change between single and multiple
// choice, has to come through here. Error messages on display are lost, because each new row
// starts with a hidden error label.
void QuestionEditorScreen::_rebuildOptionRows()
{
    // This can run from the clicked signal of a delete button that sits in one of these rows.
    // Deleting the rows on the spot would destroy the sender in the middle of its own signal, so
    // keep to the helper rather than a plain delete.
    clearLayout(m_optionRows);
    auto *rows = static_cast<QVBoxLayout *>(m_optionRows->layout());
    const bool multiple = m_form.type == QuestionType::MULTIPLE_CHOICE;
    m_choiceTitle->setText(multiple ? QStringLiteral("Options & Correct Answers (Select Checkboxes)")
                                    : QStringLiteral("Options & Correct Answer (Select one Radio)"));
    for (int i = 0; i < m_form.optionTexts.size(); ++i) {
        auto *row = new QWidget(m_optionRows);
        row->setObjectName(QStringLiteral("option_row_%1").arg(i));
        auto *grid = new QGridLayout(row);
        grid->setContentsMargins(0, 0, 0, 0);
        grid->setHorizontalSpacing(6);
        grid->setVerticalSpacing(2);
        QAbstractButton *mark = nullptr;
        if (multiple) {
            auto *box = new QCheckBox(row);
            // Checked before the signal is connected, so that restoring the stored state does not
            // call markOption.
            box->setChecked(m_form.correctIndices.contains(i));
            connect(box, &QCheckBox::toggled, this, [this, i](bool on) { m_form.markOption(i, on); });
            mark = box;
        } else {
            auto *radio = new QRadioButton(row);
            // Qt's automatic exclusivity works among buttons with the same parent, but each radio
            // button here has its own row as parent. It is switched off, and the click handler
            // below keeps the choice single.
            radio->setAutoExclusive(false);
            radio->setChecked(m_form.correctIndex == i);
            // clicked is used because setChecked does not emit it, so the loop cannot set off this
            // handler again. A second click on the chosen button first unchecks it, as exclusivity
            // is off, and the loop then checks it again because its name matches. Clicking row 2
            // thus always ends with option_mark_2 on and the others off.
            connect(radio, &QRadioButton::clicked, this, [this, i] {
                m_form.markOption(i, true);
                for (auto *other : m_optionRows->findChildren<QRadioButton *>())
                    other->setChecked(other->objectName() == QStringLiteral("option_mark_%1").arg(i));
            });
            mark = radio;
        }
        mark->setObjectName(QStringLiteral("option_mark_%1").arg(i));
        mark->setAccessibleName(QStringLiteral("Option %1").arg(i + 1));
        grid->addWidget(mark, 0, 0);
        // The text goes in through the constructor, before textChanged is connected, so building a
        // row does not write back to m_form.
        auto *edit = new QLineEdit(m_form.optionTexts.at(i), row);
        edit->setObjectName(QStringLiteral("option_text_%1").arg(i));
        edit->setPlaceholderText(QStringLiteral("Option %1").arg(i + 1));
        edit->setAccessibleName(QStringLiteral("Option %1").arg(i + 1));
        connect(edit, &QLineEdit::textChanged, this, [this, i](const QString &text) {
            // The list may have become shorter than this row's index while the row still exists. A
            // late signal is then ignored instead of writing past the end.
            if (i < m_form.optionTexts.size())
                m_form.optionTexts[i] = text;
        });
        grid->addWidget(edit, 0, 1);
        // The last remaining option gets no delete button, so the rows cannot be reduced to none
        // by hand. Going from two options to one removes the button as well, since the rows are
        // rebuilt after each removal.
        if (m_form.optionTexts.size() > 1) {
            auto *remove = iconButton(QStringLiteral("option_delete_%1").arg(i), QStringLiteral("delete"), kEditorBlue,
                                      l10n(QStringLiteral("delete"), QStringLiteral("Delete")), row);
            remove->setIcon(MaterialIcons::icon(QStringLiteral("delete"), kEditorRed, 20));
            remove->setProperty("trKey", QStringLiteral("delete"));
            connect(remove, &QToolButton::clicked, this, [this, i] { _removeOption(i); });
            grid->addWidget(remove, 0, 2);
        }
        // Sits directly under the text field in the grid. validateForm finds it by this name, with
        // the same zero-based index that the form reports for a failing option.
        grid->addWidget(errorLabel(QStringLiteral("option_error_%1").arg(i), row), 1, 1);
        rows->addWidget(row);
    }
}

// Recreates the rows of one drag-and-drop list; the flag selects the list, its host widget and the
// name prefix together. It leaves the mappings alone, so callers that add or remove an item follow
// it with _rebuildMappings.
void QuestionEditorScreen::_rebuildTextRows(bool draggables)
{
    QWidget *host = draggables ? m_draggableRows : m_targetRows;
    QStringList &texts = draggables ? m_form.draggableTexts : m_form.targetTexts;
    const QString kind = draggables ? QStringLiteral("draggable") : QStringLiteral("target");
    clearLayout(host);
    auto *rows = static_cast<QVBoxLayout *>(host->layout());
    for (int i = 0; i < texts.size(); ++i) {
        auto *row = new QWidget(host);
        auto *grid = new QGridLayout(row);
        grid->setContentsMargins(0, 0, 0, 0);
        grid->setVerticalSpacing(2);
        const QString label = _textRowLabel(draggables, i);
        auto *edit = new QLineEdit(texts.at(i), row);
        edit->setObjectName(kind + QStringLiteral("_text_%1").arg(i));
        edit->setPlaceholderText(label);
        edit->setAccessibleName(label);
        // Each keystroke is stored and the mapping selectors are rebuilt to offer the new text.
        // The text rows themselves must not be rebuilt from here: that would replace the field
        // being typed in and lose the cursor.
        connect(edit, &QLineEdit::textChanged, this, [this, draggables, i](const QString &text) {
            QStringList &list = draggables ? m_form.draggableTexts : m_form.targetTexts;
            if (i < list.size())
                list[i] = text;
            _rebuildMappings();
        });
        grid->addWidget(edit, 0, 0);
        if (texts.size() > 1) {
            auto *remove = iconButton(kind + QStringLiteral("_delete_%1").arg(i), QStringLiteral("delete"), kEditorBlue,
                                      l10n(QStringLiteral("delete"), QStringLiteral("Delete")), row);
            remove->setIcon(MaterialIcons::icon(QStringLiteral("delete"), kEditorRed, 20));
            remove->setProperty("trKey", QStringLiteral("delete"));
            connect(remove, &QToolButton::clicked, this, [this, draggables, i] {
                QStringList &list = draggables ? m_form.draggableTexts : m_form.targetTexts;
                // Checks the list again at the time of the click, since the index and the size
                // were taken when the row was built. This also keeps the last item from being
                // removed.
                if (list.size() <= 1 || i >= list.size())
                    return;
                list.removeAt(i);
                // Both rebuilds are needed: the first gives the rows their new indexes, the second
                // takes the removed text out of the selectors.
                _rebuildTextRows(draggables);
                _rebuildMappings();
            });
            grid->addWidget(remove, 0, 1);
        }
        grid->addWidget(errorLabel(kind + QStringLiteral("_error_%1").arg(i), row), 1, 0);
        rows->addWidget(row);
    }
}

// Redraws the mapping rows from m_form and the current item and target texts. It runs after each
// edit of those texts, and it can do so during typing because it replaces only widgets below
// m_mappingRows, not the text fields.
void QuestionEditorScreen::_rebuildMappings()
{
    clearLayout(m_mappingRows);
    auto *rows = static_cast<QVBoxLayout *>(m_mappingRows->layout());
    // With no mappings a grey note stands in for the rows. It is a direct child of the host, so
    // the next rebuild clears it like any row.
    if (m_form.mappings.isEmpty()) {
        auto *none = WidgetText::plain(l10n(QStringLiteral("no_mappings_yet"), QStringLiteral("No mappings yet")), kEditorGrey, false,
                                       1.0, m_mappingRows);
        none->setObjectName(QStringLiteral("no_mappings_yet"));
        rows->addWidget(none);
        return;
    }
    // Worked out once for the whole rebuild, because the rows all offer the same two lists.
    const QStringList items = QuestionForm::currentTexts(m_form.draggableTexts);
    const QStringList targets = QuestionForm::currentTexts(m_form.targetTexts);
    for (int i = 0; i < m_form.mappings.size(); ++i) {
        auto *row = new QWidget(m_mappingRows);
        row->setObjectName(QStringLiteral("mapping_row_%1").arg(i));
        auto *grid = new QGridLayout(row);
        grid->setContentsMargins(0, 0, 0, 0);
        grid->setVerticalSpacing(2);
        // Makes one of the two selectors of a row. itemSide is true for the draggable side and
        // false for the target side, and it is handed on to setMapping to say which half of the
        // pair changes.
        const auto selector = [this, row, i](const QString &name, const QString &key, const QString &placeholder,
                                             const QStringList &entries, const QString &chosen, bool itemSide) {
            auto *box = new QComboBox(row);
            box->setObjectName(name);
            box->setProperty("trKey", key);
            box->setPlaceholderText(placeholder);
            box->setAccessibleName(placeholder);
            box->addItems(entries);
            // A mapping is stored by text, not by position. With the entries A and B, a stored B
            // gives index 1. An empty text, or one that is no longer among the entries, gives -1,
            // and the box shows its placeholder.
            box->setCurrentIndex(chosen.isEmpty() ? -1 : int(entries.indexOf(chosen)));
            box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
            box->setMinimumContentsLength(6);
            // activated fires only for a user's choice, so setting the index above does not write
            // to m_form. The text is stored rather than the index, because positions shift when
            // items are added or removed.
            connect(box, &QComboBox::activated, this,
                    [this, box, i, itemSide](int index) { m_form.setMapping(i, itemSide, box->itemText(index)); });
            return box;
        };
        grid->addWidget(selector(QStringLiteral("mapping_draggable_%1").arg(i), QStringLiteral("draggable"),
                                 l10n(QStringLiteral("draggable"), QStringLiteral("Draggable")), items, m_form.mappings.at(i).first, true),
                        0, 0);
        grid->addWidget(MaterialIcons::label(QStringLiteral("arrow_forward"), kEditorGrey, 20, row), 0, 1);
        grid->addWidget(selector(QStringLiteral("mapping_target_%1").arg(i), QStringLiteral("target"),
                                 l10n(QStringLiteral("target"), QStringLiteral("Target")), targets, m_form.mappings.at(i).second, false),
                        0, 2);
        // Only the two selector columns stretch, and equally, so they share the width while the
        // arrow and the delete button keep their own size.
        grid->setColumnStretch(0, 1);
        grid->setColumnStretch(2, 1);
        auto *remove = iconButton(QStringLiteral("mapping_delete_%1").arg(i), QStringLiteral("delete"), kEditorBlue,
                                  l10n(QStringLiteral("delete"), QStringLiteral("Delete")), row);
        remove->setIcon(MaterialIcons::icon(QStringLiteral("delete"), kEditorRed, 20));
        remove->setProperty("trKey", QStringLiteral("delete"));
        // The captured index is valid only until the next change, so the rows are rebuilt at once
        // to renumber those after the removed one.
        connect(remove, &QToolButton::clicked, this, [this, i] {
            m_form.removeMapping(i);
            _rebuildMappings();
        });
        grid->addWidget(remove, 0, 3);
        // Each side has its own message under its own selector, since one half of a mapping can be
        // missing while the other is set.
        grid->addWidget(errorLabel(QStringLiteral("mapping_draggable_error_%1").arg(i), row), 1, 0);
        grid->addWidget(errorLabel(QStringLiteral("mapping_target_error_%1").arg(i), row), 1, 2);
        rows->addWidget(row);
    }
}

// Has to be called after each change to a busy flag, as nothing else links the flags to the
// widgets. A language shows its spinner while busy and its button otherwise. Without a registered
// generator the button stays hidden in either case, which leaves the field for typing by hand.
void QuestionEditorScreen::_updateExplanationButtons()
{
    const bool available = m_context.has<ExplanationGenerator>();
    for (const QString &code : _languages) {
        const bool busy = _generatingExplanations.value(code);
        m_explanationSpinners.value(code)->setVisible(busy);
        m_explanationButtons.value(code)->setVisible(available && !busy);
    }
}

// Has to follow each change of _isGeneratingVideo. Hiding the button while a video is generated
// also keeps the user from starting a second run with it.
void QuestionEditorScreen::_updateVideoButton()
{
    m_videoSpinner->setVisible(_isGeneratingVideo);
    m_videoButton->setVisible(!_isGeneratingVideo);
}

void QuestionEditorScreen::changeEvent(QEvent *event)
{
    // The base class handles the event first; only a language change needs more work here.
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        _retranslate();
}

// Renews the texts that are put together from a key and a value, such as a language name or a row
// number. The trKey property holds only a key, so it cannot describe these.
void QuestionEditorScreen::_retranslate()
{
    for (const QString &code : _languages) {
        if (auto *label = findChild<QLabel *>(QStringLiteral("explanation_label_") + code))
            label->setText(_explanationLabel(code));
    }
    // In place: what is typed and where the cursor stands stay as they are.
    for (const bool draggables : {true, false}) {
        const QString kind = draggables ? QStringLiteral("draggable") : QStringLiteral("target");
        QWidget *rows = draggables ? m_draggableRows : m_targetRows;
        // The loop stops at the first index without a field, which works because _rebuildTextRows
        // names the rows from 0 upwards without gaps. With two rows it updates 0 and 1 and ends at
        // 2.
        for (int i = 0; auto *edit = rows->findChild<QLineEdit *>(kind + QStringLiteral("_text_%1").arg(i)); ++i) {
            edit->setPlaceholderText(_textRowLabel(draggables, i));
            edit->setAccessibleName(edit->placeholderText());
        }
    }
}

QString QuestionEditorScreen::_explanationLabel(const QString &code) const
{
    // The language name is itself translated and then set into the pattern: with the built-in
    // English texts, en gives "Explanation (English)".
    return l10n(QStringLiteral("explanation_with_lang"), QStringLiteral("Explanation ({0})"), _getLanguageLabel(code));
}

QString QuestionEditorScreen::_textRowLabel(bool draggables, int row)
{
    // Rows count from 0 in code and from 1 on screen, so row 0 reads "Draggable 1" or "Target 1"
    // in the built-in English text.
    return draggables ? l10n(QStringLiteral("draggable_n"), QStringLiteral("Draggable {0}"), row + 1)
                      : l10n(QStringLiteral("target_n"), QStringLiteral("Target {0}"), row + 1);
}

QString QuestionEditorScreen::_getLanguageLabel(const QString &code) const
{
    if (code == QLatin1String("en"))
        return l10n(QStringLiteral("lang_en"), QStringLiteral("English"));
    if (code == QLatin1String("zh-TW"))
        return l10n(QStringLiteral("lang_zh_tw"), QStringLiteral("Traditional Chinese"));
    if (code == QLatin1String("zh-CN"))
        return l10n(QStringLiteral("lang_zh_cn"), QStringLiteral("Simplified Chinese"));
    if (code == QLatin1String("ja"))
        return l10n(QStringLiteral("lang_ja"), QStringLiteral("Japanese"));
    // A code without a name of its own still gets a readable label: fr would be shown as FR.
    return code.toUpper();
}

// ---- Validation and records ----

void QuestionEditorScreen::_clearErrors()
{
    // Labels are picked by name alone. Any label whose object name contains "_error" is emptied
    // and hidden, so that text must not appear in the name of a label meant to stay.
    for (QLabel *label : findChildren<QLabel *>()) {
        if (label->objectName().contains(QLatin1String("_error")))
            showError(label, QString());
    }
}

// Gives a complete snapshot without changing the editor. Option, item and target texts, marks and
// mappings are already up to date in m_form, because their handlers write to it; the fields below
// do not, so their text is read from the widgets here. A new text field of that kind needs a line
// both here and in _fillForm.
QuestionForm QuestionEditorScreen::currentForm() const
{
    QuestionForm form = m_form;
    form.title = _titleController->toPlainText();
    form.explanationText = _explanationTextController->toPlainText();
    form.learnEnglish = _learnEnglishController->toPlainText();
    form.videoUrl = _videoUrlController->text();
    form.numberText = _questionNumberController->text();
    form.practicalSolution = _practicalSolutionController->toPlainText();
    for (const QString &code : _languages)
        form.explanations.insert(code, _explanationControllers.value(code)->toPlainText());
    return form;
}

// Shows a message at each failing field and returns true only if the form reports no problem. Old
// messages are cleared first, so that a field corrected since the last attempt does not keep its
// error.
bool QuestionEditorScreen::validateForm()
{
    _clearErrors();
    const QuestionForm::Problems problems = currentForm().problems();
    if (problems.title)
        showError(m_titleError, QStringLiteral("Please enter question text"));
    // Turns the failing row indexes into label names: the indexes 0 and 2 with option_error_%1
    // reach option_error_0 and option_error_2. The search is limited to one row host, and
    // showError accepts the null that findChild returns when a name does not exist.
    const auto mark = [](QWidget *rows, const QString &name, const QList<int> &failing, const QString &text) {
        for (int i : failing)
            showError(rows->findChild<QLabel *>(name.arg(i)), text);
    };
    mark(m_optionRows, QStringLiteral("option_error_%1"), problems.options,
         l10n(QStringLiteral("please_enter_option_text"), QStringLiteral("Please enter option text")));
    mark(m_draggableRows, QStringLiteral("draggable_error_%1"), problems.draggables,
         l10n(QStringLiteral("please_enter_draggable_text"), QStringLiteral("Please enter draggable text")));
    mark(m_targetRows, QStringLiteral("target_error_%1"), problems.targets,
         l10n(QStringLiteral("please_enter_target_text"), QStringLiteral("Please enter target text")));
    mark(m_mappingRows, QStringLiteral("mapping_draggable_error_%1"), problems.mappingItems,
         l10n(QStringLiteral("select_draggable"), QStringLiteral("Please select a draggable")));
    mark(m_mappingRows, QStringLiteral("mapping_target_error_%1"), problems.mappingTargets,
         l10n(QStringLiteral("select_target"), QStringLiteral("Please select a target")));
    // Counts all problems, not only the ones given a message above, so the result does not depend
    // on a label having been found.
    return !problems.any();
}

// Like the two builders after it, this takes a new snapshot on each call, so the record contains
// what is typed at that moment. It works on that temporary copy and leaves m_form and m_question
// as they are.
Question QuestionEditorScreen::_buildSavedRecord(qint64 id, std::optional<qint64> number) const
{
    return currentForm().savedRecord(m_question, m_examId, id, number);
}

Question QuestionEditorScreen::_buildExplanationRecord() const
{
    return currentForm().explanationRecord(m_question, m_examId);
}

Question QuestionEditorScreen::_buildLabRecord() const
{
    return currentForm().labRecord(m_question, m_examId);
}

// ---- Actions ----

void QuestionEditorScreen::_spawnAction(QCoro::Task<> &&task, const QString &context)
{
    // A click handler cannot await, so the task is handed over here together with a name for the
    // action, and the handler returns straight away.
    spawn(std::move(task), context);
}

// Saves the question in steps, each of which can end the attempt with the editor left open and its
// input kept. Only a successful write closes the page.
QCoro::Task<> QuestionEditorScreen::_saveQuestion()
{
    // The editor may be destroyed while the coroutine waits. The pointer then becomes null, and
    // SIMTRIAL_GUARD tests it after an await before members are used again. A new co_await in this
    // method needs the same guard after it.
    QPointer self(this);
    if (!validateForm())
        co_return;
    // One snapshot serves the checks, the question to the user and the record. What is asked about
    // is therefore exactly what is saved, even if the form changes during a wait.
    const QuestionForm form = currentForm();
    // This problem belongs to no single field, so it is reported in a snack bar instead of an
    // error label.
    if (form.lacksOptions()) {
        m_context.showSnackBar(QStringLiteral("At least one option must be entered."), SnackBar::Kind::Info, 4000ms);
        co_return;
    }
    const QStringList renamed = form.answerOptionsRenamed(m_question);
    // Asks only when the form reports renamed options that the stored answer refers to by text.
    // Declining ends the save before anything is written, so the user can mark the right answer
    // again.
    if (!renamed.isEmpty()) {
        auto asking = confirm(
            this, l10n(QStringLiteral("answer_option_renamed_title"), QStringLiteral("Answer names an option by its text")),
            l10n(QStringLiteral("answer_option_renamed_text"),
                 QStringLiteral("The stored answer names the option \"{0}\" by its text. Saved with the changed text, "
                                "it no longer names that option. Mark the right answer again to keep it, or save anyway."),
                 renamed.join(QStringLiteral("\", \""))),
            l10n(QStringLiteral("save_anyway"), QStringLiteral("Save anyway")), l10n(QStringLiteral("cancel"), QStringLiteral("Cancel")));
        const bool saveAnyway = co_await asking;
        // Needed before the next lines, which read m_question and m_guard.
        SIMTRIAL_GUARD(self);
        if (!saveAnyway)
            co_return;
    }
    // -1 stands for a question that has not been stored yet.
    const qint64 id = m_question ? m_question->id : -1;
    // The result has two parts that travel separately: the value goes into the record, while
    // keepEmpty is passed to the database call beside it.
    const QuestionForm::Number number = form.number(m_question);
    const bool keepNumberEmpty = number.keepEmpty;
    Question record = form.savedRecord(m_question, m_examId, id, number.value);
    // Asked here, after the confirmation and just before the write, because the rights may have
    // changed while the dialog was open.
    if (!m_guard->permits(QStringLiteral("question save"))) {
        m_context.showSnackBar(AdminKit::notAllowedText(), SnackBar::Kind::Error);
        co_return;
    }
    Console::print(QStringLiteral("🎯 [QuestionEditor] Saving question with ID: %1").arg(id));

    std::optional<Question> stored;
    QString failure;
    {
        // The inner scope ends the progress display before anything else is shown, so a snack bar
        // or a page change does not happen underneath it. For this reason the catch block only
        // stores the message.
        ModalProgress progress(window(), QString());
        try {
            // Written back to the exam the editor was opened for, whatever exam id the
            // row itself carries (rows of one exam hold several variants).
            DatabaseService database;
            // The record is moved away here and must not be used afterwards; the code below works
            // with the stored version that comes back.
            stored = co_await database.saveQuestionTo(m_examId, std::move(record), keepNumberEmpty);
        } catch (...) {
            // The text is shown to the user, so it goes through redaction first.
            failure = redactSecrets(SilentReport::describe(std::current_exception()));
        }
    }
    SIMTRIAL_GUARD(self);
    // If the call threw, stored was never assigned. The failure is shown and the editor stays open
    // for another try.
    if (!stored) {
        m_context.showSnackBar(failure, SnackBar::Kind::Error);
        co_return;
    }
    m_context.showSnackBar(l10n(QStringLiteral("question_saved"), QStringLiteral("Question saved")), SnackBar::Kind::Success);
    // The user may have moved to another page during the save, so the page is popped only if it is
    // still the current one. The stored record goes along as the result, which lets the opener
    // take it over without loading it again.
    if (PageNavigator *navigator = m_context.navigator(); navigator && navigator->currentPage() == this)
        navigator->pop(QVariant::fromValue(*stored));
}
