#include "notebook_pdf_fixture.h"

#include <QBuffer>
#include <QFont>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

namespace NotebookPdf {

QByteArray make(const QStringList &pages)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setResolution(72);
    QPainter painter(&writer);
    // Latin text in DejaVu: the PDF writer's character map of Noto CJK's digits does not
    // read back. Chinese falls back to Noto CJK.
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
    painter.end();
    return bytes;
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
    return QStringLiteral("Contents\nChapter 1 Network Fundamentals ........ 3\nChapter 2 Network Access ........ 45\n"
                          "Chapter 3 IP Connectivity ........ 97\nChapter 4 IP Services ........ 151\n"
                          "Chapter 5 Security Fundamentals ........ 203\n");
}

QString indexPage()
{
    return QStringLiteral("Index\naccess lists 401-405, 410, 415\nadjacency 210-214, 220\n"
                          "BPDU guard 122-125, 130, 131\nDHCP snooping 450-452\nEtherChannel 140-148, 151\n"
                          "OSPF areas 230-240, 245, 250\n");
}

} // namespace NotebookPdf
