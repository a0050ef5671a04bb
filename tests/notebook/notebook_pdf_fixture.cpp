/*
 * Builds PDF documents in memory, and the page texts that go into them, as input for tests. A page
 * is one QString: a line feed breaks a line, and the first vertical tab splits the page into a
 * left and a right column. make draws such pages with Qt's PDF writer, typeset writes the PDF
 * syntax itself in a fixed-pitch font, and linearised and cutDownload pass make's output through
 * qpdf. studyGuide generates a whole book of page texts, with a contents list and an index worked
 * out from its own body. Its random choices start from fixed seeds, so the same arguments give the
 * same book.
 */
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
#include <QSet>
#include <QTemporaryDir>
#include <algorithm>
#include <functional>
#include <iterator>

namespace NotebookPdf {

namespace {
// An A4 document at 72 dots per inch, drawn by draw.
QByteArray drawn(const std::function<void(QPdfWriter &, QPainter &)> &draw)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    // Size and resolution are set before the painter begins, because the painter opens the first
    // page with the layout it finds. At 72 dots per inch one painter unit is one PDF point.
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setResolution(72);
    QPainter painter(&writer);
    draw(writer, painter);
    // Ending the painter makes the writer finish the file with its cross-reference table and
    // trailer, so it has to come before the bytes are returned.
    painter.end();
    return bytes;
}
} // namespace

// An empty list still gives a document of one blank page, since beginning to paint opens a page.
QByteArray make(const QStringList &pages)
{
    return drawn([&pages](QPdfWriter &writer, QPainter &painter) {
        // Latin text in DejaVu: the PDF writer's character map of Noto CJK's digits does
        // not read back. Chinese falls back to Noto CJK.
        QFont font;
        font.setFamilies({QStringLiteral("DejaVu Sans"), QStringLiteral("Noto Sans CJK TC")});
        font.setPointSize(10);
        painter.setFont(font);
        // 36 points stay free on each side of the page the writer reports, and 12 between two
        // columns. In an area 500 wide a column has (500 - 12) / 2 = 244, and the right one starts
        // 256 from the area's left edge.
        const QRect area(36, 36, writer.width() - 72, writer.height() - 72);
        const int column = (area.width() - 12) / 2;
        for (qsizetype i = 0; i < pages.size(); ++i) {
            // The painter has the first page open already; a call for the first string too would
            // leave a blank page in front.
            if (i > 0)
                writer.newPage();
            const qsizetype split = pages[i].indexOf(u'\v');
            if (split < 0) {
                painter.drawText(area, Qt::TextWordWrap, pages[i]);
                continue;
            }
            // Both halves use the full area with one edge moved. The left column is drawn first,
            // so its text also comes first in the page's content stream.
            painter.drawText(area.adjusted(0, 0, column - area.width(), 0), Qt::TextWordWrap, pages[i].first(split));
            painter.drawText(area.adjusted(area.width() - column, 0, 0, 0), Qt::TextWordWrap, pages[i].sliced(split + 1));
        }
    });
}

namespace {
// A PDF file of numbered objects (the first the catalog), its cross-reference table and
// trailer; `trailer` adds to the trailer's dictionary.
QByteArray pdfOf(const QList<QByteArray> &objects, const QByteArray &trailer = {})
{
    // The cross-reference table needs each object's byte offset from the start of the file, so an
    // offset is noted just before its object is added. The first is 9, the length of the header
    // line.
    QByteArray pdf = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    for (qsizetype i = 0; i < objects.size(); ++i) {
        offsets << pdf.size();
        // objects[i] becomes object i + 1. Callers write their references by that numbering.
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = pdf.size();
    // An entry is exactly 20 bytes, counting the blank before the line feed, because readers find
    // entry n by multiplying. There is one entry more than there are objects: object 0 heads the
    // list of free ones.
    pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const qsizetype offset : offsets)
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R" + trailer +
           " >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

// Courier at 10 points on A4, 36 points of margin: 6 points a character, 12 a line.
constexpr int lineChars = 87;
// Derived from a page of 595 by 842 points, rounded down: (595 - 72) / 6 = 87 characters in a full
// line, (523 - 12) / 2 / 6 = 42 in a column with 12 points between the two, and (842 - 72) / 12 =
// 64 lines.
constexpr int columnChars = 42;
constexpr int pageLines = 64;

// Text in the font's encoding (WinAnsi, with the "fi" ligature at 31), escaped for a
// PDF string.
QByteArray courierString(QStringView text)
{
    // Each QChar gives one drawn character, so a line keeps the width that wrapped measured. What
    // has no code here, such as Chinese text or a control character, becomes a question mark.
    QByteArray bytes;
    for (const QChar c : text) {
        char code = '?';
        // From 0xa0 up WinAnsi agrees with Latin-1, so the code is the character's own value.
        // Between 0x80 and 0x9f the two differ, which is why the dashes and the ellipsis have
        // cases of their own.
        if (c.unicode() >= 32 && c.unicode() < 127)
            code = char(c.unicode());
        else if (c.unicode() >= 0xa0 && c.unicode() <= 0xff)
            code = char(c.unicode());
        else if (c == u'\u2013')
            code = char(0x96);
        else if (c == u'\u2014')
            code = char(0x97);
        else if (c == u'\u2026')
            code = char(0x85);
        else if (c == u'\ufb01')
            code = char(31);
        // A bare parenthesis or backslash would end or alter the string in the content stream. The
        // added backslash isn't drawn and so doesn't count towards the line's width.
        if (code == '(' || code == ')' || code == '\\')
            bytes += '\\';
        bytes += code;
    }
    return bytes;
}

// Lines broken at blanks to at most `width` characters; the text's own line breaks kept.
QStringList wrapped(const QString &text, int width)
{
    QStringList lines;
    for (const QString &paragraph : text.split(u'\n')) {
        QString line;
        for (const QString &word : paragraph.split(u' ')) {
            // The 1 is the blank that would join the word. With a width of 10, "alpha beta" fits
            // at 5 + 1 + 4 = 10, and "gamma" then starts a new line. A word longer than the width
            // isn't cut; it runs over on a line of its own.
            if (!line.isEmpty() && line.size() + 1 + word.size() > width) {
                lines << line;
                line.clear();
            }
            line += (line.isEmpty() ? QString() : QStringLiteral(" ")) + word;
        }
        // Added even when empty, so that a blank line in the text takes up a line on the page and
        // in the height counts of the index.
        lines << line;
    }
    return lines;
}

QByteArray columnStream(const QString &text, int x, int width)
{
    QByteArray stream = "BT /F1 10 Tf 12 TL " + QByteArray::number(x) + " 796 Td\n";
    const QStringList lines = wrapped(text, width);
    // Lines past pageLines are dropped, since they would run off the foot of the page; a caller
    // that needs all its text must keep within that height.
    for (const QString &line : lines.first(std::min<qsizetype>(pageLines, lines.size())))
        stream += "(" + courierString(line) + ") Tj T*\n";
    return stream + "ET\n";
}
} // namespace

// Here the line breaks come from wrapped and not from a layout engine, so other code can work out
// in advance how many lines a text takes. Objects 1 to 3 are the catalog, the page tree and the
// font. Each page then adds its stream and its page object: the first has numbers 4 and 5, the
// second 6 and 7.
QByteArray typeset(const QStringList &pages)
{
    // The page tree is left empty until the pages' numbers are known, but its slot is taken now so
    // that the references to objects 2 and 3 hold.
    QList<QByteArray> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>", QByteArray(),
        "<< /Type /Font /Subtype /Type1 /BaseFont /Courier /Encoding << /Type /Encoding /BaseEncoding "
        "/WinAnsiEncoding /Differences [31 /fi] >> >>"};
    QByteArray kids;
    for (const QString &page : pages) {
        const qsizetype split = page.indexOf(u'\v');
        // The right column starts at 36 + 6 * 42 + 12 = 300 points. Being a text object of its
        // own, it begins again at the top line.
        const QByteArray stream = split < 0 ? columnStream(page, 36, lineChars)
                                            : columnStream(page.first(split), 36, columnChars) +
                                                  columnStream(page.sliced(split + 1), 36 + 6 * columnChars + 12, columnChars);
        objects << "<< /Length " + QByteArray::number(stream.size()) + " >>\nstream\n" + stream + "endstream";
        // The stream is the last object at this point, so its number is objects.size() and the
        // page about to be added gets the next one. The numbering depends on the order of these
        // three statements.
        kids += QByteArray::number(objects.size() + 1) + " 0 R ";
        objects << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R >> >> "
                   "/Contents " +
                       QByteArray::number(objects.size()) + " 0 R >>";
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pages.size()) + " >>";
    return pdfOf(objects);
}

