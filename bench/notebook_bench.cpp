// The notebook's PDF import and keyword search, with outside references run as
// programs (never linked):
//  - a 300-page PDF made with QPdfWriter: our import, its extraction (poppler) alone,
//    QtPdf's extraction of the same pages (the engine the import used before), and
//    `pdftotext` on the same file;
//  - a 1,000-page study guide with its contents and index: the import, and the page
//    filter's time and peak memory as it follows contents and index to their pages;
//  - page ranges of 600- and 2,000-page guides, and the five-page index of a 300-page
//    guide whose entries name 16 pages each, imported with the filter on and off,
//    with the pages the filter read (BM_GuideRangeImport);
//  - 100,000 seeded chunks: index rebuild and search(q, 16) per query kind, against
//    SQLite FTS5 in one `sqlite3` session with `.timer on` (terms OR-ed, ORDER BY bm25
//    LIMIT 16, Chinese one character per token and asked as two-character phrases).
// Counters: vs_pdftotext = our time / pdftotext's (wall; vs_pdftotext_cpu in CPU time;
// BM_PdfImportBreakdown splits the import into its extraction and the rest; the PDF
// benchmarks run after the run's first read, timed apart as first_read_ms, and
// first_import_vs_pdftotext adds it to one import);
// vs_fts5 = FTS5's time / ours (above 1: we are faster); index_MiB = resident memory the first index build added (later
// builds reuse the memory the previous one freed).
// Like with like: both sides of vs_fts5 are CPU time (user + system) of warm runs: the
// first FTS5 run of each query is left out, as our benchmark loop warms up too.
// Both time their whole query: FTS5 from parsing the SQL, we from splitting the query
// into terms to the copied result chunks.
// What still differs: FTS5 indexes the document only, we also index the source label;
// FTS5 matches whole tokens, we count substrings: each term is looked for in every
// distinct indexed word holding the term's rarest pair of units, and a word's hits are
// added up over the chunks holding it, so a query whose terms occur nowhere ("no_hit")
// reads no chunk on either side but we still check the words sharing that pair;
// FTS5 ranks by bm25, we by counts times quality.
// BM_ClassifyPage times the import's page filter on single pages (see "the page filter"
// below); BM_ClassifyDocument, on every page of each PDF named on the command line.
#include "notebook_pdf_fixture.h"
#include "page_kind_name.h"
#include "platform/pdf_text.h"
#include "services/notebook_search_index.h"
#include "services/notebooklm_service.h"

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QPdfDocument>
#include <QPdfSelection>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <malloc.h>
#include <map>
#include <random>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

namespace {

// --- the PDF ---

const QByteArray &bookPdf()
{
    static const QByteArray pdf = [] {
        QStringList pages{NotebookPdf::frontMatterPage()};
        for (int i = 0; i < 3; ++i)
            pages << NotebookPdf::contentsPage();
        for (int n = 5; n <= 290; ++n)
            pages << (n % 3 == 0 ? NotebookPdf::chinesePage(n) : NotebookPdf::contentPage(n));
        while (pages.size() < 300)
            pages << NotebookPdf::indexPage();
        return NotebookPdf::make(pages);
    }();
    return pdf;
}

QTemporaryDir &scratch()
{
    static QTemporaryDir dir;
    return dir;
}

QString bookPath()
{
    static const QString path = [] {
        const QString file = scratch().filePath(QStringLiteral("book.pdf"));
        QFile out(file);
        out.open(QIODevice::WriteOnly);
        out.write(bookPdf());
        return file;
    }();
    return path;
}

// CPU seconds this thread has used (the clock sqlite3's ".timer" reports for FTS5).
double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// CPU seconds (user + system) of the waited-for child processes so far.
double childrenCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Seconds {
    double wall = 0;
    double cpu = 0;
};

// The best of three `pdftotext` runs over the book, wall and CPU; negative when the
// tool is missing.
Seconds pdftotextSeconds()
{
    static const Seconds seconds = [] {
        const QString tool = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
        if (tool.isEmpty())
            return Seconds{-1, -1};
        Seconds best{1e9, 1e9};
        for (int i = 0; i < 3; ++i) {
            QProcess process;
            QElapsedTimer timer;
            const double cpuBefore = childrenCpuSeconds();
            timer.start();
            process.start(tool, {bookPath(), QStringLiteral("-")});
            process.waitForFinished(120000);
            process.readAllStandardOutput();
            best.wall = std::min(best.wall, timer.nsecsElapsed() / 1e9);
            best.cpu = std::min(best.cpu, childrenCpuSeconds() - cpuBefore);
        }
        return best;
    }();
    return seconds;
}

// vs_pdftotext compares wall times, as before; vs_pdftotext_cpu compares CPU times,
// steadier on a shared machine.
void comparePdftotext(benchmark::State &state, Seconds ours)
{
    const Seconds reference = pdftotextSeconds();
    if (reference.wall > 0) {
        state.counters["vs_pdftotext"] = ours.wall / reference.wall;
        state.counters["vs_pdftotext_cpu"] = ours.cpu / reference.cpu;
    }
}

Seconds average(Seconds total, benchmark::IterationCount iterations)
{
    return {total.wall / double(iterations), total.cpu / double(iterations)};
}

// The first read of a run loads the poppler module and poppler's own set-up (a few
// hundred milliseconds on a busy machine, most of it the dynamic loader). Timed on a
// one-page PDF before any benchmark loop, so that no loop's average carries it.
double firstReadMs()
{
    static const double ms = [] {
        const QByteArray page = NotebookPdf::make({NotebookPdf::contentPage(1)});
        QElapsedTimer timer;
        timer.start();
        const PdfText document(page);
        benchmark::DoNotOptimize(document.pageText(0));
        return timer.nsecsElapsed() / 1e6;
    }();
    return ms;
}

void BM_PdfImport(benchmark::State &state)
{
    const QByteArray &pdf = bookPdf();
    const double firstRead = firstReadMs();
    Seconds total;
    qsizetype chunks = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        const double cpuStart = threadCpuSeconds();
        timer.start();
        chunks = NotebookLM::_extractPdfToChunksIsolate({pdf, QStringLiteral("book.pdf"), {}, {}, true}).chunks.size();
        total.wall += timer.nsecsElapsed() / 1e9;
        total.cpu += threadCpuSeconds() - cpuStart;
    }
    state.counters["chunks"] = double(chunks);
    const Seconds mean = average(total, state.iterations());
    comparePdftotext(state, mean);
    // A run's first import against one pdftotext process, which loads poppler each time.
    state.counters["first_read_ms"] = firstRead;
    if (const Seconds reference = pdftotextSeconds(); reference.wall > 0)
        state.counters["first_import_vs_pdftotext"] = (mean.wall + firstRead / 1000) / reference.wall;
}
BENCHMARK(BM_PdfImport)->Unit(benchmark::kMillisecond)->Iterations(3);

