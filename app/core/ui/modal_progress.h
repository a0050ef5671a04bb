#pragma once

#include <QPointer>
#include <QString>
#include <QCoro/QCoroTask>

class QDialog;
class QLabel;
class QProgressBar;
class QWidget;

// A modal busy dialog over parent's window for as long as this object lives. The user
// cannot close it; it goes away when the scope ends, also by an exception. Its text is
// also the dialog's and the bar's accessible name, since the title stays blank.
// Object names: "modal_progress", "modal_progress_text", "modal_progress_bar".
class ModalProgress {
public:
    ModalProgress(QWidget *parent, const QString &text);
    ~ModalProgress();
    ModalProgress(const ModalProgress &) = delete;
    ModalProgress &operator=(const ModalProgress &) = delete;

    void setText(const QString &text);
    QDialog *dialog() const { return m_dialog; }

private:
    QPointer<QDialog> m_dialog;
    QPointer<QLabel> m_label;
    QPointer<QProgressBar> m_bar;
};

// Shows a ModalProgress while task runs and passes on its result or its failure.
template <typename T>
QCoro::Task<T> withProgress(QWidget *parent, QString text, QCoro::Task<T> task)
{
    ModalProgress progress(parent, text);
    co_return co_await task;
}
