// The lab console's terminal as the window's thread pays for it, at the terminal view's
// own history (1,000 lines) and at 10,000:
//  - BM_Feed: 1 MiB of device output in reads of 4 KiB, the shown rows read after each
//    read as the view's paint reads them: plain lines (show and config output, some
//    wrapped, some coloured, some Chinese); ESC[?1049h ESC[?1049l toggles; ESC[2J ESC[H
//    clears. At 120x40 (the console's starting size) and 300x100.
//  - BM_Drag: the console dragged from 120x40 to 300x100 and back in 120 steps over a full
//    history, each step a resize and the shown rows read: the worst and the median step,
//    in the window thread's CPU time (*_cpu_ms: what the step costs, whatever else the
//    machine runs) and in wall time (*_wall_ms).
//  - BM_LeaveAfterResize: a full-screen program on a 300x100 console over a full history,
//    the console resized while it shows (a drag to 240x80 and back, or a row less), then
//    the program ends: the leave and the shown rows read, worst and median of 20, timed
//    the same two ways.
//  - BM_Memory: what 1,000 lines of 300 columns take in the scrollback: the resident set
//    (rss_per_1000_lines_MiB) and the heap in use (heap_per_1000_lines_MiB), measured in a
//    child process of its own.
// Run (a release build):
//   build/default/bench/bench_terminal
#include "platform/terminal/terminal.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QElapsedTimer>

#include <algorithm>
#include <malloc.h>
#include <time.h>
#include <unistd.h>
#include <sys/wait.h>
#include <vector>