// QtPdf's page texts, as the import read them before: one getAllText per page.
QStringList qtPdfPageTexts(const QByteArray &pdf)
{
    QByteArray bytes = pdf;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QPdfDocument document;
    document.load(&buffer);
    QStringList texts;
    for (int i = 0; i < document.pageCount(); ++i)
        texts << document.getAllText(i).text();
    document.close();
    return texts;
}

// The page texts as the import reads them.
QStringList importPageTexts(const QByteArray &pdf)
{
    const PdfText document(pdf);
    QStringList texts;
    for (int i = 0; i < document.pageCount(); ++i)
        texts << document.pageText(i);
    return texts;
}

// One engine's extraction of the book, against pdftotext.
void extraction(benchmark::State &state, QStringList (*pageTexts)(const QByteArray &))
{
    const QByteArray &pdf = bookPdf();
    firstReadMs();
    Seconds total;
    for (auto _ : state) {
        QElapsedTimer timer;
        const double cpuStart = threadCpuSeconds();
        timer.start();
        benchmark::DoNotOptimize(pageTexts(pdf));
        total.wall += timer.nsecsElapsed() / 1e9;
        total.cpu += threadCpuSeconds() - cpuStart;
    }
    comparePdftotext(state, average(total, state.iterations()));
}

void BM_QtPdfExtraction(benchmark::State &state) { extraction(state, qtPdfPageTexts); }
BENCHMARK(BM_QtPdfExtraction)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PdfTextExtraction(benchmark::State &state) { extraction(state, importPageTexts); }
BENCHMARK(BM_PdfTextExtraction)->Unit(benchmark::kMillisecond)->Iterations(3);

// Where the import's time goes: its extraction (and the kernel's part of it), then
// everything after it (classifying, chunking, scoring) on the texts it gave. CPU
// milliseconds each, and each part against pdftotext's CPU time; the timed figure is
// the rest alone.
// Kernel CPU seconds this thread has used.
double threadSystemSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return double(usage.ru_stime.tv_sec) + double(usage.ru_stime.tv_usec) / 1e6;
}

