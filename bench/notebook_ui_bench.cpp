// The notebook workspace as the window's thread pays for it:
//  - BM_ChatAppendAnswer: a question sent into a chat of 30 answers of 4,000
//    characters, answered at once by a stand-in tutor, until the answer's bubble is
//    drawn: the window thread's CPU time (the answer's save runs on a worker);
//  - BM_AppendPlainRows: the floor under it: the same question and answer added to a
//    scrolled list of 30 such pairs made of Qt's own widgets alone (a label and a
//    QTextBrowser at the list's width), under the app's style, scrolled to the end and
//    painted: what Qt itself charges for the change, without the chat's bubbles, state
//    and save; build_ms is the part spent making the two rows (parse and layout too);
//  - BM_OpenWorkspace: the workspace page made over that session (the service already
//    initialised and the page opened once, as at a second opening), shown and laid
//    out: the window thread's CPU time; with until_filled_ms, the time until the older
//    answers have filled in after it, longest_turn_ms, the longest single turn of the
//    event loop in all, and first_open_ms, the untimed first opening in this process;
//  - BM_OpenPodcastPlayer: one podcast player made and shown, as the studio opens it:
//    wall time, since making a speech engine waits on the speech service, not the CPU.
// Each runs 9 times; read the median and the max. Run:
//   build/rel/bench/bench_notebook_ui --benchmark_filter=. --benchmark_report_aggregates_only=true
#include "core/localization.h"
#include "core/ui/app_context.h"
#include "core/ui/app_style.h"
#include "platform/wake_lock.h"
#include "screens/rag_tutor_screen.h"
#include "services/gemma_local_service.h"
#include "services/notebooklm_service.h"
#include "services/rag_knowledge_service.h"
#include "widgets/notebooklm/notebook_chat_panel.h"
#include "widgets/notebooklm/podcast_player_widget.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBrowser>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>
#include <QtMath>
#include <algorithm>
#include <memory>
#include <time.h>

namespace {

double mainThreadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Runs the event loop until `done` holds, then a little longer so that layouts and
// paints the change posted are paid too. The loop sleeps while no event is due (a tick
// wakes it to look at `done`): polling would bill the wait for a worker to the window
// thread's CPU time.
// Gives back the window thread's longest single turn of the loop (CPU seconds): the
// longest the window did not answer.
template<typename F>
double settle(F done)
{
    QTimer tick;
    tick.start(4);
    double longest = 0;
    const auto turn = [&longest] {
        const double start = mainThreadSeconds();
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        longest = std::max(longest, mainThreadSeconds() - start);
    };
    QElapsedTimer limit;
    limit.start();
    while (!done() && limit.elapsed() < 60000)
        turn();
    QElapsedTimer tail;
    tail.start();
    while (tail.elapsed() < 40)
        turn();
    return longest;
}

// A 4,000-character answer in the Markdown the tutor writes: headings, bullets, a table
// and a code block.
QString answerText(int n)
{
    QString text = QStringLiteral("## OSPF 與 EIGRP 的比較 %1\n\n").arg(n);
    int row = 0;
    while (text.size() < 4000) {
        ++row;
        text += QStringLiteral("- **第 %1 點**：OSPF 以 `cost` 選路，區域 (area) 0 為骨幹；DR/BDR 於多路存取網路中選出 [%2]。\n")
                    .arg(row)
                    .arg(row % 16 + 1);
        if (row % 8 == 0) {
            text += QStringLiteral("\n| 協定 | 類型 | AD |\n|---|---|---|\n| OSPF | 鏈路狀態 | 110 |\n| EIGRP | 進階距離向量 | 90 |\n\n");
            text += QStringLiteral("```\nrouter ospf 1\n network 10.0.0.0 0.255.255.255 area 0\n```\n\n");
        }
    }
    return text.left(4000);
}

class InstantTutor : public GemmaLocalService {
public:
    QCoro::Task<QString> getExplanationTutor(Json, QString, TutorOptions) override { co_return answerText(99); }
};

class NoWakeLock : public WakeLock {
public:
    QCoro::Task<void> enable() override { co_return; }
    QCoro::Task<void> disable() override { co_return; }
};

QList<NotebookChatMessage> thirtyAnswers()
{
    QList<NotebookChatMessage> messages;
    for (int i = 0; i < 30; ++i) {
        NotebookChatMessage asked;
        asked.id = QStringLiteral("msg_%1_user").arg(i);
        asked.sender = QStringLiteral("user");
        asked.text = QStringLiteral("請比較 OSPF 與 EIGRP (%1)").arg(i);
        NotebookChatMessage answer;
        answer.id = QStringLiteral("msg_%1_ai").arg(i);
        answer.sender = QStringLiteral("ai");
        answer.text = answerText(i);
        messages << asked << answer;
    }
    return messages;
}

// The notebook on a temporary documents folder, initialised, holding 30 answers.
struct Notebook {
    QTemporaryDir dir;
    std::shared_ptr<NotebookLMService> service;
    AppContext context;

