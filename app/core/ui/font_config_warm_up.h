#pragma once

#include <thread>

// Reads the system's font configuration on a thread of its own while the main thread
// starts the app, so the first text measured does not wait for it. One at a time, made
// and ended on the main thread; the end joins the thread.
class FontConfigWarmUp {
public:
    FontConfigWarmUp();
    ~FontConfigWarmUp();
    FontConfigWarmUp(const FontConfigWarmUp &) = delete;
    FontConfigWarmUp &operator=(const FontConfigWarmUp &) = delete;

    // Waits for the running warm-up, if any. Called before the first text is measured:
    // a main thread that asked first would read the whole configuration again itself.
    static void wait();

private:
    std::thread m_thread;
};
