#include "notebook_pdf_fixture.h"
#include "platform/pdf_text.h"
#include "services/notebooklm_service.h"
#include "services/rag_knowledge_service.h"
#include "support/log_capture.h"
#include "support/test_main.h"
#include "support/wait_for.h"

#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace std::chrono_literals;
using NotebookLM::PdfImportRequest;

namespace {

QString padded(const QString &text, int length)
{
    QString out = text;
    while (out.size() < length)
        out += QStringLiteral(" Words of plain prose follow here.");
    return out.left(length);
}

QSet<qint64> pagesOf(const QList<RagChunk> &chunks)
{
    QSet<qint64> pages;
    for (const RagChunk &chunk : chunks)
        pages.insert(chunk.page);
    return pages;
}

NotebookLM::PdfImportResult read(PdfImportRequest request)
{
    return NotebookLM::_extractPdfToChunksIsolate(std::move(request));
}

QList<RagChunk> extract(PdfImportRequest request) { return read(std::move(request)).chunks; }

// Page texts shaped as real documents give them (Debian's manuals, read by the import).
QString lines(const QStringList &lines) { return lines.join(QLatin1Char('\n')); }

// Study sheets of the subject: tables of values, sorted lists and command output, whose
// numbers are no pages.
QString distanceTable()
{
    return lines({"Administrative distance", "Connected interface ........ 0", "Static route ........ 1",
                  "EIGRP summary route ........ 5", "External BGP ........ 20", "Internal EIGRP ........ 90",
                  "OSPF ........ 110", "IS-IS ........ 115", "RIP ........ 120", "External EIGRP ........ 170",
                  "Internal BGP ........ 200",
                  "A router installs the route with the lowest administrative distance.",
                  "Routes of equal distance are compared by their metric."});
}

QString portList()
{
    return lines({"Well-known ports", "DHCP 67, 68", "DNS 53", "FTP 20, 21", "HTTP 80", "HTTPS 443", "IMAP 143",
                  "NTP 123", "POP3 110", "SMTP 25", "SNMP 161, 162", "SSH 22", "Telnet 23", "TFTP 69"});
}

QString ospfInterfaces()
{
    return lines({"R1#show ip ospf interface brief",
                  "Interface    PID   Area            IP Address/Mask    Cost  State Nbrs F/C",
                  "Gi0/0        1     0               10.1.1.1/24        1     DR    1/1",
                  "Gi0/1        1     0               10.1.2.1/24        1     BDR   1/1",
                  "Gi0/2        1     1               10.1.3.1/24        1     DROTH 2/2",
                  "Gi0/3        1     1               10.1.4.1/24        1     DR    0/0",
                  "Gi1/0        1     2               10.2.1.1/24        1     BDR   1/1",
                  "Gi1/1        1     2               10.2.2.1/24        1     DR    1/1",
                  "Lo0          1     0               1.1.1.1/32         1     LOOP  0/0",
                  "Lo1          1     1               11.11.11.1/32      1     LOOP  0/0",
                  "Se0/0/0      1     0               192.168.1.1/30     64    P2P   1/1",
                  "Se0/0/1      1     2               192.168.1.5/30     64    P2P   1/1",
                  "Se0/1/0      1     0               192.168.1.9/30     64    P2P   1/1",
                  "Tu0          1     0               172.16.0.1/30      1000  P2P   1/1"});
}

// Tables of values set as contents are: dot leaders and numbers that rise and are pages
// of a long book.
QString distancesFromStatic()
{
    return lines({"Administrative distance by route source", "Static route ........ 1", "EIGRP summary route ........ 5",
                  "External BGP ........ 20", "Internal EIGRP ........ 90", "OSPF ........ 110", "IS-IS ........ 115",
                  "RIP ........ 120", "External EIGRP ........ 170", "Internal BGP ........ 200"});
}

QString portsByNumber()
{
    return lines({"Well-known ports by number", "FTP data ........ 20", "FTP control ........ 21", "SSH ........ 22",
                  "Telnet ........ 23", "SMTP ........ 25", "DNS ........ 53", "DHCP server ........ 67",
                  "DHCP client ........ 68", "TFTP ........ 69", "HTTP ........ 80", "POP3 ........ 110",
                  "NTP ........ 123", "IMAP ........ 143", "SNMP ........ 161", "BGP ........ 179"});
}

// An administrative-distance sheet as an index sets its entries: sorted by name, the
// distances after commas, every one a page of a long book.
QString distancesByName()
{
    return lines({"Administrative distances", "BGP, 20, 200", "EIGRP, 90, 170", "IS-IS, 115", "OSPF, 110", "RIP, 120",
                  "Static, 1"});
}

QString vlanPlan()
{
    return lines({"VLAN plan of the branch", "Management ........ 10", "Users ........ 20", "Voice ........ 30",
                  "Printers ........ 40", "Servers ........ 50", "Guest wireless ........ 60", "Native (unused) ........ 99"});
}

// Few letters, and lines that end in numbers the book has as pages.
QString masksAndPrefixes()
{
    QStringList rows{"Subnet masks and prefix lengths"};
    for (int prefix = 8; prefix <= 30; ++prefix) {
        const quint32 mask = ~quint32(0) << (32 - prefix);
        rows << QStringLiteral("%1.%2.%3.%4 ........ %5")
                    .arg(mask >> 24)
                    .arg((mask >> 16) & 0xff)
                    .arg((mask >> 8) & 0xff)
                    .arg(mask & 0xff)
                    .arg(prefix);
    }
    return rows.join(u'\n');
}

// The contents and the index of a study guide of 120 pages.
QString guideContents()
{
    return lines({"Contents", "1 Network Fundamentals ........ 1", "1.1 OSI and TCP/IP Models ........ 3",
                  "1.2 Cabling and Interfaces ........ 9", "2 Network Access ........ 17",
                  "2.1 VLANs and Trunks ........ 19", "2.2 Spanning Tree ........ 31", "3 IP Connectivity ........ 45",
                  "3.1 Static Routing ........ 47", "3.2 OSPF ........ 58", "4 IP Services ........ 77"});
}

QString guideIndex()
{
    return lines({"Index", "ACLs, 88-94, 101", "adjacency, 58, 61", "administrative distance, 47", "BPDU guard, 35",
                  "DHCP, 80-83", "DNS, 84", "EtherChannel, 38-41", "NAT, 95-99, 103", "OSPF, 58-70",
                  "port security, 104, 107", "STP, 31-37", "VLANs, 19-25, 29"});
}

// The sheets the tests set into study guides of 200, 319, 600 and 2,000 pages, at 1-based
// file pages: deep in the body, and in the long books also behind the last chapter.
const QMap<int, QMap<int, QString>> &guideSheets()
{
    static const QMap<int, QMap<int, QString>> sheets = {
        {200, {{12, vlanPlan()}}},
        {319, {{110, masksAndPrefixes()}, {134, distancesFromStatic()}}},
        {600,
         {{300, portList()}, {400, distancesByName()}, {450, portsByNumber()}, {520, portList()},
          {560, distancesByName()}, {590, portList()}, {597, distancesByName()}, {598, portList()}}},
        {2000,
         {{700, portList()}, {1100, distancesByName()}, {1500, portList()}, {1800, distancesByName()},
          {1990, portList()}, {1997, distancesByName()}, {1998, portList()}}}};
    return sheets;
}

// A study guide with its sheets, its PDF and its whole import with the filter on,
// written and read once per run: the long ones cost seconds under the sanitizers.
struct GuideBook {
    NotebookPdf::StudyGuide guide;
    QByteArray pdf;
    NotebookLM::PdfImportResult result;
};

// How the guides of the tests are set besides the plain one.
enum class Setting { plain, chapterContents, longIndex, contentsNumbersApart, contentsTitlesOnly };

NotebookPdf::GuideStyle styleOf(Setting setting)
{
    NotebookPdf::GuideStyle style;
    style.chapterContents = setting == Setting::chapterContents;
    style.contentsNumbersApart = setting == Setting::contentsNumbersApart || setting == Setting::contentsTitlesOnly;
    style.contentsLeaders = setting != Setting::contentsTitlesOnly;
    if (setting == Setting::longIndex) {
        style.termPages = 16;
        style.indexPages = 5;
    }
    return style;
}

const GuideBook &guideBook(int pages, Setting setting = Setting::plain)
{
    static QMap<std::pair<int, Setting>, GuideBook> books;
    const std::pair key{pages, setting};
    if (!books.contains(key)) {
        GuideBook book{NotebookPdf::studyGuide(pages, guideSheets().value(pages), styleOf(setting)), {}, {}};
        book.pdf = NotebookPdf::typeset(book.guide.pages);
        book.result = read({book.pdf, "guide.pdf", {}, {}, true});
        books.insert(key, std::move(book));
    }
    return books[key];
}

} // namespace

