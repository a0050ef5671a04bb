#pragma once

#include "core/ui/close_prompt.h"

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <chrono>
#include <memory>

class ModalProgress;
class Timer;
class TimerFactory;

// Keeps the window from closing over notebook changes that are not on disk. While a
// save is queued or writing, closing first waits for it; while the notebook's last save
// failed, closing saves once more. A wait longer than a moment shows "Saving
// notebook…"; one past the quit work's bound asks whether to keep waiting (the window
// closes once the save is done) or to close now (losing the changes should that save not
// finish). A save that ends while that is asked answers it. Only a save that failed
// twice asks, naming where the notebook could not be written: keep the app open (to free
// space or fix the folder), or close without those changes. Made on the root it asks
// over, and gone with it.
class NotebookClosePrompt : public QObject, public ClosePrompt {
public:
    // How long a close waits quietly: a save this quick needs no word.
    static constexpr std::chrono::milliseconds progressAfter{400};

    // `timers` (for tests) times the moment and the bound; null means real timers.
    explicit NotebookClosePrompt(QWidget *root, TimerFactory *timers = nullptr);
    ~NotebookClosePrompt() override;

    bool asksBeforeClose() const override;
    QCoro::Task<bool> confirmClose() override;
    // While the close waits quietly, the user's second request shows the progress now:
    // they are looking at a window that did not close and should see why.
    void closeRequestedAgain() override;

private:
    void showProgress();
    void hideProgress();

    QPointer<QWidget> m_root;
    TimerFactory *m_timers;
    Timer *m_progressTimer;
    std::unique_ptr<ModalProgress> m_progress;
    bool m_waiting = false; // for a save, with no question open
};