void BM_PdfImportBreakdown(benchmark::State &state)
{
    const QByteArray &pdf = bookPdf();
    firstReadMs();
    double extraction = 0, extractionKernel = 0, rest = 0;
    qsizetype chunks = 0;
    for (auto _ : state) {
        state.PauseTiming();
        double start = threadCpuSeconds();
        const double kernelStart = threadSystemSeconds();
        const QStringList texts = importPageTexts(pdf);
        extraction += threadCpuSeconds() - start;
        extractionKernel += threadSystemSeconds() - kernelStart;
        state.ResumeTiming();
        start = threadCpuSeconds();
        const int pages = int(texts.size());
        const QList<PdfPageType> kinds = classifyPdfPages(pages, 0, pages - 1, [&texts](int i) { return texts[i]; });
        QList<RagChunk> kept;
        for (int i = 0; i < pages; ++i) {
            if (NotebookLM::_pageHasText(texts[i]))
                kept.append(NotebookLM::_chunksOfPdfPage(texts[i], i, QStringLiteral("book.pdf"), kinds[i]));
        }
        rest += threadCpuSeconds() - start;
        chunks = kept.size();
    }
    const double iterations = double(state.iterations());
    state.counters["chunks"] = double(chunks);
    state.counters["extraction_cpu_ms"] = extraction / iterations * 1000;
    state.counters["extraction_kernel_ms"] = extractionKernel / iterations * 1000;
    state.counters["rest_cpu_ms"] = rest / iterations * 1000;
    const Seconds reference = pdftotextSeconds();
    if (reference.cpu > 0) {
        state.counters["pdftotext_cpu_ms"] = reference.cpu * 1000;
        state.counters["extraction_vs_pdftotext_cpu"] = extraction / iterations / reference.cpu;
        state.counters["rest_vs_pdftotext_cpu"] = rest / iterations / reference.cpu;
    }
}
BENCHMARK(BM_PdfImportBreakdown)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Pdftotext(benchmark::State &state)
{
    const Seconds seconds = pdftotextSeconds();
    if (seconds.wall < 0) {
        state.SkipWithError("pdftotext is not installed (poppler-utils)");
        return;
    }
    for (auto _ : state)
        state.SetIterationTime(seconds.wall);
    state.counters["cpu_ms"] = seconds.cpu * 1000;
}
BENCHMARK(BM_Pdftotext)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// A 1,000-page study guide with its contents and index (NotebookPdf::studyGuide), whose
// classification reads every page's words to follow the contents and the index to the
// pages they name. BM_GuideImport: the whole import (extraction included). BM_GuideClassify:
// the classification alone, on the texts the import reads, with peak_MiB the resident
// memory above the start that it reached at its peak (the kernel's high-water mark,
// reset before each run; where it cannot be reset, the figure is left out).
const QByteArray &guidePdf()
{
    static const QByteArray pdf = NotebookPdf::make(NotebookPdf::studyGuide(1000).pages);
    return pdf;
}

qint64 statusBytes(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qsizetype(strlen(field))).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

void BM_GuideImport(benchmark::State &state)
{
    const QByteArray &pdf = guidePdf();
    firstReadMs();
    NotebookLM::PdfImportResult result;
    for (auto _ : state)
        result = NotebookLM::_extractPdfToChunksIsolate({pdf, QStringLiteral("guide.pdf"), {}, {}, true});
    state.counters["pages"] = double(result.pageCount);
    state.counters["left_out"] = double(result.pagesLeftOut.size());
    state.counters["chunks"] = double(result.chunks.size());
}
BENCHMARK(BM_GuideImport)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_GuideClassify(benchmark::State &state)
{
    const QStringList texts = importPageTexts(guidePdf());
    const int pages = int(texts.size());
    double peak = -1;
    for (auto _ : state) {
        state.PauseTiming();
        QFile clear(QStringLiteral("/proc/self/clear_refs"));
        const bool reset = clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
        clear.close();
        malloc_trim(0); // freed memory goes back, so that what the run takes shows
        const qint64 before = statusBytes("VmRSS:");
        state.ResumeTiming();
        const QList<PdfPageType> kinds = classifyPdfPages(pages, 0, pages - 1, [&texts](int i) { return texts[i]; });
        state.PauseTiming();
        if (reset && before > 0)
            peak = std::max(peak, double(statusBytes("VmHWM:") - before) / (1024.0 * 1024.0));
        state.counters["left_out"] =
            double(std::count_if(kinds.cbegin(), kinds.cend(), [](PdfPageType kind) { return kind != PdfPageType::content; }));
        state.ResumeTiming();
    }
    state.counters["pages"] = double(pages);
    if (peak >= 0)
        state.counters["peak_MiB"] = peak;
}
BENCHMARK(BM_GuideClassify)->Unit(benchmark::kMillisecond)->Iterations(3);

// A page range of a long guide imported with the filter on and off (arguments: the
// guide's pages, the range's first and last page, 1 for the filter): a range holding the
// contents or the index reads the pages they name and a few more, never the whole book.
// pages_read counts the pages the filter asked for, the range's own included.
// longIndex: a five-page index whose entries name 16 pages each, wrapped over lines
// that poppler reads across its two columns.
const QByteArray &guideOf(int pages, bool longIndex)
{
    static std::map<std::pair<int, bool>, QByteArray> pdfs;
    auto at = pdfs.find({pages, longIndex});
    if (at == pdfs.end()) {
        NotebookPdf::GuideStyle style;
        if (longIndex) {
            style.termPages = 16;
            style.indexPages = 5;
        }
        at = pdfs.emplace(std::pair{pages, longIndex}, NotebookPdf::make(NotebookPdf::studyGuide(pages, {}, style).pages))
                 .first;
    }
    return at->second;
}

