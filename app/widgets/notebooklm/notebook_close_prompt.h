#pragma once

#include "core/ui/close_prompt.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

// Keeps the window from closing over notebook changes that are not on disk. While a
// save is queued or writing, closing first waits for it; while the notebook's last save
// failed, closing saves once more (as quit work), all within the quit work's bound. Only
// when that fails too does it ask, naming where the notebook could not be written: keep
// the app open (to free space or fix the folder), or close without those changes. Made
// on the root it asks over, and gone with it.
class NotebookClosePrompt : public QObject, public ClosePrompt {
public:
    explicit NotebookClosePrompt(QWidget *root);
    ~NotebookClosePrompt() override;

    bool asksBeforeClose() const override;
    QCoro::Task<bool> confirmClose() override;

private:
    QPointer<QWidget> m_root;
};
