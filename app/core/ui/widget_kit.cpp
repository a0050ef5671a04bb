#include "core/ui/widget_kit.h"

#include "core/text_boundary.h"
#include "core/ui/dialogs.h"
#include "core/ui/l10n.h"
#include "core/ui/material_icons.h"

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTextDocument>
#include <QToolButton>
#include <algorithm>
#include <array>
#include <utility>

QToolButton *iconButton(const QString &objectName, const QString &icon, const QColor &color, const QString &name,
                        QWidget *parent, int size)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(objectName);
    button->setIcon(MaterialIcons::icon(icon, color, size));
    button->setIconSize(QSize(size, size));
    if (button->icon().isNull())
        button->setText(literalText(name));
    button->setToolTip(literalToolTip(name));
    button->setAccessibleName(name);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setProperty("role", QStringLiteral("icon"));
    // White icons stand on a coloured bar; their hover lightens instead of darkening.
    if (color.lightness() > 200)
        button->setProperty("tone", QStringLiteral("light"));
    return button;
}

QLabel *verdictIcon(bool right, const QString &icon, const QColor &color, int size, QWidget *parent)
{
    QLabel *label = MaterialIcons::label(icon, color, size, parent);
    label->setAccessibleName(right ? l10n(QStringLiteral("option_verdict_correct"), QStringLiteral("Correct"))
                                   : l10n(QStringLiteral("option_verdict_wrong"), QStringLiteral("Incorrect")));
    return label;
}

void setTextColour(QWidget *widget, const QColor &colour)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::ButtonText, colour);
    widget->setPalette(palette);
}

void setStyleProperty(QWidget *widget, const char *name, const QString &value)
{
    if (widget->property(name).toString() == value)
        return;
    widget->setProperty(name, value);
    if (widget->testAttribute(Qt::WA_WState_Polished)) {
        widget->style()->unpolish(widget);
        widget->style()->polish(widget);
    }
}

QString literalToolTip(const QString &text)
{
    // A tip is laid out whole, and no one reads pages of it.
    const QString shown = TextBoundary::elide(text, maxToolTipCharacters);
    // The same test Qt makes: text it would take as plain stays as it is.
    if (!Qt::mightBeRichText(shown))
        return shown;
    return Qt::convertFromPlainText(shown, Qt::WhiteSpaceNormal);
}

namespace {

// A wrapped label remembers the heights it gave for its last few widths. Layouts ask a
// wrapped label its height at the same few widths over and over while a page is laid
// out, and QLabel lays its text out anew each time: a text holding a colour emoji
// decodes the emoji's picture at every pass. No Q_OBJECT: style sheets still see a QLabel.
class WrappedPlainLabel : public QLabel {
public:
    using QLabel::QLabel;

    int heightForWidth(int width) const override
    {
        if (!wordWrap() || width < 0)
            return QLabel::heightForWidth(width);
        const LabelMeasure now{text(), font(), contentsMargins(), margin(), indent(), frameWidth(), textFormat()};
        if (!(now == m_measure)) {
            m_measure = now;
            m_count = 0;
            m_next = 0;
        }
        for (int i = 0; i < m_count; ++i) {
            if (m_heights[i].first == width)
                return m_heights[i].second;
        }
        const int height = QLabel::heightForWidth(width);
        m_heights[m_next] = {width, height};
        m_next = (m_next + 1) % kWidths;
        m_count = std::min(m_count + 1, kWidths);
        return height;
    }

private:
    // What a plain label's height depends on besides the width.
    struct LabelMeasure {
        QString text;
        QFont font;
        QMargins contents;
        int margin = 0;
        int indent = 0;
        int frame = 0;
        Qt::TextFormat format = Qt::PlainText;
        bool operator==(const LabelMeasure &) const = default;
    };
    static constexpr int kWidths = 6;
    mutable LabelMeasure m_measure;
    mutable std::array<std::pair<int, int>, kWidths> m_heights{};
    mutable int m_count = 0;
    mutable int m_next = 0;
};

} // namespace

QLabel *plainLabel(const QString &text, QWidget *parent, const QString &objectName)
{
    auto *label = new WrappedPlainLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setText(TextBoundary::elide(text, maxLabelCharacters));
    if (!objectName.isEmpty())
        label->setObjectName(objectName);
    return label;
}

QLabel *centredText(const QString &objectName, const QString &text, QWidget *parent)
{
    QLabel *label = plainLabel(text, parent, objectName);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

QDialog *makeDialog(QWidget *parent, const QString &objectName, const QString &title, bool onlyThroughButtons)
{
    auto *dialog = new QDialog(parent);
    dialog->setObjectName(objectName);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(title);
    if (onlyThroughButtons)
        setClosesOnlyThroughButtons(dialog);
    return dialog;
}

QLabel *dialogTitle(const QString &text, QWidget *parent)
{
    QLabel *label = plainLabel(text, parent, QStringLiteral("dialog_title"));
    QFont font = label->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.3);
    label->setFont(font);
    return label;
}

QPushButton *dialogButton(QDialogButtonBox *box, const QString &objectName, const QString &text,
                          QDialogButtonBox::ButtonRole role)
{
    QPushButton *button = box->addButton(literalText(text), role);
    button->setObjectName(objectName);
    // Enter presses the button marked default, never whichever had the focus last.
    button->setAutoDefault(false);
    return button;
}
