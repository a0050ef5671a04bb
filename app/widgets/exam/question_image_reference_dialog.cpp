/*
 * Builds the dark reference sheet in two steps: the constructor lays out header, image pane,
 * caption strip and scrolling question, then refreshPane() fills the pane with the current image.
 * The builders leave the counter, arrow and pane pointers null when there is nothing to page
 * through or show, and refreshPane() checks each before use. Later image changes go through
 * showImage(), which checks the index, stores it in m_index and calls refreshPane() again. show()
 * is the entry point: it finds the user, creates the dialog, wraps it in the protection layer and
 * hands the result to a BottomSheet.
 */
#include "widgets/exam/question_image_reference_dialog.h"
#include "core/ui/widget_kit.h"
#include "core/ui/elided_label.h"
#include "core/ui/l10n.h"

#include "core/localization.h"
#include "core/ui/app_context.h"
#include "core/ui/bottom_sheet.h"
#include "core/ui/page_navigator.h"
#include "core/ui/material_icons.h"
#include "services/provided_user.h"
#include "widgets/card_frame.h"
#include "widgets/enhanced_security_watermark.h"
#include "widgets/exam/explanation_view.h"
#include "widgets/exam/floating_question_image_button.h"
#include "widgets/exam/safe_image_widget.h"
#include "widgets/exam/zoom_pan_view.h"
#include "widgets/question_options_widget.h"
#include "widgets/web_security_wrapper.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

namespace {


// The dark image pane: the viewer fills it; arrows and the hint float over it.
class ImagePane : public QWidget {
public:
    using QWidget::QWidget;
    // Children positioned by hand, without a layout. A null one is skipped: the arrows stay null
    // for a single image, and the viewer is replaced at every image change.
    QWidget *viewer = nullptr;
    QWidget *previous = nullptr;
    QWidget *next = nullptr;
    QWidget *hint = nullptr;
    // Runs on each resize, and must also be called after a child is swapped, because a new child
    // has neither position nor stacking order until then.
    void place()
    {
        if (viewer)
            viewer->setGeometry(rect());
        // Centres the arrow vertically, 8 pixels from the edge: in a pane 300 high, a 40 pixel
        // button gets y = (300 - 40) / 2 = 130.
        if (previous)
            previous->move(8, (height() - previous->height()) / 2);
        if (next)
            next->move(width() - 8 - next->width(), (height() - next->height()) / 2);
        if (hint) {
            // No layout above the hint sizes it, so it takes its preferred size first; the move to
            // the bottom right corner depends on that width and height.
            hint->adjustSize();
            hint->move(width() - 10 - hint->width(), height() - 10 - hint->height());
        }
        // A newly created sibling is stacked on top of the older ones, so without this a fresh
        // viewer would cover the arrows and the hint.
        for (QWidget *w : {previous, next, hint}) {
            if (w)
                w->raise();
        }
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        place();
    }
};

// The button comes back without a parent; the caller must put it in a layout or parent it. It
// shows only an icon, so the tip doubles as the name for screen readers.
QPushButton *roundButton(const QString &objectName, const QString &icon, const QString &tip)
{
    auto *button = new QPushButton;
    button->setObjectName(objectName);
    button->setIcon(MaterialIcons::icon(icon, Qt::white, 24));
    button->setIconSize(QSize(24, 24));
    button->setFixedSize(40, 40);
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    button->setCursor(Qt::PointingHandCursor);
    setStyleProperty(button, "role", QStringLiteral("overlay"));
    return button;
}

QLabel *darkText(const QString &text, bool bold = false, const QColor &color = QColor(0xe6, 0xe8, 0xea))
{
    return WidgetText::plain(text, color, bold);
}

// Measures the top-level window, not the widget. A widget without a parent is its own window, so
// 800 is used only for a null pointer.
int hostHeight(const QWidget *w)
{
    const QWidget *window = w ? w->window() : nullptr;
    return window ? window->height() : 800;
}

} // namespace

