#pragma once

// The small builders every screen shares: icon buttons, plain and centred text, dialogs and their buttons.

#include <QColor>
#include <QDialogButtonBox>
#include <QString>

class QDialog;
class QLabel;
class QPushButton;
class QToolButton;
class QWidget;

// A flat button showing a Material icon. name is its tool tip and accessible name, and
// its text where the icon font is missing.
QToolButton *iconButton(const QString &objectName, const QString &icon, const QColor &color, const QString &name,
                        QWidget *parent = nullptr, int size = 22);
// A right/wrong icon that also says its verdict to screen readers ("Correct"/"Incorrect").
QLabel *verdictIcon(bool right, const QString &icon, const QColor &color, int size, QWidget *parent = nullptr);
// Colours a widget's text through its palette: a style sheet per widget costs its first frame.
void setTextColour(QWidget *widget, const QColor &colour);
// Sets a property the app stylesheet selects on (role, tone) and has the style read it again:
// a widget already shown keeps its old look otherwise.
void setStyleProperty(QWidget *widget, const char *name, const QString &value);
// A tool tip that shows text as it is: Qt renders a tool tip that looks like HTML as
// rich text, pictures and all. Longer texts are cut to maxToolTipCharacters and "…".
constexpr qsizetype maxToolTipCharacters = 1000;
QString literalToolTip(const QString &text);
// What a label lays out of a text, at most: Qt takes minutes over megabytes.
constexpr qsizetype maxLabelCharacters = 10000;
// Plain text (never rich), wrapped; beyond maxLabelCharacters cut with "…".
QLabel *plainLabel(const QString &text, QWidget *parent = nullptr, const QString &objectName = {});
// Plain text, wrapped and centred.
QLabel *centredText(const QString &objectName, const QString &text, QWidget *parent = nullptr);
// A titled dialog over parent that deletes itself once closed.
QDialog *makeDialog(QWidget *parent, const QString &objectName, const QString &title, bool onlyThroughButtons = false);
// A dialog's own title line: plain, wrapped, bold and larger; objectName "dialog_title".
QLabel *dialogTitle(const QString &text, QWidget *parent = nullptr);
// A button of box with its object name; a lone "&" in text is shown, not taken as a shortcut.
// Only a button made default with setDefault answers Enter.
QPushButton *dialogButton(QDialogButtonBox *box, const QString &objectName, const QString &text,
                          QDialogButtonBox::ButtonRole role);
