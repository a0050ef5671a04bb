/*
 * Drives the tutor panel and its text helpers without a model or a cloud service behind them. A
 * question typed into the panel goes through the process-wide GemmaLocalService to HeldTutor,
 * which queues it and suspends until the test sets an answer, so a test decides when and in what
 * order answers arrive. The text rules are checked as plain functions, largely from data tables.
 * The service, the secure store and the locale are shared by the whole process, so a test that
 * replaces one has to put it back before the next test runs.
 */
#include "core/localization.h"
#include "core/secure_store.h"
#include "core/ui/app_context.h"
#include "core/ui/app_style.h"
#include "core/ui/bottom_sheet.h"
#include "core/ui/markdown_view.h"
#include "core/ui/snack_bar.h"
#include "platform/share_sheet.h"
#include "services/ai_generator_service.h"
#include "services/gemma_local_service.h"
#include "support/model_markdown.h"
#include "support/test_main.h"
#include "support/wait_for.h"
#include "widgets/exam/ai_tutor_panel.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QMenu>
#include <QPushButton>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>
#include <QToolButton>

namespace {

// The tutor routing stood in for: each question waits until the test answers it.
class HeldTutor : public GemmaLocalService {
public:
    // The base class gets a runtime that reports no model, so the object can be built and asked
    // about its model without any real engine; the tutor questions themselves go to the override
    // below.
    HeldTutor() : GemmaLocalService(Dependencies{std::make_shared<Runtime>()}) {}
    struct Runtime : OnDeviceRuntime {
        QCoro::Task<bool> hasActiveModel() override { co_return false; }
        QCoro::Task<bool> isModelInstalled(QString) override { co_return false; }
        QCoro::Task<void> installFromNetwork(QUrl, Progress) override { co_return; }
        QCoro::Task<void> installFromFile(QString) override { co_return; }
        QCoro::Task<void> uninstallModel(QString) override { co_return; }
        QCoro::Task<void> clearActiveModel() override { co_return; }
        QCoro::Task<std::shared_ptr<OnDeviceChat>> createChat() override { throw StateError(QStringLiteral("none")); }
    };
    // One asked question with the watch its coroutine waits on. The watch sits behind a shared
    // pointer so that the copy in the list, the copy in the coroutine and the test all refer to
    // the same object.
    struct Pending {
        QString question;
        std::shared_ptr<Watch<QString>> answer = std::make_shared<Watch<QString>>();
    };
    QList<Pending> pending;
    // Takes the question from the last message of the conversation, queues it, and returns
    // whatever the test later sets on that entry. Calls may overlap: each has its own entry, and
    // entries stand in the order of asking.
    QCoro::Task<QString> getExplanationTutor(Json conversation, QString, TutorOptions) override
    {
        Pending entry;
        entry.question = toQString(conversation.back()["text"].get<std::string>());
        pending << entry;
        // The suspended coroutine keeps its own reference to the watch, so the test may clear the
        // list while an answer is still on its way, as screenshots() does.
        const auto answer = entry.answer;
        const QString text = co_await answer->next();
        co_return text;
    }
};

// Records what it is asked to share and the file's text at that time.
class RecordingShare : public ShareSheet {
public:
    QString path;
    QString text;
    QByteArray content;
    // The content has to be read during the call, because the panel's export removes the file
    // afterwards and panel() checks that it is gone.
    QCoro::Task<bool> shareFile(QWidget *, QString p, QString t) override
    {
        path = p;
        text = t;
        QFile file(p);
        // A file that cannot be opened leaves the content empty, which then fails the content
        // check in panel() instead of stopping here.
        if (file.open(QIODevice::ReadOnly))
            content = file.readAll();
        co_return true;
    }
};

// A runtime that can answer, whose first download fails.
class FlakyRuntime : public OnDeviceRuntime {
public:
    // Counts attempts, failed ones included, while the flag below turns true after a completed one
    // and drives both model queries.
    int downloads = 0;
    bool installed = false;
    QCoro::Task<bool> hasActiveModel() override { co_return installed; }
    QCoro::Task<bool> isModelInstalled(QString) override { co_return installed; }
    QCoro::Task<void> installFromNetwork(QUrl, Progress progress) override
    {
        // Progress is reported before the outcome is decided, so the failing attempt also breaks
        // off after some progress has been shown.
        progress(50);
        // The first call raises the count from 0 to 1 and throws with nothing installed; the
        // second raises it to 2, passes, and marks the model as installed.
        if (++downloads == 1)
            throw NetworkError(QStringLiteral("connection reset"));
        installed = true;
        co_return;
    }
    QCoro::Task<void> installFromFile(QString) override { co_return; }
    QCoro::Task<void> uninstallModel(QString) override { co_return; }
    QCoro::Task<void> clearActiveModel() override { co_return; }
    QCoro::Task<std::shared_ptr<OnDeviceChat>> createChat() override { throw StateError(QStringLiteral("none")); }
};

// Looks through the application's top-level windows and skips hidden ones, so a dialog that was
// closed but not yet destroyed is not picked up. Returns null while none matches, which lets a
// caller poll it.
QDialog *visibleDialog(const QString &name)
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *d = qobject_cast<QDialog *>(w); d && d->isVisible() && d->objectName() == name)
            return d;
    return nullptr;
}