void BM_GuideRangeImport(benchmark::State &state)
{
    const QByteArray &pdf = guideOf(int(state.range(0)), state.range(4) != 0);
    const qint64 first = state.range(1);
    const qint64 last = state.range(2);
    const bool filter = state.range(3) != 0;
    firstReadMs();
    NotebookLM::PdfImportResult result;
    for (auto _ : state)
        result = NotebookLM::_extractPdfToChunksIsolate({pdf, QStringLiteral("guide.pdf"), first, last, filter});
    state.counters["left_out"] = double(result.pagesLeftOut.size());
    const PdfText document(pdf);
    QSet<int> read;
    if (filter)
        classifyPdfPages(int(document.pageCount()), int(first - 1), int(last - 1), [&](int i) {
            read.insert(i);
            return document.pageText(i);
        });
    state.counters["pages_read"] = double(filter ? read.size() : last - first + 1);
}
BENCHMARK(BM_GuideRangeImport)
    ->ArgNames({"guide", "first", "last", "filter", "long_index"})
    ->Args({600, 3, 12, 1, 0})
    ->Args({600, 3, 12, 0, 0})
    ->Args({600, 300, 309, 1, 0})
    ->Args({600, 599, 600, 1, 0})
    ->Args({2000, 1, 20, 1, 0})
    ->Args({2000, 1, 20, 0, 0})
    ->Args({2000, 1999, 2000, 1, 0})
    ->Args({300, 296, 300, 1, 1})
    ->Args({300, 296, 300, 0, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// --- the page filter ---
//
// classifyPdfPageType on one page as the import reads it (written with QPdfWriter, read
// back with poppler, so lines and leaders are as an extraction gives them): a long page
// of prose full of the ranges, dates and code that look like page numbers, an index page
// and a contents page with spaced leaders. The label is the kind the filter gave; chars
// and lines are the page's size. Real documents given on the command line are timed
// too, page by page over the whole file:
//   build/rel/bench/bench_notebook --benchmark_filter=Classify /usr/share/doc/.../manual.pdf

QString longContentPage()
{
    return QStringLiteral(
        "2.4 Planning VLANs on the access layer\n"
        "Each access switch carries the user VLANs 2-9 and the voice VLAN 110. Cisco reserves VLANs 1002-1005 for "
        "legacy Token Ring and FDDI, so the extended range 1006-4094 is used for transit links. On a 24-port switch, "
        "ports 1-24 are access ports and the two uplinks are trunks. The configuration was last changed on "
        "2024-03-15 at 09:30; the change log keeps the previous file as config-2024-03-14.txt.\n"
        "Switch(config)# vlan 10,20,30-35\n"
        "Switch(config-vlan)# name USERS\n"
        "Switch(config)# interface range GigabitEthernet1/0/1 - 24\n"
        "Switch(config-if-range)# switchport mode access\n"
        "Switch(config-if-range)# switchport access vlan 10\n"
        "When a frame arrives on an access port, the switch tags it internally with the port's VLAN and forwards it "
        "only to ports of the same VLAN. A trunk carries frames of many VLANs with an 802.1Q tag of four bytes: a "
        "tag protocol identifier of 0x8100, three bits of priority, one drop-eligible bit and a twelve-bit VLAN "
        "identifier, which is why VLAN numbers stop at 4094 (0 and 4095 are reserved).\n"
        "The native VLAN of a trunk is sent untagged. Both ends must agree on it, or frames leak from one VLAN into "
        "another; CDP reports the mismatch every 60 seconds. Set it to an unused VLAN, for example 999, and prune "
        "it from the allowed list with switchport trunk allowed vlan 10-35,110.\n"
        "Spanning tree runs one instance per VLAN in PVST+. The root bridge is the switch with the lowest bridge ID: "
        "a priority of 32768 by default, in steps of 4096, plus the VLAN number, then the MAC address. To make a "
        "distribution switch the root for VLANs 10-20, set spanning-tree vlan 10-20 priority 24576 on it and 28672 "
        "on its peer. Port costs are 4 for 1 Gb/s and 2 for 10 Gb/s links under the short method, 20000 and 2000 "
        "under the long one.\n"
        "Addresses follow the site plan: 10.1.10.0/24 for VLAN 10, 10.1.20.0/24 for VLAN 20, and the voice VLAN "
        "uses 10.1.110.0/24. The gateway of each subnet is its first address; DHCP hands out .50 to .250 and "
        "keeps .2 to .49 for printers and access points. Names in the inventory are encoded in ISO-8859-1, so "
        "export them with iconv -f ISO-8859-1 -t UTF-8 before loading them into the controller.\n"
        "A floor plan drawn by the script places each access point at its coordinates, such as draw(120, 45) "
        "and draw(-30, 210), and the scan runs with ping -c 4 -W 2 to each of them. Keep the output: a loss of "
        "more than 2-3% on a link points to a duplex mismatch, which show interfaces reports as late collisions.\n"
        "Verify the result with show vlan brief, show interfaces trunk and show spanning-tree vlan 10. Each lists "
        "the ports per VLAN, the allowed and active VLANs per trunk, and the root and port roles, so a missing "
        "VLAN on a trunk shows at once. Save the configuration with copy running-config startup-config.\n"
        "Between the buildings, OSPF area 0 joins the two distribution pairs over 10 Gb/s links. Hello packets "
        "go out every 10 seconds and a neighbour is declared down after 40; on the point-to-point links both "
        "timers are lowered to 1 and 4 seconds. The reference bandwidth is raised to 100000 Mb/s so that a "
        "10 Gb/s link costs 10 and a 1 Gb/s link 100, instead of both costing 1. Router IDs are taken from "
        "loopback 0 (10.255.0.1-4) so that they stay the same when a link goes down.\n"
        "If a trunk does not come up, compare both ends: the mode (trunk or dynamic desirable), the allowed "
        "VLANs, the native VLAN and the encapsulation. A port in err-disabled state after a BPDU guard event "
        "stays down until shutdown and no shutdown are given, or until errdisable recovery brings it back after "
        "300 seconds. Note every change in the log with its date and time, such as 2024-04-02 14:05 to 14:20, "
        "and the ticket it belongs to (CHG-2231, CHG-2240).\n");
}

QString indexPageOfBook()
{
    QStringList lines{QStringLiteral("Index")};
    const char *terms[] = {"AAA", "access control lists", "access ports", "adjacency", "administrative distance",
                           "ARP", "autonomous system", "BGP", "BPDU guard", "bridge ID", "broadcast domain",
                           "CDP", "CIDR", "collision domain", "DHCP", "DHCP snooping", "distance vector",
                           "DNS", "dynamic ARP inspection", "EIGRP", "EtherChannel", "Ethernet frames",
                           "extended ACLs", "FHRP", "HSRP", "ICMP", "IPv4 addressing", "IPv6 addressing",
                           "LACP", "link-state", "LLDP", "MAC address table", "NAT", "native VLAN", "NTP",
                           "OSPF areas", "OSPF cost", "PAT", "port security", "PortFast", "PVST+",
                           "QoS", "RADIUS", "root bridge", "route summarization", "routing table", "RSTP",
                           "SNMP", "SSH", "static routes", "STP", "subnetting", "syslog", "TACACS+", "TCP",
                           "trunking", "UDP", "VLANs", "VTP", "WPA2"};
    int page = 12;
    for (const char *term : terms) {
        page += 4;
        lines << QStringLiteral("%1, %2-%3, %4").arg(QString::fromLatin1(term)).arg(page).arg(page + 3).arg(page + 40);
    }
    return lines.join(u'\n');
}

QString contentsPageOfBook()
{
    QStringList lines{QStringLiteral("Contents")};
    const char *titles[] = {"Introduction to TCP/IP Networking", "Fundamentals of Ethernet LANs",
                            "Fundamentals of WANs and IP Routing", "Using the Command-Line Interface",
                            "Analyzing Ethernet LAN Switching", "Configuring Basic Switch Management",
                            "Configuring and Verifying Switch Interfaces", "Implementing Ethernet Virtual LANs",
                            "Spanning Tree Protocol Concepts", "RSTP and EtherChannel Configuration",
                            "Perspectives on IPv4 Subnetting", "Analyzing Classful IPv4 Networks",
                            "Analyzing Subnet Masks", "Designing Subnets", "Operating Cisco Routers",
                            "Configuring IPv4 Addresses and Static Routes", "IP Routing in the LAN",
                            "Troubleshooting IPv4 Routing", "Understanding OSPF Concepts"};
    int page = 3;
    int chapter = 1;
    for (const char *title : titles) {
        lines << QStringLiteral("%1 %2 . . . . . . . . . . . . %3").arg(chapter).arg(QString::fromLatin1(title)).arg(page);
        lines << QStringLiteral("%1.1 Foundation Topics . . . . . . . . . . . . %2").arg(chapter).arg(page + 2);
        page += 14;
        ++chapter;
    }
    return lines.join(u'\n');
}

// A crafted page: 60 lines of 400 spaced dots that end in a letter, which no leader does
// (set as text: a PDF writer would wrap them).
QString dotRunsPage()
{
    QStringList lines;
    for (int line = 0; line < 60; ++line)
        lines << QStringLiteral(". ").repeated(400) + u'x';
    return lines.join(u'\n');
}

// The three pages as the import reads them, and the crafted one.
const QStringList &filterPages()
{
    static const QStringList texts =
        importPageTexts(NotebookPdf::make({longContentPage(), indexPageOfBook(), contentsPageOfBook()})) +
        QStringList{dotRunsPage()};
    return texts;
}

// A process's first call also compiles the filter's patterns: timed once, before any
// loop, so that no average carries it.
double firstClassifyUs()
{
    static const double us = [] {
        const QString &page = filterPages().at(0);
        QElapsedTimer timer;
        timer.start();
        benchmark::DoNotOptimize(classifyPdfPageType(page, 150, 300));
        return timer.nsecsElapsed() / 1e3;
    }();
    return us;
}

// Where each page would sit in a 300-page book: the contents early (so the front
// matter test runs too), the prose in the middle, the index at the back.
void BM_ClassifyPage(benchmark::State &state, int page, int pageIndex)
{
    const QString &text = filterPages().at(page);
    state.counters["first_call_us"] = firstClassifyUs();
    PdfPageType kind{};
    for (auto _ : state) {
        kind = classifyPdfPageType(text, pageIndex, 300);
        benchmark::DoNotOptimize(kind);
    }
    state.SetLabel(pageKindName(kind));
    state.counters["chars"] = double(text.size());
    state.counters["lines"] = double(text.count(u'\n') + 1);
    state.SetBytesProcessed(state.iterations() * text.size() * qsizetype(sizeof(QChar)));
}
BENCHMARK_CAPTURE(BM_ClassifyPage, long_content, 0, 150)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ClassifyPage, index, 1, 290)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ClassifyPage, contents, 2, 4)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ClassifyPage, dot_runs, 3, 4)->Unit(benchmark::kMicrosecond);

