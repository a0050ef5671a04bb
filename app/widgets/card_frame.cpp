/*
 * Paints a rounded box that can act as a button, makes it usable by mouse, keyboard and screen
 * reader, and supplies the label, font, page and layout helpers that other widgets build on. Mouse
 * release, Space, Enter and the accessible press all end in click(), which runs the stored
 * handler; whether a handler is set also decides focus, cursor and the reported role. The
 * accessible interface keeps no state and asks the card at each query, while setChecked and
 * setExpanded announce changes. The WidgetText helpers cap and style outside text, and dispose of
 * widgets by deferred deletion so that a handler can replace the view it was called from.
 */
#include "widgets/card_frame.h"

#include "core/text_boundary.h"
#include "core/ui/app_colors.h"
#include "core/ui/l10n.h"
#include "core/ui/material_icons.h"
#include "core/ui/widget_kit.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace {

class CardFrameAccessible : public QAccessibleWidget {
public:
    explicit CardFrameAccessible(CardFrame *card) : QAccessibleWidget(card, QAccessible::Grouping) {}

    // The cast relies on the factory below creating this interface for CardFrame objects alone.
    CardFrame *card() const { return static_cast<CardFrame *>(object()); }

    QAccessible::Role role() const override
    {
        // Without a handler the card is a mere container, whatever role was set on it.
        return card()->isClickable() ? card()->accessibleRole() : QAccessible::Grouping;
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        if (!card()->isClickable())
            return state;
        state.focusable = true;
        // The checked flag is reported for radio buttons and check boxes alone; a card in the
        // Button role stays uncheckable even after setChecked(true).
        const QAccessible::Role role = card()->accessibleRole();
        if (role == QAccessible::RadioButton || role == QAccessible::CheckBox) {
            state.checkable = true;
            state.checked = card()->isChecked();
        }
        // An unset optional means the card opens nothing, so no expand flag is reported; false
        // means expandable and collapsed, true expandable and expanded.
        if (const std::optional<bool> expanded = card()->expanded()) {
            state.expandable = true;
            state.expanded = *expanded;
            state.collapsed = !*expanded;
        }
        return state;
    }

    QString text(QAccessible::Text t) const override
    {
        // A name set on the card wins; otherwise the name is put together from its labels at the
        // time of the query.
        if (t == QAccessible::Name && card()->accessibleName().isEmpty())
            return card()->spokenText();
        return QAccessibleWidget::text(t);
    }

    QStringList actionNames() const override
    {
        QStringList names = QAccessibleWidget::actionNames();
        // Press goes first because clients take the list in order of preference.
        if (card()->isClickable() && card()->isEnabled())
            names.prepend(pressAction());
        return names;
    }

    void doAction(const QString &action) override
    {
        // The conditions from actionNames are tested again, as the card may have lost its handler
        // or been disabled since the client read the list.
        if (action == pressAction() && card()->isClickable() && card()->isEnabled())
            card()->click();
        else
            QAccessibleWidget::doAction(action);
    }
};

// Qt asks the factory for an object's own class name first and then for its base classes, so a
// subclass such as CommunityCard also arrives here as "CardFrame". Returning null lets Qt go on to
// other factories.
QAccessibleInterface *cardFrameAccessible(const QString &className, QObject *object)
{
    if (className == QLatin1String("CardFrame") && object && object->isWidgetType())
        return new CardFrameAccessible(static_cast<CardFrame *>(object));
    return nullptr;
}

} // namespace

CardFrame::CardFrame(QWidget *parent) : QFrame(parent)
{
    // The static initializer runs once per process, so the first card installs the factory and
    // later ones do not add it again.
    static const bool installed = (QAccessible::installFactory(cardFrameAccessible), true);
    Q_UNUSED(installed);
    setFrameShape(QFrame::NoFrame);
}

void CardFrame::click()
{
    // Qt withholds mouse and key events from a disabled widget by itself; the isEnabled test
    // covers code that calls click() directly.
    if (!m_onClick || !isEnabled())
        return;
    // The handler may rebuild the owner; a copy keeps it alive while it runs.
    const auto onClick = m_onClick;
    onClick();
}

void CardFrame::setChecked(bool checked)
{
    if (m_checked == checked)
        return;
    m_checked = checked;
    // The state in the event marks which flags changed, not their new values; clients then read
    // those from state().
    QAccessible::State changed;
    changed.checked = true;
    QAccessibleStateChangeEvent event(this, changed);
    QAccessible::updateAccessibility(&event);
}

void CardFrame::setExpanded(std::optional<bool> expanded)
{
    if (m_expanded == expanded)
        return;
    m_expanded = expanded;
    QAccessible::State changed;
    // Expanded and collapsed are reported as two flags, and both flip together.
    changed.expanded = true;
    changed.collapsed = true;
    QAccessibleStateChangeEvent event(this, changed);
    QAccessible::updateAccessibility(&event);
}

