#include "support/hostile_text.h"

#include <QApplication>
#include <QHelpEvent>
#include <QTest>
#include <QTextDocument>
#include <QToolTip>
#include <QWidget>
#include <sys/stat.h>

HostileText::HostileText()
{
    m_fifo = m_dir.filePath(QStringLiteral("pipe.png"));
    if (::mkfifo(QFile::encodeName(m_fifo).constData(), 0600) != 0)
        qFatal("cannot make the FIFO %s", qPrintable(m_fifo));
}

void HostileText::addRows()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("markdown picture, path") << QStringLiteral("before ![x]({fifo}) after");
    QTest::newRow("markdown picture, file URL") << QStringLiteral("![x](file://{fifo})");
    QTest::newRow("markdown picture, peer") << QStringLiteral("![x]({peer}/x.png)");
    QTest::newRow("HTML picture, path") << QStringLiteral("<img src='{fifo}'>");
    QTest::newRow("HTML picture, peer") << QStringLiteral("<img src='{peer}/x.png'>");
    QTest::newRow("HTML background, path") << QStringLiteral("<table background='{fifo}'><tr><td>x</td></tr></table>");
    QTest::newRow("20 MB data picture") << QStringLiteral("<img src='data:image/png;base64,{big}' alt='big'>");
    QTest::newRow("link to a file") << QStringLiteral("<a href=\"file:///etc/passwd\">passwd</a>");
    QTest::newRow("link title") << QStringLiteral("[a](https://example.com/ \"<img src='{fifo}'>\")");
    QTest::newRow("bold tags") << QStringLiteral("<b>x</b>");
}

QString HostileText::fill(const QString &row) const
{
    QString text = row;
    text.replace(QStringLiteral("{fifo}"), m_fifo);
    text.replace(QStringLiteral("{peer}"), m_peer.origin());
    if (text.contains(QStringLiteral("{big}")))
        text.replace(QStringLiteral("{big}"), QString(20 * 1024 * 1024, QLatin1Char('A')));
    return text;
}

QString HostileText::shownToolTip(const QString &toolTip)
{
    if (!Qt::mightBeRichText(toolTip))
        return toolTip;
    // Read only, never laid out: nothing it names is loaded.
    QTextDocument document;
    document.setHtml(toolTip);
    return document.toPlainText();
}

QString HostileText::hoveredToolTip(QWidget *widget)
{
    const QPoint point = widget->rect().center();
    QHelpEvent hover(QEvent::ToolTip, point, widget->mapToGlobal(point));
    QApplication::sendEvent(widget, &hover);
    if (!QTest::qWaitFor([] { return QToolTip::isVisible(); }))
        return QStringLiteral("(no tool tip)");
    const QString shown = shownToolTip(QToolTip::text());
    QToolTip::hideText();
    return shown;
}
