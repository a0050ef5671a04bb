#pragma once

#include "core/ui/app_colors.h"
#include "core/ui/bottom_sheet.h"
#include "core/ui/widget_kit.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QList>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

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

// The grip at the top of a notebook sheet: dragging it sets the sheet's height between
// half and nineteen twentieths of the window.
class NotebookSheetGrip : public QWidget {
public:
    NotebookSheetGrip(const QString &objectName, QWidget *parent) : QWidget(parent)
    {
        setObjectName(objectName);
        setAccessibleName(QStringLiteral("調整高度"));
        setCursor(Qt::SizeVerCursor);
        setFixedHeight(16);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xd0, 0xd7, 0xde));
        p.drawRoundedRect(QRectF(width() / 2.0 - 20, 6, 40, 4), 2, 2);
    }
    void mousePressEvent(QMouseEvent *event) override { m_lastY = event->globalPosition().y(); }
    void mouseMoveEvent(QMouseEvent *event) override
    {
        BottomSheet *sheet = BottomSheet::of(this);
        if (!sheet || !sheet->parentWidget())
            return;
        const qreal y = event->globalPosition().y();
        const qreal share = (y - m_lastY) / qMax(1, sheet->parentWidget()->height());
        m_lastY = y;
        sheet->setHeightFraction(std::clamp(sheet->heightFraction().value_or(0.85) - share, 0.5, 0.95));
    }

private:
    qreal m_lastY = 0;
};

// A reading sheet's head row: its title, then a copy and a close button.
struct NotebookSheetHead {
    QToolButton *copy = nullptr;
    QToolButton *close = nullptr;
};

inline NotebookSheetHead addNotebookSheetHead(QVBoxLayout *column, QWidget *title, const QString &prefix,
                                              const QString &copyIcon, const QString &copyTip)
{
    QWidget *content = column->parentWidget();
    auto *head = new QHBoxLayout;
    title->setProperty("role", QStringLiteral("title"));
    head->addWidget(title, 1);
    NotebookSheetHead buttons;
    buttons.copy = iconButton(prefix + QStringLiteral("_copy"), copyIcon, AppColors::blue, copyTip, content, 20);
    buttons.close = iconButton(prefix + QStringLiteral("_close"), QStringLiteral("close"), AppColors::grey,
                               QStringLiteral("關閉"), content, 20);
    head->addWidget(buttons.copy);
    head->addWidget(buttons.close);
    column->addLayout(head);
    return buttons;
}
