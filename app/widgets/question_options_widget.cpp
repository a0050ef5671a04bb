/*
 * Shows the answer area of one question as choice cards, a drag-and-drop board or a simulated
 * command-line terminal, and reports the user's changes through a callback. setInputs stores
 * question, answer and reveal flag, and rebuild then makes a whole new content widget from them,
 * so what is on screen follows the stored answer. User actions build a new answer value and pass
 * it to emitAnswer; the caller is expected to hand it back through setInputs, and m_generation
 * tells the drag-and-drop code whether it did. DragChip and DropTargetBox turn mouse and key
 * events into calls on the owning widget, which places a dragged item after the drag loop has
 * ended. One command line edit is kept for the widget's whole life and moved between terminals as
 * they are replaced.
 */
#include "widgets/question_options_widget.h"
#include "core/ui/widget_kit.h"
#include "core/ui/l10n.h"

#include "core/json_integer.h"
#include "core/localization.h"
#include "core/ui/material_icons.h"
#include "models/answer_key.h"
#include "widgets/card_frame.h"
#include "widgets/flow_layout.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QTabBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace {

using WidgetText::plain;

// The second format on each drag, holding the token of the widget that started it. Targets compare
// it with their own owner's token, so an item of one question cannot land on the board of another.
const char *const kOwnerFormat = "application/x-simtrial-drag-owner";

// Colours for a white card. The three strengths are shares of a colour that Palette::tint mixes
// into the card, so 0.06 gives a barely coloured fill and 0.22 a clear one.
QuestionOptionsWidget::Palette lightPalette()
{
    QuestionOptionsWidget::Palette p;
    p.card = Qt::white;
    p.text = QColor(0x1f, 0x23, 0x28);
    p.subtleText = QColor(0x65, 0x6d, 0x76);
    p.neutralBorder = QColor(0xd0, 0xd7, 0xde);
    p.neutralMarker = QColor(0x9e, 0x9e, 0x9e);
    p.blue = QColor(0x1a, 0x73, 0xe8);
    p.green = QColor(0x2e, 0x7d, 0x32);
    p.purple = QColor(0x7b, 0x1f, 0xa2);
    p.red = QColor(0xd3, 0x2f, 0x2f);
    p.orange = QColor(0xef, 0x6c, 0x00);
    p.faint = 0.06;
    p.light = 0.12;
    p.strong = 0.22;
    return p;
}

// Same roles as the light palette with larger strengths. Code further down tells the two apart by
// the lightness of card, which is 255 for white and 32 here, with 128 as the dividing line; a new
// card colour has to stay on its side of it.
QuestionOptionsWidget::Palette darkPalette()
{
    QuestionOptionsWidget::Palette p;
    p.card = QColor(0x1e, 0x1f, 0x22);
    p.text = QColor(0xe6, 0xe8, 0xea);
    p.subtleText = QColor(0x9a, 0xa0, 0xa6);
    p.neutralBorder = QColor(0x3c, 0x40, 0x45);
    p.neutralMarker = QColor(0x5f, 0x63, 0x68);
    p.blue = QColor(0x4d, 0x94, 0xff);
    p.green = QColor(0x4c, 0xaf, 0x50);
    p.purple = QColor(0xba, 0x68, 0xc8);
    p.red = QColor(0xef, 0x53, 0x50);
    p.orange = QColor(0xff, 0x98, 0x00);
    p.faint = 0.10;
    p.light = 0.18;
    p.strong = 0.30;
    return p;
}

// Integer elements of a list; nullopt when the value is not a list of integers.
std::optional<QList<qint64>> integerList(const Json &value)
{
    if (!value.is_array())
        return std::nullopt;
    QList<qint64> out;
    for (const Json &item : value) {
        // A number with a fraction part in its type, such as 1.0, is refused too. One bad element
        // voids the whole list, so [0, "x"] gives nullopt and not [0], while an empty list gives
        // an empty result.
        const auto n = item.is_number_integer() ? integerOf(item) : std::nullopt;
        if (!n)
            return std::nullopt;
        out << *n;
    }
    return out;
}

// tone: "" (neutral), "chosen", "success" or "wrong"; the app stylesheet fills it.
QLabel *marker(const QString &letter, const QString &tone, bool circle, bool dark)
{
    auto *label = new QLabel(letter);
    label->setObjectName(QStringLiteral("option_marker"));
    label->setAlignment(Qt::AlignCenter);
    label->setFixedSize(28, 28);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    // Tone, shape and theme are set as properties and not as colours here, since the stylesheet
    // selects on them. An empty string stands for the plain case: no tone, not a circle, light
    // theme.
    setStyleProperty(label, "tone", tone);
    setStyleProperty(label, "shape", circle ? QStringLiteral("circle") : QString());
    setStyleProperty(label, "theme", dark ? QStringLiteral("dark") : QString());
    return label;
}

} // namespace

QColor QuestionOptionsWidget::Palette::tint(const QColor &color, double strength) const
{
    // Mixes each channel into the card colour and returns an opaque colour, so the result does not
    // depend on what lies beneath. For the light palette's blue at 0.12, red is 255 * 0.88 + 26 *
    // 0.12 = 227.52, rounded to 228, and the whole colour is (228, 238, 252).
    const auto mix = [&](int a, int b) { return int(std::lround(a * (1 - strength) + b * strength)); };
    return QColor(mix(card.red(), color.red()), mix(card.green(), color.green()), mix(card.blue(), color.blue()));
}

