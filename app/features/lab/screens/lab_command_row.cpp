/*
 * Shows the device prompt, a command field and a send button, and turns what the user does there
 * into submitCommand signals. Return and the button meet in submitField, while eventFilter takes
 * the Control keys before the QLineEdit sees them and either edits the field or emits a command of
 * its own. The locked and pending flags are independent, and the button is enabled just when both
 * are off.
 */
#include "features/lab/screens/lab_command_row.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QTimer>
#include <QToolButton>

#include <algorithm>

// A small turning arc: the send button's "pending" look.
class BusySpinner : public QWidget {
public:
    explicit BusySpinner(QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("labSendSpinner"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        m_timer.setInterval(80);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
            m_angle = (m_angle + 30) % 360;
            update();
        });
    }
    // Ties the timer to visibility, so a hidden spinner causes no ticks or repaints.
    void setSpinning(bool on)
    {
        setVisible(on);
        if (on)
            m_timer.start();
        else
            m_timer.stop();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const int side = std::min(width(), height()) - 4;
        const QRectF box((width() - side) / 2.0, (height() - side) / 2.0, side, side);
        painter.setPen(QPen(QColor(0x4a, 0xde, 0x80), 2.0, Qt::SolidLine, Qt::RoundCap));
        // drawArc counts in sixteenths of a degree, counter-clockwise, so the minus sign makes the
        // arc turn clockwise. At 30 degrees every 80 ms a turn takes 12 ticks, or 960 ms.
        painter.drawArc(box, -m_angle * 16, 270 * 16);
    }

private:
    QTimer m_timer;
    int m_angle = 0;
};

namespace {
const QString kSendGlyph = QString(QChar(0xe163)); // Material Icons "send"

// Has to match the key switch in eventFilter: a key listed only here would be swallowed without
// effect, and one listed only there would never be reached. On layouts where Shift+6 types a
// caret, Qt reports Key_AsciiCircum, hence both entries.
bool isTableKey(int key)
{
    switch (key) {
    case Qt::Key_6:
    case Qt::Key_AsciiCircum:
    case Qt::Key_C:
    case Qt::Key_Z:
    case Qt::Key_U:
    case Qt::Key_W:
    case Qt::Key_A:
    case Qt::Key_E:
        return true;
    default:
        return false;
    }
}
} // namespace

LabCommandRow::LabCommandRow(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("labCommandRow"));
    setAttribute(Qt::WA_StyledBackground);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 6, 8, 6);
    layout->setSpacing(8);

    m_prompt = new QLabel(this);
    m_prompt->setObjectName(QStringLiteral("labPrompt"));
    m_prompt->setTextFormat(Qt::PlainText);
    layout->addWidget(m_prompt);

    m_field = new QLineEdit(this);
    m_field->setObjectName(QStringLiteral("labCommandField"));
    m_field->setPlaceholderText(Hint);
    m_field->installEventFilter(this);
    layout->addWidget(m_field, 1);

    m_send = new QToolButton(this);
    m_send->setObjectName(QStringLiteral("labSendButton"));
    m_send->setText(kSendGlyph);
    m_send->setToolTip(SendTooltip);
    m_send->setAccessibleName(SendTooltip);
    layout->addWidget(m_send);
    m_spinner = new BusySpinner(m_send);
    m_spinner->setSpinning(false);
    // Installed once m_spinner exists, because the filter's Resize branch dereferences it.
    m_send->installEventFilter(this);

    connect(m_field, &QLineEdit::returnPressed, this, &LabCommandRow::submitField);
    connect(m_send, &QToolButton::clicked, this, &LabCommandRow::submitField);
    setPrompt({}, {});
}

void LabCommandRow::setPrompt(const QString &prompt, const QString &device)
{
    // An empty prompt with device "R1" gives "R1> "; the constructor's two empty strings give ">
    // ".
    m_prompt->setText((prompt.isEmpty() ? device + QLatin1Char('>') : prompt) + QLatin1Char(' '));
}

QString LabCommandRow::promptText() const
{
    return m_prompt->text();
}