// The question shared by these tests, and several expectations hang on its values: id 9 ends up in
// the export file name, the correct answer is index 1 counted from zero ("Switch"), and the exam
// id contains both "mongodb" and "powersync" to show which of them wins.
Question tutorQuestion()
{
    Question q;
    q.id = 9;
    q.examId = QStringLiteral("mongodb-powersync-ccna");
    q.title = QStringLiteral("Which device forwards frames?");
    q.options = QStringList{QStringLiteral("Hub"), QStringLiteral("Switch")};
    q.correctAnswer = 1;
    q.explanation = QStringLiteral("Switches forward frames.");
    return q;
}

// The panel as the exam screen opens it over a window, with the routing held by the test.
struct TutorScreen {
    // Members are initialised in this order: the in-memory store is in place before any panel
    // exists, and the host comes before the context that takes its address.
    std::shared_ptr<SecureStore> previousStore = SecureStore::setInstance(std::make_shared<MemorySecureStore>());
    std::shared_ptr<HeldTutor> tutor = std::make_shared<HeldTutor>();
    QWidget host;
    AppContext context{nullptr, &host};
    // This struct does not delete the panel or the sheet itself. Closing the sheet destroys the
    // panel, as panel() shows, so this pointer can outlive its object.
    AiTutorPanel *panel = nullptr;
    BottomSheet *sheet = nullptr;

    explicit TutorScreen(std::shared_ptr<ShareSheet> share = nullptr)
    {
        // The held tutor, and the share sheet if one is given, are installed before the panel is
        // built, so the panel cannot meet the previous ones.
        GemmaLocalService::setInstance(tutor);
        host.resize(1280, 800);
        if (share)
            context.set<ShareSheet>(share);
        host.show();
        panel = new AiTutorPanel(context, tutorQuestion());
        sheet = new BottomSheet(&host, panel);
    }
    // A failed QCOMPARE or QVERIFY returns from the test function at once, so the shared service
    // and store are restored here, where an early return also passes. The body runs before the
    // members go, while the host still exists.
    ~TutorScreen()
    {
        GemmaLocalService::setInstance(nullptr);
        SecureStore::setInstance(previousStore);
    }
};

} // namespace