Q_DECLARE_METATYPE(Setting)

class PdfImportTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void classify_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("count");
        QTest::addColumn<PdfPageType>("type");

        QTest::newRow("79 characters: decorative") << padded("Text", 79) << 5 << 100 << PdfPageType::decorative;
        QTest::newRow("80 characters: content") << padded("Text", 80) << 5 << 100 << PdfPageType::content;
        QTest::newRow("blanks do not count") << "   " + padded("Text", 79) + "\n\n" << 5 << 100
                                             << PdfPageType::decorative;

        const QString front = padded("Copyright 2024. ISBN 978-0-00.", 120);
        QTest::newRow("front matter at index 39") << front << 39 << 300 << PdfPageType::frontMatter;
        QTest::newRow("not front matter at index 40") << front << 40 << 300 << PdfPageType::content;
        QTest::newRow("one phrase is not enough") << padded("Copyright 2024.", 120) << 3 << 300
                                                  << PdfPageType::content;

        const QString dots4 = "Routing ..... 12\nSwitching ..... 40\nWireless ..... 88\nSecurity .... 120\n";
        QTest::newRow("four dot leaders") << padded(dots4, 200) << 5 << 300 << PdfPageType::tableOfContents;
        const QString dots3 = "Routing ..... 12\nSwitching ..... 40\nWireless ..... 88\n";
        QTest::newRow("three dot leaders") << padded(dots3, 200) << 5 << 300 << PdfPageType::content;
        QTest::newRow("three leaders and two chapters")
            << padded("Chapter 1 Basics\nChapter 2 More\n" + dots3, 200) << 5 << 300 << PdfPageType::tableOfContents;
        QTest::newRow("two parts and a leader")
            << padded("Part I Basics\npart ii Routing\nRouting ..... 12\n", 200) << 5 << 300
            << PdfPageType::tableOfContents;

        // An index: most lines a term and its pages, in alphabetical order.
        QTest::newRow("index page") << NotebookPdf::indexPage() << 200 << 300 << PdfPageType::bookIndex;
        QTest::newRow("index with sub-entries")
            << lines({"Index", "P", "packages", "apt, 37", "apt-doc, 36, 37", "apt-file, 39", "binutils, 27",
                      "build-essential, 18", "daemontools, 19, 49", "debian-faq, 63", "doc-debian, 54, 56",
                      "gcc, 27", "login, 49, 50", "runit, 49", "65"})
            << 70 << 73 << PdfPageType::bookIndex;
        // Numbers in running text and tables are content, however many ranges they hold.
        QTest::newRow("VLAN and port ranges")
            << lines({"VLANs on the branch switch",
                      "Staff and voice use VLANs 2-9; VLANs 1002-1005 stay reserved for FDDI and Token Ring.",
                      "The extended range 1006-4094 needs VTP version 3 or transparent mode.",
                      "Access ports 1-24 carry VLAN 10; ports 25-28 trunk to the distribution layer."})
            << 3 << 10 << PdfPageType::content;
        QTest::newRow("a table of VLAN ranges")
            << lines({"VLAN plan", "Users, VLANs 2-9", "Voice VLAN 100", "Management 99", "Reserved 1002-1005",
                      "Extended 1006-4094", "Access ports 1-24", "Uplinks 25-28"})
            << 3 << 10 << PdfPageType::content;
        QTest::newRow("dates")
            << lines({"Release history", "The 2.100 release of 2023-02-04 follows 2.99 of 2022-11-20.",
                      "Earlier builds date from 2021-12-31 and 2019-07-13; the first from 2013-05-01."})
            << 30 << 200 << PdfPageType::content;
        QTest::newRow("ISO-8859-1 and other encodings")
            << lines({"encoding value: ASCII UTF-8 ISO-8859-1 ISO-8859-2 ISO-8859-15 CP850 CP932 KOI8-R ISO-2022-JP",
                      "Convert a file with iconv -f ISO-8859-1 -t UTF-8 and check it with file -i."})
            << 30 << 200 << PdfPageType::content;
        QTest::newRow("coordinates in code")
            << lines({"void paint(QPainter &p) {", "    p.drawLine(10, 20, 30, 40);", "    p.drawRect(0, 0, 640, 480);",
                      "    p.drawEllipse(QPoint(320, 240), 50, 50);", "}"})
            << 30 << 200 << PdfPageType::content;
        QTest::newRow("negative options")
            << lines({"-1 (or --fast) to -9 (or --best)", "Set the block size to 100 k, 200 k ... 900 k when compressing.",
                      "-1 -2 -3 -4 -5 -6 -7 -8 -9 select the level; -9 is the default."})
            << 8 << 38 << PdfPageType::content;
        // Contents: leaders with or without blanks between the dots, the page number
        // at the end of the line or on a line of its own.
        QTest::newRow("contents with spaced leaders")
            << lines({"Contents", "1 GNU/Linux tutorials 1", "1.1 Console basics . . . . . . . . . . . . . . . . 1",
                      "1.1.1 The shell prompt . . . . . . . . . . . . . . . 1",
                      "1.1.2 The shell prompt under GUI . . . . . . . . . . 2",
                      "1.1.3 The root account . . . . . . . . . . . . . . . 2", "1.2 Unix-like filesystem . . . . . . . . . . . . 7"})
            << 4 << 261 << PdfPageType::tableOfContents;
        QTest::newRow("contents, numbers apart")
            << lines({"CONTENTS", "12.2.3 Wiki . . . . . . . . . . . . . . . . . . . .",
                      "12.2.4 Maintainers . . . . . . . . . . . . . . . . . .",
                      "12.2.5 Usenet newsgroups . . . . . . . . . . . . . .",
                      "12.3 Is there a quick way to search for information? . . . . . . .", "55", "55", "55", "55"})
            << 5 << 73 << PdfPageType::tableOfContents;
        // The page's own number is no entry: a first contents page numbered "iv" names
        // the preface on page "vii".
        QTest::newRow("contents numbered below their roman entries")
            << lines({"Contents", "Preface . . . . . . . . . . . . vii", "Chapter 1 Networking . . . . . . . . . . . . 1",
                      "1.1 Models . . . . . . . . . . . . 1", "1.2 Cabling . . . . . . . . . . . . 8", "iv"})
            << 3 << 600 << PdfPageType::tableOfContents;
        QTest::newRow("contents in roman pages")
            << lines({"Table of Contents", "The Valgrind Quick Start Guide ....................... iii",
                      "Valgrind User Manual ....................... iv", "Valgrind FAQ ....................... clxxviii",
                      "GNU Licenses ....................... clxiii"})
            << 1 << 397 << PdfPageType::tableOfContents;
        // Chinese and Japanese books set their leaders in ellipses or middle dots.
        QTest::newRow("contents in ellipses")
            << lines({"目錄", "第 1 章 網路基礎 ………………………… 1", "1.1 OSI 參考模型 ………………………… 3",
                      "1.2 TCP/IP 模型 ………………………… 8", "第 2 章 交換技術 ………………………… 25",
                      "2.1 VLAN 與 Trunk ………………………… 27"})
            << 3 << 400 << PdfPageType::tableOfContents;
        QTest::newRow("contents in midline ellipses")
            << lines({"目次", "第 3 章 路由 ⋯⋯⋯⋯⋯⋯⋯⋯ 51", "3.1 靜態路由 ⋯⋯⋯⋯⋯⋯⋯⋯ 53", "3.2 OSPF ⋯⋯⋯⋯⋯⋯⋯⋯ 60",
                      "3.3 EIGRP ⋯⋯⋯⋯⋯⋯⋯⋯ 72"})
            << 4 << 400 << PdfPageType::tableOfContents;
        QTest::newRow("contents in middle dots")
            << lines({"目次", "第 1 章 ネットワークの基礎 ········ 1", "1.1 OSI 参照モデル ········ 2",
                      "1.2 TCP/IP ········ 6", "第 2 章 スイッチング ········ 19"})
            << 4 << 400 << PdfPageType::tableOfContents;
        QTest::newRow("ellipses in prose")
            << lines({"兩台路由器的鄰居狀態一直停在 EXSTART……", "先檢查兩端介面的 MTU 是否一致……",
                      "改成一樣之後還是不行……", "最後才發現兩台的 router-id 重複了……",
                      "改掉其中一台的 router-id 並清除 OSPF 程序之後，鄰接關係終於建立，路由也開始交換。"})
            << 30 << 200 << PdfPageType::content;
        QTest::newRow("failed pings are no leaders")
            << lines({"R1# ping 10.1.1.2", "Sending 5, 100-byte ICMP Echos to 10.1.1.2, timeout is 2 seconds:", ".....",
                      "Success rate is 0 percent (0/5)", "R1# ping 10.1.1.3", ".....", "R1# ping 10.1.1.4", ".....",
                      "R1# ping 10.1.1.5", "....."})
            << 30 << 200 << PdfPageType::content;
        const QString glossary = padded("Glossary\nAdjacency: two neighbours\nBPDU — a frame\nCost: a metric\n", 200);
        QTest::newRow("glossary past 70 percent") << glossary << 71 << 100 << PdfPageType::glossary;
        QTest::newRow("glossary at 70 percent") << glossary << 70 << 100 << PdfPageType::content;
        QTest::newRow("appendix past 80 percent") << padded("APPENDIX B Answers", 120) << 81 << 100
                                                  << PdfPageType::appendix;
        QTest::newRow("appendix at 80 percent") << padded("Appendix B Answers", 120) << 80 << 100
                                                << PdfPageType::content;
        QTest::newRow("long appendix page") << padded("Appendix B Answers", 320) << 90 << 100
                                            << PdfPageType::content;
        QTest::newRow("few letters") << "Fig 1 " + QString(110, u'#') << 5 << 100 << PdfPageType::content;
        QTest::newRow("few letters, lines of pages")
            << lines({"Index", "12, 45-47, 101", "3, 9, 88", "17-19, 230", "40, 41, 77", "5, 6, 7, 8", "60-64, 66, 71",
                      "90, 93-95, 120", "140, 151-153", "200-204, 210"})
            << 290 << 300
            << PdfPageType::bookIndex;
        // Contents and indexes name pages the document has: contents in rising order, an
        // index in the order of its terms. Values, ports and counters are no pages.
        QTest::newRow("distance table with leaders") << distanceTable() << 0 << 1 << PdfPageType::content;
        QTest::newRow("distance table in a long book") << distanceTable() << 150 << 300 << PdfPageType::content;
        QTest::newRow("well-known ports") << portList() << 0 << 1 << PdfPageType::content;
        QTest::newRow("well-known ports on a sheet of six") << portList() << 2 << 6 << PdfPageType::content;
        // An index follows the pages it names.
        QTest::newRow("well-known ports early in a long book") << portList() << 40 << 600 << PdfPageType::content;
        QTest::newRow("distance table by name in a long book")
            << lines({"Administrative distance", "External BGP ........ 20", "Internal BGP ........ 200",
                      "Internal EIGRP ........ 90", "IS-IS ........ 115", "OSPF ........ 110", "RIP ........ 120",
                      "Static route ........ 1", "The lowest administrative distance wins."})
            << 120 << 600 << PdfPageType::content;
        QTest::newRow("chapter contents numbered from 1 deep in a manual")
            << lines({"Frequently Asked Questions", "1. Background ........ 1", "1.1. The name ........ 1",
                      "2. Building ........ 2", "3. Unexpected exits ........ 2", "4. Odd behaviour ........ 3",
                      "5. Miscellaneous ........ 6"})
            << 191 << 397 << PdfPageType::tableOfContents;
        QTest::newRow("masks and prefix lengths") << masksAndPrefixes() << 109 << 319 << PdfPageType::content;
        QTest::newRow("sorted command output") << ospfInterfaces() << 0 << 1 << PdfPageType::content;
        QTest::newRow("sorted command output in a long book") << ospfInterfaces() << 150 << 300 << PdfPageType::content;
        QTest::newRow("guide contents") << guideContents() << 2 << 120 << PdfPageType::tableOfContents;
        QTest::newRow("guide contents, pages beyond a short file") << guideContents() << 2 << 20 << PdfPageType::content;
        QTest::newRow("guide index") << guideIndex() << 117 << 120 << PdfPageType::bookIndex;
        QTest::newRow("guide index, pages beyond a short file") << guideIndex() << 17 << 20 << PdfPageType::content;
        // A Texinfo index sets its entries with leaders; their pages follow the terms.
        QTest::newRow("index set with leaders")
            << lines({"32", "Concept Index", "A", "asn1Coding program . . . . . . . . . . . . . . . 5",
                      "asn1Decoding program . . . . . . . . . . . . . . 7", "asn1Parser program . . . . . . . . . . . . . . . 5",
                      "ASN.1 schema . . . . . . . . . . . . . . . . . . . 2", "F",
                      "FDL, GNU Free Documentation License . . . . . . 24", "Future developments . . . . . . . . . . . . . 4",
                      "H", "Header file libtasn1.h . . . . . . . . . . . . . . 4", "M",
                      "Main type asn1 node . . . . . . . . . . . . . . . 4", "P", "Porting . . . . . . . . . . . . . . . . . . 1"})
            << 34 << 36 << PdfPageType::bookIndex;
        QTest::newRow("Chinese prose") << NotebookPdf::chinesePage(1) << 5 << 100 << PdfPageType::content;
    }

    void classify()
    {
        QFETCH(QString, text);
        QFETCH(int, index);
        QFETCH(int, count);
        QFETCH(PdfPageType, type);
        QCOMPARE(classifyPdfPageType(text, index, count), type);
    }

    void score_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("score");

        QTest::newRow("14 after trimming") << "   abcdefghijklmn   " << 0.0;
        // keywords 0, letters 1, sentences 0, numbers 1, 15 non-blank units
        QTest::newRow("15 letters") << "abcdefghijklmno" << 0.2 + 0.15 + 0.15 * 15 / 200.0;
        // six keywords (ospf holds spf): the full 0.3
        QTest::newRow("five keywords or more") << "router switch firewall vlan ospf"
                                               << 0.3 + 0.2 + 0.15 + 0.15 * 28 / 200.0;
        // 4 letters of 19; three number ranges; 13 non-blank
        QTest::newRow("three number lists") << "a 1-2 b 3-4 c 5-6 d" << 0.2 * (4 / 19.0 / 0.4) + 0.15 * 0.5 +
                                                                          0.15 * 13 / 200.0;
        QTest::newRow("six number lists") << "a 1-2 b 3-4 c 5-6 d 7,8 9, 10 11 -12"
                                          << 0.2 * (4 / 36.0 / 0.4) + 0.15 * 0.1 + 0.15 * 25 / 200.0;
        QTest::newRow("sentence ends") << "One. Two! Three? Four。 end" << 0.2 + 0.2 + 0.15 + 0.15 * 22 / 200.0;
        QTest::newRow("Chinese letters") << "路由器會依照路由表轉送封包。交換器則學習位址。"
                                         << 0.2 + 0.15 + 0.15 * 23 / 200.0;
    }

    void score()
    {
        QFETCH(QString, text);
        QFETCH(double, score);
        QVERIFY2(qAbs(computeChunkQualityScore(text) - score) < 1e-9,
                 qPrintable(QString::number(computeChunkQualityScore(text), 'g', 12)));
    }

    void pageRange_data()
    {
        QTest::addColumn<std::optional<qint64>>("start");
        QTest::addColumn<std::optional<qint64>>("end");
        QTest::addColumn<QList<qint64>>("pages");

        using P = std::optional<qint64>;
        QTest::newRow("whole document") << P() << P() << QList<qint64>{1, 2, 3, 4, 5, 6};
        QTest::newRow("0 to beyond the end") << P(0) << P(99) << QList<qint64>{1, 2, 3, 4, 5, 6};
        QTest::newRow("2 to 4") << P(2) << P(4) << QList<qint64>{2, 3, 4};
        QTest::newRow("5 to 3: nothing") << P(5) << P(3) << QList<qint64>{};
        QTest::newRow("start beyond the end: last page") << P(9) << P() << QList<qint64>{6};
        QTest::newRow("end 0: first page") << P() << P(0) << QList<qint64>{1};
    }

    void pageRange()
    {
        QFETCH(std::optional<qint64>, start);
        QFETCH(std::optional<qint64>, end);
        QFETCH(QList<qint64>, pages);
        QStringList texts;
        for (int n = 1; n <= 6; ++n)
            texts << NotebookPdf::contentPage(n);
        LogCapture log;
        const QList<RagChunk> chunks = extract({NotebookPdf::make(texts), "my book.pdf", start, end, true});
        QList<qint64> seen;
        for (const RagChunk &chunk : chunks) {
            if (seen.isEmpty() || seen.last() != chunk.page)
                seen.append(chunk.page);
            QCOMPARE(chunk.source, QStringLiteral("my book.pdf"));
            QVERIFY(chunk.id.startsWith(QStringLiteral("my_book.pdf_p%1_c").arg(chunk.page)));
            QVERIFY(chunk.quality >= 0.25 && chunk.quality <= 1.0);
        }
        QCOMPARE(seen, pages);
        QVERIFY(log.lines().isEmpty());
    }

    void noiseFilter()
    {
        const QByteArray pdf = NotebookPdf::make({NotebookPdf::frontMatterPage(), NotebookPdf::contentsPage(),
                                                  NotebookPdf::chapterPage(1), NotebookPdf::chapterPage(2),
                                                  "Figure 4: a small caption line.", NotebookPdf::indexPage(),
                                                  NotebookPdf::chinesePage(7), "tiny"});
        const NotebookLM::PdfImportResult filtered = read({pdf, "book.pdf", {}, {}, true});
        // Front matter and the caption: left out, and said so. The contents and the index
        // name two pages of eight, where chance finds their lines as surely: kept.
        QCOMPARE(filtered.pagesWithText, 7);
        QCOMPARE(filtered.pagesLeftOut, (QList<qint64>{1, 5}));
        QCOMPARE(filtered.failure, NotebookLM::PdfReadFailure::none);
        QVERIFY(!pagesOf(filtered.chunks).contains(1));
        QVERIFY(pagesOf(filtered.chunks).contains(QSet<qint64>({3, 4, 7})));
        // Alone in its file, the contents names pages that cannot be checked: kept.
        QVERIFY(read({NotebookPdf::make({NotebookPdf::contentsPage()}), "contents.pdf", {}, {}, true}).pagesLeftOut.isEmpty());

        // Off: no page is dropped for its kind, though every chunk still needs 0.25;
        // the 4-character page is still too short.
        const NotebookLM::PdfImportResult unfiltered = read({pdf, "book.pdf", {}, {}, false});
        QVERIFY(unfiltered.pagesLeftOut.isEmpty());
        const QList<RagChunk> &all = unfiltered.chunks;
        const QSet<qint64> pages = pagesOf(all);
        QVERIFY2(pages.contains(QSet<qint64>{1, 3, 4, 5, 7}), qPrintable(QString::number(pages.size())));
        QVERIFY(!pages.contains(8));
        for (const RagChunk &chunk : all)
            QCOMPARE(chunk.quality, computeChunkQualityScore(chunk.document));
    }

    // A Chinese book's contents, as the import reads them from the page, are left out:
    // its titles head the pages they name, each page numbered at its foot.
    void chineseContentsAreLeftOut()
    {
        const QList<std::pair<int, QString>> titles = {
            {2, "第 1 章 網路基礎"}, {5, "1.1 OSI 參考模型"}, {9, "1.2 TCP/IP 模型"}, {14, "第 2 章 交換技術"},
            {20, "2.1 VLAN 與 Trunk"}, {26, "2.2 STP"}, {31, "第 3 章 路由"}, {36, "3.1 靜態路由"}};
        QStringList contents{"目錄"};
        QStringList pages(40);
        for (const auto &[page, title] : titles) {
            contents << title + QStringLiteral(" ………………………… %1").arg(page);
            pages[page - 1] = title + u'\n';
        }
        pages[0] = contents.join(u'\n');
        for (int n = 2; n <= 40; ++n)
            pages[n - 1] += NotebookPdf::chinesePage(n) + u'\n' + QString::number(n);
        const NotebookLM::PdfImportResult result = read({NotebookPdf::make(pages), "指南.pdf", {}, {}, true});
        QCOMPARE(result.pagesWithText, 40);
        QCOMPARE(result.pagesLeftOut, QList<qint64>{1});
        QCOMPARE(pagesOf(result.chunks).size(), 39);
    }

    // A one-page note on VLANs, full of ranges, is kept as the content it is.
    void vlanNoteIsKept()
    {
        const QString note = lines(
            {"VLAN design notes", "Normal range: VLANs 2-9 serve staff, voice and printers on the access switch.",
             "VLANs 1002-1005 are reserved for FDDI and Token Ring and cannot be deleted.",
             "The extended range 1006-4094 is stored in the running configuration, not in vlan.dat.",
             "Access ports 1-24 carry one VLAN each; the trunk on port 48 carries 802.1Q tags."});
        const NotebookLM::PdfImportResult result = read({NotebookPdf::make({note}), "vlans.pdf", {}, {}, true});
        QCOMPARE(result.pagesWithText, 1);
        QVERIFY(result.pagesLeftOut.isEmpty());
        QVERIFY(!result.chunks.isEmpty());
        QVERIFY(result.chunks.first().document.contains(QStringLiteral("1006-4094")));
    }

    // Study sheets in study guides written as PDFs and read by poppler. Tables of values
    // that look like contents or an index (leaders, rising numbers that are pages of the
    // book, few letters, terms sorted by name with pages after commas) are kept, though
    // their labels are in the book's prose, a third of the pages for the ports and the
    // distances, and some head its sections; deep in the book they are in its body, and
    // behind its last chapter their lines are found no more often than chance finds
    // them. Each book's own contents (roman front matter, an offset) and index (sub-
    // entries, ranges, "see also", two columns) are left out, and nothing else is.
    //
    // Set otherwise: chapters that open with their own contents and go on with their first
    // section's paragraph keep the page (it is the body's, not front matter); an index
    // whose entries name 16 pages each, wrapped over lines that poppler reads across its
    // two columns, is left out whole, its short last page too; contents whose pages stand
    // in a column apart from their titles, with or without leaders, and whose own number
    // stands below the titles, are left out.
    void sheetsInABook_data()
    {
        QTest::addColumn<int>("bookPages");
        QTest::addColumn<int>("sheetPage"); // 0: the book's own pages only
        QTest::addColumn<Setting>("setting");
        for (const int pages : {200, 319, 600, 2000}) {
            QTest::addRow("contents and index of %d pages", pages) << pages << 0 << Setting::plain;
            const QMap<int, QString> &sheets = guideSheets().value(pages);
            for (auto sheet = sheets.cbegin(); sheet != sheets.cend(); ++sheet) {
                const QString name = sheet->section(u'\n', 0, 0);
                const char *where = sheet.key() > pages - 4 ? "behind the last chapter, " : "";
                QTest::addRow("%s, %spage %d of %d", qPrintable(name), where, sheet.key(), pages)
                    << pages << sheet.key() << Setting::plain;
            }
        }
        QTest::newRow("chapters opening with their own contents and a paragraph, 200 pages")
            << 200 << 0 << Setting::chapterContents;
        QTest::newRow("an index naming 16 pages an entry, 1,200 pages") << 1200 << 0 << Setting::longIndex;
        QTest::newRow("contents with their pages in a column apart, 319 pages")
            << 319 << 0 << Setting::contentsNumbersApart;
        QTest::newRow("contents without leaders, their pages in a column apart, 319 pages")
            << 319 << 0 << Setting::contentsTitlesOnly;
    }

    void sheetsInABook()
    {
        QFETCH(int, bookPages);
        QFETCH(int, sheetPage);
        QFETCH(Setting, setting);
        const GuideBook &book = guideBook(bookPages, setting);
        QCOMPARE(book.guide.pages.size(), bookPages);
        QCOMPARE(book.result.pagesLeftOut, book.guide.frontMatter + book.guide.contents + book.guide.index);
        if (setting == Setting::chapterContents) {
            // The first chapter's paragraph, on its opening page, is imported.
            const int opening = book.guide.offset + 1;
            const QStringList lines = book.guide.pages[opening - 1].split(u'\n');
            const QString paragraph = lines[lines.size() - 2].left(40);
            QVERIFY(std::ranges::any_of(book.result.chunks, [&](const RagChunk &chunk) {
                return chunk.page == opening && chunk.document.contains(paragraph);
            }));
        }
        if (setting == Setting::longIndex) {
            const QString &index = book.guide.pages[book.guide.index.first() - 1];
            QVERIFY2(QRegularExpression(QStringLiteral("(, \\d+){16}")).match(QString(index).replace(u'\n', u' ')).hasMatch(),
                     qPrintable(index.left(300)));
        }
        if (sheetPage > 0) {
            const QString firstRow =
                guideSheets()[bookPages][sheetPage].section(u'\n', 1, 1).section(QStringLiteral(" ..."), 0, 0);
            QVERIFY(std::ranges::any_of(book.result.chunks, [&](const RagChunk &chunk) {
                return chunk.page == sheetPage && chunk.document.contains(firstRow);
            }));
        }
    }

    // A guide whose pages show no printed number: its index is followed under the offset
    // its contents settled on, the one under which their titles head the very pages
    // named, not a neighbour that finds them only on the page beside.
    void unnumberedGuideFollowsItsContentsOffset()
    {
        NotebookPdf::StudyGuide guide = NotebookPdf::studyGuide(200);
        for (QString &page : guide.pages)
            page.truncate(page.lastIndexOf(u'\n')); // the page's number
        const NotebookLM::PdfImportResult result = read({NotebookPdf::typeset(guide.pages), "guide.pdf", {}, {}, true});
        QCOMPARE(result.pagesLeftOut, guide.frontMatter + guide.contents + guide.index);
    }

    // A page range reads its own pages and, only where one of them reads as contents or
    // an index, the few pages that tell where the book's body starts or ends and the pages
    // its lines name, and only as many of those as its verdict needs: never the whole
    // book. Its pages are judged as the whole book's are. It reads no page spread over the
    // book where the pages at the body's ends settle the printed offset and its lines are
    // found (the guide's contents and index); sheets shaped as an index, whose lines are
    // not found but by chance, are kept after reading a few such pages (at most 32) to
    // tell how common their labels are. The long index's entries name 16 pages each: its
    // three pages of page numbers alone are judged by where they stand, and its two pages
    // of terms by a few of the pages their entries name.
    void rangeReadsItsPages_data()
    {
        QTest::addColumn<int>("bookPages");
        QTest::addColumn<Setting>("setting");
        QTest::addColumn<int>("first"); // 1-based, inclusive
        QTest::addColumn<int>("last");
        QTest::addColumn<int>("bodyPagesRead"); // at most, besides the range and the ends; -1: those named
        QTest::addColumn<int>("spread");        // at most, of the pages read that no line names
        QTest::newRow("pages 3-12: the contents") << 600 << Setting::plain << 3 << 12 << -1 << 0;
        QTest::newRow("the contents' first page") << 600 << Setting::plain << 4 << 4 << -1 << 0;
        QTest::newRow("the index") << 600 << Setting::plain << 599 << 600 << -1 << 0;
        QTest::newRow("pages 295-305: a ports sheet in the body") << 600 << Setting::plain << 295 << 305 << -1 << 0;
        QTest::newRow("pages 515-525: a ports sheet in the body, shaped as an index")
            << 600 << Setting::plain << 515 << 525 << -1 << 0;
        QTest::newRow("pages 597-598: sheets behind the last chapter")
            << 600 << Setting::plain << 597 << 598 << -1 << 32;
        QTest::newRow("the long index of a 300-page guide") << 300 << Setting::longIndex << 296 << 300 << 6 << 0;
    }

    void rangeReadsItsPages()
    {
        QFETCH(int, bookPages);
        QFETCH(Setting, setting);
        QFETCH(int, first);
        QFETCH(int, last);
        QFETCH(int, bodyPagesRead);
        QFETCH(int, spread);
        const GuideBook &book = guideBook(bookPages, setting);
        QCOMPARE(book.guide.pages.size(), bookPages);
        const PdfText document(book.pdf);
        QSet<int> reads; // 1-based
        QSet<int> named; // the pages the range's lines name, as file pages, one either side
        const QRegularExpression number(QStringLiteral("(\\d{1,3})(?:\\s*[\u2013-]\\s*(\\d{1,3}))?"));
        for (int page = first; page <= last; ++page) {
            for (auto it = number.globalMatch(document.pageText(page - 1)); it.hasNext();) {
                const QRegularExpressionMatch match = it.next();
                const int from = match.captured(1).toInt();
                const int to = match.captured(2).isEmpty() ? from : std::min(match.captured(2).toInt(), from + 11);
                for (int printed = from - 1; printed <= to + 1; ++printed)
                    named.insert(printed + book.guide.offset);
            }
        }
        const QList<PdfPageType> kinds = classifyPdfPages(bookPages, first - 1, last - 1, [&](int i) {
            reads.insert(i + 1);
            return document.pageText(i);
        });
        for (int page = first; page <= last; ++page)
            QCOMPARE(kinds[page - first] != PdfPageType::content, book.result.pagesLeftOut.contains(page));
        // The front matter and the body's first two pages; the back matter, two sheets and
        // the body's last two pages of prose.
        const int frontAndBody = book.guide.offset + 2;
        const int bodyEnds = book.guide.index.first() - 4;
        const bool body = first > frontAndBody && last < bodyEnds;
        QStringList beyond;
        int bodyRead = 0;
        for (const int page : std::as_const(reads)) {
            if ((page < first || page > last) && page > frontAndBody && page < bodyEnds) {
                ++bodyRead;
                if (!named.contains(page))
                    beyond << QString::number(page);
            }
        }
        if (bodyPagesRead >= 0)
            QVERIFY2(bodyRead <= bodyPagesRead, qPrintable(QString::number(bodyRead)));
        QVERIFY2(beyond.size() <= spread, qPrintable(beyond.join(u' ')));
        if (body)
            QCOMPARE(reads.size(), last - first + 1);
    }

    // An index page of the long guide with its terms made up (found on no page): kept,
    // each term followed only until too few of its pages are left to find it on: fewer
    // than half the pages the page names are read.
    void madeUpIndexReadsHalfItsPages()
    {
        const GuideBook &book = guideBook(300, Setting::longIndex);
        const PdfText document(book.pdf);
        const int page = int(book.guide.index.at(1)) - 1;
        static const QRegularExpression term(QStringLiteral("(^|\\n)([a-z]{3,})(?=,)"));
        QString madeUp = document.pageText(page);
        madeUp.replace(term, QStringLiteral("\\1qz\\2"));
        QVERIFY(madeUp.count(QStringLiteral("qz")) >= 4);
        QSet<int> named; // 0-based: every page the page's lines name, under the book's offset
        static const QRegularExpression number(QStringLiteral("\\b(\\d{1,3})\\b"));
        for (auto it = number.globalMatch(madeUp); it.hasNext();)
            named.insert(it.next().captured(1).toInt() - 1 + book.guide.offset);
        QSet<int> reads;
        const QList<PdfPageType> kinds = classifyPdfPages(300, page, page, [&](int i) {
            reads.insert(i);
            return i == page ? madeUp : document.pageText(i);
        });
        QCOMPARE(kinds, QList<PdfPageType>{PdfPageType::content});
        const QSet<int> namedRead = reads & named;
        QVERIFY2(namedRead.size() * 2 < named.size(),
                 qPrintable(QStringLiteral("%1 of %2").arg(namedRead.size()).arg(named.size())));
    }

    // A book whose pages beyond the range cannot be read is tried once per import, not
    // once per page the filter would look at; without the pages that tell the front or
    // the back matter, the range's contents or index are kept.
    void damagedBookIsTriedOnce_data()
    {
        QTest::addColumn<bool>("index"); // else the contents
        QTest::newRow("the contents") << false;
        QTest::newRow("the index") << true;
    }

    void damagedBookIsTriedOnce()
    {
        QFETCH(bool, index);
        const GuideBook &book = guideBook(600);
        const QList<qint64> &range = index ? book.guide.index : book.guide.contents;
        const int first = int(range.first()) - 1;
        const int last = int(range.last()) - 1;
        const PdfText document(book.pdf);
        int failed = 0;
        const QList<PdfPageType> kinds = classifyPdfPages(600, first, last, [&](int i) -> std::optional<QString> {
            if (i >= first && i <= last)
                return document.pageText(i);
            ++failed;
            return std::nullopt;
        });
        QCOMPARE(failed, 1);
        QCOMPARE(kinds, QList<PdfPageType>(last - first + 1, PdfPageType::content));
    }

    // The import reads every page, then judges each against the others, then chunks the
    // pages it keeps: the same chunks as those steps taken one by one.
    void importIsItsPagesInOrder()
    {
        const QByteArray pdf =
            NotebookPdf::make({NotebookPdf::frontMatterPage(), NotebookPdf::chapterPage(1), NotebookPdf::chapterPage(2),
                               NotebookPdf::indexPage(), NotebookPdf::chinesePage(5)});
        const PdfText document(pdf);
        QStringList texts;
        for (int i = 0; i < document.pageCount(); ++i)
            texts << document.pageText(i);
        const QList<PdfPageType> kinds =
            classifyPdfPages(int(texts.size()), 0, int(texts.size()) - 1, [&texts](int i) { return texts[i]; });
        QCOMPARE(kinds.first(), PdfPageType::frontMatter);
        QList<RagChunk> pages;
        for (int i = 0; i < texts.size(); ++i)
            pages.append(NotebookLM::_chunksOfPdfPage(texts[i], i, "book.pdf", kinds[i]));
        const QList<RagChunk> imported = extract({pdf, "book.pdf", {}, {}, true});
        QVERIFY(pagesOf(imported).contains(QSet<qint64>({2, 3, 5})));
        QCOMPARE(imported, pages);
    }

    void chineseTextReadsBack()
    {
        const QList<RagChunk> chunks =
            extract({NotebookPdf::make({NotebookPdf::chinesePage(1)}), "中文.pdf", {}, {}, true});
        QVERIFY(!chunks.isEmpty());
        QVERIFY(chunks.first().document.contains(QStringLiteral("路由器依照路由表轉送封包")));
    }

    // A PDF that gives no text says why, in one log line at most; nothing is kept. One
    // cut short after its first page keeps that page and names the pages it lost.
    void readFailures_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<std::optional<qint64>>("start");
        QTest::addColumn<std::optional<qint64>>("end");
        QTest::addColumn<int>("failure"); // a PdfReadFailure
        QTest::addColumn<int>("logLines");
        QTest::addColumn<QList<qint64>>("kept");   // pages that gave chunks
        QTest::addColumn<QList<qint64>>("unread"); // pages named as lost
        using Failure = NotebookLM::PdfReadFailure;
        using P = std::optional<qint64>;
        using Pages = QList<qint64>;
        QTest::newRow("not a PDF") << QByteArray("hello, this is plain text and no PDF at all") << P() << P()
                                   << int(Failure::unreadable) << 1 << Pages() << Pages();
        QTest::newRow("empty") << QByteArray() << P() << P() << int(Failure::unreadable) << 1 << Pages() << Pages();
        QTest::newRow("PDF header only") << QByteArray("%PDF-1.4\n%%EOF\n") << P() << P() << int(Failure::unreadable)
                                         << 1 << Pages() << Pages();
        QTest::newRow("cut short") << NotebookPdf::make({NotebookPdf::contentPage(1)}).first(400) << P() << P()
                                   << int(Failure::unreadable) << 1 << Pages() << Pages();
        QTest::newRow("encrypted") << NotebookPdf::encrypted() << P() << P() << int(Failure::unreadable) << 1 << Pages()
                                   << Pages();
        QTest::newRow("pictures, no text") << NotebookPdf::pictureOnly() << P() << P() << int(Failure::noText) << 0
                                           << Pages() << Pages();
        QStringList six;
        for (int n = 1; n <= 6; ++n)
            six << NotebookPdf::contentPage(n);
        QTest::newRow("pages 5 to 3") << NotebookPdf::make(six) << P(5) << P(3) << int(Failure::emptyRange) << 0
                                      << Pages() << Pages();
        QString problem;
        const QByteArray cut = NotebookPdf::cutDownload(six.first(4), &problem);
        QVERIFY2(!cut.isEmpty(), qPrintable(problem));
        QTest::newRow("download stopped at 70 %") << cut << P() << P() << int(Failure::none) << 1 << Pages{1}
                                                  << Pages{2, 3, 4};
        QTest::newRow("download stopped, pages 2 to 3") << cut << P(2) << P(3) << int(Failure::unreadable) << 1
                                                        << Pages() << Pages{2, 3};
        // Cut before the first page's end, the file opens with no pages at all.
        const QByteArray whole = NotebookPdf::linearised(six.first(4), &problem);
        QVERIFY2(!whole.isEmpty(), qPrintable(problem));
        QTest::newRow("download stopped at 50 %") << whole.first(whole.size() / 2) << P() << P()
                                                  << int(Failure::unreadable) << 1 << Pages() << Pages();
    }

    void readFailures()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(std::optional<qint64>, start);
        QFETCH(std::optional<qint64>, end);
        QFETCH(int, failure);
        QFETCH(int, logLines);
        QFETCH(QList<qint64>, kept);
        QFETCH(QList<qint64>, unread);
        LogCapture log;
        const NotebookLM::PdfImportResult result = read({bytes, "bad.pdf", start, end, true});
        QCOMPARE(int(result.failure), failure);
        QCOMPARE(pagesOf(result.chunks), QSet<qint64>(kept.cbegin(), kept.cend()));
        QCOMPARE(result.pagesWithText, kept.size());
        QCOMPARE(result.pagesUnread, unread);
        if (!unread.isEmpty())
            QCOMPARE(result.pageCount, 4);
        QCOMPARE(log.messages().size(), logLines);
        for (const QString &line : log.messages())
            QVERIFY2(line.startsWith(QStringLiteral("❌ [NotebookLM Isolate] PDF parsing error: ")), qPrintable(line));
    }

    // On a machine without the PDF module (here: the module's file is not where it is
    // looked for) every PDF fails with the loader's reason, and the next read after
    // the module is back works.
    void missingModule()
    {
        const QTemporaryDir dir;
        PdfText::useModule(dir.filePath(QStringLiteral("libsimtrial_pdf_text.so")));
        LogCapture log;
        const NotebookLM::PdfImportResult result =
            read({NotebookPdf::make({NotebookPdf::contentPage(1)}), "book.pdf", {}, {}, true});
        PdfText::useModule(QString());
        QCOMPARE(result.failure, NotebookLM::PdfReadFailure::moduleMissing);
        QVERIFY(result.chunks.isEmpty());
        QVERIFY2(result.detail.contains(QStringLiteral("libsimtrial_pdf_text.so")), qPrintable(result.detail));
        QCOMPARE(log.messages().size(), 1);
        QVERIFY2(log.messages().first().contains(QStringLiteral("Cannot read PDFs: ")), qPrintable(log.messages().first()));
        QVERIFY(!extract({NotebookPdf::make({NotebookPdf::contentPage(1)}), "book.pdf", {}, {}, true}).isEmpty());
    }

    void importLeavesTheEventLoopFree()
    {
        QStringList texts;
        for (int n = 1; n <= 200; ++n)
            texts << (n % 2 ? NotebookPdf::contentPage(n) : NotebookPdf::chinesePage(n));
        const QByteArray pdf = NotebookPdf::make(texts);
        int ticks = 0;
        QTimer timer;
        timer.setInterval(1ms);
        connect(&timer, &QTimer::timeout, this, [&ticks] { ++ticks; });
        timer.start();
        const QList<RagChunk> chunks =
            Test::waitFor(NotebookLM::extractPdfToChunks({pdf, "big.pdf", {}, {}, true}), 60s).chunks;
        QCOMPARE(pagesOf(chunks).size(), 200);
        QVERIFY2(ticks >= 5, qPrintable(QString::number(ticks)));
    }
};

SIMTRIAL_TEST_SUITE(PdfImportTest);

#include "pdf_import_test.moc"
