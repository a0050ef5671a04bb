/*
 * Shows one practice question in a card whose frame is built once by the constructor and filled by
 * setInputs(). That method stores the inputs, then runs rebuildHeader(), rebuildImages() and
 * rebuildTail(), which read the stored fields. Header and tail are made anew on every call, while
 * the images are kept as long as their list is unchanged. The answer and toggle clicks leave
 * through callbacks; the lab button stays inside the card and goes through openLab(), which picks
 * a lab with chooseLab() and pushes its page.
 */
#include "widgets/exam/question_view.h"
#include "core/ui/widget_kit.h"
#include "core/ui/l10n.h"

#include "core/localization.h"
#include "core/ui/app_colors.h"
#include "core/ui/app_context.h"
#include "core/ui/material_icons.h"
#include "core/ui/page_navigator.h"
#include "features/lab/models/predefined_labs.h"
#include "services/provided_user.h"
#include "widgets/card_frame.h"
#include "widgets/exam/floating_question_image_button.h"
#include "widgets/exam/safe_image_widget.h"
#include "widgets/page_targets.h"
#include "widgets/question_options_widget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

const QColor kQuestionViewGreen(0x2e, 0x7d, 0x32);
const QColor kQuestionViewGrey(0x65, 0x6d, 0x76);
const QColor kText(0x1f, 0x23, 0x28);

// The app stylesheet colours it by accent: a question type, or "approved"/"unapproved".
QLabel *badge(const QString &text, const QString &accent)
{
    auto *label = new QLabel(text);
    // Keeps QLabel from detecting markup in the text and rendering it.
    label->setTextFormat(Qt::PlainText);
    setStyleProperty(label, "role", QStringLiteral("question_badge"));
    setStyleProperty(label, "accent", accent);
    return label;
}

} // namespace

QColor QuestionView::typeColor(QuestionType type)
{
    // There is no default case, so a compiler can warn when a new type is not handled; grey is the
    // result for a value that matches no case.
    switch (type) {
    case QuestionType::SINGLE_CHOICE:
        return QColor(0x1a, 0x73, 0xe8);
    case QuestionType::MULTIPLE_CHOICE:
        return kQuestionViewGreen;
    case QuestionType::DRAG_AND_DROP:
        return QColor(0xef, 0x6c, 0x00);
    case QuestionType::SIMULATION:
        return QColor(0x7b, 0x1f, 0xa2);
    }
    return kQuestionViewGrey;
}

QWidget *QuestionView::_buildQuestionTypeBadge(QuestionType type)
{
    // The type name is both the visible text and the accent the stylesheet matches, so changing
    // the name changes the colour rule that applies.
    auto *label = badge(questionTypeName(type), questionTypeName(type));
    label->setObjectName(QStringLiteral("question_type_badge"));
    return label;
}

QStringList QuestionView::imagesOf(const Question &question)
{
    return FloatingQuestionImageButton::_allImages(question);
}

std::optional<PracticalLabQuestion> QuestionView::chooseLab(const Question &question)
{
    if (question.cmlLab)
        return question.cmlLab;
    const QList<PracticalLabQuestion> labs = predefinedLabs();
    if (question.questionNumber) {
        const QString digits = QString::number(*question.questionNumber);
        for (const PracticalLabQuestion &lab : labs) {
            // A plain substring test, where list order decides: number 12 matches an id containing
            // "12" and equally one containing "112", whichever comes first.
            if (lab.id.contains(digits))
                return lab;
        }
    }
    // The only way to get no lab: the question brings none and the predefined list is empty.
    if (labs.isEmpty())
        return std::nullopt;
    return labs.first();
}

