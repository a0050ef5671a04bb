#pragma once

#include <QString>
#include <QStringList>

// Line editing for a device reached through the console proxy, which takes whole
// commands only: typed characters are echoed locally and collected until Return,
// "?" or Tab submits the line; Ctrl+C and Ctrl+Z submit their caret forms.
class LocalLineEditor {
public:
    struct Result {
        QString echo;          // to write into the terminal
        QStringList submitted; // commands, in order
    };

    Result input(const QString &text);
    const QString &buffer() const { return m_buffer; }
    void clear() { m_buffer.clear(); }

private:
    QString m_buffer;
};