// m_images is computed from m_question, not from the parameter, which has been moved from by then.
// This relies on m_question being declared before m_images in the class, since members are
// initialised in declaration order.
QuestionImageReferenceDialog::QuestionImageReferenceDialog(AppContext &context, Question question, Json userAnswer,
                                                           bool showAnswer, std::optional<QString> initialLanguage,
                                                           bool showExplanation, QWidget *parent)
    : QWidget(parent), m_context(context), m_question(std::move(question)), m_userAnswer(std::move(userAnswer)),
      m_showAnswer(showAnswer), m_showExplanation(showExplanation),
      _selectedLanguage(initialLanguage.value_or(QStringLiteral("zh-TW"))), m_images(_images(m_question))
{
    setObjectName(QStringLiteral("question_image_reference"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(buildHeader());
    if (!m_images.isEmpty())
        column->addWidget(buildImagePane());

    auto *strip = new QWidget;
    strip->setObjectName(QStringLiteral("question_content_below"));
    auto *stripRow = new QHBoxLayout(strip);
    stripRow->setContentsMargins(4, 0, 4, 0);
    stripRow->addWidget(MaterialIcons::label(QStringLiteral("article"), QColor(0x90, 0xca, 0xf9), 18));
    const QString below = m_showExplanation ? l10n("question_content_below", "Question content below")
                                            : l10n("question_options_below", "Question and options below");
    stripRow->addWidget(darkText(below, false, QColor(0x90, 0xca, 0xf9)), 1);
    column->addWidget(strip);
    // The stretch gives the scroll area all the height left over by the header, the fixed-height
    // pane and the strip.
    column->addWidget(buildScrollingPart(), 1);
    // Comes last because it writes to the counter, arrows and pane made by the builders above.
    // Without images it returns before creating a viewer.
    refreshPane();
}

QSize QuestionImageReferenceDialog::sizeHint() const
{
    // Takes 92 % of the window's height at the time of the call: a window 1000 high gives 920.
    return QSize(640, int(hostHeight(this) * 0.92));
}

QStringList QuestionImageReferenceDialog::_images(const Question &question)
{
    return FloatingQuestionImageButton::_allImages(question);
}

QString QuestionImageReferenceDialog::watermarkIdentity(const std::optional<AppUser> &user)
{
    if (!user)
        return QStringLiteral("Guest");
    if (!user->email().isEmpty())
        return user->email();
    if (!user->displayName.isEmpty())
        return user->displayName;
    // Reached when both the e-mail and the display name are empty; the id is returned without a
    // check of its own.
    return user->account.uid;
}

QWidget *QuestionImageReferenceDialog::buildHeader()
{
    auto *header = new QWidget;
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(MaterialIcons::label(QStringLiteral("splitscreen"), QColor(0x90, 0xca, 0xf9), 22));
    auto *title = new ElidedLabel(l10n(QStringLiteral("split_screen_reference"), QStringLiteral("Split-screen reference")));
    title->setObjectName(QStringLiteral("split_screen_reference"));
    QFont font = title->font();
    font.setBold(true);
    title->setFont(font);
    setTextColour(title, Qt::white);
    row->addWidget(title, 1);
    // The counter exists only when there is something to count. It starts empty and gets its text
    // from refreshPane().
    if (m_images.size() > 1) {
        m_counter = darkText(QString(), true, QColor(0xb0, 0xbe, 0xc5));
        m_counter->setObjectName(QStringLiteral("image_counter"));
        m_counter->setWordWrap(false);
        row->addWidget(m_counter);
    }
    auto *close = roundButton(QStringLiteral("close_image_viewer"), QStringLiteral("close"),
                              l10n("close_image_viewer", "Close"));
    // The sheet is looked up at the click because the dialog is constructed before the sheet that
    // will hold it. Outside a sheet the button does nothing.
    connect(close, &QPushButton::clicked, this, [this] {
        if (auto *sheet = BottomSheet::of(this))
            sheet->closeWith();
    });
    row->addWidget(close);
    return header;
}

QWidget *QuestionImageReferenceDialog::buildImagePane()
{
    auto *pane = new ImagePane;
    pane->setObjectName(QStringLiteral("image_pane"));
    pane->setAttribute(Qt::WA_StyledBackground, true);
    // Takes 38 % of the window height, held between 200 and 360: 800 gives 304, 500 gives 190 and
    // so 200, 1200 gives 456 and so 360. It is set once and does not follow later window resizes.
    pane->setFixedHeight(std::clamp(int(hostHeight(this) * 0.38), 200, 360));
    if (m_images.size() > 1) {
        m_previous = roundButton(QStringLiteral("previous_image"), QStringLiteral("chevron_left"), QStringLiteral("Previous"));
        m_next = roundButton(QStringLiteral("next_image"), QStringLiteral("chevron_right"), QStringLiteral("Next"));
        m_previous->setParent(pane);
        m_next->setParent(pane);
        // The index is read at the click, so the arrows need no reconnecting when the image
        // changes; showImage() refuses a step past either end.
        connect(m_previous, &QPushButton::clicked, this, [this] { showImage(m_index - 1); });
        connect(m_next, &QPushButton::clicked, this, [this] { showImage(m_index + 1); });
        pane->previous = m_previous;
        pane->next = m_next;
    }
    auto *hint = new QWidget(pane);
    hint->setObjectName(QStringLiteral("tap_to_zoom_image"));
    hint->setAttribute(Qt::WA_StyledBackground, true);
    // Lets mouse and wheel input pass through to the viewer beneath, so the hint leaves no dead
    // corner for zooming and panning.
    hint->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    auto *hintRow = new QHBoxLayout(hint);
    hintRow->setContentsMargins(10, 4, 12, 4);
    hintRow->addWidget(MaterialIcons::label(QStringLiteral("pinch"), Qt::white, 16));
    auto *hintText = new QLabel(l10n("tap_to_zoom_image", "Pinch or scroll to zoom"));
    QFont small = hintText->font();
    small.setPixelSize(11);
    hintText->setFont(small);
    setTextColour(hintText, Qt::white);
    hintRow->addWidget(hintText);
    pane->hint = hint;
    m_pane = pane;
    return pane;
}

void QuestionImageReferenceDialog::refreshPane()
{
    // The index counts from zero and the label from one: index 1 of three images reads "2 / 3".
    if (m_counter)
        m_counter->setText(QStringLiteral("%1 / %2").arg(m_index + 1).arg(m_images.size()));
    // Paging does not wrap round: the first image disables the left arrow and the last one the
    // right.
    if (m_previous)
        m_previous->setEnabled(m_index > 0);
    if (m_next)
        m_next->setEnabled(m_index < m_images.size() - 1);
    // The cast holds because buildImagePane() is the only place that sets m_pane, and it stores an
    // ImagePane.
    auto *pane = static_cast<ImagePane *>(m_pane.data());
    if (!pane)
        return;
    // Each image gets a new viewer instead of a new source in the old one, so zoom and pan do not
    // carry over.
    if (m_viewer)
        WidgetText::retire(m_viewer);
    SafeImageWidget::Options options;
    options.dark = true;
    auto *image = new SafeImageWidget(m_images.value(m_index), options);
    m_viewer = new ZoomPanView(image, 0.8, 5, pane);
    // A child created under a parent that is already on screen stays hidden until it is shown
    // explicitly.
    m_viewer->show();
    pane->viewer = m_viewer;
    pane->place();
}

void QuestionImageReferenceDialog::showImage(int index)
{
    // Asking for the current image is refused too, which keeps its zoom and pan. With an empty
    // list every index is out of range.
    if (index < 0 || index >= m_images.size() || index == m_index)
        return;
    m_index = index;
    refreshPane();
}

QWidget *QuestionImageReferenceDialog::buildScrollingPart()
{
    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("reference_scroll"));
    // The body follows the width of the viewport, so long text wraps; with the horizontal bar off,
    // wider content could not be scrolled to.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *body = new QWidget;
    body->setObjectName(QStringLiteral("reference_body"));
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(4, 4, 4, 0);
    column->setSpacing(10);
    if (m_question.questionNumber)
        column->addWidget(darkText(QStringLiteral("Question Number: %1").arg(*m_question.questionNumber), false,
                                   QColor(0xb0, 0xbe, 0xc5)));
    auto *title = darkText(m_question.title, true, Qt::white);
    title->setObjectName(QStringLiteral("reference_question_title"));
    title->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(title);
    column->addWidget(darkText(QString::fromUtf8("選項與作答狀態 (Options & Answer):"), true, QColor(0x90, 0xca, 0xf9)));
    m_options = new QuestionOptionsWidget;
    m_options->setDarkTheme(true);
    // For reference only: the sheet stores nothing.
    m_options->setOnAnswerSelected([](const Json &) {});
    // Called once, so the sheet keeps the answer and the show state it was opened with.
    m_options->setInputs(m_question, m_userAnswer, m_showAnswer);
    column->addWidget(m_options);
    if (m_showExplanation) {
        column->addWidget(darkText(QString::fromUtf8("詳細解析 (Explanation):"), true, QColor(0x90, 0xca, 0xf9)));
        column->addWidget(buildExplanation());
    }
    column->addSpacing(32);
    // Takes up spare height when the content is shorter than the viewport, so the rows stay
    // together at the top.
    column->addStretch(1);
    scroll->setWidget(body);
    return scroll;
}

QWidget *QuestionImageReferenceDialog::buildExplanation()
{
    auto *explanation = new QWidget;
    explanation->setObjectName(QStringLiteral("explanation_place"));
    auto *explanationLayout = new QVBoxLayout(explanation);
    explanationLayout->setContentsMargins(0, 0, 0, 0);
    QPalette dark = explanation->palette();
    dark.setColor(QPalette::Window, QColor(0x12, 0x14, 0x17));
    dark.setColor(QPalette::WindowText, Qt::white);
    dark.setColor(QPalette::Base, QColor(0x12, 0x14, 0x17));
    dark.setColor(QPalette::Text, Qt::white);
    explanation->setPalette(dark);
    // The guarded pointer turns null when the dialog is destroyed, so a language callback arriving
    // after that is ignored.
    QPointer<QuestionImageReferenceDialog> self(this);
    auto *view = new ExplanationView(m_context, m_question, _selectedLanguage, [self](const QString &code) {
        if (!self)
            return;
        self->_selectedLanguage = code;
        // The view is looked up because the lambda is created before the view it has to update
        // exists. The language is stored first, so selectedLanguage() already gives the new code
        // when the view refreshes.
        if (auto *shown = self->findChild<ExplanationView *>())
            shown->setInputs(self->m_question, code);
    });
    view->setPalette(dark);
    explanationLayout->addWidget(view);
    return explanation;
}

BottomSheet *QuestionImageReferenceDialog::show(AppContext &context, QWidget *anchor, const Question &question,
                                                const Json &userAnswer, bool showAnswer,
                                                const std::optional<QString> &initialLanguage, bool showExplanation)
{
    QWidget *host = anchor ? anchor->window() : nullptr;
    std::optional<AppUser> user;
    // The service and its value pointer may both be null, and the value itself may be an empty
    // optional; each case leaves user empty, which gives the "Guest" watermark.
    if (auto provided = context.get<ProvidedUser>(); provided && provided->value())
        user = *provided->value();
    auto *dialog = new QuestionImageReferenceDialog(context, question, userAnswer, showAnswer, initialLanguage,
                                                    showExplanation, host);
    // Wrapping moves the dialog from host into the protection layer, and that layer is what the
    // sheet receives as its content.
    auto *sheet = new BottomSheet(host, wrapInSheetProtection(dialog, user));
    setStyleProperty(sheet->panel(), "theme", QStringLiteral("dark"));
    return sheet;
}

// Returns a layer without a parent, which the caller must place. The content is reparented into
// it, directly or inside the wrapper.
QWidget *wrapInSheetProtection(QWidget *content, const std::optional<AppUser> &user)
{
    auto *layer = new QWidget;
    layer->setObjectName(QStringLiteral("sheet_protection"));
    auto *layout = new QVBoxLayout(layer);
    layout->setContentsMargins(0, 0, 0, 0);
    // Without a user this is false, so guests get the wrapper as well.
    const bool administrator = user && user->role == UserRole::admin;
    layout->addWidget(administrator ? content : new WebSecurityWrapper(content));
    // A child of the layer but outside its layout, so it takes no room from the content. Being
    // created after the content, it is stacked above it, for administrators too.
    auto *watermark = new EnhancedSecurityWatermark(
        layer, {QuestionImageReferenceDialog::watermarkIdentity(user), std::nullopt, 9, 8, 4});
    watermark->setObjectName(QStringLiteral("sheet_watermark"));
    watermark->show();
    return layer;
}
