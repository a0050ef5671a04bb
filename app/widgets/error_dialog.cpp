/*
 * Builds an error dialog wholly in its constructor: a header row, the summary, a read-only detail
 * box, a hint and a row of buttons, stacked in that order. The dialog does no more than close
 * itself; copying, reporting and retrying go out as signals, so the code that creates it has to
 * connect them.
 */
#include "widgets/error_dialog.h"
#include "core/ui/l10n.h"

#include "core/localization.h"

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

ErrorDialog::ErrorDialog(QWidget *parent, const QString &summary, const QString &detail, bool withRetry)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("error_dialog"));
    const QString title = QStringLiteral("發生錯誤");
    setWindowTitle(title);

    auto *header = new QHBoxLayout;
    auto *icon = new QLabel(this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(28, 28));
    auto *titleLabel = new QLabel(title, this);
    titleLabel->setObjectName(QStringLiteral("error_dialog_title"));
    header->addWidget(icon);
    header->addWidget(titleLabel, 1);

    auto *summaryLabel = new QLabel(QStringLiteral("內容: ") + summary, this);
    summaryLabel->setObjectName(QStringLiteral("error_dialog_summary"));
    // Left to itself QLabel guesses the format, and an error message holding HTML tags would be
    // drawn as rich text instead of shown as it is.
    summaryLabel->setTextFormat(Qt::PlainText);
    summaryLabel->setWordWrap(true);

    auto *detailBox = new QPlainTextEdit(detail, this);
    detailBox->setObjectName(QStringLiteral("error_dialog_detail"));
    detailBox->setReadOnly(true);
    detailBox->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    detailBox->setMaximumHeight(200);
    detailBox->setTabChangesFocus(true);

    auto *hint = new QLabel(QStringLiteral("您可以選擇複製錯誤訊息，或直接擷圖並回報給開發團隊。"), this);
    hint->setObjectName(QStringLiteral("error_dialog_hint"));
    hint->setWordWrap(true);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    // Buttons take their places in the order of the calls, after the stretch, so retry, when
    // present, comes last in the row.
    auto addButton = [&](const QString &name, const QString &text) {
        auto *button = new QPushButton(literalText(text), this);
        button->setObjectName(name);
        // Push buttons in a QDialog are auto-default, so Enter would press one of them; with this
        // off a stray Enter neither closes the dialog nor sends a report.
        button->setAutoDefault(false);
        buttons->addWidget(button);
        return button;
    };
    auto *close = addButton(QStringLiteral("close"), QStringLiteral("關閉"));
    auto *copy = addButton(QStringLiteral("copy_error_tw"), l10n(QStringLiteral("copy_error_tw"), QStringLiteral("Copy")));
    auto *report = addButton(QStringLiteral("report_now"), l10n(QStringLiteral("report_now"), QStringLiteral("Report")));
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    connect(copy, &QPushButton::clicked, this, &ErrorDialog::copyRequested);
    connect(report, &QPushButton::clicked, this, [this] {
        // Closing comes before the signal so that a slot opening another window does not find this
        // one still in front.
        reject();
        Q_EMIT reportRequested();
    });
    if (withRetry) {
        auto *retry = addButton(QStringLiteral("retry_tw"), l10n(QStringLiteral("retry_tw"), QStringLiteral("Retry")));
        connect(retry, &QPushButton::clicked, this, [this] {
            reject();
            Q_EMIT retryRequested();
        });
    }

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(header);
    layout->addWidget(summaryLabel);
    layout->addWidget(detailBox);
    layout->addWidget(hint);
    layout->addLayout(buttons);
    setMinimumWidth(360);
}