void LabCommandRow::setLocked(bool locked)
{
    m_locked = locked;
    m_field->setEnabled(!locked);
    m_field->setPlaceholderText(locked ? LockedHint : Hint);
    m_send->setEnabled(!m_locked && !m_pending);
}

void LabCommandRow::setPending(bool pending)
{
    m_pending = pending;
    // Same test as in setLocked, so the two setters can be called in either order.
    m_send->setEnabled(!m_locked && !m_pending);
    m_send->setText(pending ? QString() : kSendGlyph);
    placeSpinner();
    m_spinner->setSpinning(pending);
}

void LabCommandRow::clearField()
{
    m_field->clear();
}

void LabCommandRow::submitField()
{
    if (m_locked)
        return;
    Q_EMIT submitCommand(m_field->text());
}

void LabCommandRow::_moveCursorToStart()
{
    m_field->deselect();
    m_field->setCursorPosition(0);
}

void LabCommandRow::_moveCursorToEnd()
{
    m_field->deselect();
    m_field->setCursorPosition(int(m_field->text().size()));
}

void LabCommandRow::_deleteLastWord()
{
    QString text = m_field->text();
    if (text.isEmpty())
        return;
    // Trailing blanks go first; otherwise "show ip " would lose only its last blank and no word.
    while (!text.isEmpty() && text.back().isSpace())
        text.chop(1);
    const qsizetype blank = text.lastIndexOf(QLatin1Char(' '));
    // Keeps the blank before the removed word: in "show ip route" the last blank is at 7, so
    // left(8) leaves "show ip ". With no blank left the field is emptied.
    m_field->setText(blank < 0 ? QString() : text.left(blank + 1));
    _moveCursorToEnd();
}

void LabCommandRow::applyEditKey(int code)
{
    switch (code) {
    case 21: m_field->clear(); break;
    case 23: _deleteLastWord(); break;
    case 1: _moveCursorToStart(); break;
    case 5: _moveCursorToEnd(); break;
    default: break;
    }
}

// The spinner is in no layout, so it is centred by hand here, again at each resize of the button.
void LabCommandRow::placeSpinner()
{
    const int side = 18;
    m_spinner->setGeometry((m_send->width() - side) / 2, (m_send->height() - side) / 2, side, side);
}

bool LabCommandRow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_send && event->type() == QEvent::Resize)
        placeSpinner();
    if (watched != m_field)
        return QWidget::eventFilter(watched, event);
    if (event->type() != QEvent::ShortcutOverride && event->type() != QEvent::KeyPress)
        return false;
    auto *key = static_cast<QKeyEvent *>(event);
    // Only Control is tested, so Ctrl+Shift combinations match too.
    if (!(key->modifiers() & Qt::ControlModifier) || !isTableKey(key->key()))
        return false;
    // QLineEdit would claim Ctrl+A/C/Z as select-all, copy and undo.
    if (event->type() == QEvent::ShortcutOverride) {
        // Accepting makes Qt deliver the key as a KeyPress instead of offering it to shortcuts;
        // the work is done on that second event.
        event->accept();
        return true;
    }
    // Holding Ctrl+C sends one command, and the repeats are still kept from the field.
    if (key->isAutoRepeat())
        return true;
    switch (key->key()) {
    case Qt::Key_6:
    case Qt::Key_AsciiCircum:
        Q_EMIT submitCommand(QStringLiteral("ctrl-shift-6"));
        break;
    case Qt::Key_C:
        // With text in the field Ctrl+C only discards it; a second press then sends the interrupt.
        if (m_field->text().isEmpty())
            Q_EMIT submitCommand(QStringLiteral("^C"));
        else
            m_field->clear();
        break;
    case Qt::Key_Z: Q_EMIT submitCommand(QStringLiteral("^Z")); break;
    case Qt::Key_U: m_field->clear(); break;
    case Qt::Key_W: _deleteLastWord(); break;
    case Qt::Key_A: _moveCursorToStart(); break;
    case Qt::Key_E: _moveCursorToEnd(); break;
    default: break;
    }
    return true;
}
