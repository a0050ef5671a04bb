#pragma once

#include "support/fake_peer.h"

#include <QString>
#include <QTemporaryDir>

class QWidget;

// Texts from peers, files or models that try to make a view read a file or the
// network. The local path is a FIFO made here: opening it blocks until a writer comes,
// so a test finishes only if nothing opens it. The web address is a loopback peer that
// counts what reaches it.
class HostileText {
public:
    HostileText();

    // The column "text": rows with the placeholders that fill() replaces.
    static void addRows();
    // {fifo} the FIFO's path, {peer} the peer's address, {big} 20 MB of Base64.
    QString fill(const QString &row) const;
    // Connections the peer has accepted so far.
    int contacts() const { return m_peer.connectionCount(); }
    // What a tool tip of text shows, read the way Qt reads it.
    static QString shownToolTip(const QString &toolTip);
    // What a person sees on hovering the widget's centre, or "(no tool tip)".
    static QString hoveredToolTip(QWidget *widget);

private:
    QTemporaryDir m_dir;
    QString m_fifo;
    FakePeer m_peer;
};
