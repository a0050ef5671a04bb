/*
 * Holds the app's widget and, for as long as it exists, supplies PageNavigator with the builder
 * for its error view. The builder is static and makes a self-contained page from the error text,
 * with buttons to copy the details, report them or go back to the first page. The view keeps no
 * link to the boundary; it looks for its navigator among its parents when the back button is
 * clicked.
 */
#include "widgets/global_error_boundary.h"
#include "core/ui/l10n.h"

#include "core/async.h"
#include "core/localization.h"
#include "core/ui/material_icons.h"
#include "core/ui/page_navigator.h"
#include "services/error_report_service.h"
#include "widgets/card_frame.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// Starts with the widget itself and climbs through the parents to the nearest navigator; gives
// null when there is none.
PageNavigator *navigatorOf(QWidget *widget)
{
    for (QWidget *w = widget; w; w = w->parentWidget())
        if (auto *navigator = qobject_cast<PageNavigator *>(w))
            return navigator;
    return nullptr;
}

} // namespace

GlobalErrorBoundary::GlobalErrorBoundary(QWidget *child, QWidget *parent) : QWidget(parent), m_child(child)
{
    setObjectName(QStringLiteral("global_error_boundary"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(child);
    // The builder is set on the class, not on one navigator, so it is shared state, and destroying
    // a boundary clears it. Code that creates a second boundary must allow for that.
    PageNavigator::setErrorViewBuilder(&GlobalErrorBoundary::_buildErrorUI);
}

GlobalErrorBoundary::~GlobalErrorBoundary()
{
    // The view's buttons need the app under the boundary.
    PageNavigator::setErrorViewBuilder({});
}

// Returns a view without a parent, so whoever asked for it must take ownership. Being static, it
// can use only the details passed in and what the view itself holds.
QWidget *GlobalErrorBoundary::_buildErrorUI(const QString &details)
{
    auto *view = new QWidget;
    view->setObjectName(QStringLiteral("global_error_view"));
    view->setAttribute(Qt::WA_StyledBackground);

    auto *content = new QWidget(view);
    content->setMaximumWidth(640);
    auto *column = new QVBoxLayout(content);
    column->setSpacing(14);
    column->addWidget(MaterialIcons::label(QStringLiteral("error_outline"), QColor(0xef, 0x53, 0x50), 80, content), 0,
                      Qt::AlignHCenter);
    QLabel *title = WidgetText::plain(QStringLiteral("Something Went Wrong"), Qt::white, true, 1.6, content);
    title->setObjectName(QStringLiteral("error_title"));
    title->setAlignment(Qt::AlignHCenter);
    column->addWidget(title);
    QLabel *hint = WidgetText::plain(
        QStringLiteral("An unexpected error occurred. You can copy the details or report it to our team."),
        QColor(0xbd, 0xbd, 0xbd), false, 1.0, content);
    hint->setObjectName(QStringLiteral("error_hint"));
    hint->setAlignment(Qt::AlignHCenter);
    column->addWidget(hint);

    auto *box = new QPlainTextEdit(content);
    box->setObjectName(QStringLiteral("error_details"));
    box->setReadOnly(true);
    box->setFont(WidgetText::monospace());
    box->setPlainText(details);
    box->setMinimumHeight(120);
    box->setMaximumHeight(240);
    // Tab moves on to the buttons instead of staying inside the text box.
    box->setTabChangesFocus(true);
    column->addWidget(box);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    auto *copy = new QPushButton(MaterialIcons::icon(QStringLiteral("content_copy"), QColor(0x1f, 0x23, 0x28), 18),
                                 literalText(l10n("copy_error", "Copy error")), content);
    copy->setObjectName(QStringLiteral("copy_error"));
    auto *report = new QPushButton(MaterialIcons::icon(QStringLiteral("bug_report"), Qt::white, 18),
                                   literalText(l10n("report_issue", "Report issue")), content);
    report->setObjectName(QStringLiteral("report_issue"));
    report->setDefault(true);
    buttons->addStretch();
    buttons->addWidget(copy);
    buttons->addWidget(report);
    buttons->addStretch();
    column->addSpacing(4);
    column->addLayout(buttons);
    auto *back = new QPushButton(literalText(l10n("go_back_dashboard", "Back to dashboard")), content);
    back->setObjectName(QStringLiteral("go_back_dashboard"));
    back->setCursor(Qt::PointingHandCursor);
    column->addWidget(back, 0, Qt::AlignHCenter);

    // The back handler can cause this view to be destroyed while it runs, so it checks a QPointer,
    // which turns null, rather than a raw pointer. With the view as context object, the
    // connections also end when it goes away.
    QPointer<QWidget> guard(view);
    QObject::connect(copy, &QPushButton::clicked, view, [guard, details] {
        ErrorReportService::copyToClipboard(details, guard.data());
    });
    // Captures its own copy of the text and no widget, as the sending is started as a separate
    // task.
    QObject::connect(report, &QPushButton::clicked, view, [details] {
        spawn(ErrorReportService::captureAndSend(details), QStringLiteral("ErrorReportService.captureAndSend"));
    });
    QObject::connect(back, &QPushButton::clicked, view, [guard] {
        // The navigator is looked up at click time because the view has no parent yet while it is
        // being built.
        PageNavigator *navigator = guard ? navigatorOf(guard) : nullptr;
        if (!navigator)
            return;
        navigator->popToFirst();
        // The failed part belongs to the first page itself (the gate's own page): that
        // page builds it again, as it would not for a route it already shows.
        QWidget *first = navigator->pageAt(0);
        // The guard is tested again after the pop, which may have removed the view. If it still
        // exists inside the first page, popping did not clear the error.
        if (guard && first && first->isAncestorOf(guard))
            QMetaObject::invokeMethod(first, "rebuild");
    });

    auto *layout = new QVBoxLayout(view);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->addStretch();
    auto *row = new QHBoxLayout;
    row->addWidget(content, 1);
    layout->addLayout(row);
    layout->addStretch();
    // Sets the keyboard order to copy, report, back.
    QWidget::setTabOrder(copy, report);
    QWidget::setTabOrder(report, back);
    return view;
}