// A chip of the drag-and-drop pool: a click selects it, a drag carries its option id.
class DragChip : public CardFrame {
public:
    // The owner is held in a QPointer, so a chip that outlives it finds null and does nothing.
    // Strong focus lets the chip be reached by Tab and chosen from the keyboard.
    DragChip(QuestionOptionsWidget *owner, QString optionId, QWidget *parent)
        : CardFrame(parent), m_owner(owner), m_optionId(std::move(optionId))
    {
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::OpenHandCursor);
    }

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() != Qt::LeftButton) {
            CardFrame::mousePressEvent(event);
            return;
        }
        // A left press may still become a tap or a drag. Movement beyond the start distance makes
        // it a drag, and a release before that makes it a tap.
        m_pressed = true;
        m_pressPos = event->position().toPoint();
        event->accept();
    }
    void mouseMoveEvent(QMouseEvent *event) override
    {
        if (!m_pressed || (event->position().toPoint() - m_pressPos).manhattanLength() < QApplication::startDragDistance()) {
            CardFrame::mouseMoveEvent(event);
            return;
        }
        // Cleared before the drag begins, so a release that arrives afterwards is not taken for a
        // tap on the same chip.
        m_pressed = false;
        startDrag();
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (!m_pressed) {
            CardFrame::mouseReleaseEvent(event);
            return;
        }
        m_pressed = false;
        event->accept();
        // A release outside the chip cancels the tap. This call comes last because tapChip
        // rebuilds the content and retires this chip; the event is accepted before it for the same
        // reason.
        if (m_owner && rect().contains(event->position().toPoint()))
            m_owner->tapChip(m_optionId);
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        // Space, Return and Enter act as a tap, which together with a click on a target gives a
        // way to place items without dragging. The event is accepted first, as tapChip replaces
        // this chip.
        if (m_owner && (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
            event->accept();
            m_owner->tapChip(m_optionId);
            return;
        }
        CardFrame::keyPressEvent(event);
    }

private:
    void startDrag()
    {
        if (!m_owner)
            return;
        auto *mime = new QMimeData;
        // The payload is the option id alone; the text shown on the target is looked up again from
        // the question when the board is rebuilt.
        mime->setData(QuestionOptionsWidget::dragMimeType(), m_optionId.toUtf8());
        mime->setData(QString::fromLatin1(kOwnerFormat), m_owner->ownerToken().toUtf8());

        // The raised copy: the chip over a soft shadow.
        const QPixmap face = grab();
        const int shadow = 4;
        // grab() measures in device pixels while the shadow is in logical units, hence the
        // scaling. A 100 by 30 chip at ratio 2 gives a face of 200 by 60 and a raised pixmap of
        // 208 by 68. Once the ratio is set on the pixmap, the painter below works in logical units
        // again.
        QPixmap raised(face.size() + QSize(shadow, shadow) * face.devicePixelRatio());
        raised.setDevicePixelRatio(face.devicePixelRatio());
        raised.fill(Qt::transparent);
        {
            // The inner block ends the painter before the pixmap is handed to the drag; a pixmap
            // should not be copied while a painter is still active on it.
            QPainter painter(&raised);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(0, 0, 0, 50));
            painter.drawRoundedRect(QRectF(shadow, shadow, width(), height()), 10, 10);
            painter.drawPixmap(0, 0, face);
        }

        auto *drag = new QDrag(this);
        drag->setMimeData(mime);
        drag->setPixmap(raised);
        // The hot spot is where the press began, not where the drag started, so the copy hangs
        // from the pointer at the point the user took hold of.
        drag->setHotSpot(m_pressPos);

        // The chip left behind fades to half while its copy travels. This has to follow grab()
        // above, or the copy would be faded as well.
        auto *ghost = new QGraphicsOpacityEffect(this);
        ghost->setOpacity(0.5);
        setGraphicsEffect(ghost);
        // exec runs its own event loop, in which this chip or the owner may be deleted. Both are
        // watched by local QPointers, because members of a deleted chip could not be read
        // afterwards.
        QPointer<DragChip> self(this);
        QPointer<QuestionOptionsWidget> owner(m_owner);
        // Marks the drag as active before exec, so that a drop received inside the loop is stored
        // and not placed at once. dragFinished below is the matching call.
        owner->dragStarted();
        drag->exec(Qt::MoveAction);
        // Setting a null effect also deletes the ghost effect, which the widget owns. It runs for
        // a cancelled drag too, so the chip regains its full look.
        if (self)
            self->setGraphicsEffect(nullptr);
        if (owner)
            owner->dragFinished();
    }

    QPointer<QuestionOptionsWidget> m_owner;
    QString m_optionId;
    bool m_pressed = false;
    QPoint m_pressPos;
};

// A target box: takes this input's drags, tinted while one hovers, and taps.
class DropTargetBox : public CardFrame {
public:
    // fill is the resting colour, which may already show a verdict, and hoverFill replaces it
    // while an acceptable drag is over the box. The border stays the same in both states.
    DropTargetBox(QuestionOptionsWidget *owner, QString targetId, QColor fill, QColor hoverFill, QWidget *parent)
        : CardFrame(parent), m_owner(owner), m_targetId(std::move(targetId)), m_fill(fill), m_hoverFill(hoverFill)
    {
        setAcceptDrops(true);
    }

    // Keeps border and width as members because leaving and dropping have to restore them after
    // the hover look. Call it once after construction to give the box its first look.
    void setBaseLook(const QColor &border, qreal width)
    {
        m_borderColor = border;
        m_width = width;
        setLook(m_fill, m_borderColor, m_width, 10);
    }

protected:
    void dragEnterEvent(QDragEnterEvent *event) override
    {
        if (!accepts(event->mimeData())) {
            event->ignore();
            return;
        }
        event->acceptProposedAction();
        setLook(m_hoverFill, m_borderColor, m_width, 10);
    }
    void dragMoveEvent(QDragMoveEvent *event) override
    {
        if (accepts(event->mimeData()))
            event->acceptProposedAction();
        else
            event->ignore();
    }
    void dragLeaveEvent(QDragLeaveEvent *) override { setLook(m_fill, m_borderColor, m_width, 10); }
    void dropEvent(QDropEvent *event) override
    {
        // No leave event follows a drop, so the hover tint is taken off here, before the drop is
        // judged and also when it is refused.
        setLook(m_fill, m_borderColor, m_width, 10);
        if (!accepts(event->mimeData())) {
            event->ignore();
            return;
        }
        event->acceptProposedAction();
        m_owner->dropReceived(m_targetId, QString::fromUtf8(event->mimeData()->data(QuestionOptionsWidget::dragMimeType())));
    }

private:
    // True for a drag that carries an option id and was started by this box's own owner. It also
    // checks that the owner still exists, which is what lets dropEvent use m_owner without a test
    // of its own.
    bool accepts(const QMimeData *mime) const
    {
        return m_owner && mime && mime->hasFormat(QuestionOptionsWidget::dragMimeType())
            && mime->data(QString::fromLatin1(kOwnerFormat)) == m_owner->ownerToken().toUtf8();
    }

    QPointer<QuestionOptionsWidget> m_owner;
    QString m_targetId;
    QColor m_fill;
    QColor m_hoverFill;
    QColor m_borderColor;
    qreal m_width = 3;
};

// The command line edit is made once, as a hidden child of this widget. Simulation questions move
// it into their terminal and the other types leave it parked here.
QuestionOptionsWidget::QuestionOptionsWidget(QWidget *parent)
    : QWidget(parent), m_palette(lightPalette()), m_layout(new QVBoxLayout(this)), _commandController(new QLineEdit(this))
{
    setObjectName(QStringLiteral("question_options"));
    m_layout->setContentsMargins(0, 0, 0, 0);
    _commandController->setObjectName(QStringLiteral("sim_command_line"));
    // Set before its first polish: the stylesheet style puts back the font it first saw each time it polishes again.
    _commandController->setFont(WidgetText::courier());
    _commandController->hide();
    connect(_commandController, &QLineEdit::returnPressed, this, &QuestionOptionsWidget::enterCommand);
}

QuestionOptionsWidget::~QuestionOptionsWidget() = default;

QString QuestionOptionsWidget::dragMimeType()
{
    return QStringLiteral("application/x-simtrial-drag-option");
}

// The widget's address in hexadecimal. Two widgets alive at the same time in one process cannot
// share it, which is all the comparison during a drag needs.
QString QuestionOptionsWidget::ownerToken() const
{
    return QString::number(quintptr(this), 16);
}

