#include "core/ui/app_style.h"

#include <QApplication>
#include <QStyle>
#include <QPalette>
#include <QStyleFactory>

namespace {
// Primary blue, neutral greys, red for destructive actions.
const char *const kStyleSheet = R"(
QMainWindow, QDialog { background-color: #f6f7f9; }
QLabel { color: #1f2328; }

QPushButton {
    background-color: #ffffff;
    color: #1f2328;
    border: 1px solid #d0d7de;
    border-radius: 8px;
    padding: 6px 16px;
    min-height: 20px;
}
QPushButton:hover { background-color: #f0f3f6; }
QPushButton:pressed { background-color: #e4e8ec; }
QPushButton:disabled { color: #8c959f; background-color: #f6f8fa; border-color: #e1e4e8; }
QPushButton:default {
    background-color: #1a73e8;
    color: #ffffff;
    border: 1px solid #1a73e8;
}
QPushButton:default:hover { background-color: #1765cc; }
QPushButton:default:pressed { background-color: #1558b0; }
QPushButton[destructive="true"] {
    background-color: #d32f2f;
    color: #ffffff;
    border: 1px solid #d32f2f;
}
QPushButton[destructive="true"]:hover { background-color: #c62828; }
QPushButton[destructive="true"]:pressed { background-color: #b71c1c; }

QLineEdit, QPlainTextEdit, QTextEdit, QSpinBox, QComboBox {
    background-color: #ffffff;
    border: 1px solid #d0d7de;
    border-radius: 6px;
    padding: 5px 8px;
    selection-background-color: #1a73e8;
}
QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus, QSpinBox:focus, QComboBox:focus {
    border: 1px solid #1a73e8;
}

QProgressBar {
    border: none;
    border-radius: 3px;
    background-color: #e4e8ec;
    max-height: 6px;
}
QProgressBar::chunk { background-color: #1a73e8; border-radius: 3px; }

QToolTip { color: #ffffff; background-color: #323232; border: none; padding: 4px 8px; }
)";
} // namespace

QString appStyleSheet()
{
    return QString::fromUtf8(kStyleSheet);
}

void applyAppStyle(QApplication &app)
{
    if (QStyle *fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(fusion);
    QPalette palette = QApplication::style()->standardPalette();
    palette.setColor(QPalette::Window, QColor(0xf6, 0xf7, 0xf9));
    palette.setColor(QPalette::WindowText, QColor(0x1f, 0x23, 0x28));
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::AlternateBase, QColor(0xf0, 0xf3, 0xf6));
    palette.setColor(QPalette::Text, QColor(0x1f, 0x23, 0x28));
    palette.setColor(QPalette::Button, Qt::white);
    palette.setColor(QPalette::ButtonText, QColor(0x1f, 0x23, 0x28));
    palette.setColor(QPalette::Highlight, QColor(0x1a, 0x73, 0xe8));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, QColor(0x1a, 0x73, 0xe8));
    palette.setColor(QPalette::PlaceholderText, QColor(0x8c, 0x95, 0x9f));
    QApplication::setPalette(palette);
    app.setStyleSheet(appStyleSheet());
}