// Every page of a real document, as the import meets them (pages under 30 characters
// are skipped unread there, and here): time per page by its own text, and the slowest
// page (its number in the file, and its best CPU time over the runs, so a pause of the
// machine does not count); document_ms, the best CPU time of the whole document's
// classification as the import runs it, contents and index followed to their pages.
void BM_ClassifyDocument(benchmark::State &state, const QStringList &texts)
{
    firstClassifyUs();
    std::vector<double> best(size_t(texts.size()), 1e9);
    double document = 1e9;
    qsizetype chars = 0;
    for (const QString &text : texts)
        chars += text.size();
    const int pages = int(texts.size());
    for (auto _ : state) {
        for (int i = 0; i < pages; ++i) {
            if (!NotebookLM::_pageHasText(texts[i]))
                continue;
            const double start = threadCpuSeconds();
            benchmark::DoNotOptimize(classifyPdfPageType(texts[i].trimmed(), i, pages));
            best[size_t(i)] = std::min(best[size_t(i)], threadCpuSeconds() - start);
        }
        const double start = threadCpuSeconds();
        benchmark::DoNotOptimize(classifyPdfPages(pages, 0, pages - 1, [&texts](int i) { return texts[i]; }));
        document = std::min(document, threadCpuSeconds() - start);
    }
    for (double &page : best)
        page = page > 1 ? 0 : page;
    const auto slowest = std::max_element(best.cbegin(), best.cend());
    state.counters["document_ms"] = document * 1e3;
    state.counters["pages"] = double(texts.size());
    // Seconds per page (printed with an SI prefix: "12u" is 12 microseconds).
    state.counters["per_page"] =
        benchmark::Counter(double(texts.size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    if (slowest != best.cend()) {
        state.counters["slowest_page"] = double(slowest - best.cbegin() + 1);
        state.counters["slowest_page_us"] = *slowest * 1e6;
    }
    state.SetBytesProcessed(state.iterations() * chars * qsizetype(sizeof(QChar)));
}

// One benchmark per PDF named on the command line.
void registerDocuments(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        const QString path = QString::fromLocal8Bit(argv[i]);
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            qWarning("cannot read %s", argv[i]);
            continue;
        }
        const QByteArray bytes = file.readAll();
        QStringList texts;
        try {
            const PdfText document(bytes);
            for (int page = 0; page < document.pageCount(); ++page)
                texts << document.pageText(page);
        } catch (const std::exception &error) {
            qWarning("cannot read %s: %s", argv[i], error.what());
            continue;
        }
        const std::string name = "BM_ClassifyDocument/" + QFileInfo(path).fileName().toStdString();
        benchmark::RegisterBenchmark(name.c_str(), BM_ClassifyDocument, texts)->Unit(benchmark::kMillisecond);
    }
}

