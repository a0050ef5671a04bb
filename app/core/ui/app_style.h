#pragma once

#include <QString>

class QApplication;

// The app's one look: Fusion, a light palette and the application stylesheet.
void applyAppStyle(QApplication &app);
QString appStyleSheet();
