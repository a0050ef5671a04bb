#include "core/ui/modal_progress.h"

#include "core/ui/dialogs.h"

#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

ModalProgress::ModalProgress(QWidget *parent, const QString &text)
    : m_dialog(new QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint))
{
    m_dialog->setObjectName(QStringLiteral("modal_progress"));
    m_dialog->setWindowTitle(QStringLiteral(" "));
    m_dialog->setMinimumWidth(320);
    setClosesOnlyThroughButtons(m_dialog);

    m_label = new QLabel(m_dialog);
    m_label->setObjectName(QStringLiteral("modal_progress_text"));
    m_label->setTextFormat(Qt::PlainText);
    m_label->setWordWrap(true);

    auto *bar = new QProgressBar(m_dialog);
    bar->setObjectName(QStringLiteral("modal_progress_bar"));
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    m_bar = bar;
    setText(text);

    auto *layout = new QVBoxLayout(m_dialog);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(12);
    layout->addWidget(m_label);
    layout->addWidget(bar);

    m_dialog->open();
}

ModalProgress::~ModalProgress()
{
    if (!m_dialog)
        return;
    m_dialog->hide();
    m_dialog->deleteLater();
}

void ModalProgress::setText(const QString &text)
{
    if (m_label)
        m_label->setText(text);
    if (m_dialog)
        m_dialog->setAccessibleName(text);
    if (m_bar)
        m_bar->setAccessibleName(text);
}