    Notebook()
    {
        GemmaLocalService::setInstance(std::make_shared<InstantTutor>());
        WakeLock::setInstance(std::make_shared<NoWakeLock>());
        NotebookLMService::Dependencies deps;
        deps.documentsFolder = dir.filePath(QStringLiteral("documents"));
        service = std::make_shared<NotebookLMService>(deps);
        NotebookLMService::setInstance(service);
        RagKnowledgeService::setInstance(std::make_unique<RagKnowledgeService>(deps.documentsFolder));
        auto starting = service->initialize();
        settle([&] { return service->hasSession(); });
        reset();
    }
    // The same messages each time, time stamps too: the chat keeps the bubbles of
    // messages that did not change.
    void reset() { service->mutableSession()->messages = conversation; }
    const QList<NotebookChatMessage> conversation = thirtyAnswers();
};

std::unique_ptr<Notebook> &notebookHolder()
{
    static std::unique_ptr<Notebook> instance;
    return instance;
}

Notebook &notebook()
{
    if (!notebookHolder())
        notebookHolder() = std::make_unique<Notebook>();
    return *notebookHolder();
}

void addMax(benchmark::internal::Benchmark *bench)
{
    bench->Iterations(1)->Repetitions(9)->UseManualTime()->Unit(benchmark::kMillisecond)->ComputeStatistics(
        "max", [](const std::vector<double> &v) { return *std::max_element(v.begin(), v.end()); });
}

void BM_ChatAppendAnswer(benchmark::State &state)
{
    Notebook &book = notebook();
    QWidget window;
    window.resize(1280, 800);
    auto *layout = new QVBoxLayout(&window);
    auto *panel = new NotebookChatPanel(book.context, {}, {}, &window);
    layout->addWidget(panel);
    window.show();
    settle([] { return true; });
    for (auto _ : state) {
        book.reset();
        panel->refresh();
        settle([&] { return !panel->isFilling(); });
        const qsizetype expected = book.service->session().messages.size() + 2;
        const QWidget *send = panel->findChild<QWidget *>(QStringLiteral("chat_send"));
        const double start = mainThreadSeconds();
        auto asking = panel->_handleSend(QStringLiteral("請比較 OSPF 與 EIGRP"));
        const double longest = settle([&] {
            return !book.service->isGenerating() && book.service->session().messages.size() == expected &&
                   !book.service->session().messages.last().isGenerating && send && send->isEnabled() &&
                   !panel->isFilling();
        });
        state.SetIterationTime(mainThreadSeconds() - start);
        state.counters["longest_turn_ms"] = longest * 1e3;
    }
}
BENCHMARK(BM_ChatAppendAnswer)->Apply(addMax);

void BM_AppendPlainRows(benchmark::State &state)
{
    QWidget window;
    window.resize(1280, 800);
    auto *outer = new QVBoxLayout(&window);
    auto *scroll = new QScrollArea(&window);
    scroll->setWidgetResizable(true);
    outer->addWidget(scroll);
    auto *list = new QWidget;
    auto *rows = new QVBoxLayout(list);
    rows->addStretch();
    scroll->setWidget(list);
    QScrollBar *bar = scroll->verticalScrollBar();
    QObject::connect(bar, &QScrollBar::rangeChanged, bar, [bar](int, int max) { bar->setValue(max); });
    window.show();
    settle([] { return true; });
    const int width = scroll->viewport()->width() - 2 * rows->contentsMargins().left();
    QList<QWidget *> added;
    const auto addPair = [&](const QString &question, const QString &answer) {
        auto *asked = new QLabel(question, list);
        asked->setTextFormat(Qt::PlainText);
        asked->setWordWrap(true);
        auto *text = new QTextBrowser(list);
        text->setFrameShape(QFrame::NoFrame);
        text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // Text first, width after: with the width set first, each block is laid out as
        // it is inserted, three times the cost.
        text->setMarkdown(answer);
        text->document()->setTextWidth(width);
        text->setFixedSize(width, qCeil(text->document()->size().height()));
        rows->insertWidget(rows->count() - 1, asked);
        rows->insertWidget(rows->count() - 1, text);
        added = {asked, text};
    };
    const QList<NotebookChatMessage> messages = thirtyAnswers();
    for (qsizetype i = 0; i + 1 < messages.size(); i += 2)
        addPair(messages.at(i).text, messages.at(i + 1).text);
    settle([] { return true; });
    const QString question = QStringLiteral("請比較 OSPF 與 EIGRP");
    const QString answer = answerText(99);
    added.clear();
    for (auto _ : state) {
        qDeleteAll(added);
        added.clear();
        settle([] { return true; });
        const double start = mainThreadSeconds();
        addPair(question, answer);
        state.counters["build_ms"] = (mainThreadSeconds() - start) * 1e3;
        const double longest = settle([&] { return bar->value() == bar->maximum() && added.last()->isVisible(); });
        state.SetIterationTime(mainThreadSeconds() - start);
        state.counters["longest_turn_ms"] = longest * 1e3;
    }
}
BENCHMARK(BM_AppendPlainRows)->Apply(addMax);

void BM_OpenWorkspace(benchmark::State &state)
{
    Notebook &book = notebook();
    book.reset();
    QWidget window;
    window.resize(1280, 800);
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    window.show();
    settle([] { return true; });
    // A workspace opened once before, untimed: by the time a person opens it from the
    // dashboard's card, the fonts and glyphs its texts use have been loaded by the pages
    // before it, and a process's first page pays those alone. Its cost is first_open_ms.
    static double firstOpen = -1;
    if (firstOpen < 0) {
        const double start = mainThreadSeconds();
        auto *first = new RagTutorScreen(book.context, &window);
        layout->addWidget(first);
        settle([&] { return !first->isInitializing(); });
        firstOpen = mainThreadSeconds() - start;
        settle([&] { return !first->chatPanel()->isFilling(); });
        delete first;
        settle([] { return true; });
    }
    for (auto _ : state) {
        const double start = mainThreadSeconds();
        auto *screen = new RagTutorScreen(book.context, &window);
        layout->addWidget(screen);
        double longest = settle([&] { return !screen->isInitializing(); });
        state.SetIterationTime(mainThreadSeconds() - start);
        // The older answers fill in after the page is shown: what that costs in all,
        // and the longest the window waits on it at once.
        longest = std::max(longest, settle([&] { return !screen->chatPanel()->isFilling(); }));
        state.counters["until_filled_ms"] = (mainThreadSeconds() - start) * 1e3;
        state.counters["longest_turn_ms"] = longest * 1e3;
        state.counters["first_open_ms"] = firstOpen * 1e3;
        delete screen;
        settle([] { return true; });
    }
}
BENCHMARK(BM_OpenWorkspace)->Apply(addMax);

void BM_OpenPodcastPlayer(benchmark::State &state)
{
    StudioArtifact podcast;
    podcast.id = QStringLiteral("podcast_1");
    podcast.type = ArtifactType::audioOverview;
    podcast.content = QStringLiteral("Alex: 大家好\nTaylor: 今天談 OSPF");
    podcast.podcastScript = QList<PodcastDialogueLine>{{QStringLiteral("Alex (專家)"), QStringLiteral("大家好"), 0.95},
                                                       {QStringLiteral("Taylor (學員助教)"), QStringLiteral("今天談 OSPF"), 1.15}};
    QWidget window;
    window.resize(400, 600);
    new QVBoxLayout(&window);
    window.show();
    settle([] { return true; });
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        auto *player = new PodcastPlayerWidget(podcast, {}, &window);
        window.layout()->addWidget(player);
        player->show();
        QCoreApplication::processEvents();
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        delete player;
        settle([] { return true; });
    }
}
BENCHMARK(BM_OpenPodcastPlayer)->Apply(addMax);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    applyAppStyle(app);
    Localization::instance().load();
    Localization::instance().setLocale(QStringLiteral("zh_TW"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    notebookHolder().reset();
    return 0;
}