// --- the chunks ---

constexpr int chunkCount = 100000;

const QStringList networkWords = {
    QStringLiteral("router"), QStringLiteral("switch"), QStringLiteral("vlan"), QStringLiteral("ospf"),
    QStringLiteral("interface"), QStringLiteral("packet"), QStringLiteral("frame"), QStringLiteral("protocol"),
    QStringLiteral("address"), QStringLiteral("network"), QStringLiteral("trunk"), QStringLiteral("subnet"),
    QStringLiteral("gateway"), QStringLiteral("neighbor"), QStringLiteral("area"), QStringLiteral("adjacency"),
    QStringLiteral("the"), QStringLiteral("a"), QStringLiteral("of"), QStringLiteral("and"), QStringLiteral("to"),
    QStringLiteral("is"), QStringLiteral("in"), QStringLiteral("for"), QStringLiteral("with"), QStringLiteral("on")};
const QStringList chineseWords = {
    QStringLiteral("路由器"), QStringLiteral("交換器"), QStringLiteral("子網路"), QStringLiteral("封包"),
    QStringLiteral("位址"), QStringLiteral("協定"), QStringLiteral("鄰居"), QStringLiteral("區域"),
    QStringLiteral("介面"), QStringLiteral("設定"), QStringLiteral("路由表"), QStringLiteral("閘道")};