// Takes the complete state and rebuilds. The user's answer is kept as given, so a value of the
// wrong shape is dealt with by the builder of each type, where it counts as nothing chosen, placed
// or typed.
void QuestionOptionsWidget::setInputs(const Question &question, const Json &userAnswer, bool showAnswer)
{
    // A half-typed command and a selected chip belong to one question, so they go when the id
    // changes. With the same id they stay, which lets the caller send back each new answer without
    // wiping the user's typing.
    if (m_hasQuestion && question.id != m_question.id) {
        _commandController->clear();
        _selectedDragItemId.reset();
    }
    m_question = question;
    m_userAnswer = userAnswer;
    m_showAnswer = showAnswer;
    m_hasQuestion = true;
    // Counts calls of setInputs. placeItem and tapTarget compare it before and after the callback
    // to learn whether the caller has refreshed the widget already.
    ++m_generation;
    rebuild();
}

// Choice cards get their click handler only when a callback exists at build time, so a change of
// callback needs a rebuild to make them clickable or not.
void QuestionOptionsWidget::setOnAnswerSelected(AnswerCallback callback)
{
    m_onAnswerSelected = std::move(callback);
    if (m_hasQuestion)
        rebuild();
}

void QuestionOptionsWidget::setDarkTheme(bool dark)
{
    // Colours are written into the widgets while they are built, so switching the palette changes
    // nothing on screen until the content is rebuilt.
    m_palette = dark ? darkPalette() : lightPalette();
    if (m_hasQuestion)
        rebuild();
}

void QuestionOptionsWidget::emitAnswer(const Json &value)
{
    if (!m_onAnswerSelected)
        return;
    // Calls a copy, because the callback may itself lead to setOnAnswerSelected, and replacing a
    // std::function while it is running would destroy the code being executed.
    const auto callback = m_onAnswerSelected;
    callback(value);
}

// Replaces the whole content from the stored question, answer and flags. It does nothing before
// the first setInputs. It may run inside a click handler of the content it replaces, so callers
// should not touch chips, cards or boxes after it returns.
void QuestionOptionsWidget::rebuild()
{
    if (!m_hasQuestion)
        return;
    // Read before the edit is hidden and moved, since both take the focus away from it.
    const bool hadFocus = _commandController->hasFocus();
    // The command line lives on across rebuilds; park it before its row goes away.
    if (_commandController->parentWidget() != this) {
        _commandController->hide();
        _commandController->setParent(this);
    }
    QWidget *next = nullptr;
    switch (m_question.type) {
    case QuestionType::SINGLE_CHOICE:
        next = _buildSingleChoiceOptions();
        break;
    case QuestionType::MULTIPLE_CHOICE:
        next = _buildMultipleChoiceOptions();
        break;
    case QuestionType::DRAG_AND_DROP:
        next = _buildDragAndDropOptions();
        break;
    case QuestionType::SIMULATION:
        next = _buildSimulationOptions();
        break;
    }
    QWidget *old = m_content;
    m_content = next;
    m_layout->addWidget(next);
    next->show(); // now, not from the event loop: callers look at it right away
    // The new content is already in place when the old one leaves. The old one goes to retire and
    // is not deleted here, because the event that led to this rebuild may still be running in one
    // of its children.
    if (old) {
        m_layout->removeWidget(old);
        WidgetText::retire(old);
    }
    // The edit has another parent only when the new content is a terminal that took it in. For the
    // other types it remains parked and hidden, and focus is left alone.
    if (hadFocus && _commandController->parentWidget() != this)
        _commandController->setFocus();
}

// ---------------------------------------------------------------- choices

QWidget *QuestionOptionsWidget::_buildSingleChoiceOptions()
{
    return buildChoiceOptions(false);
}

QWidget *QuestionOptionsWidget::_buildMultipleChoiceOptions()
{
    return buildChoiceOptions(true);
}

// Builds one card per option for both choice types. They differ in how the answer is read, in the
// marker's shape and in the accessible role; the colouring rules are shared.
QWidget *QuestionOptionsWidget::buildChoiceOptions(bool multiple)
{
    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    const Palette &p = m_palette;
    if (!m_question.options || m_question.options->isEmpty()) {
        auto *empty = plain(l10n("no_options_available", "No options available."), p.subtleText);
        empty->setObjectName(QStringLiteral("no_options_available"));
        column->addWidget(empty);
        return box;
    }
    // For multiple choice, an answer that is not a list of integers leaves every card unchosen.
    const std::optional<QList<qint64>> chosenList = multiple ? integerList(m_userAnswer) : std::nullopt;
    const AnswerKey key(m_question);
    // Reading a single choice goes through AnswerKey, which also decides what is right, so both
    // use the same option index. Without an index the optional is empty and equals no i in the
    // loop.
    const std::optional<int> chosenIndex = multiple ? std::nullopt : key.optionIndex(m_userAnswer);
    for (int i = 0; i < m_question.options->size(); ++i) {
        const bool chosen = multiple ? (chosenList && chosenList->contains(i)) : chosenIndex == i;
        const bool isCorrect = key.isRightOption(i);

        QColor border = p.neutralBorder;
        QColor fill = p.card;
        QString markerTone;
        qreal width = 1.5;
        QString icon;
        QColor iconColor;
        // Before the reveal, a card shows nothing but whether it is chosen. After it, right
        // options turn green whether chosen or not, with a stronger fill and thicker border for a
        // chosen one; a chosen wrong option is purple with a red icon, and the rest stay neutral.
        if (!m_showAnswer) {
            if (chosen) {
                border = p.blue;
                fill = p.tint(p.blue, p.light);
                markerTone = QStringLiteral("chosen");
            }
        } else if (isCorrect) {
            border = p.green;
            fill = p.tint(p.green, chosen ? p.strong : p.faint);
            markerTone = QStringLiteral("success");
            width = chosen ? 3 : 1.5;
            icon = QStringLiteral("check_circle");
            iconColor = p.green;
        } else if (chosen) {
            border = p.purple;
            fill = p.tint(p.purple, p.light);
            markerTone = QStringLiteral("wrong");
            width = 2.5;
            icon = QStringLiteral("cancel");
            iconColor = p.red;
        }

        auto *card = new CardFrame;
        card->setObjectName(QStringLiteral("option_%1").arg(i));
        card->setProperty("chosen", chosen);
        // Held at false until the answer is shown, so that the property does not give away the
        // right option. The "result" property is an empty string until then as well.
        card->setProperty("correct", m_showAnswer && isCorrect);
        card->setProperty("result", icon);
        card->setLook(fill, border, width);
        auto *row = new QHBoxLayout(card);
        row->setContentsMargins(12, 10, 12, 10);
        row->setSpacing(12);
        // The letter comes from the position: option 0 is A, option 2 is C. Single choice has a
        // round marker, and a card lightness of 128 or less selects the dark theme.
        row->addWidget(marker(QString(QChar(char16_t(65 + i))), markerTone, !multiple, p.card.lightness() <= 128), 0, Qt::AlignTop);
        auto *label = plain(m_question.options->at(i), p.text);
        label->setObjectName(QStringLiteral("option_text"));
        row->addWidget(label, 1);
        if (!icon.isEmpty()) {
            row->addWidget(verdictIcon(isCorrect, icon, iconColor, 22), 0, Qt::AlignVCenter);
        }
        card->setAccessibleRole(multiple ? QAccessible::CheckBox : QAccessible::RadioButton);
        card->setChecked(chosen);
        if (m_onAnswerSelected)
            card->setOnClick([this, i, multiple] { onChoiceClicked(i, multiple); });
        column->addWidget(card);
    }
    return box;
}

