#pragma once

#include <QString>

class QDialog;
class QLabel;
class QWidget;

// Small builders the lab screens share.
namespace LabWidgets {
// A word-wrapped label that shows text as plain text.
QLabel *plainLabel(const QString &text, QWidget *parent, const QString &objectName = {});
// A dialog over parent that deletes itself when it closes.
QDialog *newDialog(QWidget *parent, const QString &objectName, const QString &title);
} // namespace LabWidgets