// Seeded vocabulary: a few frequent networking words and many synthetic ones with a
// long tail, so that terms range from common to rare.
QStringList syntheticWords()
{
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> letter(0, 25), length(4, 9);
    QStringList words;
    for (int i = 0; i < 20000; ++i) {
        QString word;
        for (int n = length(rng); n > 0; --n)
            word += QChar(u'a' + letter(rng));
        words << word;
    }
    return words;
}

const NotebookSession &seededSession()
{
    static const NotebookSession session = [] {
        const QStringList synthetic = syntheticWords();
        std::mt19937 rng(37);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        std::uniform_int_distribution<int> wordCount(50, 95);
        NotebookSession s;
        NotebookSource source;
        source.title = QStringLiteral("seeded");
        source.chunks.reserve(chunkCount);
        for (int c = 0; c < chunkCount; ++c) {
            QString text;
            const bool chinese = unit(rng) < 0.3;
            for (int w = wordCount(rng); w > 0; --w) {
                const double u = unit(rng);
                if (chinese && u < 0.15)
                    text += chineseWords[int(unit(rng) * chineseWords.size())];
                else if (u < 0.55)
                    text += networkWords[int(unit(rng) * networkWords.size())];
                else if (unit(rng) < 0.0005)
                    text += QStringLiteral("dijkstra");
                else // log-uniform over the synthetic words: a long tail
                    text += synthetic[std::min(int(std::pow(synthetic.size(), unit(rng))) - 1, int(synthetic.size()) - 1)];
                text += unit(rng) < 0.1 ? QStringLiteral(". ") : QStringLiteral(" ");
            }
            source.chunks.append(RagChunk{QStringLiteral("seeded_p1_c%1").arg(c), text.trimmed(),
                                          QStringLiteral("seeded"), 1, 0.25 + 0.75 * unit(rng)});
        }
        s.sources = {source};
        return s;
    }();
    return session;
}

const std::map<std::string, QString> &queries()
{
    static const std::map<std::string, QString> all = [] {
        const QStringList synthetic = syntheticWords();
        QStringList thirty;
        for (int i = 0; i < 30; ++i)
            thirty << (i % 3 ? synthetic[i * 7] : networkWords[i % networkWords.size()]);
        // A pasted chapter: 160,000 characters, of which only the first terms count.
        QString pasted;
        for (int i = 0; pasted.size() < 160000; ++i)
            pasted += synthetic[(i * 131) % synthetic.size()] + (i % 9 ? QStringLiteral(" ") : QStringLiteral(". "));
        pasted.truncate(160000);
        return std::map<std::string, QString>{
            {"common", QStringLiteral("router")},
            {"rare", QStringLiteral("dijkstra")},
            {"chinese_pair", QStringLiteral("路由")},
            {"mixed", QStringLiteral("ospf 路由 adjacency area")},
            {"no_hit", QStringLiteral("zqxjvk")},
            {"words_30", thirty.join(u' ')},
            {"pasted_160k", pasted},
        };
    }();
    return all;
}

qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * sysconf(_SC_PAGESIZE) : 0;
}

// FTS5 sees Chinese one character per token.
QString spacedChinese(const QString &text)
{
    static const QRegularExpression han(QStringLiteral("([\\x{4e00}-\\x{9fa5}])"));
    return QString(text).replace(han, QStringLiteral(" \\1 ")).simplified();
}

// The FTS5 form of a query: our terms, each a quoted phrase, OR-ed.
QString ftsQuery(const QString &query)
{
    QStringList phrases;
    for (const QString &term : NotebookSearchIndex::queryTerms(query))
        phrases << QLatin1Char('"') + spacedChinese(term) + QLatin1Char('"');
    return phrases.join(QStringLiteral(" OR "));
}