namespace {

// One line of device output, as a router prints them: mostly short, some past 120
// columns, a few coloured or in Chinese.
QByteArray deviceLine(int n)
{
    switch (n % 10) {
    case 0:
        return "interface GigabitEthernet0/" + QByteArray::number(n % 48) + "\r\n";
    case 1:
        return " ip address 10." + QByteArray::number(n % 250) + "." + QByteArray::number(n % 199) + ".1 255.255.255.0\r\n";
    case 2:
        return "O IA  172.16." + QByteArray::number(n % 250) + ".0/24 [110/" + QByteArray::number(n % 900)
               + "] via 10.0.12.2, 00:12:" + QByteArray::number(10 + n % 50)
               + ", GigabitEthernet0/1, tagged with route map OSPF-TO-BGP and redistributed from area 0.0.0.1 into the "
                 "backbone by the border router\r\n";
    case 3:
        return " description \xe9\x80\xa3\xe6\x8e\xa5\xe6\xa0\xb8\xe5\xbf\x83\xe4\xba\xa4\xe6\x8f\x9b\xe6\xa9\x9f "
               "uplink to core switch " + QByteArray::number(n) + "\r\n";
    case 4:
        return "\x1b[32m%LINEPROTO-5-UPDOWN:\x1b[0m Line protocol on Interface Gi0/" + QByteArray::number(n % 48)
               + ", changed state to \x1b[1mup\x1b[0m\r\n";
    case 5:
        return " no shutdown\r\n";
    case 6:
        return "    " + QByteArray::number(n) + " permit tcp 10.10.10.0 0.0.0.255 host 192.168.100.10 eq 443 log (" +
               QByteArray::number(n * 7) + " matches)\r\n";
    case 7:
        return "!\r\n";
    case 8:
        return "R1#show ip interface brief | include up\r\n";
    default:
        return QByteArray(40 + n % 160, char('a' + n % 26)) + "\r\n";
    }
}

QByteArray history(int lines)
{
    QByteArray out;
    for (int n = 0; n < lines; ++n)
        out += deviceLine(n);
    return out + "R1#";
}

// What the view's paint reads: every cell of the rows shown, the way the view reads them
// (row by row where the terminal offers rows, as the view then does; else cell by cell,
// so the bench builds on the earlier terminal too).
template<typename T>
void readShown(const T &terminal)
{
    qsizetype sum = 0;
    const int top = terminal.scrollbackCount();
    for (int row = 0; row < terminal.rows(); ++row) {
        if constexpr (requires { terminal.row(0); }) {
            const auto cells = terminal.row(top + row);
            for (int col = 0; col < terminal.cols(); ++col) {
                const auto cell = cells.at(col);
                sum += cell.width() + (cell.codePoint() != 0 ? cells.text(col).size() : 0);
            }
        } else {
            for (int col = 0; col < terminal.cols(); ++col) {
                const TerminalCell cell = terminal.cell(top + row, col);
                sum += cell.text.size() + cell.width;
            }
        }
    }
    benchmark::DoNotOptimize(sum);
}

QByteArray feedBytes(int kind)
{
    constexpr qsizetype mebibyte = 1 << 20;
    QByteArray out;
    out.reserve(mebibyte + 512);
    if (kind == 0) {
        for (int n = 0; out.size() < mebibyte; ++n)
            out += deviceLine(n);
    } else {
        const QByteArray unit = kind == 1 ? QByteArray("\x1b[?1049h\x1b[?1049l") : QByteArray("\x1b[2J\x1b[H");
        while (out.size() < mebibyte)
            out += unit;
    }
    return out.left(mebibyte);
}

void BM_Feed(benchmark::State &state)
{
    const int kind = int(state.range(0));
    const int cols = int(state.range(1));
    const int rows = int(state.range(2));
    const QByteArray bytes = feedBytes(kind);
    for (auto _ : state) {
        state.PauseTiming();
        Terminal terminal(rows, cols, 1000);
        terminal.feed(history(1000 + rows));
        state.ResumeTiming();
        for (qsizetype at = 0; at < bytes.size(); at += 4096) {
            terminal.feed(bytes.mid(at, 4096));
            readShown(terminal);
        }
    }
    state.SetLabel(kind == 0 ? "plain lines" : kind == 1 ? "1049 toggles" : "clears");
}
BENCHMARK(BM_Feed)
    ->ArgNames({"kind", "cols", "rows"})
    ->Args({0, 120, 40})
    ->Args({1, 120, 40})
    ->Args({2, 120, 40})
    ->Args({0, 300, 100})
    ->Args({1, 300, 100})
    ->Args({2, 300, 100})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// One step's cost, both ways.
struct Steps {
    std::vector<double> cpu;
    std::vector<double> wall;
    template<typename F>
    double time(F step)
    {
        QElapsedTimer timer;
        timer.start();
        const double cpuStart = threadCpuMs();
        step();
        cpu.push_back(threadCpuMs() - cpuStart);
        wall.push_back(double(timer.nsecsElapsed()) / 1e6);
        return wall.back();
    }
    void report(benchmark::State &state, const char *name) const
    {
        const std::string prefix = name;
        state.counters["worst_" + prefix + "_cpu_ms"] = *std::max_element(cpu.begin(), cpu.end());
        state.counters["median_" + prefix + "_cpu_ms"] = median(cpu);
        state.counters["worst_" + prefix + "_wall_ms"] = *std::max_element(wall.begin(), wall.end());
        state.counters["median_" + prefix + "_wall_ms"] = median(wall);
    }
};

void BM_Drag(benchmark::State &state)
{
    const int lines = int(state.range(0));
    constexpr int steps = 60;
    Steps timed;
    for (auto _ : state) {
        Terminal terminal(40, 120, lines);
        terminal.feed(history(lines + 40));
        double total = 0;
        auto step = [&](int cols, int rows) {
            total += timed.time([&] {
                terminal.resize(rows, cols);
                readShown(terminal);
            });
        };
        for (int n = 1; n <= steps; ++n)
            step(120 + 3 * n, 40 + n);
        for (int n = steps - 1; n >= 0; --n)
            step(120 + 3 * n, 40 + n);
        state.SetIterationTime(total / 1e3);
    }
    timed.report(state, "step");
}
BENCHMARK(BM_Drag)->ArgName("lines")->Arg(1000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LeaveAfterResize(benchmark::State &state)
{
    const int lines = int(state.range(0));
    const bool widthToo = state.range(1) != 0;
    QByteArray pager = "\x1b[?1049h\x1b[H\x1b[2J";
    for (int n = 0; n < 99; ++n)
        pager += deviceLine(n).left(100).replace("\r\n", "") + "\r\n";
    pager += "\x1b[7m--More--\x1b[m";
    Steps timed;
    Terminal terminal(100, 300, lines);
    terminal.feed(history(lines + 100));
    for (auto _ : state) {
        terminal.feed(pager);
        if (widthToo) {
            for (int n = 1; n <= 20; ++n)
                terminal.resize(100 - n, 300 - 3 * n);
            for (int n = 19; n >= 0; --n)
                terminal.resize(100 - n, 300 - 3 * n);
        } else {
            terminal.resize(99, 300);
            terminal.resize(100, 300);
        }
        const double ms = timed.time([&] {
            terminal.feed(QByteArray("\x1b[?1049l"));
            readShown(terminal);
        });
        state.SetIterationTime(ms / 1e3);
    }
    timed.report(state, "leave");
}
BENCHMARK(BM_LeaveAfterResize)
    ->ArgNames({"lines", "width"})
    ->Args({1000, 1})
    ->Args({1000, 0})
    ->Args({10000, 1})
    ->Args({10000, 0})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

long residentBytes()
{
    long pages = 0, resident = 0;
    if (FILE *file = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(file, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(file);
    }
    return resident * sysconf(_SC_PAGESIZE);
}

// 1,000 lines of 300 columns in a child process of its own, so that no earlier
// benchmark's freed memory is reused: the resident set and the heap it added.
void BM_Memory(benchmark::State &state)
{
    for (auto _ : state) {
        int pipeEnds[2];
        if (pipe(pipeEnds) != 0) {
            state.SkipWithError("pipe");
            return;
        }
        const pid_t child = fork();
        if (child == 0) {
            close(pipeEnds[0]);
            auto lines = [](int from, int to) {
                QByteArray out;
                for (int n = from; n < to; ++n) {
                    QByteArray line = "line " + QByteArray::number(n) + " ";
                    while (line.size() < 300)
                        line += deviceLine(n + int(line.size())).left(300 - line.size()).replace("\r\n", " ");
                    out += line + "\r\n";
                }
                return out;
            };
            auto feed = [](Terminal &terminal, const QByteArray &bytes) {
                for (qsizetype at = 0; at < bytes.size(); at += 4096)
                    terminal.feed(bytes.mid(at, 4096));
            };
            // The screen filled first: what follows is the scrollback's alone. (A limit of
            // 1,000 lines would keep fewer: its cap on cells, 256 a line, holds 853 rows of 300.)
            auto *terminal = new Terminal(100, 300, 1200);
            feed(*terminal, lines(0, 99));
            const QByteArray thousand = lines(99, 1099);
            malloc_trim(0);
            const long rssBefore = residentBytes();
            const size_t heapBefore = mallinfo2().uordblks;
            feed(*terminal, thousand);
            const double figures[3] = {double(residentBytes() - rssBefore), double(mallinfo2().uordblks - heapBefore),
                                       double(terminal->scrollbackCount())};
            (void)!write(pipeEnds[1], figures, sizeof figures);
            _exit(0);
        }
        close(pipeEnds[1]);
        double figures[3] = {};
        const bool read = ::read(pipeEnds[0], figures, sizeof figures) == sizeof figures;
        close(pipeEnds[0]);
        waitpid(child, nullptr, 0);
        if (!read) {
            state.SkipWithError("the child process gave no figures");
            return;
        }
        state.counters["rss_per_1000_lines_MiB"] = figures[0] / (1 << 20);
        state.counters["heap_per_1000_lines_MiB"] = figures[1] / (1 << 20);
        state.counters["scrollback_rows"] = figures[2];
    }
}
BENCHMARK(BM_Memory)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
