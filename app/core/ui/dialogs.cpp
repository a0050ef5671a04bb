#include "core/ui/dialogs.h"

#include "core/text_boundary.h"
#include "core/ui/result_latch.h"
#include "core/ui/widget_kit.h"

#include <QCloseEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
class ButtonsOnlyFilter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::KeyPress: {
            auto *key = static_cast<QKeyEvent *>(event);
            if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier)
                return true;
            break;
        }
        case QEvent::Close:
            // Only the window system sends spontaneous closes; done() closes by code.
            if (event->spontaneous()) {
                event->ignore();
                return true;
            }
            break;
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }
};
} // namespace

QCoro::Task<int> awaitDialog(QDialog *dialog, std::function<void(int result)> onFinished)
{
    if (!dialog)
        co_return QDialog::Rejected;
    ResultLatch latch;
    QObject::connect(dialog, &QDialog::finished, &latch, [&latch, &onFinished](int result) {
        // Only the first finish counts, as only the first fire does.
        if (onFinished && !latch.hasFired())
            onFinished(result);
        latch.fire(result);
    });
    QObject::connect(dialog, &QObject::destroyed, &latch, [&latch] { latch.fire(int(QDialog::Rejected)); });
    dialog->open();
    const QVariant result = co_await latch.wait();
    co_return result.toInt();
}

void setClosesOnlyThroughButtons(QDialog *dialog)
{
    static const char *const kMarker = "_closesOnlyThroughButtons";
    if (!dialog || dialog->property(kMarker).toBool())
        return;
    dialog->setProperty(kMarker, true);
    dialog->installEventFilter(new ButtonsOnlyFilter(dialog));
}

QDialog *makeConfirmDialog(QWidget *parent, const QString &title, const QString &text, const QString &confirmLabel,
                           const QString &cancelLabel, bool destructive)
{
    auto *dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("confirm_dialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(title);

    auto *label = new QLabel(dialog);
    label->setObjectName(QStringLiteral("confirm_dialog_text"));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setText(TextBoundary::elide(text, maxLabelCharacters));

    auto *buttons = new QDialogButtonBox(dialog);
    auto *cancel = buttons->addButton(cancelLabel, QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("confirm_dialog_cancel"));
    // Styled before the box takes it: the box polishes its buttons, and a property set
    // after that does not reach the stylesheet.
    auto *ok = new QPushButton(confirmLabel);
    ok->setObjectName(QStringLiteral("confirm_dialog_confirm"));
    ok->setProperty("destructive", destructive);
    buttons->addButton(ok, QDialogButtonBox::AcceptRole);
    // Enter must not trigger a destructive action by accident: the dialog makes a
    // focused auto-default button the default, so the destructive one is not one, and
    // focus starts on the safe choice.
    if (destructive) {
        ok->setAutoDefault(false);
        cancel->setDefault(true);
        cancel->setFocus();
    } else {
        ok->setDefault(true);
    }
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);

    auto *layout = new QVBoxLayout(dialog);
    layout->addWidget(label);
    layout->addSpacing(8);
    layout->addWidget(buttons);
    dialog->setMinimumWidth(360);
    return dialog;
}

QCoro::Task<bool> confirm(QWidget *parent, const QString &title, const QString &text, const QString &confirmLabel,
                          const QString &cancelLabel, bool destructive)
{
    QDialog *dialog = makeConfirmDialog(parent, title, text, confirmLabel, cancelLabel, destructive);
    co_return co_await awaitDialog(dialog) == QDialog::Accepted;
}
