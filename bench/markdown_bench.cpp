// How long a Markdown view takes to show a model's text: setMarkdown, the layout at the
// view's width and one paint, on a view 800 pixels wide that is already shown (as the
// studio sheet, a chat bubble or an explanation is).
//   build/rel/bench/bench_markdown
// showMarkdownAttached is the way views filled their text before: imported straight into
// the document the view shows, so the table is laid out again at every cell.
// Texts: the command cheat sheet the studio asks the model for (a table of 4 columns,
// 60, 150 and 500 rows) and a 4,000-character answer (headings, bold, a list, inline code);
// the same length of Chinese answer whose bold terms close before a letter, which the view
// reads a second time to place its markers; and one line of 9,000 such terms (99,000
// characters, near the view's cap).
// importAndFix and importOnly time the fixes after Qt's import against the import alone,
// past the view's caps: one line of 8,000 comments, and a table of 4,000 rows whose
// commands hold "\|" and whose bold terms close before a letter.
#include "core/ui/markdown_fixes.h"
#include "core/ui/markdown_view.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>

namespace {

QString cheatSheet(int rows)
{
    QString text = QStringLiteral("## OSPF 核心指令速查表\n\n| 指令 | 模式 | 用途 | 範例 |\n|---|---|---|---|\n");
    for (int row = 0; row < rows; ++row)
        text += QStringLiteral("| `show ip ospf neighbor %1` | 特權模式 | 查看 **鄰居狀態** 與 DR/BDR | R1# show ip ospf neighbor |\n")
                    .arg(row);
    return text;
}

QString answer(qsizetype characters)
{
    QString text = QStringLiteral("# OSPF 的 DR/BDR 選舉\n\n");
    int part = 0;
    while (text.size() < characters) {
        text += QStringLiteral("## 重點 %1\n\nOSPF 在 **廣播型網路** 上選出 DR 與 BDR，以減少 `LSA` 的泛洪數量。"
                               "優先權最高者勝出，相同時比較 Router ID。\n\n- 優先權 0 的路由器不參與選舉\n"
                               "- 選舉不可搶占 (non-preemptive)\n- `ip ospf priority 100` 設定介面優先權\n\n")
                    .arg(++part);
    }
    return text.left(characters);
}

QString boldTermsAnswer(qsizetype characters)
{
    QString text;
    while (text.size() < characters) {
        text += QStringLiteral("**OSPF（開放最短路徑優先）**是鏈路狀態協定，**「DR」**負責彙整 LSA，與**BDR（備援）**的選舉同時進行。\n\n"
                               "1. **優先權（Priority）**：預設為 **1**，設為 **0** 表示不參與選舉。\n"
                               "2. **「非搶佔」**特性：DR 選出後也**不會**重新選舉。\n\n"
                               "> 💡 **考試提示：**DR 選舉是**非搶佔式**的。\n\n"
                               "| 指令 | 用途 |\n|---|---|\n| `show ip ospf interface \\| include Priority` | 只看優先權<br>（特權模式） |\n\n");
    }
    return text.left(characters);
}

void showMarkdown(benchmark::State &state, const QString &text)
{
    MarkdownView view;
    view.resize(800, 600);
    view.show();
    for (auto _ : state) {
        view.setMarkdown(text);
        benchmark::DoNotOptimize(view.document()->size());
        benchmark::DoNotOptimize(view.viewport()->grab());
    }
    state.counters["characters"] = double(text.size());
}

void showMarkdownAttached(benchmark::State &state, const QString &text)
{
    QTextBrowser view;
    view.resize(800, 600);
    view.show();
    for (auto _ : state) {
        view.document()->setMarkdown(text, QTextDocument::MarkdownFeatures(QTextDocument::MarkdownDialectGitHub
                                                                           | QTextDocument::MarkdownNoHTML));
        benchmark::DoNotOptimize(view.document()->size());
        benchmark::DoNotOptimize(view.viewport()->grab());
    }
    state.counters["characters"] = double(text.size());
}

const auto kFeatures = QTextDocument::MarkdownFeatures(QTextDocument::MarkdownDialectGitHub | QTextDocument::MarkdownNoHTML);

QString pipeTable(int rows)
{
    QString text = QStringLiteral("| 指令 | 用途 |\n|---|---|\n");
    for (int row = 0; row < rows; ++row)
        text += QStringLiteral("| `show ip route \\| include O %1` | 只列出 **「OSPF」**路由 |\n").arg(row);
    return text;
}

// Qt's import, in one edit as the view's document is filled (Qt lays a table out again at
// every cell otherwise), and with the view's fixes after it.
void importMarkdown(benchmark::State &state, const QString &text, bool fix)
{
    for (auto _ : state) {
        QTextDocument document;
        QTextCursor edit(&document);
        edit.beginEditBlock();
        document.setMarkdown(text, kFeatures);
        edit.endEditBlock();
        if (fix)
            MarkdownFixes::apply(document, text, kFeatures);
        benchmark::DoNotOptimize(document.characterCount());
    }
    state.counters["characters"] = double(text.size());
}

void importOnly(benchmark::State &state, const QString &text) { importMarkdown(state, text, false); }
void importAndFix(benchmark::State &state, const QString &text) { importMarkdown(state, text, true); }

} // namespace

BENCHMARK_CAPTURE(showMarkdownAttached, cli_sheet_60_rows, cheatSheet(60))->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK_CAPTURE(showMarkdownAttached, cli_sheet_150_rows, cheatSheet(150))->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(showMarkdown, cli_sheet_60_rows, cheatSheet(60))->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK_CAPTURE(showMarkdown, cli_sheet_150_rows, cheatSheet(150))->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK_CAPTURE(showMarkdown, cli_sheet_500_rows, cheatSheet(500))->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK_CAPTURE(showMarkdown, answer_4000_characters, answer(4000))->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK_CAPTURE(showMarkdown, bold_terms_answer_4000_characters, boldTermsAnswer(4000))
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5);
BENCHMARK_CAPTURE(showMarkdown, bold_terms_line_9000, QStringLiteral("**「DR」**負責，").repeated(9000))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

BENCHMARK_CAPTURE(importOnly, comment_line_8000, QStringLiteral("SW1 <!-- 註 --> R1 ").repeated(8000))
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5);
BENCHMARK_CAPTURE(importAndFix, comment_line_8000, QStringLiteral("SW1 <!-- 註 --> R1 ").repeated(8000))
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5);
BENCHMARK_CAPTURE(importOnly, pipe_table_4000_rows, pipeTable(4000))->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK_CAPTURE(importAndFix, pipe_table_4000_rows, pipeTable(4000))->Unit(benchmark::kMillisecond)->MinTime(0.5);

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