// The widgets start without parents and are adopted when added to the column below. The card shows
// no question until the first setInputs().
QuestionView::QuestionView(AppContext &context, QWidget *parent)
    : QWidget(parent), m_context(context), m_header(new QWidget), m_number(new QLabel), m_imagesBox(new QWidget),
      m_title(new QLabel), m_options(new QuestionOptionsWidget), m_tailLayout(new QVBoxLayout)
{
    setObjectName(QStringLiteral("question_view"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);

    m_header->setObjectName(QStringLiteral("question_header"));
    column->addWidget(m_header);
    column->addWidget(WidgetText::divider(QColor(0xd0, 0xd7, 0xde)));

    m_number->setObjectName(QStringLiteral("question_number"));
    m_number->setTextFormat(Qt::PlainText);
    setTextColour(m_number, AppColors::midGrey);
    column->addWidget(m_number);

    m_imagesBox->setObjectName(QStringLiteral("question_images"));
    auto *images = new QVBoxLayout(m_imagesBox);
    images->setContentsMargins(0, 0, 0, 0);
    images->setSpacing(8);
    column->addWidget(m_imagesBox);

    // Rich text only for the line height; the question's own text is escaped.
    m_title->setObjectName(QStringLiteral("question_title"));
    m_title->setTextFormat(Qt::RichText);
    m_title->setWordWrap(true);
    m_title->setTextInteractionFlags(Qt::TextSelectableByMouse);
    setTextColour(m_title, kText);
    column->addWidget(m_title);

    auto *optionsHeading = WidgetText::plain(QStringLiteral("Options:"), kText, true);
    optionsHeading->setObjectName(QStringLiteral("options_heading"));
    column->addWidget(optionsHeading);
    column->addWidget(m_options);

    // The tail has a layout of its own, so rebuildTail() can swap its widget without having to
    // find its position in the column.
    m_tailLayout->setContentsMargins(0, 0, 0, 0);
    m_tailLayout->setSpacing(12);
    column->addLayout(m_tailLayout);
    column->addStretch(1);
}

void QuestionView::setOnAnswerSelected(std::function<void(const Json &)> callback)
{
    // Handed straight on to the options widget; the card keeps no copy, and setInputs() does not
    // touch it.
    m_options->setOnAnswerSelected(std::move(callback));
}

void QuestionView::setOnToggleShowAnswer(std::function<void()> callback)
{
    // Kept in the card because the toggle button is remade on each refresh. The button reads this
    // field at the click, so the callback can be set before or after setInputs().
    m_onToggleShowAnswer = std::move(callback);
}

void QuestionView::setInputs(const Question &question, int currentIndex, int totalQuestions, const Json &userAnswer,
                             bool showAnswer)
{
    // The rebuild methods take no parameters and read these fields, so all of them must be stored
    // before the first rebuild.
    m_question = question;
    m_currentIndex = currentIndex;
    m_totalQuestions = totalQuestions;
    m_userAnswer = userAnswer;
    m_showAnswer = showAnswer;

    rebuildHeader();
    // A question without a number hides the label, which may still hold the previous question's
    // text.
    m_number->setVisible(question.questionNumber.has_value());
    if (question.questionNumber)
        m_number->setText(QStringLiteral("Question Number: %1").arg(*question.questionNumber));
    rebuildImages();
    // Escaping must come before the newline replacement; the other way round, the inserted break
    // tags would be escaped too and appear as text.
    QString title = question.title.toHtmlEscaped();
    title.replace(QLatin1Char('\n'), QLatin1String("<br>"));
    // With a single arg() call the inserted title is not searched again, so a "%1" within the
    // question text stays as written.
    m_title->setText(QStringLiteral("<div style=\"line-height: 150%; white-space: pre-wrap;\">%1</div>").arg(title));
    m_options->setInputs(question, userAnswer, showAnswer);
    rebuildTail();
}

void QuestionView::rebuildHeader()
{
    // A widget accepts only one layout, so the old one has to go before the new row is installed.
    // Deleting a layout leaves its widgets alive, which is why they are retired separately. On the
    // first call there is no layout and the delete does nothing.
    delete m_header->layout();
    for (QWidget *child : m_header->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        WidgetText::retire(child);
    auto *row = new QHBoxLayout(m_header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    // The index counts from zero: index 4 of 20 reads "Question 5/20".
    auto *position = WidgetText::plain(QStringLiteral("Question %1/%2").arg(m_currentIndex + 1).arg(m_totalQuestions), kText,
                                       true, 1.1);
    position->setObjectName(QStringLiteral("question_position"));
    position->setWordWrap(false);
    row->addWidget(position);
    row->addStretch(1);

    std::optional<UserRole> role;
    // Checks the service, its value pointer and the optional user in turn; if any is missing, the
    // role stays empty.
    if (auto user = m_context.get<ProvidedUser>(); user && user->value() && user->value()->has_value())
        role = (*user->value())->role;
    // An empty optional equals neither role, so without a user the approval badge is left out.
    if (role == UserRole::admin || role == UserRole::viewer) {
        auto *approval = m_question.isApproved ? badge(QStringLiteral("Approved"), QStringLiteral("approved"))
                                               : badge(QStringLiteral("Unapproved"), QStringLiteral("unapproved"));
        approval->setObjectName(QStringLiteral("approval_badge"));
        row->addWidget(approval);
    }
    row->addWidget(_buildQuestionTypeBadge(m_question.type));
    // Widgets added to a card that is already on screen start hidden, so they are shown here
    // explicitly.
    for (QWidget *child : m_header->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        child->show();
}

void QuestionView::rebuildImages()
{
    const QStringList images = imagesOf(m_question);
    // Toggling the answer also runs setInputs(), and this check spares the pictures a reload. The
    // flag matters on the first call: without it, a question with no images would equal the
    // initial empty list and the box would never be hidden.
    if (m_imagesBuilt && images == m_shownImages)
        return;
    m_imagesBuilt = true;
    m_shownImages = images;
    for (QWidget *child : m_imagesBox->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        // Taken out of the layout first, so the old picture no longer claims room beside the new
        // ones.
        m_imagesBox->layout()->removeWidget(child);
        WidgetText::retire(child);
    }
    SafeImageWidget::Options options;
    options.cornerRadius = 8;
    options.zoomEnabled = true;
    for (const QString &source : images) {
        auto *image = new SafeImageWidget(source, options);
        // Centred at its own width, so the zoom badge sits on the picture.
        m_imagesBox->layout()->addWidget(image);
        m_imagesBox->layout()->setAlignment(image, Qt::AlignHCenter);
        image->show();
    }
    // A hidden box is skipped by the column, spacing included, so no gap remains for a question
    // without images.
    m_imagesBox->setVisible(!images.isEmpty());
}

void QuestionView::rebuildTail()
{
    // Null on the first call. Everything below the options sits in one widget, so replacing that
    // widget renews all of it.
    if (m_tail) {
        m_tailLayout->removeWidget(m_tail);
        WidgetText::retire(m_tail);
    }
    auto *tail = new QWidget;
    auto *column = new QVBoxLayout(tail);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    if (!imagesOf(m_question).isEmpty()) {
        // The answer and show state are passed in at construction, one reason the tail is rebuilt
        // on every refresh.
        auto *button = new FloatingQuestionImageButton(m_context, m_question, m_userAnswer, m_showAnswer, std::nullopt);
        column->addWidget(button, 0, Qt::AlignRight);
    }

    // A question's own lab brings up the card whatever the type; a simulation gets it even without
    // one, since chooseLab() then falls back to the predefined labs.
    if (m_question.cmlLab || m_question.type == QuestionType::SIMULATION) {
        const QColor purple(0x7b, 0x1f, 0xa2);
        auto *card = new CardFrame;
        card->setObjectName(QStringLiteral("lab_card"));
        card->setLook(QColor(0xf6, 0xf0, 0xfa), QColor(0xd9, 0xc2, 0xe6), 1, 10);
        auto *cardColumn = new QVBoxLayout(card);
        cardColumn->setContentsMargins(14, 12, 14, 12);
        cardColumn->setSpacing(10);
        auto *info = new QHBoxLayout;
        info->addWidget(MaterialIcons::label(QStringLiteral("science"), purple, 24), 0, Qt::AlignTop);
        auto *text = WidgetText::plain(
            l10n(QStringLiteral("cml_lab_exam_ready"), QStringLiteral("A practical lab is ready for this question.")), kText);
        text->setObjectName(QStringLiteral("cml_lab_exam_ready"));
        info->addWidget(text, 1);
        cardColumn->addLayout(info);
        auto *start = new QPushButton(literalText(l10n(QStringLiteral("start_cml_lab_exam"), QStringLiteral("Start lab exam"))));
        start->setObjectName(QStringLiteral("start_cml_lab_exam"));
        start->setIcon(MaterialIcons::icon(QStringLiteral("terminal"), Qt::white, 20));
        start->setCursor(Qt::PointingHandCursor);
        connect(start, &QPushButton::clicked, this, &QuestionView::openLab);
        cardColumn->addWidget(start);
        column->addWidget(card);
    }

    // The label names what the next click does, not the current state: a visible answer gives
    // "Hide Answer".
    auto *toggle = new QPushButton(literalText(m_showAnswer ? QStringLiteral("Hide Answer") : QStringLiteral("Show Answer")));
    toggle->setObjectName(QStringLiteral("show_answer"));
    toggle->setIcon(MaterialIcons::icon(m_showAnswer ? QStringLiteral("visibility_off") : QStringLiteral("visibility"),
                                        Qt::white, 20));
    toggle->setCursor(Qt::PointingHandCursor);
    toggle->setMinimumHeight(40);
    connect(toggle, &QPushButton::clicked, this, [this] {
        if (m_onToggleShowAnswer) {
            // Calls a copy, so the running function survives if the callback replaces
            // m_onToggleShowAnswer. If the callback leads to setInputs(), this button is retired
            // while its click is still being handled; deleting it at once would destroy the
            // signal's sender.
            const auto callback = m_onToggleShowAnswer;
            callback();
        }
    });
    column->addWidget(toggle);

    m_tail = tail;
    m_tailLayout->addWidget(tail);
    tail->show();
}

void QuestionView::openLab()
{
    const std::optional<PracticalLabQuestion> lab = chooseLab(m_question);
    // With no lab to open the click ends quietly, without the message below.
    if (!lab)
        return;
    const auto pages = m_context.get<PageTargets>();
    // Opening needs the page targets, a lab page function among them and a navigator; if any of
    // these is missing, the message is shown instead.
    if (pages && pages->labTerminal && m_context.navigator()) {
        // The lambda captures the locals by reference, so it has to run before openLab() returns
        // and must not be stored for later.
        m_context.navigator()->push([&] { return pages->labTerminal(*lab, kLabMinutes); });
        return;
    }
    m_context.showSnackBar(l10n(QStringLiteral("lab_not_available"),
                                                         QStringLiteral("Practical labs are not available in this version yet.")));
}
