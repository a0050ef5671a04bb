#include "widgets/global_error_boundary.h"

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
QString text(const char *key, const char *builtIn)
{
    return Localization::instance().trOr(QString::fromLatin1(key), QString::fromUtf8(builtIn));
}

PageNavigator *navigatorOf(QWidget *widget)
{
    for (QWidget *w = widget; w; w = w->parentWidget())
        if (auto *navigator = qobject_cast<PageNavigator *>(w))
            return navigator;
    return nullptr;
}

const char *const kErrorViewStyle = R"(
QWidget#global_error_view { background-color: #1e1e1e; }
QPlainTextEdit#error_details {
    background-color: #121212;
    color: #e0e0e0;
    border: 1px solid #5f6368;
    border-radius: 6px;
}
QPushButton#go_back_dashboard { background: transparent; border: none; color: #8ab4f8; }
QPushButton#go_back_dashboard:hover { text-decoration: underline; }
)";
} // namespace

GlobalErrorBoundary::GlobalErrorBoundary(QWidget *child, QWidget *parent) : QWidget(parent), m_child(child)
{
    setObjectName(QStringLiteral("global_error_boundary"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(child);
    PageNavigator::setErrorViewBuilder(&GlobalErrorBoundary::_buildErrorUI);
}

GlobalErrorBoundary::~GlobalErrorBoundary()
{
    // The view's buttons need the app under the boundary.
    PageNavigator::setErrorViewBuilder({});
}

QWidget *GlobalErrorBoundary::_buildErrorUI(const QString &details)
{
    auto *view = new QWidget;
    view->setObjectName(QStringLiteral("global_error_view"));
    view->setAttribute(Qt::WA_StyledBackground);
    view->setStyleSheet(QString::fromUtf8(kErrorViewStyle));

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
    box->setTabChangesFocus(true);
    column->addWidget(box);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    auto *copy = new QPushButton(MaterialIcons::icon(QStringLiteral("content_copy"), QColor(0x1f, 0x23, 0x28), 18),
                                 text("copy_error", "Copy error"), content);
    copy->setObjectName(QStringLiteral("copy_error"));
    auto *report = new QPushButton(MaterialIcons::icon(QStringLiteral("bug_report"), Qt::white, 18),
                                   text("report_issue", "Report issue"), content);
    report->setObjectName(QStringLiteral("report_issue"));
    report->setDefault(true);
    buttons->addStretch();
    buttons->addWidget(copy);
    buttons->addWidget(report);
    buttons->addStretch();
    column->addSpacing(4);
    column->addLayout(buttons);
    auto *back = new QPushButton(text("go_back_dashboard", "Back to dashboard"), content);
    back->setObjectName(QStringLiteral("go_back_dashboard"));
    back->setCursor(Qt::PointingHandCursor);
    column->addWidget(back, 0, Qt::AlignHCenter);

    QPointer<QWidget> guard(view);
    QObject::connect(copy, &QPushButton::clicked, view, [guard, details] {
        ErrorReportService::copyToClipboard(details, guard.data());
    });
    QObject::connect(report, &QPushButton::clicked, view, [details] {
        spawn(ErrorReportService::captureAndSend(details), QStringLiteral("ErrorReportService.captureAndSend"));
    });
    QObject::connect(back, &QPushButton::clicked, view, [guard] {
        if (PageNavigator *navigator = guard ? navigatorOf(guard) : nullptr)
            navigator->popToFirst();
    });

    auto *layout = new QVBoxLayout(view);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->addStretch();
    auto *row = new QHBoxLayout;
    row->addWidget(content, 1);
    layout->addLayout(row);
    layout->addStretch();
    QWidget::setTabOrder(copy, report);
    QWidget::setTabOrder(report, back);
    return view;
}