void QuestionOptionsWidget::onChoiceClicked(int index, bool multiple)
{
    if (!multiple) {
        emitAnswer(Json(index));
        return;
    }
    // Starts from the stored answer and not from the cards, and toggles one index. With [2, 0], a
    // click on 0 gives [2] and a click on 1 gives [2, 0, 1], so the list keeps the order of
    // clicking. The cards change when the caller passes the new answer to setInputs.
    QList<qint64> chosen = integerList(m_userAnswer).value_or(QList<qint64>());
    const qsizetype at = chosen.indexOf(index);
    if (at >= 0)
        chosen.removeAt(at);
    else
        chosen << index;
    Json list = Json::array();
    for (qint64 v : std::as_const(chosen))
        list.push_back(v);
    emitAnswer(list);
}

// ---------------------------------------------------------------- drag and drop

QWidget *QuestionOptionsWidget::_buildDragAndDropOptions()
{
    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    const Palette &p = m_palette;
    if (!m_question.draggables || m_question.draggables->isEmpty() || !m_question.targets || m_question.targets->isEmpty()) {
        auto *empty = plain(l10n("no_drag_drop", "No drag-and-drop items."), p.subtleText);
        empty->setObjectName(QStringLiteral("no_drag_drop"));
        column->addWidget(empty);
        return box;
    }

    // 1. The working map: text pairs of the answer, in its order.
    m_workingMap = Json::object();
    if (m_userAnswer.is_object()) {
        for (auto it = m_userAnswer.begin(); it != m_userAnswer.end(); ++it) {
            if (it.value().is_string())
                m_workingMap[it.key()] = it.value();
        }
    }
    // Option ids that already sit on a target. They are left out of the pool, so an item is shown
    // either there or on its target.
    QSet<QString> placed;
    for (auto it = m_workingMap.begin(); it != m_workingMap.end(); ++it)
        placed.insert(toQString(it.value().get<std::string>()));

    const QList<DragAndDropOption> &items = *m_question.draggables;
    // Finds an item's text by its id. nullopt means that no draggable has this id, which can
    // happen because the ids come from the stored answer.
    const auto contentOf = [&items](const QString &id) -> std::optional<QString> {
        for (const auto &item : items) {
            if (item.id == id)
                return item.content;
        }
        return std::nullopt;
    };

    // 2. The pool.
    column->addWidget(plain(QStringLiteral("Draggable Items (Tap or Drag):"), p.text, true));
    auto *pool = new QWidget;
    pool->setObjectName(QStringLiteral("drag_pool"));
    auto *poolFlow = new FlowLayout(pool, 6, 6);
    for (const auto &item : items) {
        if (placed.contains(item.id))
            continue;
        // An empty selection equals no id, so with nothing selected every chip gets the neutral
        // look.
        const bool selected = _selectedDragItemId == item.id;
        auto *chip = new DragChip(this, item.id, nullptr);
        chip->setObjectName(QStringLiteral("drag_chip_") + item.id);
        chip->setProperty("selected", selected);
        chip->setLook(selected ? p.tint(p.blue, p.light) : p.tint(p.neutralMarker, p.light),
                      selected ? p.blue : p.neutralBorder, selected ? 2 : 1, 16);
        auto *chipRow = new QHBoxLayout(chip);
        chipRow->setContentsMargins(12, 6, 12, 6);
        chipRow->addWidget(plain(item.content, selected ? p.blue : p.text));
        poolFlow->addWidget(chip);
    }
    column->addWidget(pool);

    // 3. and 4. The targets.
    column->addWidget(plain(QStringLiteral("Targets (Drop here):"), p.text, true));
    const AnswerKey key(m_question);
    // Verdicts need both the reveal flag and a key with at least one placement; without a key, no
    // target is marked right, wrong or missing.
    const bool results = m_showAnswer && !key.placements().isEmpty();

    for (const DropTarget &target : *m_question.targets) {
        const auto pair = m_workingMap.find(toStd(target.id));
        const bool holding = pair != m_workingMap.end();
        const QString optionId = holding ? toQString(pair->get<std::string>()) : QString();
        // Stays empty for a free target and also for an id without a matching item. Such a box
        // shows no placed text, though its pair remains in the map and a tap still removes it.
        const std::optional<QString> content = holding ? contentOf(optionId) : std::nullopt;

        QColor border = p.neutralBorder;
        QColor fill = p.card;
        QString icon;
        QColor iconColor;
        QString result;
        // A filled target is judged right or wrong. An empty one is marked missing, in orange,
        // only if the key expects an item there, so a target meant to stay empty keeps its neutral
        // look.
        if (results && holding) {
            const bool right = key.places(optionId, target.id);
            border = right ? p.green : p.red;
            fill = p.tint(border, p.light);
            icon = right ? QStringLiteral("check_circle") : QStringLiteral("cancel");
            iconColor = border;
            result = right ? QStringLiteral("correct") : QStringLiteral("wrong");
        } else if (results && key.expectsItemOn(target.id)) {
            border = p.orange;
            fill = p.tint(p.orange, p.faint);
            result = QStringLiteral("missing");
        }

        auto *boxTarget = new DropTargetBox(this, target.id, fill, p.tint(p.blue, p.light), nullptr);
        boxTarget->setObjectName(QStringLiteral("drop_target_") + target.id);
        boxTarget->setProperty("result", result);
        boxTarget->setProperty("optionId", optionId);
        boxTarget->setBaseLook(border, 3);
        // The click handler lives as long as the box, while target refers into m_question, which
        // setInputs can replace sooner. The handler therefore keeps its own copy of the id.
        const QString targetId = target.id;
        boxTarget->setOnClick([this, targetId] { tapTarget(targetId); });
        auto *outer = new QHBoxLayout(boxTarget);
        outer->setContentsMargins(14, 10, 14, 10);
        auto *inner = new QVBoxLayout;
        inner->setSpacing(6);
        inner->addWidget(plain(target.label, p.text, true));
        if (content) {
            inner->addWidget(WidgetText::divider(p.neutralBorder));
            auto *placedRow = new QHBoxLayout;
            auto *placedLabel = plain(*content, p.blue);
            placedLabel->setObjectName(QStringLiteral("placed_option"));
            placedRow->addWidget(placedLabel, 1);
            placedRow->addWidget(MaterialIcons::label(QStringLiteral("close"), p.neutralMarker, 16));
            inner->addLayout(placedRow);
        } else if (_selectedDragItemId) {
            auto *hint = plain(QStringLiteral("Tap to place selected item"), p.purple);
            hint->setObjectName(QStringLiteral("place_hint"));
            inner->addWidget(hint);
        }
        outer->addLayout(inner, 1);
        if (!icon.isEmpty())
            outer->addWidget(verdictIcon(result == QLatin1String("correct"), icon, iconColor, 22), 0, Qt::AlignVCenter);
        column->addWidget(boxTarget);
    }

    // 5. The correct answer.
    if (m_showAnswer) {
        // Lists the placements from the key itself, independent of what the user placed.
        column->addWidget(plain(QStringLiteral("Correct Answer:"), p.green, true));
        const QColor darkGreen = m_palette.card.lightness() > 128 ? QColor(0x1b, 0x5e, 0x20) : p.green;
        for (const AnswerKey::Placement &placement : key.placements()) {
            auto *line = new QWidget;
            line->setObjectName(QStringLiteral("correct_answer_line"));
            auto *lineRow = new QHBoxLayout(line);
            lineRow->setContentsMargins(0, 0, 0, 0);
            lineRow->addWidget(MaterialIcons::label(QStringLiteral("arrow_right_alt"), darkGreen, 18), 0, Qt::AlignTop);
            auto *lineText = plain(key.itemText(placement.item) + QString::fromUtf8(" ➔ ") + key.targetText(placement.target), darkGreen);
            lineText->setObjectName(QStringLiteral("correct_answer_text"));
            lineRow->addWidget(lineText, 1);
            column->addWidget(line);
        }
    }
    return box;
}

