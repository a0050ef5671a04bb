/*
 * Builds the widgets that administrator pages are assembled from and replaces a page's body when
 * the administrator role is lost. The builders take a parent for ownership, and titleBar and card
 * also hand back the layout that the caller fills. Object names are more than labels here:
 * followRights uses them to tell which title-bar children stay and whether the refusal text is
 * already present. pickDate is the one coroutine and finishes when its dialog does.
 */
#include "screens/admin_screen_kit.h"
#include "core/ui/widget_kit.h"
#include "core/ui/l10n.h"

#include "core/redaction.h"

#include "core/silent_report.h"
#include "core/localization.h"
#include "core/ui/dialogs.h"
#include "core/ui/app_context.h"
#include "core/ui/page_navigator.h"
#include "core/ui/material_icons.h"
#include "services/admin_guard.h"
#include "widgets/card_frame.h"
#include "core/ui/elided_label.h"

#include <QCalendarWidget>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QPointer>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace AdminKit {

// Serves both as the text of the refusal label and as the message of the error thrown when a write
// is refused.
QString notAllowedText()
{
    return l10n(QStringLiteral("admin_only_not_allowed"), QStringLiteral("This page is for administrators only."));
}

QLabel *notAllowed(QWidget *parent)
{
    auto *label = new QLabel(notAllowedText(), parent);
    // followRights searches for this name to see that a page already shows the refusal, so the two
    // strings must stay equal.
    label->setObjectName(QStringLiteral("admin_only_not_allowed"));
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    return label;
}

