#pragma once

#include "features/lab/models/practical_lab_question.h"

#include <QWidget>
#include <functional>

// How screens outside the labs open a lab's terminal page: the labs register one in
// the AppContext (context.set<LabTerminalOpener>(...)); the page it makes is pushed
// over the current screen. Without one, screens say labs are not available.
struct LabTerminalOpener {
    std::function<QWidget *(const PracticalLabQuestion &lab, int timeLimitMinutes)> makeScreen;
};