// Puts an item on a target and reports the new map. An item already there is replaced: with a on
// t1, placing b gives t1 the value b, and a shows up in the pool again once the new answer comes
// back.
void QuestionOptionsWidget::placeItem(const QString &targetId, const QString &optionId)
{
    // A copy is changed and m_workingMap is left alone, since the build step refills that from the
    // stored answer. If the caller does not take the change over, the board shows the old
    // placement.
    Json work = m_workingMap;
    // Has to come before the reset below: tapTarget passes the value inside _selectedDragItemId by
    // reference, so optionId is no longer valid after it.
    work[toStd(targetId)] = toStd(optionId);
    _selectedDragItemId.reset();
    const quint64 before = m_generation;
    emitAnswer(work);
    // The same count means that the callback did not call setInputs. The rebuild is then done
    // here, because the selection was cleared and its highlight and hints must go. When the caller
    // did refresh, a second rebuild would be wasted.
    if (m_generation == before)
        rebuild();
}

// Toggles the selection: a tap on the selected chip drops it, a tap on another moves it there. The
// rebuild redraws the chip colours and the hints on targets. optionId may belong to the chip being
// retired, so it is not used after that.
void QuestionOptionsWidget::tapChip(const QString &optionId)
{
    if (_selectedDragItemId == optionId)
        _selectedDragItemId.reset();
    else
        _selectedDragItemId = optionId;
    rebuild();
}

// With a chip selected, a tap places it, even on a filled target. With none selected, a tap takes
// the item off the target, and on an empty one it does nothing.
void QuestionOptionsWidget::tapTarget(const QString &targetId)
{
    if (_selectedDragItemId) {
        placeItem(targetId, *_selectedDragItemId);
        return;
    }
    const auto it = m_workingMap.find(toStd(targetId));
    if (it == m_workingMap.end())
        return;
    Json work = m_workingMap;
    work.erase(toStd(targetId));
    const quint64 before = m_generation;
    emitAnswer(work);
    if (m_generation == before)
        rebuild();
}

void QuestionOptionsWidget::dragStarted()
{
    m_dragActive = true;
    // Drops any placement left from an earlier drag, so a drag that ends without a drop cannot
    // apply it.
    m_pendingDrop.reset();
}

void QuestionOptionsWidget::dropReceived(const QString &targetId, const QString &optionId)
{
    // The chip that started the drag is still inside QDrag::exec: placing now would
    // let the caller's refresh delete it under its feet. Place once exec is done.
    if (m_dragActive) {
        m_pendingDrop = std::make_pair(targetId, optionId);
        return;
    }
    // Also put off when no chip of this widget is in a drag, because placing at once would replace
    // the target box while its dropEvent is still running.
    QTimer::singleShot(0, this, [this, targetId, optionId] { placeItem(targetId, optionId); });
}

void QuestionOptionsWidget::dragFinished()
{
    // From here on a drop is no longer stored. A cancelled drag has no pending drop and ends here
    // without changing the answer.
    m_dragActive = false;
    if (!m_pendingDrop)
        return;
    const QString targetId = m_pendingDrop->first;
    const QString optionId = m_pendingDrop->second;
    m_pendingDrop.reset();
    // exec has returned, but the chip's startDrag and mouse handler are still on the call stack. A
    // zero timer lets them finish before the board is replaced, and with this as its context the
    // call is dropped if the widget is deleted first.
    QTimer::singleShot(0, this, [this, targetId, optionId] { placeItem(targetId, optionId); });
}

// ---------------------------------------------------------------- simulation

QString QuestionOptionsWidget::_normalizeCommand(const QString &command)
{
    // Shares the checker's rule, so the comparison shown here treats two spellings of a command as
    // equal exactly when that rule does.
    return AnswerChecker::normalizeCmd(command);
}

AnswerChecker::ExpectedCommands QuestionOptionsWidget::_parseExpectedCommandsByDevice(const QString &solution)
{
    return AnswerChecker::parseExpected(solution);
}

// Collects the device names from the prompts in a solution. Each name is listed once, and the
// sorted order fixes both the order of the tabs and which device a plain list answer goes to.
QStringList QuestionOptionsWidget::_extractDevices(const QString &solution)
{
    QSet<QString> devices;
    for (const QString &raw : solution.split(QLatin1Char('\n'))) {
        const QString line = AnswerChecker::trimmed(raw);
        // Lines without a # hold no prompt, and lines beginning with Task are headings that may
        // contain one by chance.
        if (!line.contains(QLatin1Char('#')) || line.startsWith(QLatin1String("Task")))
            continue;
        // The name is what stands before the first # and, within that, before the first bracket.
        // "R1(config)# exit" gives "R1(config)" and then "R1", the same device as "R1# exit". A
        // line that starts with # gives an empty name and is passed over.
        const QString device = AnswerChecker::trimmed(line.section(QLatin1Char('#'), 0, 0).section(QLatin1Char('('), 0, 0));
        if (!device.isEmpty())
            devices.insert(device);
    }
    QStringList sorted(devices.begin(), devices.end());
    std::sort(sorted.begin(), sorted.end()); // UTF-16 code units
    return sorted;
}

