/*
 * Builds labels and dialogs on the heap and hands them to their Qt parent, which deletes them;
 * with a null parent the caller owns the result.
 */
#include "features/lab/screens/lab_widgets.h"

#include <QDialog>
#include <QLabel>

namespace LabWidgets {

QLabel *plainLabel(const QString &text, QWidget *parent, const QString &objectName)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    if (!objectName.isEmpty())
        label->setObjectName(objectName);
    return label;
}

QDialog *newDialog(QWidget *parent, const QString &objectName, const QString &title)
{
    auto *dialog = new QDialog(parent);
    dialog->setObjectName(objectName);
    // Closing frees the dialog, so a pointer kept past that needs a QPointer.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(title);
    return dialog;
}

} // namespace LabWidgets
