#pragma once

#include "core/ui/bottom_sheet.h"

#include <QDialog>
#include <QList>
#include <QPointer>

// A notebook page's sheets sit on the window and its dialogs on the panels: both go
// with the page, not with the window.
inline void closeOpenedSheets(QList<QPointer<BottomSheet>> &sheets)
{
    for (const QPointer<BottomSheet> &sheet : std::as_const(sheets)) {
        if (sheet && !sheet->isClosed())
            sheet->closeWith();
    }
    sheets.clear();
}

inline void rejectOpenDialogs(QWidget *owner)
{
    for (QDialog *dialog : owner->findChildren<QDialog *>()) {
        if (dialog->isVisible())
            dialog->reject();
    }
}
