/*
 * Drives the studio panel and the podcast player through real widgets, found by object name and
 * clicked, with a recording speech engine and a scripted tutor behind them. A tool tap opens a
 * bottom sheet, the sheet's button starts the generation in the shared service, and the outcome
 * comes back as a message, an artefact card and, for a podcast, a player. These steps finish on
 * the event loop, so tests wait for a condition before they look. The service sits in one
 * process-wide slot that StudioScreen fills and empties, so a test keeps one screen at a time.
 */
#include "core/ui/bottom_sheet.h"
#include "core/ui/markdown_view.h"
#include "notebook_service_fixture.h"
#include "platform/speech/speech_engine.h"
#include "platform/speech/threaded_speech_engine.h"
#include "support/screen_setup.h"
#include "support/test_main.h"
#include "widgets/card_frame.h"
#include "widgets/notebooklm/notebook_studio_panel.h"
#include "widgets/notebooklm/podcast_player_widget.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

using namespace NotebookTest;

namespace {

StudioArtifact podcastOf(int lines)
{
    StudioArtifact artifact;
    artifact.id = QStringLiteral("podcast_1");
    artifact.type = ArtifactType::audioOverview;
    artifact.title = QStringLiteral("🎙️ AI 雙人 Podcast 語音導讀");
    QList<PodcastDialogueLine> script;
    for (int i = 0; i < lines; ++i) {
        script << PodcastDialogueLine{i % 2 ? QStringLiteral("Taylor (學員助教)") : QStringLiteral("Alex (專家)"),
                                      QStringLiteral("line %1").arg(i + 1), i % 2 ? 1.15 : 0.95};
    }
    // With zero lines the script field is left unset, which sends the player to the content
    // instead.
    if (lines > 0)
        artifact.podcastScript = script;
    // Holds one of each mark that speech has to drop: bold, corner brackets, backticks, a
    // citation, a rule and a heading. playerWithoutScript checks the exact result, so a change
    // here changes that test too.
    artifact.content = QStringLiteral("**OSPF** 【重點】 uses `cost` [2]\n---\n# end");
    return artifact;
}

// Logs the missing name before it returns null. Most callers dereference the result directly, so
// after a renamed widget this warning is what tells which name was not found.
template<typename T>
T *studioChild(QWidget *root, const QString &name)
{
    T *found = root->findChild<T *>(name);
    if (!found)
        qWarning("no %s", qPrintable(name));
    return found;
}

// The label must exist, as the pointer is used unchecked.
QString labelText(QWidget *root, const QString &name) { return studioChild<QLabel>(root, name)->text(); }

// The window the app shows: the panel in a top-level widget, the app's stylesheet.
struct StudioScreen {
    // Members are destroyed in reverse order, so the window and the panel it owns go before the
    // messages, the engine and the world that the panel works with. Keep the window below them.
    NotebookWorld world;
    std::shared_ptr<RecordingEngine> engine = std::make_shared<RecordingEngine>();
    QStringList messages;
    int sessionChanges = 0;
    QWidget window;
    NotebookStudioPanel *panel = nullptr;

    StudioScreen()
    {
        // The service goes into the shared slot and is initialised before makePanel(), because a
        // new panel shows the service's state from the start.
        NotebookLMService::setInstance(world.service);
        world.initialized();
        window.resize(420, 800);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        makePanel();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }
    // A panel as the workspace makes it (again, after the workspace was left).
    void makePanel()
    {
        // The window is the parent and owns the panel. A test that makes a second panel deletes
        // the first one beforehand, or both would sit in the layout.
        panel = new NotebookStudioPanel([this] { ++sessionChanges; }, [this](QString m) { messages << m; }, &window,
                                        [this] {
                                            // Hands out the same recording engine each time and
                                            // counts the requests, so a test can tell one engine
                                            // reused from several asked for.
                                            ++enginesMade;
                                            return std::static_pointer_cast<SpeechEngine>(engine);
                                        });
        window.layout()->addWidget(panel);
        // A child added to a window that is already visible is not shown at once. The explicit
        // call lets a test look at a second panel straight away.
        panel->show();
    }
    int enginesMade = 0;
    // Empties the shared slot while the world still exists, so the next test does not start with
    // this one's service.
    ~StudioScreen() { NotebookLMService::setInstance(nullptr); }