// The tutor's text rules and the panel with the routing held by the test.
class AiTutorPanelTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void background_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<bool>("withText");
        QTest::addColumn<QString>("expected");
        // With a text in the user's language, the background is that text alone: the title and
        // options are left out, and the spaces around the text are trimmed.
        QTest::newRow("zh_TW with a zh-TW text") << "zh_TW" << true
                                                 << "This question already has a detailed explanation in the user's selected "
                                                    "language (zh-TW):\n交換器轉送訊框。\n";
        // The question carries a zh-TW text here too, but none for "en", so the full question is
        // written out. Options get the letters A and B, while the correct answer stays the stored
        // index 1.
        QTest::newRow("en without one") << "en" << true
                                        << "Question Title: Which device forwards frames?\nQuestion Type: SINGLE_CHOICE\nOptions:\n"
                                           "A. Hub\nB. Switch\nCorrect Answer: 1\nExplanation (English): Switches forward frames.\n";
    }
    void background()
    {
        QFETCH(QString, locale);
        QFETCH(bool, withText);
        QFETCH(QString, expected);
        Question q = tutorQuestion();
        if (withText)
            q.explanationTexts = Json{{"zh-TW", "  交換器轉送訊框。 "}};
        QCOMPARE(AiTutorText::questionBackground(q, locale), expected);
        // The instruction must embed the same background and end with the consistency rule, which
        // receives the correct answer as the text "1".
        const QString instruction = AiTutorText::systemInstruction(q, locale);
        QVERIFY(instruction.contains(expected));
        QVERIFY(instruction.endsWith(AiTutorText::consistencyRule(QStringLiteral("1"))));
        QVERIFY(instruction.contains(locale == QLatin1String("en") ? QStringLiteral("dedicated exam tutor for this CCNA certification")
                                                                    : QStringLiteral("您現在扮演本場 CCNA 考試")));
    }

    // Draggables are listed by their text ("Frame") and not by their id ("d1"), and an empty list
    // is written as "None". The same question is then turned into a simulation, where the
    // draggables left on it must not show up.
    void dragAndDropWithoutTargets()
    {
        Question q = tutorQuestion();
        q.type = QuestionType::DRAG_AND_DROP;
        q.draggables = QList<DragAndDropOption>{DragAndDropOption{QStringLiteral("d1"), QStringLiteral("Frame")}};
        QCOMPARE(AiTutorText::optionsBlock(q), QStringLiteral("Draggables: Frame\nTargets: None"));
        q.type = QuestionType::SIMULATION;
        QCOMPARE(AiTutorText::optionsBlock(q), QStringLiteral("CLI Commands Solution: None"));
    }

    void fileNames_data()
    {
        QTest::addColumn<QString>("examId");
        QTest::addColumn<int>("number");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("code");
        // A question number takes precedence over the id: 57 is used, not 9.
        QTest::newRow("supabase, numbered") << "supabase-ccna" << 57 << "AI_Tutor_Supabase_Question_Number_57.md" << "CCNA";
        // The exam id holds both "mongodb" and "powersync", and the latter decides the name. The
        // exam code is CCNA because the id contains it; an id without it, such as "mongodb-x", is
        // used in upper case.
        QTest::newRow("powersync, id") << "mongodb-powersync-ccna" << 0 << "AI_Tutor_PowerSyncDB_Question_Number_9.md" << "CCNA";
        QTest::newRow("mongodb") << "mongodb-x" << 3 << "AI_Tutor_MongoDB_Question_Number_3.md" << "MONGODB-X";
        // An id that matches none of the database names falls through to the Firebase name.
        QTest::newRow("firebase") << "cisco-200-301" << 3 << "AI_Tutor_FirebaseDB_Question_Number_3.md" << "CISCO-200-301";
    }
    void fileNames()
    {
        QFETCH(QString, examId);
        QFETCH(int, number);
        QFETCH(QString, name);
        QFETCH(QString, code);
        Question q = tutorQuestion();
        q.examId = examId;
        // Zero is this table's mark for "no number": the field keeps its default, and the file
        // name falls back to the question's id 9.
        if (number)
            q.questionNumber = number;
        QCOMPARE(AiTutorText::exportFileName(q), name);
        QCOMPARE(AiTutorText::examCode(examId), code);
    }

    void strip_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QString>("spoken");
        // A speak link disappears together with its label, whereas an ordinary link in the next
        // row keeps its label and loses the address.
        QTest::newRow("speaker link only") << "[🔊](speak:hello)" << "";
        QTest::newRow("links, heading, bold") << "## Title\n**Bold** and [site](https://x) `code`" << "Title\nBold and site code";
        // The rule line loses its dashes but not its line break, hence the empty line between
        // "two" and "end".
        QTest::newRow("quote, bullets, numbers, rule") << "> note\n- one\n2. two\n---\n_end_" << "note\none\ntwo\n\nend";
    }
    void strip()
    {
        QFETCH(QString, markdown);
        QFETCH(QString, spoken);
        QCOMPARE(AiTutorText::stripMarkdown(markdown), spoken);
    }

    void speechLanguage_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("language");
        QTest::newRow("kana") << "スイッチです" << "ja-JP";
        // Ideographs without kana count as Chinese and get zh-CN, even for this traditional-script
        // word.
        QTest::newRow("ideographs") << "交換器" << "zh-CN";
        QTest::newRow("latin") << "switch" << "en-US";
    }
    void speechLanguage()
    {
        QFETCH(QString, text);
        QFETCH(QString, language);
        QCOMPARE(AiTutorText::speechLanguage(text), language);
    }

    void exportText()
    {
        // The fixed date has a one-digit month, day, hour and minute, so the expected heading also
        // proves the zero padding. Every message is followed by a rule, the last one included.
        const Json messages = Json::array({Json{{"role", "model"}, {"text", "Hi"}}, Json{{"role", "user"}, {"text", "Why?"}}});
        QCOMPARE(AiTutorText::exportMarkdown(tutorQuestion(), messages, QDateTime(QDate(2026, 3, 4), QTime(9, 5))),
                 QStringLiteral("# AI 助教學習筆記 (2026-03-04 09:05)\n\n**考題標題**: Which device forwards frames?\n\n---\n\n"
                                "### 🤖 AI 助教:\nHi\n\n---\n\n### 🧑 使用者:\nWhy?\n\n---\n\n"));
    }

    void chipAndNotice_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("local");
        QTest::addColumn<QString>("chip");
        QTest::addColumn<bool>("offlineNotice");
        QTest::newRow("auto, cloud") << "auto" << false << "雲端 AI (自動)" << false;
        QTest::newRow("auto, on device") << "auto" << true << "本地離線 AI (自動)" << true;
        // The on-device flag matters in "auto" alone: a forced mode keeps its own chip and notice
        // even when the flag says the opposite, as in this row and the next.
        QTest::newRow("cloud") << "cloud" << true << "雲端 AI (強制)" << false;
        QTest::newRow("local") << "local" << false << "本地離線 AI (強制)" << true;
    }
    void chipAndNotice()
    {
        QFETCH(QString, mode);
        QFETCH(bool, local);
        QFETCH(QString, chip);
        QFETCH(bool, offlineNotice);
        QCOMPARE(AiTutorText::modeChip(mode, local), chip);
        QCOMPARE(AiTutorText::notice(mode, local).startsWith(QStringLiteral("離線 AI 無法看圖")), offlineNotice);
    }

    void failures()
    {
        // An error that mentions the API key is replaced by the fixed missing-key text; any other
        // error is quoted inside the general message, as the next check shows.
        QCOMPARE(AiTutorText::failureMessage(QStringLiteral("Exception: no api_key")), GemmaLocalService::noKeyText);
        QCOMPARE(AiTutorText::failureMessage(QStringLiteral("Exception: 助教沒有回應，請重試")),
                 QStringLiteral("⚠️ 錯誤: Exception: 助教沒有回應，請重試\n(請確認您的 API 金鑰是否有效或離線模型已下載)"));
        QVERIFY(AiTutorText::mentionsKeys(GemmaLocalService::noKeyText));
    }

    // Pictures to look at, only when SIMTRIAL_SCREENSHOTS names a folder.
    void screenshots()
    {
        const QString folder = qEnvironmentVariable("SIMTRIAL_SCREENSHOTS");
        // The skip comes before the style, the service and the locale are touched, so a skipped
        // run has nothing to restore.
        if (folder.isEmpty())
            QSKIP("SIMTRIAL_SCREENSHOTS not set");
        applyAppStyle(*qApp);
        auto tutor = std::make_shared<HeldTutor>();
        GemmaLocalService::setInstance(tutor);
        for (const QString &locale : {QStringLiteral("en"), QStringLiteral("zh_TW")}) {
            Localization::instance().setLocale(locale);
            for (const int width : {1280, 420}) {
                QWidget host;
                host.resize(width, 800);
                AppContext context(nullptr, &host);
                host.show();
                auto *panel = new AiTutorPanel(context, tutorQuestion());
                new BottomSheet(&host, panel);
                BottomSheet::of(panel)->setHeightFraction(0.8);
                panel->findChild<QPlainTextEdit *>(QStringLiteral("tutor_input"))->setPlainText(QStringLiteral("Why a switch?"));
                QTest::keyClick(panel->findChild<QPlainTextEdit *>(QStringLiteral("tutor_input")), Qt::Key_Return);
                QTRY_COMPARE(tutor->pending.size(), 1);
                // One answer combines a heading, bold text and the missing-key text, so each
                // picture shows them together.
                tutor->pending[0].answer->set(QStringLiteral("### Switch\n**Switches** forward frames. ") + GemmaLocalService::noKeyText);
                // The same tutor serves all four rounds (two locales, two widths). Without
                // clearing, the next round would find two entries and its wait for exactly one
                // would time out.
                tutor->pending.clear();
                // Runs the event loop for a moment, so the coroutine can resume and the new bubble
                // be laid out before the picture is taken.
                QTest::qWait(150);
                host.grab().save(QStringLiteral("%1/tutor_%2_%3.png").arg(folder, locale).arg(width));
            }
        }
        Localization::instance().setLocale(QStringLiteral("en"));
        GemmaLocalService::setInstance(nullptr);
        qApp->setStyleSheet(QString());
    }

    // A failed download leaves only "取消"; after a good one the local mode can be chosen.
    void downloadDialog()
    {
        auto previousStore = SecureStore::setInstance(std::make_shared<MemorySecureStore>());
        auto runtime = std::make_shared<FlakyRuntime>();
        GemmaLocalService::Dependencies deps;
        deps.runtime = runtime;
        deps.documentsDir = QString();
        // A loopback address keeps any request to the hub on this machine; the runtime above
        // ignores the URL it is handed.
        deps.modelHubUrl = QStringLiteral("http://127.0.0.1:9/");
        GemmaLocalService::setInstance(std::make_shared<GemmaLocalService>(deps));
        QWidget host;
        host.resize(1280, 800);
        AppContext context(nullptr, &host);
        host.show();
        auto *panel = new AiTutorPanel(context, tutorQuestion());
        new BottomSheet(&host, panel);
        QMenu *menu = panel->findChild<QToolButton *>(QStringLiteral("tutor_mode_menu"))->menu();
        QAction *local = menu->findChild<QAction *>(QStringLiteral("local"));
        // The menu entry's state settles asynchronously, so it is polled. While it is disabled,
        // choosing "local" from code is refused too and the mode stays "auto".
        QTRY_VERIFY(!local->isEnabled());
        panel->setTutorMode(QStringLiteral("local"));
        QCOMPARE(panel->tutorMode(), QStringLiteral("auto"));

        // The flag does not steer the runtime; it states what to expect. The order has to be
        // failure, then success, because FlakyRuntime fails its first download.
        for (const bool succeeds : {false, true}) {
            QTest::mouseClick(panel->findChild<QToolButton *>(QStringLiteral("tutor_model")), Qt::LeftButton);
            QDialog *dialog = nullptr;
            // The assignment inside the macro is intended: each poll looks for the dialog again
            // and stores it once it is visible.
            QTRY_VERIFY(dialog = visibleDialog(QStringLiteral("tutor_download_dialog")));
            // Turns null when the dialog is destroyed, which is how both rounds detect its end.
            // The successful round clicks nothing after the start button, so the dialog has to
            // close by itself.
            QPointer<QDialog> guard(dialog);
            QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("tutor_download_start")), Qt::LeftButton);
            if (!succeeds) {
                // The cancel button becoming enabled marks the end of the failed attempt; only
                // after that are the hidden start button and the hint meaningful to check.
                QTRY_VERIFY(dialog->findChild<QPushButton *>(QStringLiteral("tutor_download_cancel"))->isEnabled());
                QVERIFY(!dialog->findChild<QPushButton *>(QStringLiteral("tutor_download_start"))->isVisible());
                QVERIFY(dialog->findChild<QLabel *>(QStringLiteral("tutor_download_hint"))->isVisible());
                QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("tutor_download_cancel")), Qt::LeftButton);
            }
            QTRY_VERIFY(!guard);
        }
        QTRY_VERIFY(local->isEnabled());
        QCOMPARE(SnackBar::current(&host)->text(), QStringLiteral("🎉 離線 AI 模型下載並啟用成功！"));
        panel->setTutorMode(QStringLiteral("local"));
        QCOMPARE(panel->findChild<QLabel *>(QStringLiteral("tutor_mode_chip"))->text(), QStringLiteral("本地離線 AI (強制)"));
        // The sheet is deleted while the host, the context and the service are still there, so the
        // panel does not outlive what it was built with.
        delete BottomSheet::of(panel);
        GemmaLocalService::setInstance(nullptr);
        SecureStore::setInstance(previousStore);
    }

    // Overlapping questions both land, in the order their answers come; a locale change
    // sets the panel up again without a second greeting; the export is shared, then gone.
    void panel()
    {
        auto share = std::make_shared<RecordingShare>();
        TutorScreen screen(share);
        const std::shared_ptr<HeldTutor> &tutor = screen.tutor;
        AiTutorPanel *panel = screen.panel;
        screen.sheet->setHeightFraction(0.8);
        // The one message at the start is the greeting, and every later count includes it.
        QCOMPARE(panel->messages().size(), 1u);

        auto *input = panel->findChild<QPlainTextEdit *>(QStringLiteral("tutor_input"));
        // Input of blanks alone is neither sent nor cleared.
        input->setPlainText(QStringLiteral("   "));
        QTest::mouseClick(panel->findChild<QToolButton *>(QStringLiteral("tutor_send")), Qt::LeftButton);
        QCOMPARE(input->toPlainText(), QStringLiteral("   "));
        QVERIFY(tutor->pending.isEmpty());
        input->setPlainText(QStringLiteral("first"));
        QTest::mouseClick(panel->findChild<QToolButton *>(QStringLiteral("tutor_send")), Qt::LeftButton);
        input->setPlainText(QStringLiteral("second"));
        // Return sends just as the button does, and the second question goes out while the first
        // is still open.
        QTest::keyClick(input, Qt::Key_Return);
        QTRY_COMPARE(tutor->pending.size(), 2);
        QVERIFY(panel->isLoading());
        // The later question is answered first. The count becomes 4: the greeting, two questions
        // and this answer. Loading ends here although "first" is still waiting.
        tutor->pending[1].answer->set(QStringLiteral("answer two"));
        QTRY_COMPARE(panel->messages().size(), 4u);
        QVERIFY(!panel->isLoading());
        // An empty answer counts as a failure and is shown as a message of its own, so it lands at
        // index 4, behind "answer two" at index 3.
        tutor->pending[0].answer->set(QString());
        QTRY_COMPARE(panel->messages().size(), 5u);
        QCOMPARE(panel->messages()[3]["text"], "answer two");
        QCOMPARE(toQString(panel->messages()[4]["text"].get<std::string>()),
                 AiTutorText::failureMessage(QStringLiteral("Exception: 助教沒有回應，請重試")));

        Localization::instance().setLocale(QStringLiteral("ja"));
        QVERIFY(panel->systemInstruction().contains(QStringLiteral("試験の専属チューター")));
        QCOMPARE(panel->messages().size(), 5u);
        Localization::instance().setLocale(QStringLiteral("en"));

        // Waits for the whole export, so the file's removal after sharing has also happened by the
        // time its absence is checked.
        Test::waitFor(panel->exportChat());
        QCOMPARE(share->text, QStringLiteral("匯出 CCNA AI 助教學習筆記"));
        QVERIFY(share->path.endsWith(QStringLiteral("AI_Tutor_PowerSyncDB_Question_Number_9.md")));
        QVERIFY(share->content.contains("answer two"));
        QVERIFY(!QFile::exists(share->path));

        // The panel is destroyed some time after the click, so the test polls the guard; the plain
        // pointer must not be used from here on.
        QPointer<AiTutorPanel> guard(panel);
        QTest::mouseClick(panel->findChild<QToolButton *>(QStringLiteral("tutor_close")), Qt::LeftButton);
        QTRY_VERIFY(!guard);
    }

    // A model's answer reads in the tutor's bubble as in any Markdown view.
    void modelAnswerInABubble_data() { ModelMarkdown::addRows(); }
    void modelAnswerInABubble()
    {
        QFETCH(QString, markdown);
        QFETCH(QString, plain);
        QFETCH(QStringList, bold);
        TutorScreen screen;
        auto *input = screen.panel->findChild<QPlainTextEdit *>(QStringLiteral("tutor_input"));
        input->setPlainText(QStringLiteral("請解釋 DR 的角色"));
        QTest::keyClick(input, Qt::Key_Return);
        QTRY_COMPARE(screen.tutor->pending.size(), 1);
        screen.tutor->pending[0].answer->set(markdown);
        // Finds the bubble by its Markdown source, because the other messages may have views of
        // the same name. It searches again on each call, so it returns null until the bubble
        // exists and holds on to no old view.
        const auto answer = [&screen, &markdown]() -> MarkdownView * {
            for (MarkdownView *view : screen.panel->findChildren<MarkdownView *>(QStringLiteral("tutor_markdown")))
                if (view->markdownText() == markdown)
                    return view;
            return nullptr;
        };
        QTRY_VERIFY(answer());
        QCOMPARE(answer()->toPlainText(), plain);
        QCOMPARE(ModelMarkdown::boldRuns(answer()->document()), bold);
    }
};

SIMTRIAL_TEST_SUITE(AiTutorPanelTest);
#include "ai_tutor_panel_test.moc"