QString CardFrame::spokenText() const
{
    QStringList parts;
    for (const QLabel *label : findChildren<QLabel *>()) {
        // isHidden rather than !isVisible: labels of a card that is not on screen yet are not
        // visible, but they still belong to its name.
        if (label->isHidden())
            continue;
        const QString part = label->accessibleName().isEmpty() ? label->text().trimmed() : label->accessibleName();
        if (!part.isEmpty())
            parts << part;
    }
    return parts.join(QLatin1Char(' '));
}

void CardFrame::setLook(const QColor &fill, const QColor &border, qreal borderWidth, qreal radius)
{
    m_fill = fill;
    m_border = border;
    m_borderWidth = borderWidth;
    m_radius = radius;
    // Children stay clear of the border.
    const int inset = int(std::ceil(borderWidth));
    setContentsMargins(inset, inset, inset, inset);
    update();
}

void CardFrame::setOnClick(std::function<void()> onClick)
{
    m_onClick = std::move(onClick);
    // Clearing the handler also takes the card out of the Tab chain and restores the arrow cursor.
    setFocusPolicy(m_onClick ? Qt::StrongFocus : Qt::NoFocus);
    setCursor(m_onClick ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void CardFrame::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A pen is centred on its path, so a 1.5 wide border reaches 0.75 to either side. Moving the
    // box in by that half puts the outer edge of the stroke on the widget's edge instead of
    // clipping it.
    const qreal half = m_borderWidth / 2;
    const QRectF box = QRectF(rect()).adjusted(half, half, -half, -half);
    // The radius is limited to half the shorter side, so a low card gets round ends.
    const qreal radius = std::min({m_radius, box.width() / 2, box.height() / 2});
    painter.setPen(m_borderWidth > 0 ? QPen(m_border, m_borderWidth) : QPen(Qt::NoPen));
    painter.setBrush(m_fill);
    painter.drawRoundedRect(box, radius, radius);
    if (hasFocus() && m_onClick) {
        painter.setPen(QPen(palette().color(QPalette::Highlight), 1, Qt::DashLine));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(box.adjusted(2, 2, -2, -2), radius, radius);
    }
}

void CardFrame::mousePressEvent(QMouseEvent *event)
{
    // Presses that do not start a click go to the base class, which leaves them to the parent
    // widget.
    m_pressed = m_onClick && event->button() == Qt::LeftButton;
    if (m_pressed)
        event->accept();
    else
        QFrame::mousePressEvent(event);
}

void CardFrame::mouseReleaseEvent(QMouseEvent *event)
{
    // A click needs press and release on the card; dragging off before letting go cancels it.
    const bool clicked = m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_pressed = false;
    if (!clicked) {
        QFrame::mouseReleaseEvent(event);
        return;
    }
    event->accept();
    // Stays last, because the handler may get this card deleted.
    click();
}

void CardFrame::keyPressEvent(QKeyEvent *event)
{
    if (m_onClick && (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        event->accept();
        click();
        return;
    }
    QFrame::keyPressEvent(event);
}

namespace WidgetText {

// Adds a zero-width space after each separator: "a/b?c=1" grows from 7 to 10 characters, with
// breaks after "/", "?" and "=".
QString breakable(const QString &text)
{
    static const QString separators = QStringLiteral("/?&=,");
    QString out;
    out.reserve(text.size() + text.size() / 8);
    for (const QChar c : text) {
        out.append(c);
        if (separators.contains(c))
            out.append(QChar(0x200B));
    }
    return out;
}

QLabel *plain(const QString &text, const QColor &color, bool bold, qreal pointScale, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    // The length cap bounds the text the label has to lay out, however long the input is.
    label->setText(TextBoundary::elide(text, maxLabelCharacters));
    label->setWordWrap(true);
    QFont font = label->font();
    font.setBold(bold);
    // pointSizeF() is -1 for a font sized in pixels; such a font keeps its size.
    if (pointScale != 1.0 && font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * pointScale);
    label->setFont(font);
    setTextColour(label, color);
    return label;
}

namespace {
QFont scaled(QFont font, qreal pointScale)
{
    if (pointScale != 1.0 && font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * pointScale);
    return font;
}

// A family whose glyphs really are all one width. The name "monospace" may resolve to a
// font fontconfig does not mark fixed-pitch (Noto Sans Mono), so the system's fixed font
// comes first, then families known to be fixed; symbol and emoji fonts never qualify.
QString fixedFamily()
{
    // Looked up once, at first use, and kept for the life of the process.
    static const QString family = [] {
        const QFont system = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        // QFontInfo describes the font that was really matched, while QFont would just repeat the
        // request.
        if (QFontInfo(system).fixedPitch())
            return QFontInfo(system).family();
        for (const char *known : {"DejaVu Sans Mono", "Liberation Mono", "Noto Mono", "FreeMono", "Courier New"}) {
            const QString name = QString::fromLatin1(known);
            if (QFontDatabase::hasFamily(name) && QFontDatabase::isFixedPitch(name))
                return name;
        }
        // Last resort when no candidate is marked as fixed: the system's choice is used all the
        // same.
        return QFontInfo(system).family();
    }();
    return family;
}
} // namespace

QFont courier(qreal pointScale)
{
    QFont font(QStringLiteral("Courier"));
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    if (!QFontInfo(font).fixedPitch())
        font.setFamily(fixedFamily());
    return scaled(font, pointScale);
}

QFont monospace(qreal pointScale)
{
    // Starts from the application font, so size and weight carry over and the family alone is
    // replaced.
    QFont font = QApplication::font();
    font.setFamily(fixedFamily());
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    return scaled(font, pointScale);
}

QFrame *divider(const QColor &color, QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFixedHeight(1);
    line->setFrameShape(QFrame::NoFrame);
    // A child widget does not fill its background by default; without this the colour set below
    // would not show.
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, color);
    line->setPalette(palette);
    return line;
}

QWidget *loadingPage(const QString &objectName, QWidget *parent, const QString &spinnerName)
{
    auto *page = new QWidget(parent);
    page->setObjectName(objectName);
    auto *layout = new QVBoxLayout(page);
    auto *spinner = new QProgressBar(page);
    spinner->setObjectName(spinnerName);
    // An empty range turns the bar into a busy indicator without a percentage.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setMaximumWidth(160);
    spinner->setAccessibleName(l10n(QStringLiteral("loading"), QStringLiteral("Loading")));
    spinner->setProperty("trKey", QStringLiteral("loading"));
    layout->addWidget(spinner, 0, Qt::AlignCenter);
    return page;
}

// Builds the page without a parent, so the caller must place it somewhere that owns it. text must
// not be null: it receives a label that starts empty, belongs to the page and is gone when the
// page is.
QScrollArea *retryPage(const QString &objectName, const QString &textName, QLabel **text,
                       std::function<void()> onRetry)
{
    auto *content = new QWidget;
    content->setMaximumWidth(520);
    auto *column = new QVBoxLayout(content);
    column->setSpacing(16);
    column->addStretch();
    column->addWidget(MaterialIcons::label(QStringLiteral("error_outline"), AppColors::red, 56, content), 0, Qt::AlignHCenter);
    *text = centredText(textName, QString(), content);
    column->addWidget(*text);
    auto *retry = new QPushButton(literalText(l10n(QStringLiteral("retry"), QStringLiteral("Retry"))), content);
    retry->setObjectName(QStringLiteral("retry"));
    retry->setProperty("role", QStringLiteral("filled"));
    retry->setCursor(Qt::PointingHandCursor);
    // With content as the context object, the handler is dropped together with the page.
    QObject::connect(retry, &QPushButton::clicked, content, std::move(onRetry));
    column->addWidget(retry, 0, Qt::AlignHCenter);
    column->addStretch();
    QScrollArea *scroll = centredScroll(content);
    scroll->setObjectName(objectName);
    return scroll;
}

QScrollArea *centredScroll(QWidget *content, int margin, QWidget *parent)
{
    auto *scroll = new QScrollArea(parent);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The page goes in empty: setWidget sizes what it gets, which for the content would
    // mean laying out (and styling) all of it once here and again where it is shown.
    auto *page = new QWidget;
    scroll->setWidget(page);
    auto *row = new QHBoxLayout(page);
    row->setContentsMargins(margin, margin, margin, margin);
    row->addStretch();
    // The content's stretch of 100 against 0 at the sides gives it all the width up to its
    // maximum, and the rest is shared by the sides. In a 600 wide page with margin 24, content
    // capped at 520 gets 520 of the 552 left, with 16 on either side.
    row->addWidget(content, 100);
    row->addStretch();
    return scroll;
}

// Accepts null. The widget leaves its parent at once, so child lookups such as spokenText no
// longer find it, while the object itself lives until the event loop deletes it.
void retire(QWidget *widget)
{
    if (!widget)
        return;
    widget->hide();
    widget->setParent(nullptr);
    widget->deleteLater();
}

void clearLayout(QLayout *layout)
{
    // takeAt hands over the item, which does not own its widget; hence the item is deleted here
    // and the widget retired separately.
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *w = item->widget())
            retire(w);
        delete item;
    }
}

} // namespace WidgetText