// Brings an answer into the form the terminal works on: an object from device name to a list of
// command strings. A plain list goes to the first device, so ["enable"] with R1 and R2 becomes R1:
// ["enable"], R2: []. Any other kind of value gives empty lists.
Json QuestionOptionsWidget::historyFromAnswer(const Json &userAnswer, const QStringList &devices)
{
    Json history = Json::object();
    if (userAnswer.is_object()) {
        for (auto it = userAnswer.begin(); it != userAnswer.end(); ++it) {
            // Entries that are not lists are dropped. A device that is in the answer but not in
            // the solution is kept, so its commands are not lost when the history is reported
            // again.
            if (!it.value().is_array())
                continue;
            Json commands = Json::array();
            for (const Json &c : it.value())
                commands.push_back(toStd(textOf(c)));
            history[it.key()] = commands;
        }
    } else if (userAnswer.is_array() && !devices.isEmpty()) {
        Json commands = Json::array();
        for (const Json &c : userAnswer)
            commands.push_back(toStd(textOf(c)));
        history[toStd(devices.first())] = commands;
    }
    // Gives each known device a list, possibly empty, without touching those filled above.
    for (const QString &device : devices) {
        if (!history.contains(toStd(device)))
            history[toStd(device)] = Json::array();
    }
    return history;
}

QStringList QuestionOptionsWidget::quickCommands(const QStringList &expected)
{
    QStringList all;
    for (const QString &command : expected)
        all << AnswerChecker::trimmed(command);
    all << QStringLiteral("enable") << QStringLiteral("configure terminal") << QStringLiteral("exit")
        << QStringLiteral("end") << QStringLiteral("write memory") << QStringLiteral("show running-config");
    // Sorting has to come first, since std::unique removes only neighbours that are equal. With
    // "exit" and "hostname R1" expected, the result has seven entries, "exit" being among the six
    // general commands already.
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    return all;
}

// Counts how many expected commands the user entered on the right device. Order and extra commands
// do not matter, as the given ones are held in a set, and one entry satisfies every repeat of the
// same expected command.
QuestionOptionsWidget::Match QuestionOptionsWidget::matchOf(const Json &history, const QString &solution)
{
    Match match;
    for (const auto &[device, commands] : _parseExpectedCommandsByDevice(solution)) {
        match.total += int(commands.size());
        QSet<QString> given;
        const auto it = history.is_object() ? history.find(toStd(device)) : history.end();
        if (history.is_object() && it != history.end() && it->is_array()) {
            for (const Json &c : *it)
                given.insert(_normalizeCommand(textOf(c)));
        }
        for (const QString &command : commands) {
            if (given.contains(_normalizeCommand(command)))
                ++match.matched;
        }
    }
    // Rounded to the nearest whole number, so 2 of 3 gives 67. A solution without commands counts
    // as fully matched, which also avoids dividing by zero.
    match.percent = match.total == 0 ? 100 : int(std::lround(match.matched * 100.0 / match.total));
    return match;
}

// Writes one block per device with the name in square brackets and its commands below, two blank
// lines between blocks. Devices without commands are left out; if that leaves nothing, a fixed
// sentence is returned.
QString QuestionOptionsWidget::_formatUserHistory(const Json &history)
{
    QStringList blocks;
    if (history.is_object()) {
        for (auto it = history.begin(); it != history.end(); ++it) {
            if (!it.value().is_array() || it.value().empty())
                continue;
            QStringList lines{QLatin1Char('[') + toQString(it.key()) + QLatin1Char(']')};
            for (const Json &c : it.value())
                lines << textOf(c);
            blocks << lines.join(QLatin1Char('\n'));
        }
    }
    const QString text = blocks.join(QStringLiteral("\n\n\n")).trimmed();
    return text.isEmpty() ? QStringLiteral("No commands entered.") : text;
}

// Sets m_devices, m_history and m_selectedTab before anything is built, because buildTerminal
// reads all three. A solution that names no device gets a single one called CLI, so there is
// always a tab to type into.
QWidget *QuestionOptionsWidget::_buildSimulationOptions()
{
    const QString solution = m_question.practicalSolution.value_or(QString());
    m_devices = _extractDevices(solution);
    if (m_devices.isEmpty())
        m_devices << QStringLiteral("CLI");
    m_history = historyFromAnswer(m_userAnswer, m_devices);
    // The tab survives rebuilds and may come from a question with more devices. With index 3 and
    // two devices it becomes 1.
    if (m_selectedTab >= m_devices.size())
        m_selectedTab = int(m_devices.size()) - 1;
    if (m_selectedTab < 0)
        m_selectedTab = 0;

    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    const Palette &p = m_palette;

    // 1. Device tabs.
    auto *tabs = new QTabBar;
    tabs->setObjectName(QStringLiteral("sim_device_tabs"));
    tabs->setDrawBase(false);
    // Up to three tabs share the full width. From four on they keep their natural width and the
    // bar gets scroll buttons, so that names are not cut.
    const bool scrolls = m_devices.size() > 3;
    tabs->setExpanding(!scrolls);
    tabs->setUsesScrollButtons(scrolls);
    tabs->setElideMode(Qt::ElideNone);
    QFont tabFont = tabs->font();
    tabFont.setBold(true);
    tabs->setFont(tabFont);
    setStyleProperty(tabs, "theme", p.card.lightness() <= 128 ? QStringLiteral("dark") : QString());
    for (const QString &device : std::as_const(m_devices))
        tabs->addTab(literalText(device));
    // Done before the connection below, because adding the first tab and changing the current one
    // both emit currentChanged, which would rebuild a terminal that does not exist yet.
    tabs->setCurrentIndex(m_selectedTab);
    // Changing the device replaces the terminal alone. The index can be -1 when a tab bar has no
    // current tab, and that is ignored.
    connect(tabs, &QTabBar::currentChanged, this, [this](int index) {
        if (index >= 0 && index != m_selectedTab) {
            m_selectedTab = index;
            refreshTerminal();
        }
    });
    m_tabs = tabs;
    column->addWidget(tabs);

    // 2. The terminal.
    m_terminal = buildTerminal();
    column->addWidget(m_terminal);

    // 3. The solution and its comparison.
    if (m_showAnswer && m_question.practicalSolution) {
        column->addWidget(WidgetText::divider(p.neutralBorder));
        column->addWidget(plain(QStringLiteral("Standard Solution:"), p.blue, true));
        auto *solutionBox = new CardFrame;
        solutionBox->setObjectName(QStringLiteral("sim_standard_solution"));
        solutionBox->setLook(p.tint(p.blue, p.faint), p.tint(p.blue, p.light), 1, 8);
        auto *solutionLayout = new QVBoxLayout(solutionBox);
        solutionLayout->setContentsMargins(12, 10, 12, 10);
        auto *solutionText = plain(solution, p.text);
        solutionText->setFont(WidgetText::courier());
        solutionText->setTextInteractionFlags(Qt::TextSelectableByMouse);
        solutionLayout->addWidget(solutionText);
        column->addWidget(solutionBox);
        column->addWidget(_buildComparisonResult(m_history, solution));
    }
    return box;
}

