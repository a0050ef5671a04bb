#pragma once

#include "features/lab/models/practical_lab_question.h"

#include <QList>

// The two built-in labs, built afresh on every call (callers may keep and change theirs).
QList<PracticalLabQuestion> predefinedLabs();
