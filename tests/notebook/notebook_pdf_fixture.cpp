#include "notebook_pdf_fixture.h"

#include <QBuffer>
#include <QFile>
#include <QFont>
#include <QPageSize>
#include <QPainter>
#include <QPen>
#include <QPdfWriter>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <functional>

namespace NotebookPdf {

namespace {
// An A4 document at 72 dots per inch, drawn by draw.
QByteArray drawn(const std::function<void(QPdfWriter &, QPainter &)> &draw)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setResolution(72);
    QPainter painter(&writer);
    draw(writer, painter);
    painter.end();
    return bytes;
}
} // namespace

QByteArray make(const QStringList &pages)
{
    return drawn([&pages](QPdfWriter &writer, QPainter &painter) {
        // Latin text in DejaVu: the PDF writer's character map of Noto CJK's digits does
        // not read back. Chinese falls back to Noto CJK.
        QFont font;
        font.setFamilies({QStringLiteral("DejaVu Sans"), QStringLiteral("Noto Sans CJK TC")});
        font.setPointSize(10);
        painter.setFont(font);
        const QRect area(36, 36, writer.width() - 72, writer.height() - 72);
        for (qsizetype i = 0; i < pages.size(); ++i) {
            if (i > 0)
                writer.newPage();
            painter.drawText(area, Qt::TextWordWrap, pages[i]);
        }
    });
}

QByteArray pictureOnly()
{
    return drawn([](QPdfWriter &, QPainter &painter) {
        painter.setPen(QPen(Qt::black, 4));
        painter.drawRect(40, 40, 400, 300);
        painter.drawLine(40, 40, 440, 340);
    });
}

QByteArray encrypted()
{
    // The standard security handler with an owner and a user key that no password gives:
    // a reader that tries the empty password finds the document locked.
    const QByteArray key(32, '\x5a');
    const QList<QByteArray> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>",
        "<< /Filter /Standard /V 1 /R 2 /O <" + key.toHex() + "> /U <" + key.toHex() + "> /P -4 >>",
    };
    QByteArray pdf = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    for (qsizetype i = 0; i < objects.size(); ++i) {
        offsets << pdf.size();
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = pdf.size();
    pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const qsizetype offset : offsets)
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    const QByteArray id = QByteArray(16, '\x11').toHex();
    pdf += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R /Encrypt 4 0 R /ID [<" + id +
           "> <" + id + ">] >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

QByteArray linearised(const QStringList &pages, QString *problem)
{
    const QTemporaryDir dir;
    QFile whole(dir.filePath(QStringLiteral("whole.pdf")));
    if (!whole.open(QIODevice::WriteOnly) || whole.write(make(pages)) < 0 || !whole.flush()) {
        *problem = whole.errorString();
        return {};
    }
    whole.close();
    const QString output = dir.filePath(QStringLiteral("linearised.pdf"));
    QProcess qpdf;
    qpdf.start(QStringLiteral("qpdf"), {QStringLiteral("--linearize"), QStringLiteral("--object-streams=generate"),
                                        whole.fileName(), output});
    if (!qpdf.waitForFinished(30000) || qpdf.exitStatus() != QProcess::NormalExit || qpdf.exitCode() != 0) {
        *problem = QStringLiteral("qpdf (scripts/deps installs it): ") + qpdf.errorString() +
                   QString::fromLocal8Bit(qpdf.readAllStandardError());
        return {};
    }
    QFile file(output);
    if (!file.open(QIODevice::ReadOnly)) {
        *problem = file.errorString();
        return {};
    }
    return file.readAll();
}

QByteArray cutDownload(const QStringList &pages, QString *problem)
{
    const QByteArray bytes = linearised(pages, problem);
    if (bytes.isEmpty())
        return {};
    // The linearisation dictionary gives where the first page's objects end (/E).
    const QRegularExpressionMatch firstPageEnd =
        QRegularExpression(QStringLiteral("/E (\\d+)")).match(QString::fromLatin1(bytes.first(std::min<qsizetype>(bytes.size(), 1024))));
    if (!firstPageEnd.hasMatch()) {
        *problem = QStringLiteral("qpdf wrote no linearisation dictionary");
        return {};
    }
    return bytes.first(std::min(bytes.size(), firstPageEnd.captured(1).toLongLong()));
}

QString contentPage(int n)
{
    return QStringLiteral(
               "Section %1. A router forwards each packet by the longest match in its routing table. "
               "OSPF builds an adjacency with each neighbour and floods link-state advertisements. "
               "A switch learns MAC addresses per VLAN and forwards frames only where they belong. "
               "Trunk links carry many VLANs between switches with 802.1Q tags. ")
        .arg(n)
        .repeated(3);
}

QString chinesePage(int n)
{
    return QStringLiteral("第 %1 節。路由器依照路由表轉送封包到下一跳。交換器學習每個 VLAN 的 MAC 位址。"
                          "OSPF 與鄰居建立相鄰關係並交換鏈路狀態通告。")
        .arg(n)
        .repeated(4);
}

QString frontMatterPage()
{
    return QStringLiteral("Copyright 2024 by the authors. All rights reserved. ISBN 978-0-00-000000-0. "
                          "Published by an example press. Printed in the Republic of Examples.");
}

QString contentsPage()
{
    return QStringLiteral("Contents\nChapter 1 Network Fundamentals ........ 1\nChapter 2 Network Access ........ 2\n"
                          "Chapter 3 IP Connectivity ........ 2\nChapter 4 IP Services ........ 3\n"
                          "Chapter 5 Security Fundamentals ........ 4\n");
}

QString indexPage()
{
    return QStringLiteral("Index\naccess lists 2-3, 4\nadjacency 3, 4\nBPDU guard 2-4\nDHCP snooping 4\n"
                          "EtherChannel 3, 4\nOSPF areas 2-4\n");
}

} // namespace NotebookPdf
