#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

class QWidget;

// A file the user picked.
struct PickedFile {
    QString name;
    QString path;
};

// Lets the user choose existing files to read.
class FilePicker {
public:
    virtual ~FilePicker() = default;
    // The files chosen, in the order given; empty when the user cancelled. extensions
    // are without the dot ("pdf", "md"); empty allows every file.
    virtual QCoro::Task<QList<PickedFile>> pickFiles(QWidget *parent, QStringList extensions, bool multiple) = 0;
};

// A non-blocking file dialog (open(), never exec()).
class DialogFilePicker : public FilePicker {
public:
    QCoro::Task<QList<PickedFile>> pickFiles(QWidget *parent, QStringList extensions, bool multiple) override;
};