// Builds the terminal of the selected device from m_history: header, history, quick commands and
// prompt. It also moves the shared command line into the new prompt, so no more than one terminal
// at a time can hold it. Its colours are fixed and do not follow the palette.
QWidget *QuestionOptionsWidget::buildTerminal()
{
    const QString device = m_devices.value(m_selectedTab);
    const QColor lightGreen(0x69, 0xf0, 0xae);
    const QColor grey(0x9e, 0x9e, 0x9e);

    auto *terminal = new CardFrame;
    terminal->setObjectName(QStringLiteral("sim_terminal"));
    terminal->setLook(Qt::black, QColor(0x61, 0x61, 0x61), 1, 8);
    terminal->setFixedHeight(450);
    auto *column = new QVBoxLayout(terminal);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // a. Header.
    auto *header = new QWidget;
    header->setObjectName(QStringLiteral("sim_terminal_header"));
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(12, 6, 6, 6);
    headerRow->addWidget(MaterialIcons::label(QStringLiteral("terminal"), QColor(0x4c, 0xaf, 0x50), 18));
    auto *title = plain(device + QStringLiteral(" - CLI Simulator"), Qt::white, true);
    title->setObjectName(QStringLiteral("sim_terminal_title"));
    title->setWordWrap(false);
    headerRow->addWidget(title, 1);
    auto *clear = new QPushButton;
    clear->setObjectName(QStringLiteral("sim_clear_history"));
    clear->setToolTip(QStringLiteral("Clear History"));
    clear->setAccessibleName(QStringLiteral("Clear History"));
    clear->setIcon(MaterialIcons::icon(QStringLiteral("delete"), QColor(0xef, 0x53, 0x50), 20));
    clear->setFlat(true);
    clear->setCursor(Qt::PointingHandCursor);
    connect(clear, &QPushButton::clicked, this, &QuestionOptionsWidget::clearHistory);
    headerRow->addWidget(clear);
    column->addWidget(header);

    // b. History.
    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("sim_history"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *lines = new QWidget;
    auto *linesColumn = new QVBoxLayout(lines);
    linesColumn->setContentsMargins(12, 10, 12, 10);
    linesColumn->setSpacing(2);
    const auto entry = m_history.find(toStd(device));
    // A device that is missing, has something other than a list or has no commands shows the hint
    // in place of a history.
    const bool empty = entry == m_history.end() || !entry->is_array() || entry->empty();
    if (empty) {
        auto *hint = plain(QStringLiteral("Type your commands for ") + device + QStringLiteral(" below...\n"), grey);
        QFont italic = hint->font();
        italic.setItalic(true);
        hint->setFont(italic);
        hint->setObjectName(QStringLiteral("sim_history_hint"));
        linesColumn->addWidget(hint);
    } else {
        for (const Json &c : *entry) {
            auto *line = plain(textOf(c), lightGreen);
            line->setObjectName(QStringLiteral("sim_history_line"));
            line->setFont(WidgetText::courier());
            linesColumn->addWidget(line);
        }
    }
    // The stretch takes up the spare height, so a short history stays at the top.
    linesColumn->addStretch(1);
    scroll->setWidget(lines);
    column->addWidget(scroll, 1);
    // Newest command in view.
    QTimer::singleShot(0, scroll, [scroll] { scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum()); });

    // c. Quick chips.
    QStringList expected;
    // Looks up the commands expected on this device. If the solution has none for it, the list
    // stays empty and quickCommands offers just its general ones.
    for (const auto &[name, commands] : _parseExpectedCommandsByDevice(m_question.practicalSolution.value_or(QString()))) {
        if (name == device)
            expected = commands;
    }
    auto *chipScroll = new QScrollArea;
    chipScroll->setObjectName(QStringLiteral("sim_quick_commands"));
    chipScroll->setWidgetResizable(true);
    chipScroll->setFrameShape(QFrame::NoFrame);
    chipScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *chips = new QWidget;
    auto *chipRow = new QHBoxLayout(chips);
    chipRow->setContentsMargins(8, 4, 8, 4);
    chipRow->setSpacing(6);
    for (const QString &command : quickCommands(expected)) {
        auto *chip = new QPushButton(command);
        chip->setObjectName(QStringLiteral("sim_quick_command"));
        chip->setProperty("command", command);
        chip->setFont(WidgetText::monospace(0.9));
        chip->setCursor(Qt::PointingHandCursor);
        // A chip takes no focus when clicked, so the keyboard stays with the command line.
        chip->setFocusPolicy(Qt::NoFocus);
        // Fills in the command without entering it, so the user can still edit it. The command is
        // captured by value because the handler outlives the loop.
        connect(chip, &QPushButton::clicked, this, [this, command] {
            _commandController->setText(command);
            _commandController->setCursorPosition(int(command.size()));
            _commandController->setFocus();
        });
        chipRow->addWidget(chip);
    }
    chipRow->addStretch(1);
    chipScroll->setWidget(chips);
    column->addWidget(chipScroll);
    // Measured in its place: the bar's height is a rule on the area's name, read once it has a parent.
    chipScroll->setFixedHeight(chips->sizeHint().height() + chipScroll->horizontalScrollBar()->sizeHint().height());

    // d. Prompt.
    auto *prompt = new QWidget;
    prompt->setObjectName(QStringLiteral("sim_terminal_prompt"));
    auto *promptRow = new QHBoxLayout(prompt);
    promptRow->setContentsMargins(12, 4, 6, 4);
    auto *promptLabel = plain(device + QStringLiteral("> "), QColor(0x4c, 0xaf, 0x50), true);
    promptLabel->setWordWrap(false);
    promptLabel->setFont([&] {
        QFont f = WidgetText::courier();
        f.setBold(true);
        return f;
    }());
    promptRow->addWidget(promptLabel);
    // Takes the edit over from wherever it was parked, with its text intact. Changing the parent
    // hides a widget, which is why show() is called once it is in the row.
    _commandController->setParent(prompt);
    _commandController->setPlaceholderText(QStringLiteral("Enter command..."));
    _commandController->setFont(WidgetText::courier());
    QPalette editPalette = _commandController->palette();
    editPalette.setColor(QPalette::PlaceholderText, grey);
    _commandController->setPalette(editPalette);
    promptRow->addWidget(_commandController, 1);
    _commandController->show();
    auto *send = new QPushButton;
    send->setObjectName(QStringLiteral("sim_send"));
    send->setToolTip(QStringLiteral("Send"));
    send->setAccessibleName(QStringLiteral("Send"));
    send->setIcon(MaterialIcons::icon(QStringLiteral("send"), QColor(0x4c, 0xaf, 0x50), 20));
    send->setCursor(Qt::PointingHandCursor);
    connect(send, &QPushButton::clicked, this, &QuestionOptionsWidget::enterCommand);
    promptRow->addWidget(send);
    column->addWidget(prompt);
    return terminal;
}