// A frame with its diagonal and no text: extracting text gives nothing, although the page isn't
// blank.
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
    // Object 4 is the encryption dictionary, which only the trailer refers to. The page has no
    // stream and no strings, so there is no content that would have to be encrypted.
    const QList<QByteArray> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>",
        "<< /Filter /Standard /V 1 /R 2 /O <" + key.toHex() + "> /U <" + key.toHex() + "> /P -4 >>",
    };
    // The standard handler works the first part of /ID into its key, so the file carries one.
    const QByteArray id = QByteArray(16, '\x11').toHex();
    return pdfOf(objects, " /Encrypt 4 0 R /ID [<" + id + "> <" + id + ">]");
}

// Writes make's PDF to a temporary directory, has qpdf rearrange it so that the first page's
// objects come early, and reads the result back. A failure gives an empty array and a reason in
// *problem, which must not be null; success leaves *problem as it was.
QByteArray linearised(const QStringList &pages, QString *problem)
{
    // Declared first and so destroyed last: the files are closed and the process is gone before
    // the directory is removed. The result has to be in memory by then.
    const QTemporaryDir dir;
    QFile whole(dir.filePath(QStringLiteral("whole.pdf")));
    // write() may do no more than fill the file's buffer, so flush() is tested as well; a full
    // disk then shows up here and not as a complaint from qpdf.
    if (!whole.open(QIODevice::WriteOnly) || whole.write(make(pages)) < 0 || !whole.flush()) {
        *problem = whole.errorString();
        return {};
    }
    whole.close();
    const QString output = dir.filePath(QStringLiteral("linearised.pdf"));
    QProcess qpdf;
    qpdf.start(QStringLiteral("qpdf"), {QStringLiteral("--linearize"), QStringLiteral("--object-streams=generate"),
                                        whole.fileName(), output});
    // The wait fails both when qpdf can't be started and when it takes longer than 30 seconds. An
    // exit code other than 0 counts as failure, and so does a run that ends with mere warnings.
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

// Gives a linearised file as a download broken off after the first page leaves it: the bytes up to
// /E, with later objects missing. Failures are reported as in linearised.
QByteArray cutDownload(const QStringList &pages, QString *problem)
{
    const QByteArray bytes = linearised(pages, problem);
    if (bytes.isEmpty())
        return {};
    // The linearisation dictionary gives where the first page's objects end (/E).
    const QRegularExpressionMatch firstPageEnd =
        QRegularExpression(QStringLiteral("/E (\\d+)")).match(QString::fromLatin1(bytes.first(std::min<qsizetype>(bytes.size(), 1024))));
    // The dictionary has to lie within a linearised file's first 1024 bytes, so no more is
    // searched. The blank in the pattern keeps names such as /Encrypt from matching.
    if (!firstPageEnd.hasMatch()) {
        *problem = QStringLiteral("qpdf wrote no linearisation dictionary");
        return {};
    }
    // With /E 5210 in a file of 20000 bytes, the first 5210 are returned. first() needs a length
    // within the array, hence the min.
    return bytes.first(std::min(bytes.size(), firstPageEnd.captured(1).toLongLong()));
}

// Pages differ only by the number: page 4 says "Section 4." three times, which tells it apart from
// the others.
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

// Needs make to be drawn legibly: typeset has no codes for these characters and would print
// question marks. Latin abbreviations and digits stand among the Chinese, so a page uses both font
// families.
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

// Any n but 1 gives the second chapter. Headings, terms and the printed number on the last line
// agree with contentsPage and indexPage: DHCP snooping, for one, is only on page 2, and the index
// says 2. A change to one of the three has to be carried over to the others.
QString chapterPage(int n)
{
    if (n == 1)
        return QStringLiteral(
            "Chapter 1\nNETWORK FUNDAMENTALS\n1.1 Routers and Switches\n"
            "A router forwards packets between subnets by its routing table; a switch forwards frames within a "
            "VLAN. Access lists on the router filter what passes, and OSPF areas keep its adjacency count small.\n"
            "1.2 Cabling\nCopper links run up to 100 metres. EtherChannel bundles two or more links into one.\n1");
    return QStringLiteral(
        "Chapter 2\nNETWORK ACCESS\n2.1 VLANs and Trunks\n"
        "Each VLAN is a broadcast domain. Trunks carry many VLANs between switches, and access lists can filter "
        "between them once a router joins them. DHCP snooping drops server answers from untrusted ports.\n"
        "2.2 Spanning Tree\nSTP blocks loops. BPDU guard shuts an edge port that hears a switch; an adjacency "
        "of two switches over an EtherChannel counts as one link, and OSPF areas do not apply here.\n2");
}

// Chapter titles are in title case here and in capitals on the chapter pages, so matching the two
// has to ignore case.
QString contentsPage()
{
    return QStringLiteral("Contents\nChapter 1 Network Fundamentals ........ 1\n1.1 Routers and Switches ........ 1\n"
                          "1.2 Cabling ........ 1\nChapter 2 Network Access ........ 2\n"
                          "2.1 VLANs and Trunks ........ 2\n2.2 Spanning Tree ........ 2\n");
}

// Neighbouring pages are given in both forms, as a run (access lists 1-2) and as a list (adjacency
// 1, 2). In either case the term is on both chapter pages.
QString indexPage()
{
    return QStringLiteral("Index\naccess lists 1-2\nadjacency 1, 2\nBPDU guard 2\nDHCP snooping 2\n"
                          "EtherChannel 1, 2\nOSPF areas 1-2\n");
}

namespace {

// The code that reads a plan counts on five sections and three sentences, so a new plan has to
// fill all of these slots.
struct ChapterPlan {
    const char *title;
    const char *sections[5];
    const char *prose[3];
};

// The chapters of a CCNA guide. Some sections are named by a protocol alone, as tables'
// labels are.
const ChapterPlan chapterPlans[] = {
    {"Introduction to TCP/IP Networking",
     {"The TCP/IP Model", "Data Encapsulation", "Application Layer Protocols", "Transport Layer Protocols",
      "Network Layer Addressing"},
     {"Each layer of the TCP/IP model adds its own header before the data goes down to the next layer.",
      "TCP numbers every byte it sends, and the receiver acknowledges what arrived.",
      "UDP sends each datagram on its own, without a handshake or acknowledgments."}},
    {"Fundamentals of Ethernet LANs",
     {"Ethernet Cabling", "Ethernet Frames", "Full and Half Duplex", "MAC Addresses", "Switching Logic"},
     {"An Ethernet frame carries the destination and source MAC addresses before its type field.",
      "A switch forwards a frame out of the one port where it learned the destination MAC address.",
      "Frames to an unknown address are flooded to every port in the same VLAN."}},
    {"Implementing Ethernet Virtual LANs",
     {"Creating VLANs", "VLAN Trunking with 802.1Q", "The Native VLAN", "Voice VLANs", "Troubleshooting Trunks"},
     {"Each VLAN is a broadcast domain of its own, so hosts in different VLANs need a router to talk.",
      "A trunk tags each frame with its VLAN, except frames of the native VLAN, which travel untagged.",
      "The management VLAN holds the switch's own address for SSH and SNMP."}},
    {"Spanning Tree Protocol Concepts",
     {"Root Bridge Election", "Port Costs and Roles", "Rapid STP", "PortFast and BPDU Guard", "EtherChannel"},
     {"STP elects the switch with the lowest bridge ID as the root bridge.",
      "PortFast lets an access port forward at once, and BPDU guard shuts it down if a switch appears there.",
      "LACP bundles parallel links into one EtherChannel that STP treats as a single port."}},
    {"Analyzing Subnet Masks",
     {"Mask Formats", "Prefix Lengths", "Finding Subnet IDs", "Variable-Length Subnet Masks", "Subnet Design"},
     {"The subnet mask 255.255.255.0 and the prefix length /24 say the same thing.",
      "A /30 mask leaves two usable addresses, enough for a point-to-point link.",
      "VLSM uses several masks in one network so that each subnet is only as large as it must be."}},
    {"Operating Cisco Routers",
     {"Router Interfaces", "The Command-Line Interface", "Configuration Files", "Password Recovery",
      "The Router Boot Process"},
     {"The running configuration lives in RAM and is lost at a reload unless it is saved.",
      "copy running-config startup-config saves the configuration to NVRAM.",
      "Interfaces stay administratively down until no shutdown is given."}},
    {"Configuring IPv4 Static Routes",
     {"Connected Routes", "Static Routes", "Default Routes", "Floating Static Routes", "Administrative Distance"},
     {"A static route names the destination subnet, its mask and the next-hop address or the outgoing interface.",
      "A floating static route has a higher administrative distance than the routing protocol it backs up.",
      "The default route 0.0.0.0/0 matches every destination that no longer prefix matches."}},
    {"Understanding OSPF Concepts",
     {"Link-State Routing", "OSPF Neighbors", "Designated Router Election on Multi-access Networks", "OSPF Areas",
      "LSA Types"},
     {"OSPF routers flood link-state advertisements until every router in the area holds the same database.",
      "Two OSPF routers become neighbors only when their hello and dead timers, area and subnet match.",
      "On a broadcast network the routers elect a designated router to reduce the flooding."}},
    {"Implementing OSPF",
     {"OSPF Configuration", "OSPF Network Types", "OSPF Cost", "Verifying OSPF", "Troubleshooting OSPF"},
     {"The OSPF cost of an interface is the reference bandwidth divided by the interface bandwidth.",
      "show ip ospf neighbor lists each neighbor with its state and the interface it was learned on.",
      "An OSPF network type of point-to-point skips the designated router election."}},
    {"Routing Protocols Compared",
     {"Distance Vector Protocols", "RIP", "EIGRP", "BGP", "Route Selection"},
     {"RIP counts hops and gives up on a route of sixteen hops or more.",
      "EIGRP keeps a feasible successor ready, so it converges without a new query in most cases.",
      "BGP connects autonomous systems and chooses paths by attributes, not by a metric of speed."}},
    {"IP Services",
     {"DHCP", "DNS", "NTP", "SNMP and Syslog", "Configuring First Hop Redundancy"},
     {"A DHCP server leases addresses, the default gateway and the DNS servers to its clients.",
      "NTP keeps the clocks of routers and switches in step, so that syslog messages can be compared.",
      "HSRP gives hosts one virtual default gateway that survives the loss of a router."}},
    {"Network Address Translation",
     {"Static NAT", "Dynamic NAT", "Port Address Translation", "Troubleshooting NAT", "IPv4 Address Conservation"},
     {"Static NAT maps one inside local address to one inside global address for good.",
      "PAT lets many inside hosts share one public address by telling them apart by port.",
      "show ip nat translations lists the translations that NAT holds at the moment."}},
    {"Securing Network Devices",
     {"Device Passwords", "SSH Configuration", "Access Control Lists", "Port Security", "DHCP Snooping"},
     {"SSH encrypts the management session, where Telnet sends passwords in clear text.",
      "An extended ACL matches the protocol, the source and destination addresses and the ports.",
      "Port security limits how many MAC addresses an access port may learn."}},
    {"Wireless LANs",
     {"Wireless Standards", "WLAN Architectures", "Wireless Security", "Configuring a WLAN", "Roaming"},
     {"A lightweight access point tunnels its clients' traffic to the wireless LAN controller.",
      "WPA2 with AES protects the frames between a client and the access point.",
      "Each WLAN has an SSID and is mapped to a VLAN on the controller."}},
    {"IPv6 Addressing",
     {"IPv6 Address Format", "Global Unicast Addresses", "Link-Local Addresses", "SLAAC", "IPv6 Static Routes"},
     {"An IPv6 address is written as eight groups of four hexadecimal digits, with zeros left out.",
      "Every IPv6 interface has a link-local address in fe80::/10.",
      "SLAAC lets a host build its own global unicast address from the router's prefix."}},
    {"Network Automation",
     {"Controller-Based Networking", "REST APIs", "JSON Data", "Ansible and Puppet", "Cisco DNA Center"},
     {"A controller pushes the configuration to the devices through its southbound interface.",
      "A REST API answers an HTTP GET with the data in JSON.",
      "Ansible connects to each device over SSH and needs no agent on it."}},
};

// Sentences any chapter's pages may hold: a guide names its protocols, ports and VLANs
// throughout.
const char *const sharedProse[] = {
    "OSPF and EIGRP both run inside one company, where BGP runs between companies.",
    "A router prefers the route with the lowest administrative distance when two protocols offer the same subnet.",
    "A static route is a simple way to reach a stub network with one exit.",
    "The exam asks you to compare RIP, OSPF and EIGRP by their metrics.",
    "DNS answers on UDP port 53, and DHCP uses ports 67 and 68.",
    "HTTP listens on port 80 and HTTPS on port 443.",
    "Telnet uses port 23 and SSH port 22, which is one reason to prefer SSH.",
    "FTP opens a control connection on port 21 and moves data over port 20.",
    "SNMP polls devices on port 161 and receives traps on port 162.",
    "The native VLAN should be an unused VLAN, not VLAN 1.",
    "A voice VLAN lets an IP phone and a PC share one access port.",
    "Keep the management VLAN apart from the users' VLANs.",
    "Verify the result with show ip route before you move on.",
    "The routing table lists connected, static and learned routes with their codes.",
    "ARP finds the MAC address that belongs to an IPv4 address on the same subnet.",
    "A broadcast reaches every host in the VLAN, and a router does not forward it.",
    "CDP and LLDP tell each device about its directly connected neighbors.",
    "Write the subnet mask 255.255.255.0 as /24 when you use prefix notation.",
    "A /24 network has 254 usable host addresses.",
    "Syslog messages carry a severity from 0 to 7.",
    "RADIUS and TACACS+ check the credentials of administrators against a server.",
    "Internal BGP runs between routers of the same autonomous system, external BGP between different ones.",
    "NAT and PAT let private addresses reach the Internet through one public address.",
    "Practice each configuration on a lab before the exam, and keep the show commands at hand.",
    "A trunk between two switches carries every VLAN unless the allowed list says otherwise.",
    "The root bridge sends BPDUs, and the other switches pick their root ports from them.",
    "An access list ends with an implicit deny, so at least one line must permit traffic.",
    "IPv6 needs no NAT, since every host can have a global unicast address.",
    "Convergence is the time the routers need to agree on the routes after a change.",
    "Each question of this kind names a protocol and asks which port or which distance it uses.",
};

// Each label of the study sheets the tests set into the guide (ports, administrative
// distances), with a sentence that names it. Each stands on about a third of the body's
// pages, so a sheet's labels are found near any page it could name.
const char *const labelSentences[][2] = {
    {"DHCP", "A DHCP server hands out addresses and the default gateway."},
    {"DNS", "DNS turns a name into an address before the connection starts."},
    {"FTP", "FTP keeps its control connection open while it moves a file."},
    {"HTTP", "HTTP carries the management pages of the devices."},
    {"HTTPS", "HTTPS protects those pages with TLS."},
    {"IMAP", "IMAP keeps the mail on the server."},
    {"NTP", "NTP keeps the clocks of the devices in step."},
    {"POP3", "POP3 fetches the mail and removes it from the server."},
    {"SMTP", "SMTP hands mail from one server to the next."},
    {"SNMP", "SNMP polls the devices and receives their traps."},
    {"SSH", "SSH encrypts the management session."},
    {"Telnet", "Telnet sends the passwords in clear text."},
    {"TFTP", "TFTP copies images without any login."},
    {"BGP", "BGP chooses paths between autonomous systems by their attributes."},
    {"EIGRP", "EIGRP keeps a feasible successor ready."},
    {"IS-IS", "IS-IS floods link states over frames of its own."},
    {"OSPF", "OSPF keeps one link-state database per area."},
    {"RIP", "RIP gives up on a route at sixteen hops."},
    {"Static", "Static routes need no protocol at all."},
};

// The position decides how a term's runs are set: those at odd positions, counted from 0, get an
// en dash, the others a hyphen. Inserting a term therefore changes the dashes of those after it.
// The printed order doesn't depend on this one, since the entries are sorted later.
const char *const indexTerms[] = {
    "access list",  "administrative distance", "ARP",          "autonomous system", "BGP",
    "BPDU guard",   "broadcast domain",        "CDP",          "controller",        "default gateway",
    "designated router", "DHCP",               "DNS",          "EIGRP",             "EtherChannel",
    "extended ACL", "FTP",                     "HSRP",         "HTTP",              "IPv6",
    "LACP",         "link-local",              "LLDP",         "MAC address",       "NAT",
    "NTP",          "OSPF",                    "PAT",          "port security",     "PortFast",
    "prefix length", "RADIUS",                 "RIP",          "root bridge",       "routing table",
    "SLAAC",        "SNMP",                    "SSH",          "STP",               "subnet mask",
    "syslog",       "TCP",                     "Telnet",       "trunk",             "UDP",
    "VLSM",         "WPA2",
};

// Sub-entries: under their term on lines of their own (indented), or as "term, sub-term"
// lines; the pages are those of the phrase.
struct SubEntry {
    const char *term;
    const char *sub;
    // Searched for in place of sub, which alone would match too much: "default" is also in
    // "default gateway".
    const char *phrase;
    // True puts the sub-entry on an indented line under its term, with en dashes in runs. False
    // makes a separate entry with hyphens, such as "BGP, external, 7".
    bool ownLine;
};
// route and VLAN aren't among indexTerms, so their first line is the bare term and page numbers
// stand only on the lines below it.
const SubEntry subEntries[] = {
    {"BGP", "external", "external BGP", false},     {"BGP", "internal", "internal BGP", false},
    {"route", "default", "default route", true},     {"route", "floating", "floating static route", true},
    {"route", "static", "static route", true},       {"VLAN", "management", "management VLAN", true},
    {"VLAN", "native", "native VLAN", true},         {"VLAN", "voice", "voice VLAN", true},
};

// Cross-references, under a term or as an entry of their own.
const char *const seeAlso[][2] = {{"OSPF", "see also link-state"}, {"VLAN", "see also trunk"}};
const char *const seeEntries[] = {"ACL, see access list", "Spanning Tree Protocol, see STP"};

// A linear congruential generator. Unsigned arithmetic wraps at 2^32 by definition, so the
// sequence doesn't vary between platforms. The low bits of such a generator repeat after a few
// steps, and callers take the result modulo small numbers, hence the shift that drops eight of
// them.
quint32 nextRandom(quint32 &state)
{
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

// A paragraph of four to six sentences, most of them the chapter's.
QString paragraph(const ChapterPlan &chapter, quint32 &state)
{
    QStringList sentences;
    const int count = 4 + int(nextRandom(state) % 3);
    for (int i = 0; i < count; ++i) {
        const quint32 pick = nextRandom(state);
        // One number decides both the source and the sentence. 31 % 5 = 1 takes the chapter's
        // sentence 31 % 3 = 1; 34 % 5 = 4 takes shared sentence 34 % 30 = 4. A sentence may come
        // twice in a paragraph.
        sentences << QString::fromUtf8(pick % 5 < 2 ? chapter.prose[pick % 3]
                                                    : sharedProse[pick % std::size(sharedProse)]);
    }
    return sentences.join(u' ');
}

// The sentences of the labels a page names: each label on a third of the pages.
QString labelParagraph(quint32 &state)
{
    QStringList sentences;
    for (const auto &[label, sentence] : labelSentences) {
        // A number is drawn for each label, taken or not, so one label's outcome doesn't shift the
        // numbers of the next. If none is taken, the result is an empty string.
        if (nextRandom(state) % 3 == 0)
            sentences << QString::fromUtf8(sentence);
    }
    return sentences.join(u' ');
}

// A section heading as the page sets it: the "fi" ligature, the long one broken and
// hyphenated.
QString headingOnPage(int chapter, int section, const char *title)
{
    QString text = QString::fromUtf8(title);
    // Case matters: "Prefix Lengths" gets the ligature, "Finding Subnet IDs" doesn't. The contents
    // pages keep the two letters apart, so a heading and its contents entry can differ in their
    // characters while they look alike.
    text.replace(QStringLiteral("fi"), QStringLiteral("\uFB01"));
    text.replace(QStringLiteral("Multi-access"), QStringLiteral("Multi-\naccess"));
    return QStringLiteral("%1.%2 %3").arg(chapter).arg(section).arg(text);
}

// Takes the largest part that still fits, again and again: 14 gives x, then iv for the remaining
// 4. The parts end at 10, so numerals are well formed up to 39, more than the front matter needs.
QString roman(int value)
{
    static const std::pair<int, const char *> parts[] = {{10, "x"}, {9, "ix"}, {5, "v"}, {4, "iv"}, {1, "i"}};
    QString numeral;
    for (const auto &[worth, letters] : parts) {
        for (; value >= worth; value -= worth)
            numeral += QLatin1String(letters);
    }
    return numeral;
}

// The printed pages a phrase is on, as an index gives them: up to four pages or runs,
// the runs with a hyphen or, with `enDash`, an en dash.
QString pagesOf(const QString &phrase, const QStringList &bodyPages, bool enDash)
{
    // The word boundaries keep RIP from matching inside a longer word, and the optional s also
    // finds plurals such as "access lists".
    const QRegularExpression word(QStringLiteral("\\b%1s?\\b").arg(QRegularExpression::escape(phrase)),
                                  QRegularExpression::CaseInsensitiveOption);
    QStringList items;
    int runStart = 0;
    int runEnd = 0;
    const auto closeRun = [&] {
        if (runStart > 0)
            items << (runStart == runEnd ? QString::number(runStart)
                                         : QStringLiteral("%1%2%3").arg(runStart).arg(QChar(enDash ? u'\u2013' : u'-')).arg(runEnd));
        runStart = 0;
    };
    for (int printed = 1; printed <= bodyPages.size() && items.size() < 4; ++printed) {
        if (!bodyPages[printed - 1].contains(word))
            continue;
        // A page right after the open run extends it; any other page closes the run and opens a
        // new one. Pages 3, 4, 5 and 9 give "3-5, 9".
        if (runStart > 0 && printed == runEnd + 1) {
            runEnd = printed;
            continue;
        }
        closeRun();
        runStart = runEnd = printed;
    }
    // The last run is still open when the pages run out. If the loop stopped at four items
    // instead, the run just opened would be a fifth and is left out.
    if (items.size() < 4)
        closeRun();
    return items.join(QStringLiteral(", "));
}

// The index's lines in the order of their terms: entries, sub-entries indented under
// their term or set as "term, sub-term" lines, cross-references, and a space and a
// letter before each letter's entries.
QStringList indexLines(const QStringList &body)
{
    // key is what the entry is sorted by. lines holds the term's own line and then those indented
    // under it, so the sort moves them together.
    struct Entry {
        QString key;
        QStringList lines;
    };
    QList<Entry> entries;
    // Finds a term's entry or adds one whose only line is the bare term. The reference points into
    // entries and may not survive the next append, so callers use it at once.
    const auto entryOf = [&entries](const QString &term) -> Entry & {
        for (Entry &entry : entries) {
            if (entry.key == term)
                return entry;
        }
        entries.append({term, {term}});
        return entries.last();
    };
    for (qsizetype i = 0; i < qsizetype(std::size(indexTerms)); ++i) {
        const QString term = QString::fromUtf8(indexTerms[i]);
        const QString pages = pagesOf(term, body, i % 2 == 1);
        if (!pages.isEmpty())
            entryOf(term).lines.first() = term + QStringLiteral(", ") + pages;
    }
    for (const SubEntry &sub : subEntries) {
        const QString pages = pagesOf(QString::fromUtf8(sub.phrase), body, sub.ownLine);
        if (pages.isEmpty())
            continue;
        const QString term = QString::fromUtf8(sub.term);
        if (sub.ownLine)
            entryOf(term).lines << QStringLiteral("    %1, %2").arg(QString::fromUtf8(sub.sub), pages);
        else
            entries.append({term + u' ' + QString::fromUtf8(sub.sub),
                            {QStringLiteral("%1, %2, %3").arg(term, QString::fromUtf8(sub.sub), pages)}});
    }
    // Comes after the sub-entries, so that the cross-reference is the last line under its term.
    // VLAN gets an entry here even if none of its sub-entries was found.
    for (const auto &[term, see] : seeAlso)
        entryOf(QString::fromUtf8(term)).lines << QStringLiteral("    ") + QString::fromUtf8(see);
    for (const char *see : seeEntries)
        entries.append({QString::fromUtf8(see), {QString::fromUtf8(see)}});
    // Ignoring case sets "designated router" beside DHCP and not after all the capitals. BGP comes
    // before "BGP external", as a key sorts ahead of a longer one that begins with it.
    std::sort(entries.begin(), entries.end(),
              [](const Entry &a, const Entry &b) { return a.key.compare(b.key, Qt::CaseInsensitive) < 0; });
    QStringList lines;
    QChar letter;
    for (const Entry &entry : std::as_const(entries)) {
        // letter starts as a null character, so the first entry gets its heading too.
        const QChar first = entry.key.front().toUpper();
        if (first != letter)
            lines << QString() << QString(first);
        letter = first;
        lines << entry.lines;
    }
    return lines;
}

// A long index: the words of the prose that stand on at least twice `termPages` pages
// and on at most a third of them, each with `termPages` of its pages spread over the
// book, as many as fill `columns` columns.
QStringList longIndexLines(const QStringList &body, int termPages, int columns)
{
    // With a boundary in front, the rest of a capitalised word can't match, so words that open a
    // sentence and names in capitals stay out.
    static const QRegularExpression word(QStringLiteral("\\b[a-z]{5,}\\b"));
    QMap<QString, QList<int>> pagesOfWord; // printed pages
    for (qsizetype page = 0; page < body.size(); ++page) {
        // A set, so that a word used twice on a page lists that page once. Pages are visited in
        // order, which leaves each word's list ascending.
        QSet<QString> seen;
        for (auto it = word.globalMatch(body[page]); it.hasNext();)
            seen.insert(it.next().captured());
        for (const QString &w : std::as_const(seen))
            pagesOfWord[w].append(int(page) + 1);
    }
    QStringList lines;
    int used = 0;
    QChar letter;
    for (auto it = pagesOfWord.cbegin(); it != pagesOfWord.cend(); ++it) {
        const QList<int> &pages = it.value();
        // With 91 body pages and termPages at 3, a word on 6 to 30 pages is kept; at 31 pages, 31
        // * 3 = 93 exceeds 91.
        if (pages.size() < 2 * termPages || pages.size() * 3 > body.size())
            continue;
        QStringList items;
        // Picks positions spread evenly over the list: for 8 pages and termPages at 3 they are 0,
        // 8 / 3 = 2 and 16 / 3 = 5. The lower limit above keeps them distinct.
        for (int k = 0; k < termPages; ++k)
            items << QString::number(pages[qsizetype(k) * pages.size() / termPages]);
        QStringList entry;
        if (it.key().front().toUpper() != letter)
            entry << QString() << QString(it.key().front().toUpper());
        entry << it.key() + QStringLiteral(", ") + items.join(QStringLiteral(", "));
        int height = 0;
        for (const QString &line : std::as_const(entry))
            height += int(wrapped(line, columnChars).size());
        // The index ends at the first entry that doesn't fit, so words late in the alphabet may be
        // missing. Four lines of each column stay free, which leaves room for the heading and the
        // page number.
        if (used + height > columns * (pageLines - 4))
            break;
        used += height;
        letter = it.key().front().toUpper();
        lines << entry;
    }
    return lines;
}

} // namespace

// Works out the page counts first, then the body, since the index is searched from it, and only
// then puts the pages together in reading order. Keys of sheets count the document's pages from 1,
// and those outside the body have no effect. style.indexPages must be at least 1, because the
// index is divided among its columns, and pageCount must leave each chapter enough pages for five
// sections.
StudyGuide studyGuide(int pageCount, const QMap<int, QString> &sheets, const GuideStyle &style)
{
    // About 24 pages a chapter, within the plans there are: 100 pages give 88 / 24 = 3 chapters,
    // 300 give 12.
    const int chapterCount = std::clamp((pageCount - 12) / 24, 3, int(std::size(chapterPlans)));
    // A chapter has six entries, its title and five sections, and the preface and introduction add
    // two; 40 go on a page, rounded up. Three chapters give 59 / 40 = 1 page, sixteen give 137 /
    // 40 = 3.
    const int contentsPages = (chapterCount * 6 + 41) / 40;
    const int indexPages = style.indexPages;
    // The title, copyright and dedication pages, the contents, a preface and a
    // two-page introduction, numbered in roman from the title page.
    const int front = 3 + contentsPages + 3;
    const int preface = 3 + contentsPages + 1;
    const int bodyCount = pageCount - front - indexPages;
    // With a body of 91 pages and 3 chapters, the chapters start at 1, 31 and 61. chapterStart(3)
    // is 92, one past the end, which sectionStart needs as the last chapter's limit. The first
    // chapter's 30 pages put its sections at 1, 7, 13, 19 and 25.
    const auto chapterStart = [&](int chapter) { return 1 + chapter * bodyCount / chapterCount; };
    const auto sectionStart = [&](int chapter, int section) {
        return chapterStart(chapter) + section * (chapterStart(chapter + 1) - chapterStart(chapter)) / 5;
    };

    // The body, by printed page.
    QStringList body;
    for (int printed = 1; printed <= bodyCount; ++printed) {
        int chapter = 0;
        while (chapter + 1 < chapterCount && chapterStart(chapter + 1) <= printed)
            ++chapter;
        const ChapterPlan &plan = chapterPlans[chapter];
        const QString title = QString::fromUtf8(plan.title);
        QStringList parts;
        const bool opening = printed == chapterStart(chapter);
        if (opening)
            parts << QStringLiteral("Chapter %1\n%2").arg(chapter + 1).arg(title.toUpper());
        else
            parts << QStringLiteral("Chapter %1: %2").arg(chapter + 1).arg(title);
        // Seeded from the page number alone, so a sheet set into one page leaves the text of the
        // other body pages as it was.
        quint32 state = quint32(printed) * 7919u + 17u;
        int section = -1;
        for (int s = 0; s < 5; ++s)
            section = sectionStart(chapter, s) == printed ? s : section;
        // A section begins at the top of the page or after its first paragraph. On other pages -1
        // matches no part, which also keeps the -1 in section from being used as an index.
        const int headingAt = section < 0 ? -1 : int(nextRandom(state) % 2);
        const auto sheet = sheets.constFind(front + printed);
        // A sheet on an opening page takes precedence over the chapter's own contents. The first
        // section starts on the chapter's first page, so its heading is set here without regard to
        // headingAt.
        if (opening && style.chapterContents && sheet == sheets.cend()) {
            parts << QStringLiteral("In this chapter");
            for (int s = 0; s < 5; ++s)
                parts << QStringLiteral("%1.%2 %3 . . . . . . . . %4")
                             .arg(chapter + 1)
                             .arg(s + 1)
                             .arg(QString::fromUtf8(plan.sections[s]))
                             .arg(sectionStart(chapter, s));
            parts << headingOnPage(chapter + 1, 1, plan.sections[0]) << paragraph(plan, state)
                  << QString::number(printed);
            body << parts.join(u'\n');
            continue;
        }
        for (int part = 0; part < 3; ++part) {
            if (part == headingAt)
                parts << headingOnPage(chapter + 1, section + 1, plan.sections[section]);
            // The sheet goes in once, in place of all three paragraphs and of the label sentences.
            // A section heading that falls on the page is still set, before or after it.
            if (sheet != sheets.cend()) {
                if (part == 0)
                    parts << *sheet;
                continue;
            }
            parts << paragraph(plan, state);
        }
        if (sheet == sheets.cend())
            parts << labelParagraph(state);
        parts << QString::number(printed);
        body << parts.join(u'\n');
    }

    StudyGuide guide;
    // Printed page p of the body is page offset + p of the document.
    guide.offset = front;
    guide.pages << QStringLiteral("CCNA 200-301\nOfficial Study Guide\nVolume 1");
    guide.pages << QStringLiteral("Copyright 2024 by the authors. All rights reserved. No part of this book may be "
                                  "reproduced without written permission.\nISBN 978-0-00-000000-0\n"
                                  "Published by an example press. Printed in the Republic of Examples.\nii");
    guide.pages << QStringLiteral("For everyone who studies after work.\niii");
    guide.frontMatter = {1, 2, 3};
    QStringList contents{QStringLiteral("Contents"),
                         QStringLiteral("Preface . . . . . . . . . . . . %1").arg(roman(preface)),
                         QStringLiteral("Introduction . . . . . . . . . . . . %1").arg(roman(preface + 1))};
    for (int chapter = 0; chapter < chapterCount; ++chapter) {
        const ChapterPlan &plan = chapterPlans[chapter];
        contents << QStringLiteral("Chapter %1 %2 . . . . . . . . . . . . %3")
                        .arg(chapter + 1)
                        .arg(QString::fromUtf8(plan.title))
                        .arg(chapterStart(chapter));
        for (int section = 0; section < 5; ++section) {
            QString title = QString::fromUtf8(plan.sections[section]);
            // A long title goes on over two lines.
            if (title.size() > 40)
                title.insert(title.lastIndexOf(u' '), u'\n');
            // The entry stays one list element even with a line feed inside, so the division into
            // pages can't separate its halves.
            contents << QStringLiteral("%1.%2 %3 . . . . . . . . . . . . %4")
                            .arg(chapter + 1)
                            .arg(section + 1)
                            .arg(title)
                            .arg(sectionStart(chapter, section));
        }
    }
    // Rounded up so that no entry is left over: 45 entries on 2 pages give 23 and 22.
    const qsizetype perPage = (contents.size() + contentsPages - 1) / contentsPages;
    for (int page = 0; page < contentsPages; ++page) {
        guide.contents << guide.pages.size() + 1;
        const QStringList lines = contents.mid(page * perPage, perPage);
        if (!style.contentsNumbersApart) {
            guide.pages << lines.join(u'\n') + u'\n' + roman(int(guide.pages.size()) + 1);
            continue;
        }
        // Titles and their leaders in one column, the pages in the other.
        QStringList titles;
        QStringList numbers;
        for (const QString &line : lines) {
            // "1.1 The TCP/IP Model . . . 1" is split at its last blank, the number going to the
            // right column. The heading "Contents" has no leader and so no number. Cutting a title
            // to columnChars keeps typeset from wrapping it onto a second line.
            const qsizetype blank = line.lastIndexOf(u' ');
            const bool numbered = line.contains(QStringLiteral(" . "));
            if (!numbered)
                titles << line;
            else
                titles << (style.contentsLeaders ? line.first(blank) : line.first(line.indexOf(QStringLiteral(" . "))))
                              .left(columnChars);
            if (numbered)
                numbers << line.sliced(blank + 1);
        }
        // The page's own number at the foot of the titles' column, read before the pages.
        titles << roman(int(guide.pages.size()) + 1);
        guide.pages << titles.join(u'\n') + u'\v' + numbers.join(u'\n');
    }
    const ChapterPlan &opening = chapterPlans[0];
    quint32 state = 3;
    guide.pages << QStringLiteral("Preface\nThis guide follows the exam's topics in their order. Each chapter opens "
                                  "with what it covers and closes with questions. Read a chapter, do its labs, then "
                                  "answer its questions before you go on. Keep a notebook of the commands you use.\n") +
                       roman(preface);
    for (int page = 0; page < 2; ++page)
        guide.pages << (page == 0 ? QStringLiteral("Introduction\n") : QString()) + paragraph(opening, state) + u'\n' +
                           paragraph(opening, state) + u'\n' + paragraph(opening, state) + u'\n' +
                           roman(int(guide.pages.size()) + 1);
    guide.pages << body;

    // Two pages of two columns each: the columns end at the same lines on every page.
    const QStringList lines = style.termPages > 0 ? longIndexLines(body, style.termPages, 2 * indexPages) : indexLines(body);
    // Columns of as many lines each, or, for a long index, as many lines as they set,
    // evenly but for a last page of a few lines: an index's last page is seldom full.
    QList<QStringList> columns(2 * indexPages);
    // Rounded up: 50 lines on two index pages give 53 / 4 = 13 a column, filled 13, 13, 13 and 11.
    const qsizetype perColumn = (lines.size() + 2 * indexPages - 1) / (2 * indexPages);
    int setHeight = 0;
    for (const QString &line : lines)
        setHeight += int(wrapped(line, columnChars).size());
    // For three index pages and 200 set lines, min(200 / 6, 15) = 15 lines are meant for the last
    // page, so each of the four columns before it takes up to min(60, 185 / 4 + 1) = 47.
    const int lastPageHeight = std::min(setHeight / (2 * indexPages), (pageLines - 4) / 4);
    // A single index page has no columns before its last page, and 2 * indexPages - 2 would be a
    // division by zero.
    const int columnHeight = indexPages == 1 ? pageLines - 4
                                             : std::min(pageLines - 4, (setHeight - lastPageHeight) / (2 * indexPages - 2) + 1);
    qsizetype column = 0;
    int height = 0;
    for (qsizetype at = 0; at < lines.size(); ++at) {
        const int lineHeight = int(wrapped(lines[at], columnChars).size());
        // The last page's columns may fill up to the page's limit, so they can take what the
        // earlier ones had no room for.
        const int room = column + 2 < columns.size() ? columnHeight : pageLines - 4;
        const bool full = style.termPages > 0 ? height + lineHeight > room : columns[column].size() == perColumn;
        // The last column takes all that is left, whatever its height, which keeps column in
        // range.
        if (full && column + 1 < columns.size()) {
            ++column;
            height = 0;
        }
        columns[column] << lines[at];
        height += lineHeight;
    }
    for (int page = 0; page < indexPages; ++page) {
        guide.index << guide.pages.size() + 1;
        const QString heading = page == 0 ? QStringLiteral("Index\n") : QString();
        // The number goes on from the body's and stands at the foot of the right column. With 7
        // pages of front matter and a body of 91, the first index page is page 99 of the document
        // and is numbered 92.
        guide.pages << heading + columns[2 * page].join(u'\n') + u'\v' + columns[2 * page + 1].join(u'\n') + u'\n' +
                           QString::number(int(guide.pages.size()) + 1 - front);
    }
    return guide;
}

} // namespace NotebookPdf