// Connects once and reacts to each later change of the guard. The page is the connection's context
// object, so the handler ends with the page. A role that is regained doesn't bring the hidden body
// back.
void followRights(QWidget *page, AdminGuard *guard, QWidget *titleBar, std::function<void()> stop)
{
    AdminGuard::markAdminOnly(page);
    QObject::connect(guard, &AdminGuard::changed, page, [page, bar = QPointer<QWidget>(titleBar), stop](bool allowed) {
        // An existing refusal label means that the page was opened without rights or has already
        // been switched over; returning keeps a second label from being added.
        if (allowed || page->findChild<QLabel *>(QStringLiteral("admin_only_not_allowed")))
            return;
        AdminGuard::closeDialogs(page, false);
        if (stop)
            stop();
        // Only direct children are hidden, since their own children vanish with them. Windows
        // parented to the page are left out, and the title bar is dealt with separately below.
        for (QWidget *child : page->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
            if (child != bar && !child->isWindow())
                child->hide();
        // Bar children stay only if their name ends in "_title" or "_back". For a bar named
        // "admin_approval_bar" the title is "admin_approval_bar_title" and stays, while "refresh"
        // and "exam_key_selector" are hidden. A new bar control that should outlast the role needs
        // one of these endings.
        if (bar)
            for (QWidget *child : bar->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
                if (!child->objectName().endsWith(QLatin1String("_title")) && !child->objectName().endsWith(QLatin1String("_back")))
                    child->hide();
        if (auto *layout = qobject_cast<QBoxLayout *>(page->layout())) {
            QLabel *label = notAllowed(page);
            layout->addWidget(label, 1);
            // At once, not at the layout's next turn: nothing may act on the old body meanwhile.
            label->show();
        }
    });
}

// The caller receives the bar's layout through row and adds its actions there; whatever row
// pointed to before is overwritten. The "_title" ending given to the label is what keeps it
// visible in followRights.
QWidget *titleBar(QWidget *parent, const QString &objectName, const QString &title, QHBoxLayout *&row, const QString &titleKey)
{
    auto *bar = new QWidget(parent);
    bar->setObjectName(objectName);
    // A plain QWidget doesn't paint a style sheet background without this attribute.
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setProperty("role", QStringLiteral("top_bar"));
    row = new QHBoxLayout(bar);
    row->setContentsMargins(16, 8, 12, 8);
    row->setSpacing(8);
    ElidedLabel *label = oneLine(title, bar, objectName + QStringLiteral("_title"), text, true);
    if (!titleKey.isEmpty())
        label->setProperty("trKey", titleKey);
    // Starts from the font that oneLine has already made bold, so only the size changes: 10 points
    // become 12.
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 1.2);
    label->setFont(font);
    // The title takes the spare width and is shortened first when actions need room, but not below
    // 60 pixels.
    label->setMinimumWidth(60);
    row->addWidget(label, 1);
    return bar;
}

// One label supplies text, tooltip and accessible name. A caller that passes an empty label for an
// icon-only button has to set the last two itself.
QPushButton *barAction(QWidget *parent, const QString &objectName, const QString &icon, const QString &label)
{
    auto *button = new QPushButton(literalText(label), parent);
    button->setObjectName(objectName);
    if (!icon.isEmpty())
        button->setIcon(MaterialIcons::icon(icon, blue, 20));
    button->setToolTip(label);
    button->setAccessibleName(label);
    button->setProperty("role", QStringLiteral("bar_action"));
    return button;
}

QWidget *sectionHeader(QWidget *parent, const QString &title, const QString &subtitle, const QString &icon,
                       const QColor &color, QWidget *trailing)
{
    auto *box = new QWidget(parent);
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(0, 12, 0, 4);
    row->setSpacing(12);
    auto *square = new QLabel(box);
    square->setPixmap(MaterialIcons::pixmap(icon, color, 22, box->devicePixelRatioF()));
    square->setAlignment(Qt::AlignCenter);
    square->setFixedSize(40, 40);
    // Same colour at alpha 30 of 255, about 12 percent. The purple 8e24aa becomes
    // rgba(142,36,170,30).
    QColor tint = color;
    tint.setAlpha(30);
    // A tint of the caller's colour, rounded: no rule can name a colour chosen by the caller.
    square->setStyleSheet(QStringLiteral("background-color: rgba(%1,%2,%3,%4); border-radius: 8px;")
                              .arg(tint.red()).arg(tint.green()).arg(tint.blue()).arg(tint.alpha()));
    row->addWidget(square, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(plain(title, box, {}, AdminKit::text, true));
    texts->addWidget(plain(subtitle, box, {}, grey));
    row->addLayout(texts, 1);
    // The optional widget is moved under box, which then owns it and deletes it along with the
    // header.
    if (trailing) {
        trailing->setParent(box);
        row->addWidget(trailing, 0, Qt::AlignVCenter);
    }
    return box;
}

// Returns the frame for the caller to place and sets layout to the empty column inside it, which
// the frame owns.
CardFrame *card(QWidget *parent, QVBoxLayout *&layout)
{
    auto *frame = new CardFrame(parent);
    frame->setLook(Qt::white, QColor(0xd0, 0xd7, 0xde), 1, 10);
    layout = new QVBoxLayout(frame);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(8);
    return frame;
}

QLabel *plain(const QString &value, QWidget *parent, const QString &objectName, const QColor &color, bool bold)
{
    QLabel *label = WidgetText::plain(value, color, bold, 1.0, parent);
    if (!objectName.isEmpty())
        label->setObjectName(objectName);
    return label;
}

// The name is set only when one is given, as in plain, so unnamed labels can't be found by name.
ElidedLabel *oneLine(const QString &value, QWidget *parent, const QString &objectName, const QColor &color, bool bold)
{
    auto *label = new ElidedLabel(value, parent);
    if (!objectName.isEmpty())
        label->setObjectName(objectName);
    QFont font = label->font();
    font.setBold(bold);
    label->setFont(font);
    setTextColour(label, color);
    return label;
}

// Parameters are taken by value because a coroutine can outlive the caller's temporaries while it
// waits for the dialog.
QCoro::Task<std::optional<QDate>> pickDate(QWidget *parent, QString helpText, QDate initial, QDate first, QDate last)
{
    QDialog *dialog = makeDialog(parent, QStringLiteral("date_picker_dialog"), helpText);
    auto *layout = new QVBoxLayout(dialog);
    auto *help = plain(helpText, dialog, QStringLiteral("date_picker_help"), grey, true);
    layout->addWidget(help);
    auto *calendar = new QCalendarWidget(dialog);
    calendar->setObjectName(QStringLiteral("date_picker_calendar"));
    calendar->setDateRange(first, last);
    // first must not be later than last, as std::clamp requires. With a range of 1 to 31 March, an
    // initial 5 April selects 31 March.
    calendar->setSelectedDate(std::clamp(initial, first, last));
    calendar->setGridVisible(false);
    layout->addWidget(calendar);
    auto *buttons = new QDialogButtonBox(dialog);
    QPushButton *cancel = buttons->addButton(l10n(QStringLiteral("cancel"), QStringLiteral("Cancel")), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("date_picker_cancel"));
    QPushButton *ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("date_picker_ok"));
    ok->setDefault(true);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    // Activating a day, by double click or Enter, accepts the dialog just as OK does.
    QObject::connect(calendar, &QCalendarWidget::activated, dialog, &QDialog::accept);
    // The day is read through a callback, so the result is the selection at the time of the
    // choice, not the initial one.
    auto choosing = awaitDialogChoice(dialog, [calendar] { return calendar->selectedDate(); });
    const std::optional<QDate> day = co_await choosing;
    co_return day;
}

// Milliseconds are zero, so 23:59:59.500 on the same day already counts as later than this value.
QDateTime endOfDay(const QDate &day)
{
    return QDateTime(day, QTime(23, 59, 59, 0));
}

// Takes an exception_ptr so that a catch-all handler can pass on whatever was thrown. The
// description is made first and redacted as a whole.
QString errorText(std::exception_ptr error)
{
    // Shown on screen and logged: tokens and keys in a failing address stay out.
    return redactSecrets(SilentReport::describe(error));
}

void clearLayout(QVBoxLayout *layout) { WidgetText::clearLayout(layout); }

} // namespace AdminKit