// CPU seconds per statement from one sqlite3 session: "build" for the index, then each
// query kind (average of five warm runs after one cold one). Empty when sqlite3 is
// missing or failed.
const std::map<std::string, double> &fts5Seconds()
{
    static const std::map<std::string, double> seconds = [] {
        std::map<std::string, double> out;
        const QString tool = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
        if (tool.isEmpty())
            return out;
        const QString csvPath = scratch().filePath(QStringLiteral("chunks.csv"));
        {
            QFile csv(csvPath);
            csv.open(QIODevice::WriteOnly);
            QTextStream stream(&csv);
            stream << "document\n";
            for (const RagChunk &chunk : seededSession().sources.first().chunks)
                stream << '"' << spacedChinese(chunk.document).replace(u'"', QStringLiteral("\"\"")) << "\"\n";
        }
        constexpr int runs = 5;
        QString script = QStringLiteral(".mode csv\n.import %1 staging\n.mode list\n"
                                        "CREATE VIRTUAL TABLE chunks USING fts5(document);\n.timer on\n"
                                        "SELECT 'MARK build';\nINSERT INTO chunks(document) SELECT document FROM staging;\n")
                             .arg(csvPath);
        for (const auto &[kind, query] : queries()) {
            const QString match = ftsQuery(query).replace(u'\'', QStringLiteral("''"));
            for (int r = 0; r <= runs; ++r)
                script += QStringLiteral("SELECT 'MARK %1';\nSELECT rowid FROM chunks WHERE chunks MATCH '%2' "
                                         "ORDER BY bm25(chunks) LIMIT 16;\n")
                              .arg(r ? QString::fromStdString(kind) : QStringLiteral("cold"), match);
        }
        QProcess sqlite;
        sqlite.start(tool, {QStringLiteral(":memory:")});
        sqlite.write(script.toUtf8());
        sqlite.closeWriteChannel();
        sqlite.waitForFinished(600000);
        // After each marker: the marker's own timing, then the statement's.
        const QStringList lines = QString::fromUtf8(sqlite.readAllStandardOutput()).split(u'\n');
        // "real" has millisecond steps; user + sys (microseconds) is the same work on one thread.
        static const QRegularExpression runTime(QStringLiteral("^Run Time: real [0-9.]+ user ([0-9.]+) sys ([0-9.]+)"));
        std::string current;
        int timings = 0;
        for (const QString &line : lines) {
            if (line.startsWith(QStringLiteral("MARK "))) {
                current = line.mid(5).trimmed().toStdString();
                timings = 0;
                continue;
            }
            const auto m = runTime.match(line);
            if (m.hasMatch() && !current.empty() && current != "cold" && ++timings == 2)
                out[current] += (m.captured(1).toDouble() + m.captured(2).toDouble()) / (current == "build" ? 1 : runs);
        }
        return out;
    }();
    return seconds;
}

void compareFts5(benchmark::State &state, const std::string &kind, double ourSeconds)
{
    const auto &reference = fts5Seconds();
    if (const auto it = reference.find(kind); it != reference.end() && ourSeconds > 0) {
        state.counters["fts5_ms"] = it->second * 1000;
        state.counters["vs_fts5"] = it->second / ourSeconds;
    }
}

void BM_IndexRebuild(benchmark::State &state)
{
    const NotebookSession &session = seededSession();
    double total = 0;
    double memory = -1;
    for (auto _ : state) {
        const qint64 before = residentBytes();
        const double start = threadCpuSeconds();
        auto index = std::make_unique<NotebookSearchIndex>();
        index->rebuild(session);
        total += threadCpuSeconds() - start;
        if (memory < 0)
            memory = double(residentBytes() - before) / (1024.0 * 1024.0);
        state.counters["terms"] = double(index->termCount());
        state.PauseTiming();
        index.reset();
        state.ResumeTiming();
    }
    state.counters["index_MiB"] = memory;
    compareFts5(state, "build", total / double(state.iterations()));
}
BENCHMARK(BM_IndexRebuild)->Unit(benchmark::kMillisecond)->Iterations(3);

const NotebookSearchIndex &builtIndex()
{
    static const NotebookSearchIndex index = [] {
        NotebookSearchIndex built;
        built.rebuild(seededSession());
        return built;
    }();
    return index;
}

void BM_Search(benchmark::State &state, const std::string &kind)
{
    const NotebookSearchIndex &index = builtIndex();
    const QString query = queries().at(kind);
    double total = 0;
    for (auto _ : state) {
        const double start = threadCpuSeconds();
        benchmark::DoNotOptimize(index.search(query, 16));
        total += threadCpuSeconds() - start;
    }
    state.counters["cpu_ms"] = total / double(state.iterations()) * 1000;
    compareFts5(state, kind, total / double(state.iterations()));
}
BENCHMARK_CAPTURE(BM_Search, common, std::string("common"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Search, rare, std::string("rare"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Search, chinese_pair, std::string("chinese_pair"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Search, mixed, std::string("mixed"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Search, no_hit, std::string("no_hit"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Search, words_30, std::string("words_30"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Search, pasted_160k, std::string("pasted_160k"))->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (QStandardPaths::findExecutable(QStringLiteral("sqlite3")).isEmpty())
        qWarning("sqlite3 is not installed: no FTS5 reference figures");
    if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty())
        qWarning("pdftotext is not installed (poppler-utils): no pdftotext reference figures");
    benchmark::Initialize(&argc, argv);
    registerDocuments(argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