    // Null when the window holds no sheet. Tests use this both to wait for a sheet to open and to
    // check that a tap opened none.
    BottomSheet *sheet() const { return window.findChild<BottomSheet *>(); }
    QList<CardFrame *> artifactCards() const { return panel->findChildren<CardFrame *>(QStringLiteral("studio_artifact")); }
    // Tool cards are named by their type, so "faq" finds studio_tool_faq.
    void clickTool(const QString &type) { studioChild<CardFrame>(panel, QStringLiteral("studio_tool_") + type)->click(); }
};

// Sends a mouse press and release, so the button's own click handling runs. The QVERIFY returns
// from this helper only: the caller carries on with the failure recorded.
void pressButton(QWidget *root, const QString &name)
{
    auto *button = studioChild<QAbstractButton>(root, name);
    QVERIFY(button);
    QTest::mouseClick(button, Qt::LeftButton);
}

} // namespace

// QtTest runs each private slot as a test, and a slot with the suffix _data fills the rows for the
// slot of the same name. Each test builds its own player or screen, so none relies on what another
// left behind.
class NotebookStudioTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { Test::setUpScreens(); }
    void cleanupTestCase() { Test::tearDownScreens(); }

    // --- player

    void playerEnds()
    {
        auto engine = std::make_shared<RecordingEngine>();
        int asked = 0;
        PodcastPlayerWidget player(podcastOf(3), {}, nullptr, [&] {
            ++asked;
            return engine;
        });
        // Opening costs no engine: it is asked for at the first play.
        QCOMPARE(asked, 0);
        QCOMPARE(labelText(&player, "podcast_position"), QStringLiteral("1/3"));
        // The ends hold and do not wrap: previous at index 0 stays there, and of three next
        // presses on three lines the last one stays at index 2.
        pressButton(&player, "podcast_previous");
        QCOMPARE(player.currentIndex(), 0);
        pressButton(&player, "podcast_next");
        pressButton(&player, "podcast_next");
        pressButton(&player, "podcast_next");
        QCOMPARE(player.currentIndex(), 2);
        QCOMPARE(labelText(&player, "podcast_speaker"), QStringLiteral("Alex (專家)"));
        // Moving between lines while stopped speaks nothing.
        QVERIFY(engine->spoken.isEmpty());

        // Played to the end: stopped, back at line 1.
        pressButton(&player, "podcast_previous");
        pressButton(&player, "podcast_previous");
        pressButton(&player, "podcast_play");
        QCOMPARE(asked, 1);
        // Language and rate are set before the first line is spoken. The engine's rate is half the
        // speed on the button, so the starting 1.0x becomes 0.5.
        QCOMPARE(engine->calls.mid(0, 2), QStringList({"language zh-TW", "rate 0.5"}));
        QVERIFY(player.isPlaying());
        QVERIFY(studioChild<QWidget>(&player, "podcast_host_alex")->accessibleDescription() == u"speaking");
        // finish() completes the current utterance and the player moves on within that call, so
        // the next line can be checked without waiting. The third finish() has no line after it,
        // so playback stops and the position returns to the start.
        engine->finish();
        QCOMPARE(labelText(&player, "podcast_speaker"), QStringLiteral("Taylor (學員助教)"));
        engine->finish();
        engine->finish();
        QCOMPARE(engine->spoken, QStringList({"line 1", "line 2", "line 3"}));
        QVERIFY(!player.isPlaying());
        QCOMPARE(labelText(&player, "podcast_position"), QStringLiteral("1/3"));
        // 1.15 belongs to Taylor's line, which shows that the pitch follows the speaker.
        QVERIFY(engine->calls.contains(QStringLiteral("pitch 1.15")));
    }

    void playerWithoutScript()
    {
        auto engine = std::make_shared<RecordingEngine>();
        // An engine without voices: the player then has to leave the language alone.
        engine->voices.clear();
        PodcastPlayerWidget player(podcastOf(0), {}, nullptr, [engine] { return engine; });
        QVERIFY(!engine->calls.contains(QStringLiteral("language zh-TW")));
        QCOMPARE(labelText(&player, "podcast_position"), QStringLiteral("1/1"));
        QCOMPARE(labelText(&player, "podcast_speaker"), QStringLiteral("Alex (專家)"));
        // Without a script the whole content becomes a single line, spoken by Alex at 0.95. The
        // label shows the text with its marks, as cleaning applies to speech only.
        QCOMPARE(labelText(&player, "podcast_line"), podcastOf(0).content);
        pressButton(&player, "podcast_play");
        // The marks go but the white space around them stays: the blank before [2] ends the first
        // line, the removed rule leaves an empty line, and the blank after # opens the last one.
        QCOMPARE(engine->spoken, QStringList{QStringLiteral("OSPF 重點 uses cost \n\n end")});
        QVERIFY(engine->calls.contains(QStringLiteral("pitch 0.95")));
        // Asked again after playing, since the player fetches its engine only at the first play.
        QVERIFY(!engine->calls.contains(QStringLiteral("language zh-TW")));
    }

    void speedChangesAtOnce()
    {
        auto engine = std::make_shared<RecordingEngine>();
        PodcastPlayerWidget player(podcastOf(2), {}, nullptr, [engine] { return engine; });
        pressButton(&player, "podcast_play");
        auto *button = studioChild<QToolButton>(&player, "podcast_speed");
        QCOMPARE(button->text(), QStringLiteral("1.0x"));
        QStringList choices;
        for (QAction *action : button->menu()->actions())
            choices << action->text();
        QCOMPARE(choices, QStringList({"0.75x 語速", "1.0x 語速", "1.25x 語速", "1.5x 語速", "2.0x 語速"}));
        button->menu()->actions().at(3)->trigger();
        QCOMPARE(engine->rate, 0.75);
        QCOMPARE(button->text(), QStringLiteral("1.5x"));
        engine->finish();
        QCOMPARE(engine->calls.mid(engine->calls.size() - 3), QStringList({"pitch 1.15", "rate 0.75", "speak"}));
    }

    void pauseKeepsTheLine_data()
    {
        QTest::addColumn<bool>("completeOnStop");
        QTest::newRow("stop reports a cancel") << false;
        QTest::newRow("stop reports a completion") << true;
    }

    void pauseKeepsTheLine()
    {
        QFETCH(bool, completeOnStop);
        auto engine = std::make_shared<RecordingEngine>();
        engine->completeOnStop = completeOnStop;
        PodcastPlayerWidget player(podcastOf(4), {}, nullptr, [engine] { return engine; });
        pressButton(&player, "podcast_play");
        engine->finish();
        QCOMPARE(player.currentIndex(), 1);
        pressButton(&player, "podcast_play"); // pause
        // Gives a late signal from stop() time to arrive before the index is checked.
        QTest::qWait(10);
        QVERIFY(!player.isPlaying());
        QCOMPARE(player.currentIndex(), 1);
        // Resuming speaks the paused line again from its beginning.
        pressButton(&player, "podcast_play");
        QCOMPARE(engine->spoken.last(), QStringLiteral("line 2"));
        pressButton(&player, "podcast_next");
        QTest::qWait(10);
        QCOMPARE(player.currentIndex(), 2);
        QCOMPARE(engine->spoken.last(), QStringLiteral("line 3"));

        // A speech failure stops playback where it is.
        engine->fail();
        QVERIFY(!player.isPlaying());
        QCOMPARE(player.currentIndex(), 2);
    }

    // The player's language goes through the system engine's thread: the window never
    // waits for the engine to be made, and a language without a voice keeps the default.
    void preferredLanguageOffTheWindowThread_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("voice installed") << QStringLiteral("en-US") << QStringList{"language en-US", "speak 一"};
        QTest::newRow("no voice") << QStringLiteral("zh-TW") << QStringList{"speak 一"};
    }

    void preferredLanguageOffTheWindowThread()
    {
        QFETCH(QString, language);
        QFETCH(QStringList, calls);
        // Shared between the test and the inner engine, so the record is still there after the
        // engine has been destroyed.
        struct Seen {
            QThread *madeOn = nullptr;
            QStringList calls;
        };
        // Speaks by ending each text from its own thread's event loop.
        class Inner : public SpeechEngine {
        public:
            explicit Inner(std::shared_ptr<Seen> seen) : m_seen(std::move(seen)) {}
            void setLanguage(const QString &language) override { m_seen->calls << QStringLiteral("language ") + language; }
            bool hasVoiceFor(const QString &language) override { return language == u"en-US"; }
            void setSpeechRate(double) override {}
            void setVolume(double) override {}
            void setPitch(double) override {}
            Utterance speak(const QString &text) override
            {
                m_seen->calls << QStringLiteral("speak ") + text;
                // The first id is 101, which sets inner ids apart from a count that starts at 1.
                // The test compares the completed id with the one the outer speak() returned, so
                // the two sets of ids have to be matched up.
                const Utterance utterance = ++m_last + 100;
                // Completes after speak() has returned, so the caller knows the id before the
                // signal comes. With this as context the timer fires on the engine's own thread
                // and is dropped if the engine is destroyed first.
                QTimer::singleShot(0, this, [this, utterance] { Q_EMIT completed(utterance); });
                return utterance;
            }
            void stop() override {}

        private:
            std::shared_ptr<Seen> m_seen;
            Utterance m_last = 0;
        };
        auto seen = std::make_shared<Seen>();
        // The factory records the thread it runs on, which must differ from the test's thread.
        auto engine = std::make_unique<ThreadedSpeechEngine>([seen] {
            seen->madeOn = QThread::currentThread();
            return std::make_unique<Inner>(seen);
        });
        QSignalSpy completed(engine.get(), &SpeechEngine::completed);
        // The language is asked for before anything is spoken, so where a voice exists it has to
        // be recorded ahead of the text.
        engine->preferLanguage(language);
        const SpeechEngine::Utterance spoken = engine->speak(QStringLiteral("一"));
        // The completion comes from another thread, so the event loop must run here to deliver it.
        QTRY_COMPARE(completed.size(), 1);
        QCOMPARE(completed.at(0).at(0).toULongLong(), spoken);
        // The engine's thread writes to seen, so the engine is destroyed before the record is
        // read.
        engine.reset();
        QVERIFY(seen->madeOn && seen->madeOn != QThread::currentThread());
        QCOMPARE(seen->calls, calls);
    }

    // A line that cleans to nothing is passed over as spoken, not left "playing".
    void silentLinePasses_data()
    {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QStringList>("spoken");
        QTest::addColumn<bool>("playingAtEnd");
        QTest::newRow("in the middle") << QStringList{"line 1", "**【】**", "line 3"} << QStringList{"line 1", "line 3"} << true;
        QTest::newRow("the last") << QStringList{"line 1", "--- [2]"} << QStringList{"line 1"} << false;
    }

    void silentLinePasses()
    {
        QFETCH(QStringList, lines);
        QFETCH(QStringList, spoken);
        QFETCH(bool, playingAtEnd);
        StudioArtifact artifact = podcastOf(0);
        QList<PodcastDialogueLine> script;
        for (const QString &line : lines)
            script << PodcastDialogueLine{QStringLiteral("Alex (專家)"), line, 0.95};
        artifact.podcastScript = script;
        auto engine = std::make_shared<RecordingEngine>();
        PodcastPlayerWidget player(artifact, {}, nullptr, [engine] { return engine; });
        pressButton(&player, "podcast_play");
        engine->finish();
        QTRY_COMPARE(engine->spoken, spoken);
        QTRY_COMPARE(player.isPlaying(), playingAtEnd);
        // Still playing means the last line, "3/3". Playback that ended has gone back to the
        // start, "1/2".
        QCOMPARE(labelText(&player, "podcast_position"),
                 QStringLiteral("%1/%2").arg(playingAtEnd ? lines.size() : 1).arg(lines.size()));
    }

    // --- studio panel

    void emptyStudio()
    {
        StudioScreen screen;
        QCOMPARE(labelText(screen.panel, "studio_artifact_count"), QStringLiteral("0 份"));
        QVERIFY(studioChild<QLabel>(screen.panel, "studio_empty")->isVisible());
        // The pattern is anchored at the start, so it counts the tool cards and no other card in
        // the panel.
        QCOMPARE(screen.panel->findChildren<CardFrame *>(QRegularExpression(QStringLiteral("^studio_tool_"))).size(), 6);
        QCOMPARE(labelText(screen.panel, "notebook_studio_header"), QStringLiteral("Studio"));
    }

    void focusedToolRunsOnce()
    {
        StudioScreen screen;
        // The third value makes the tutor hold its answer until release(), which keeps the tool
        // running long enough to check the progress state.
        screen.world.tutor->replies = {{QStringLiteral("# Guide"), QString(), true}};
        screen.clickTool(QStringLiteral("studyGuide"));
        QVERIFY(QTest::qWaitFor([&] { return screen.sheet() != nullptr; }));
        BottomSheet *sheet = screen.sheet();
        auto chips = sheet->findChildren<QPushButton *>(QStringLiteral("studio_focus_chip"));
        QCOMPARE(chips.size(), 4);
        // A chip only fills the field. The sheet stays open, and nothing runs until apply is
        // pressed.
        QTest::mouseClick(chips.at(1), Qt::LeftButton);
        QCOMPARE(studioChild<QPlainTextEdit>(sheet, "studio_focus_field")->toPlainText(), QStringLiteral("核心考點與概念對比"));
        QVERIFY(!sheet->isClosed());
        pressButton(sheet, "studio_focus_apply");
        // Waits until the request has reached the tutor, so the panel is certain to be in the
        // middle of a run.
        QVERIFY(QTest::qWaitFor([&] { return screen.world.tutor->isHolding(); }));
        QVERIFY(screen.panel->isGenerating());
        QVERIFY(studioChild<QWidget>(screen.panel, "studio_progress")->isVisible());
        QCOMPARE(labelText(screen.panel, "studio_progress_text"), QStringLiteral("正在為您生成【研讀指南】..."));
        // A second tap does nothing.
        screen.clickTool(QStringLiteral("faq"));
        // Gives a wrongly opened sheet time to appear before its absence is checked.
        QTest::qWait(20);
        QVERIFY(!screen.sheet());
        QVERIFY(!studioChild<CardFrame>(screen.panel, "studio_tool_faq")->isEnabled());

        screen.world.tutor->release();
        QVERIFY(QTest::qWaitFor([&] { return !screen.panel->isGenerating(); }));
        QCOMPARE(screen.messages, QStringList{QStringLiteral("🎉 已成功生成【研讀指南】！")});
        // One run reports one session change, and the tap during the run added no second tutor
        // call.
        QCOMPARE(screen.sessionChanges, 1);
        QCOMPARE(screen.world.tutor->calls.size(), size_t(1));
        QVERIFY(screen.world.tutor->lastPrompt().contains(QStringLiteral("【使用者特別指定聚焦重點】：核心考點與概念對比")));
        QCOMPARE(labelText(screen.panel, "studio_artifact_count"), QStringLiteral("1 份"));
        const QList<CardFrame *> cards = screen.artifactCards();
        QCOMPARE(cards.size(), 1);
        // The title ends with the focus in brackets, followed by dots even when, as here, the
        // focus is shown whole.
        QCOMPARE(cards.first()->findChild<QLabel *>(QStringLiteral("studio_artifact_title"))->text(),
                 QStringLiteral("📘 研讀指南 (Study Guide) (核心考點與概念對比...)"));
        QVERIFY(studioChild<CardFrame>(screen.panel, "studio_tool_faq")->isEnabled());
        QVERIFY(!studioChild<QWidget>(screen.panel, "studio_progress")->isVisible());
    }

    void emptyFocusRunsAsDefault()
    {
        StudioScreen screen;
        screen.clickTool(QStringLiteral("cliCheatSheet"));
        QVERIFY(QTest::qWaitFor([&] { return screen.sheet() != nullptr; }));
        // A focus of blanks counts as none: the title has no bracketed ending and the prompt has
        // no focus section.
        studioChild<QPlainTextEdit>(screen.sheet(), "studio_focus_field")->setPlainText(QStringLiteral("   "));
        pressButton(screen.sheet(), "studio_focus_apply");
        QVERIFY(QTest::qWaitFor([&] { return screen.messages.size() == 1; }));
        QCOMPARE(screen.world.service->session().artifacts.first().title, QStringLiteral("💻 核心指令與速查表"));
        QVERIFY(!screen.world.tutor->lastPrompt().contains(QStringLiteral("聚焦重點")));
    }

    void customOutput()
    {
        StudioScreen screen;
        screen.clickTool(QStringLiteral("custom"));
        QVERIFY(QTest::qWaitFor([&] { return screen.sheet() != nullptr; }));
        BottomSheet *sheet = screen.sheet();
        pressButton(sheet, "studio_custom_start");
        // Without instructions the start button does nothing: the sheet stays open and the tutor
        // is not called.
        QTest::qWait(20);
        QVERIFY(!sheet->isClosed());
        QVERIFY(screen.world.tutor->calls.empty());
        studioChild<QPlainTextEdit>(sheet, "studio_custom_instructions")->setPlainText(QStringLiteral(" 比較表 "));
        pressButton(sheet, "studio_custom_start");
        QVERIFY(QTest::qWaitFor([&] { return screen.messages.size() == 1; }));
        QCOMPARE(screen.messages.first(), QStringLiteral("🎉 已成功生成【自訂學習產出】！"));
        QCOMPARE(screen.world.service->session().artifacts.first().title, QStringLiteral("✨ 自訂學習產出"));
    }

    // A model call that failed leaves its text as a listed artefact, as the service keeps
    // it, and the studio says the output failed, naming why. Whether it failed is the
    // call's outcome: an answer that opens with a warning sign is an answer.
    void failedToolSaysSo_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("text");
        // This text is what the tutor throws. An empty one means the call returns normally with
        // the text column as its answer.
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("message");
        QTest::newRow("no key, offline")
            << "studyGuide" << GemmaLocalService::offlineNoModelText << ""
            << "❌ 生成【研讀指南】失敗: 目前處於離線狀態，且未下載本地 AI 模型，請連網下載或配置 API 金鑰。";
        QTest::newRow("model throws") << "quiz" << "" << "boom" << "❌ 生成【隨堂實戰小測驗】失敗: 生成過程發生錯誤: Exception: boom";
        // A call that succeeds but returns an empty text counts as failed too, and gets a general
        // reason because there is no cause to name.
        QTest::newRow("nothing back") << "faq" << "" << "" << "❌ 生成【常考 FAQ 與避坑指南】失敗: AI 生成產出失敗，請稍後重試。";
        // The studio's message starts with its own sign, so the reason is expected without the
        // first two UTF-16 units of the text and without outer white space.
        QTest::newRow("podcast, no key") << "audioOverview" << GemmaLocalService::noKeyText << ""
                                         << "❌ 生成【AI 雙人 Podcast 語音導讀】失敗: " + GemmaLocalService::noKeyText.mid(2).trimmed();
        QTest::newRow("cloud call failed")
            << "cliCheatSheet" << GemmaLocalService::cloudFailedPrefix + "Exception: HTTP 503" << ""
            << "❌ 生成【核心指令與速查表】失敗: 雲端 AI 助教服務暫時無法連線。錯誤: Exception: HTTP 503";
        QTest::newRow("device call failed")
            << "faq" << GemmaLocalService::localFailedPrefix + "engine gone" << ""
            << "❌ 生成【常考 FAQ 與避坑指南】失敗: 本地 AI 推理失敗。錯誤: engine gone";
        QTest::newRow("a guide that opens with a warning sign")
            << "studyGuide" << "⚠️ 常見陷阱：Native VLAN 不一致時，CDP 會回報 native VLAN mismatch。\n\n## 1. 核心要點" << ""
            << "🎉 已成功生成【研讀指南】！";
        QTest::newRow("a quiz that opens with a cross")
            << "quiz" << "❌ 錯誤選項分析：A 與 C 都不是 OSPF 的鄰居狀態。\n\n**第 1 題**" << ""
            << "🎉 已成功生成【隨堂實戰小測驗】！";
    }

    void failedToolSaysSo()
    {
        QFETCH(QString, tool);
        QFETCH(QString, text);
        QFETCH(QString, failure);
        QFETCH(QString, message);
        StudioScreen screen;
        screen.world.tutor->replies = {{text, failure}};
        screen.clickTool(tool);
        QVERIFY(QTest::qWaitFor([&] { return screen.sheet() != nullptr; }));
        // The default button runs the tool without a focus.
        pressButton(screen.sheet(), "studio_focus_default");
        QVERIFY(QTest::qWaitFor([&] { return screen.messages.size() == 1; }));
        QCOMPARE(screen.messages.first(), message);
        QCOMPARE(screen.artifactCards().size(), 1);
        QVERIFY(!screen.panel->isGenerating());
        // Nothing to play: the failure is not read aloud.
        QVERIFY(!screen.panel->player());
    }

    // The running tool lives in the service: a studio made while it runs (the workspace
    // left and opened again) shows it running, holds the tools and reports its end.
    void reopenedStudioFollowsTheRunningTool()
    {
        StudioScreen screen;
        screen.world.tutor->replies = {{QStringLiteral("Alex: 大家好\nTaylor: 今天談 OSPF"), QString(), true}};
        screen.clickTool(QStringLiteral("audioOverview"));
        QVERIFY(QTest::qWaitFor([&] { return screen.sheet() != nullptr; }));
        pressButton(screen.sheet(), "studio_focus_default");
        QVERIFY(QTest::qWaitFor([&] { return screen.world.tutor->isHolding(); }));
        // The first panel is deleted while the tutor still holds the answer, so the end of the run
        // has to be reported by the panel made next.
        delete screen.panel;
        screen.makePanel();
        QVERIFY(screen.panel->isGenerating());
        // Asks whether the bar is hidden inside the window, whatever the state of the window
        // itself.
        QVERIFY(studioChild<QWidget>(screen.panel, "studio_progress")->isVisibleTo(&screen.window));
        QCOMPARE(labelText(screen.panel, "studio_progress_text"), QStringLiteral("正在為您生成【AI 雙人 Podcast 語音導讀】..."));
        QVERIFY(!studioChild<CardFrame>(screen.panel, "studio_tool_faq")->isEnabled());
        screen.clickTool(QStringLiteral("faq"));
        QTest::qWait(20);
        QVERIFY(!screen.sheet());

        screen.world.tutor->release();
        QVERIFY(QTest::qWaitFor([&] { return screen.messages.size() == 1; }));
        QCOMPARE(screen.messages.first(), QStringLiteral("🎉 已成功生成【AI 雙人 Podcast 語音導讀】！"));
        QCOMPARE(screen.artifactCards().size(), 1);
        // A finished podcast opens its player without a further tap.
        QVERIFY(screen.panel->player());
        QVERIFY(studioChild<CardFrame>(screen.panel, "studio_tool_faq")->isEnabled());
        // One engine for the studio, made at the first play.
        QCOMPARE(screen.enginesMade, 0);
        pressButton(screen.panel->player(), "podcast_play");
        pressButton(screen.artifactCards().first(), "studio_artifact_play");
        pressButton(screen.panel->player(), "podcast_play");
        QCOMPARE(screen.enginesMade, 1);
        QCOMPARE(screen.engine->spoken, QStringList({"大家好", "大家好"}));
    }

    void podcastReadCopyDelete()
    {
        StudioScreen screen;
        screen.world.tutor->replies = {{QStringLiteral("Alex: 大家好\nTaylor: 今天談 OSPF")}};
        screen.clickTool(QStringLiteral("audioOverview"));
        QVERIFY(QTest::qWaitFor([&] { return screen.sheet() != nullptr; }));
        pressButton(screen.sheet(), "studio_focus_default");
        QVERIFY(QTest::qWaitFor([&] { return screen.panel->player() != nullptr; }));
        PodcastPlayerWidget *player = screen.panel->player();
        // The two "name: text" lines of the answer become two script lines. The name picks the
        // speaker and is not spoken.
        QCOMPARE(player->script().size(), 2);
        pressButton(player, "podcast_play");
        screen.engine->finish();
        QCOMPARE(screen.engine->spoken, QStringList({"大家好", "今天談 OSPF"}));

        // The reading sheet: open at 85 %, copy fills the clipboard and closes it.
        CardFrame *card = screen.artifactCards().first();
        pressButton(card, "studio_artifact_read");
        QVERIFY(QTest::qWaitFor([&] { return screen.sheet() != nullptr; }));
        BottomSheet *sheet = screen.sheet();
        QCOMPARE(sheet->heightFraction(), std::optional<double>(0.85));
        // The sheet shows the answer as it came, speaker names included, unlike the script lines
        // sent to speech.
        QCOMPARE(studioChild<MarkdownView>(sheet, "studio_read_content")->markdownText(),
                 QStringLiteral("Alex: 大家好\nTaylor: 今天談 OSPF"));
        pressButton(sheet, "studio_read_copy");
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("Alex: 大家好\nTaylor: 今天談 OSPF"));
        QVERIFY(sheet->isClosed());
        QCOMPARE(screen.messages.last(), QStringLiteral("📋 已複製內容到剪貼簿！"));

        // Deleting what the player plays leaves the player open.
        pressButton(screen.artifactCards().first(), "studio_artifact_delete");
        QVERIFY(QTest::qWaitFor([&] { return screen.artifactCards().isEmpty(); }));
        QVERIFY(screen.panel->player());
        QCOMPARE(labelText(screen.panel, "studio_artifact_count"), QStringLiteral("0 份"));
        // The card goes at once; the file follows when the save is done.
        QTRY_VERIFY(screen.world.stored()->artifacts.isEmpty());
        // Closing is what removes the player, and the wait is there because it may go only after
        // the click has returned.
        pressButton(screen.panel->player(), "podcast_close");
        QVERIFY(QTest::qWaitFor([&] { return !screen.panel->player(); }));
    }

    void looks_data()
    {
        // Fills the locale and width columns that looks() fetches.
        addLookRows();
    }

    // Renders the panel for a look by eye (SIMTRIAL_SHOTS=<folder>); checks nothing is cut.
    void looks()
    {
        QFETCH(QString, locale);
        QFETCH(int, width);
        StudioScreen screen;
        Localization::instance().setLocale(locale);
        // Writes straight into the session, so the panel has to be told by refresh() below.
        screen.world.service->mutableSession()->artifacts = {podcastOf(2), podcastOf(0)};
        // The second artefact becomes a study guide with a long title, so both kinds of card and a
        // wrapping text are laid out.
        screen.world.service->mutableSession()->artifacts[1].type = ArtifactType::studyGuide;
        screen.world.service->mutableSession()->artifacts[1].title = QStringLiteral("📘 研讀指南 (Study Guide) (OSPF 路由設計...)");
        screen.panel->refresh();
        // Opens the player too, so its labels are part of the width check.
        pressButton(screen.artifactCards().first(), "studio_artifact_play");
        screen.window.resize(width, 800);
        // Lets the layout settle at the new width before anything is measured.
        QTest::qWait(50);
        for (QLabel *label : screen.panel->findChildren<QLabel *>()) {
            // Hidden labels may have no current layout, and labels without word wrap are left out
            // of the check. A wrapping label narrower than its minimum hint would be cut.
            if (label->isVisible() && label->wordWrap())
                QVERIFY2(label->width() >= label->minimumSizeHint().width(), qPrintable(label->objectName()));
        }
        // A child with too large a minimum width would push the panel past the width asked for.
        QVERIFY(screen.panel->width() <= width);
        const QString folder = qEnvironmentVariable("SIMTRIAL_SHOTS");
        if (!folder.isEmpty()) {
            screen.window.grab().save(QDir(folder).filePath(QStringLiteral("studio_%1_%2.png").arg(locale).arg(width)));
            pressButton(screen.artifactCards().last(), "studio_artifact_read");
            QTest::qWait(50);
            screen.window.grab().save(QDir(folder).filePath(QStringLiteral("studio_read_%1_%2.png").arg(locale).arg(width)));
            // The reading sheet is closed before the tool's sheet opens, so the two do not overlap
            // in the last picture.
            screen.sheet()->closeWith();
            screen.clickTool(QStringLiteral("quiz"));
            QTest::qWait(50);
            screen.window.grab().save(QDir(folder).filePath(QStringLiteral("studio_focus_%1_%2.png").arg(locale).arg(width)));
        }
        // The locale is shared by the whole process, so it is put back for the tests that follow.
        Localization::instance().setLocale(QStringLiteral("en"));
    }
};

// The moc include below this line is needed because the Q_OBJECT class is declared in a source
// file and not in a header.
SIMTRIAL_TEST_SUITE(NotebookStudioTest);

#include "notebook_studio_test.moc"