// Swaps the terminal for a new one made from m_history and leaves the tabs, the solution and the
// comparison as they were built. Used when the device or its history changes within the same
// question.
void QuestionOptionsWidget::refreshTerminal()
{
    if (!m_terminal || !m_terminal->parentWidget())
        return;
    // As in rebuild, the focus is noted first and the edit is then moved out of the old terminal,
    // so that it does not go away with it.
    const bool hadFocus = _commandController->hasFocus();
    _commandController->hide();
    _commandController->setParent(this);
    QWidget *old = m_terminal;
    QWidget *next = buildTerminal();
    // replaceWidget puts the new terminal in the same place and gives back the old layout item,
    // which the caller must delete. The old widget itself is not deleted by this and is retired
    // below.
    if (auto *layout = old->parentWidget()->layout())
        delete layout->replaceWidget(old, next);
    next->show();
    m_terminal = next;
    WidgetText::retire(old);
    if (hadFocus)
        _commandController->setFocus();
}

// Goes through the tab bar, so the terminal follows by way of currentChanged just as for a click.
// An index out of range is ignored.
void QuestionOptionsWidget::selectDevice(int index)
{
    if (m_tabs && index >= 0 && index < m_tabs->count())
        m_tabs->setCurrentIndex(index);
}

// Runs for Return and for the send button. Appends the trimmed command to the selected device,
// redraws the terminal, reports the whole history and empties the line; a blank line does nothing.
void QuestionOptionsWidget::enterCommand()
{
    if (m_question.type != QuestionType::SIMULATION)
        return;
    const QString command = AnswerChecker::trimmed(_commandController->text());
    if (command.isEmpty())
        return;
    const std::string device = toStd(m_devices.value(m_selectedTab));
    // Indexing a missing key adds a null entry, which this turns into a list, since push_back
    // needs one to keep the history's form.
    if (!m_history[device].is_array())
        m_history[device] = Json::array();
    m_history[device].push_back(toStd(command));
    // Redrawn before the report, so the command shows up even if there is no callback or the
    // caller does not refresh.
    refreshTerminal();
    emitAnswer(m_history);
    _commandController->clear();
}

void QuestionOptionsWidget::clearHistory()
{
    if (m_question.type != QuestionType::SIMULATION)
        return;
    // Empties the selected device alone and keeps its key, so the reported answer still has a list
    // for it and the other devices are unchanged.
    m_history[toStd(m_devices.value(m_selectedTab))] = Json::array();
    refreshTerminal();
    emitAnswer(m_history);
}

// A heading over a framed box of selectable text in a fixed-width font. The frame uses the text
// colour at half opacity.
QWidget *QuestionOptionsWidget::_buildSummaryRow(const QString &label, const QString &text, const QColor &color)
{
    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(plain(label, m_palette.subtleText, true));
    auto *frame = new CardFrame;
    QColor half = color;
    half.setAlphaF(0.5);
    frame->setLook(Qt::white, half, 1, 6);
    auto *inner = new QVBoxLayout(frame);
    inner->setContentsMargins(10, 8, 10, 8);
    auto *value = plain(text, color);
    value->setFont(WidgetText::courier());
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    inner->addWidget(value);
    column->addWidget(frame);
    return box;
}

// Builds the result card: a score, both configurations and a row for each expected command.
// history has to be an object, as historyFromAnswer makes it.
QWidget *QuestionOptionsWidget::_buildComparisonResult(const Json &history, const QString &solution)
{
    const Palette &p = m_palette;
    const Match match = matchOf(history, solution);
    QColor color = p.green;
    QString icon = QStringLiteral("check_circle");
    // Below 50 is red, 50 to 79 orange, and 80 or more green. So 1 of 2 is orange at 50, 2 of 3 is
    // orange at 67, and 4 of 5 is green at 80.
    if (match.percent < 50) {
        color = p.red;
        icon = QStringLiteral("error");
    } else if (match.percent < 80) {
        color = p.orange;
        icon = QStringLiteral("warning");
    }

    auto *card = new CardFrame;
    card->setObjectName(QStringLiteral("sim_comparison"));
    card->setProperty("percent", match.percent);
    card->setLook(p.tint(color, p.faint), color, 1.5, 10);
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(14, 12, 14, 12);
    column->setSpacing(8);

    auto *top = new QHBoxLayout;
    top->addWidget(MaterialIcons::label(icon, color, 36), 0, Qt::AlignTop);
    auto *titles = new QVBoxLayout;
    titles->addWidget(plain(QStringLiteral("Comparison Result"), p.text, true, 1.15));
    auto *matchLabel = plain(QStringLiteral("Match: %1% (%2/%3 commands)").arg(match.percent).arg(match.matched).arg(match.total), color, true);
    matchLabel->setObjectName(QStringLiteral("sim_match"));
    titles->addWidget(matchLabel);
    top->addLayout(titles, 1);
    column->addLayout(top);
    column->addWidget(WidgetText::divider(p.neutralBorder));

    auto *mine = _buildSummaryRow(QStringLiteral("Your Configuration"), _formatUserHistory(history), color);
    mine->setObjectName(QStringLiteral("sim_user_configuration"));
    column->addWidget(mine);
    column->addWidget(_buildSummaryRow(QStringLiteral("Standard Solution"), solution, QColor(0x54, 0x6e, 0x7a)));
    column->addWidget(plain(QStringLiteral("Detailed Analysis:"), p.text, true));

    const QColor nearBlack(0x21, 0x21, 0x21);
    const QColor darkRed(0xb7, 0x1c, 0x1c);
    for (const auto &[device, commands] : _parseExpectedCommandsByDevice(solution)) {
        auto *deviceLabel = new QLabel(device);
        // Plain text keeps a device name from being read as markup, which QLabel would otherwise
        // detect by itself.
        deviceLabel->setTextFormat(Qt::PlainText);
        deviceLabel->setObjectName(QStringLiteral("sim_analysis_device"));
        column->addWidget(deviceLabel, 0, Qt::AlignLeft);
        // The same set and the same comparison as in matchOf, so the number of ticked rows equals
        // the matched count in the heading. A change to the rule has to be made in both places.
        QSet<QString> given;
        const auto it = history.find(toStd(device));
        if (it != history.end() && it->is_array()) {
            for (const Json &c : *it)
                given.insert(_normalizeCommand(textOf(c)));
        }
        for (const QString &command : commands) {
            const bool ok = given.contains(_normalizeCommand(command));
            auto *row = new QWidget;
            row->setObjectName(QStringLiteral("sim_analysis_row"));
            row->setProperty("matched", ok);
            auto *rowLayout = new QHBoxLayout(row);
            rowLayout->setContentsMargins(8, 0, 0, 0);
            rowLayout->addWidget(verdictIcon(ok, ok ? QStringLiteral("check") : QStringLiteral("close"), ok ? p.green : p.red, 18),
                                 0, Qt::AlignTop);
            // On a light card the text is near black or dark red; on a dark card those would be
            // hard to read, so the palette's own text colour and red are used.
            const QColor textColor = p.card.lightness() > 128 ? (ok ? nearBlack : darkRed) : (ok ? p.text : p.red);
            auto *commandLabel = plain(command, textColor);
            commandLabel->setFont(WidgetText::courier());
            rowLayout->addWidget(commandLabel, 1);
            column->addWidget(row);
        }
    }
    return card;
}
