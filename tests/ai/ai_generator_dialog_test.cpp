/*
 * Drives the bulk explanation generator from its dialog down to the saved rows, and checks what is
 * generated, skipped, stored and shown. Before a test, init swaps the process-wide services for
 * fakes; cleanup restores or clears them afterwards. A dialog test builds its settings with
 * settingsFor, shows the dialog with open and clicks start; the run then asks the Gemini fake or a
 * scripted on-device model and saves into the local store and the hosted questions table, which
 * hostedRow reads back. Tests that interrupt a run set the store's marker before the start, wait
 * for holding(), make their change and then release. GemmaLocalService is outside init and
 * cleanup, so a test that replaces it also has to reset it.
 */
#include "core/async.h"
#include "core/clock.h"
#include "core/secure_store.h"
#include "platform/on_device/local_model_runtime.h"
#include "platform/supabase_client.h"
#include "services/ai_generator_service.h"
#include "services/api_key_service.h"
#include "services/gemma_local_service.h"
#include "services/local_cache_service.h"
#include "services/provided_user.h"
#include "services/supabase_service.h"
#include "support/fake_device_auth.h"
#include "support/fake_gemini.h"
#include "support/fake_postgrest.h"
#include "support/test_main.h"
#include "support/test_metatypes.h"
#include "support/wait_for.h"
#include "widgets/exam/ai_generator_dialog_content.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

namespace {

// The supabase- prefix matters: savedCopy_data expects a viewer's copy to become pending for this
// exam, but to keep its old status and author for plain cisco-200-301.
const QString kExam = QStringLiteral("supabase-cisco-200-301");

// A store whose write of a key holding `holdMarker` waits until the test releases it.
class HoldingStore : public MemorySecureStore {
public:
    // Compared with the end of the key, so "_103_ja" picks the Japanese text of question id 103
    // whatever comes before it in the key.
    QString holdMarker;
    std::shared_ptr<Watch<bool>> gate;
    // True only between a held write reaching its wait and release(). Tests poll it to know that
    // the run is suspended inside the save.
    bool holding() const { return gate && !gate->value(); }
    void release()
    {
        // The gate is taken out of the member before it is set, so holding() is already false when
        // the write resumes. With nothing held this does nothing, which lets cleanup call it after
        // any test.
        if (auto g = std::exchange(gate, nullptr))
            g->set(true);
    }
    QCoro::Task<void> write(QString key, QString value) override
    {
        // The marker is cleared at the first match, so one write is held and later writes to the
        // same key pass straight through.
        if (!holdMarker.isEmpty() && key.endsWith(holdMarker)) {
            holdMarker.clear();
            // The coroutine keeps its own reference, because release() empties the member while
            // this frame is still waiting on the Watch.
            auto g = std::make_shared<Watch<bool>>();
            gate = g;
            co_await g->next();
        }
        // The value reaches the store only after the release, so during the hold a read of this
        // key still gives what was there before.
        co_await MemorySecureStore::write(key, value);
    }
};

// Builds a hosted row in the table's column names. Without texts or learn those columns are left
// out altogether, so the row counts as not yet generated. No row gets an explanation_status, which
// is why a null status later proves that a row was never saved.
Json questionRow(qint64 id, qint64 number, const Json &texts = Json(), const char *learn = nullptr)
{
    Json row{{"id", id},        {"exam_id", toStd(kExam)}, {"question_number", number}, {"question_text", "Which device forwards frames?"},
             {"options", Json::array({"Hub", "Switch"})}, {"correct_answer", 1}, {"explanation", "Switches forward frames."}};
    if (!texts.is_null())
        row["explanation_texts"] = texts;
    if (learn)
        row["learn_english"] = learn;
    return row;
}

// The in-memory twin of questionRow for the question the dialog is opened on. The number is set
// equal to the id here, while hosted rows may differ: id 101 is number 1 in the cancel test.
Question question(qint64 id, const QString &examId = kExam)
{
    Question q;
    q.id = id;
    q.examId = examId;
    q.questionNumber = id;
    q.title = QStringLiteral("Which device forwards frames?");
    q.options = QStringList{QStringLiteral("Hub"), QStringLiteral("Switch")};
    q.correctAnswer = 1;
    q.explanation = QStringLiteral("Switches forward frames.");
    return q;
}

AppUser user(UserRole role)
{
    AppUser u;
    u.role = role;
    // The same uid that init gives to ApiKeyService as the key owner, so the stored key belongs to
    // whichever role is signed in.
    u.account.uid = QStringLiteral("author-uid");
    return u;
}

// Finds the dialog by object name among the visible top-level windows. A dialog that is hidden but
// not yet deleted counts as gone, so a null result means closed, not destroyed; tests that need
// destruction use a QPointer.
QDialog *generatorDialog()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *d = qobject_cast<QDialog *>(w); d && d->isVisible() && d->objectName() == QLatin1String("ai_generator_dialog"))
            return d;
    return nullptr;
}

// An on-device model that answers every chat with the next scripted text.
class AnsweringRuntime : public OnDeviceRuntime {
public:
    // Consumed from the front, one per chat response. Once the list is empty, further responses
    // succeed with an empty text.
    QStringList answers;
    // Collects the text of every query chunk from all chats in call order, so the first entry is
    // what the first question's chat was sent first.
    QStringList systemTexts;
    // Answers both the active-model and the installed-model question, so the two can't disagree;
    // false plays an engine that has no model.
    bool installed = true;
    struct Chat : OnDeviceChat {
        // A plain reference: the runtime has to outlive the chats it creates, because answers and
        // recorded texts live there and not in the chat.
        AnsweringRuntime &runtime;
        explicit Chat(AnsweringRuntime &r) : runtime(r) {}
        QCoro::Task<void> addQueryChunk(QString text, bool) override
        {
            runtime.systemTexts << text;
            co_return;
        }
        QCoro::Task<OnDeviceResponse> generateChatResponse() override
        {
            co_return OnDeviceResponse{true, runtime.answers.isEmpty() ? QString() : runtime.answers.takeFirst()};
        }
    };
    QCoro::Task<bool> hasActiveModel() override { co_return installed; }
    QCoro::Task<bool> isModelInstalled(QString) override { co_return installed; }
    QCoro::Task<void> installFromNetwork(QUrl, Progress) override { co_return; }
    QCoro::Task<void> installFromFile(QString) override { co_return; }
    QCoro::Task<void> uninstallModel(QString) override { co_return; }
    QCoro::Task<void> clearActiveModel() override { co_return; }
    QCoro::Task<std::shared_ptr<OnDeviceChat>> createChat() override { co_return std::make_shared<Chat>(*this); }
};

} // namespace

// The bulk generator against the hosted-Postgres and Gemini fakes on loopback, with
// fake time for the close after a run.
class AiGeneratorDialogTest : public QObject {
    Q_OBJECT

    std::shared_ptr<HoldingStore> m_store;
    // What was installed before init, kept so that cleanup can put it back for suites that run
    // later in the same process.
    std::shared_ptr<SecureStore> m_previousStore;
    std::shared_ptr<FakeDeviceAuth> m_auth;
    std::shared_ptr<DeviceAuth> m_previousAuth;
    std::unique_ptr<FakePostgrest> m_hosted;
    // Handed to both hosted clients by raw pointer, so it must outlive them. It is separate from
    // m_store, so what the clients keep here can't trip the hold marker.
    MemorySecureStore m_hostedStore;
    // The generator service and the open dialog hold raw pointers to this clock. It is therefore
    // replaced only in init, after cleanup has dropped the service and the host widget.
    std::unique_ptr<ManualClock> m_clock;
    std::unique_ptr<FakeGemini> m_gemini;
    std::unique_ptr<QWidget> m_host;
    // Copies of the questions reported through onQuestionUpdated. Multi-question runs still expect
    // a single entry, for the question the dialog was opened on.
    QList<Question> m_updates;
    // The signed-in user as the app provides it; the run follows it.
    std::shared_ptr<ProvidedUser> m_user = std::make_shared<ProvidedUser>();

    // Starts the dialog coroutine without waiting for its result, since that would block until the
    // dialog closes, and then polls until the window is visible. Returns null if it never appears.
    AiGeneratorDialogContent *open(AiGeneratorRun::Settings settings)
    {
        settings.timers = m_clock.get();
        settings.onQuestionUpdated = [this](const Question &q) { m_updates << q; };
        spawn(AiGeneratorDialogContent::open(m_host.get(), std::move(settings)), QStringLiteral("test"));
        QDialog *dialog = nullptr;
        // QTRY_VERIFY leaves its function with a bare return on failure, which does not compile in
        // a function returning a pointer. The lambda gives it a void function to leave.
        [&] { QTRY_VERIFY(dialog = generatorDialog()); }();
        return dialog ? dialog->findChild<AiGeneratorDialogContent *>() : nullptr;
    }
    void startRun(AiGeneratorDialogContent *content)
    {
        QTest::mouseClick(content->findChild<QPushButton *>(QStringLiteral("start_generation")), Qt::LeftButton);
    }
    // Prepares a run that starts with the live user and the settings in agreement on the role. A
    // language of nullopt asks for the English guide, whose result goes to learn_english.
    AiGeneratorRun::Settings settingsFor(const Question &q, std::optional<QString> language, UserRole role = UserRole::viewer)
    {
        AiGeneratorRun::Settings settings;
        // Set anew for each run because m_user lives as long as the suite: a sign-out or demotion
        // in one test would otherwise carry over to the next.
        m_user->set(user(role));
        settings.isAdmin = role == UserRole::admin;
        settings.currentUser = user(role);
        settings.user = m_user;
        settings.question = q;
        settings.examId = q.examId;
        settings.targetLanguage = std::move(language);
        return settings;
    }
    // Returns a copy of the row as it is now, so a polling check has to call it again on each try.
    // An unknown id gives a null Json.
    Json hostedRow(qint64 id) const
    {
        for (const Json &row : m_hosted->tables["questions"])
            if (row["id"] == id)
                return row;
        return Json();
    }

private Q_SLOTS:
    void init()
    {
        m_store = std::make_shared<HoldingStore>();
        // The store is replaced before the API key is added below, so the test key stays in memory
        // and never reaches the real device store.
        m_previousStore = SecureStore::setInstance(m_store);
        m_auth = std::make_shared<FakeDeviceAuth>();
        m_auth->supported = true;
        m_previousAuth = DeviceAuth::setInstance(m_auth);
        ApiKeyService::setOwnerProvider([] { return std::optional<QString>(QStringLiteral("author-uid")); });
        Test::waitFor(ApiKeyService::instance().addMultiApiKey(QStringLiteral("AIzaSyKeyOne0123456789")));
        // Drops any prompt caused by adding the key, so that the on-device test can take an empty
        // list as proof that the run itself asked for nothing.
        m_auth->prompts.clear();
        m_hosted = std::make_unique<FakePostgrest>(QStringLiteral("key-a"));
        // Both projects point at the same fake server, so one questions table shows the writes
        // whichever client the service picks.
        SupabaseService::setClients(
            std::make_shared<SupabaseClient>(SupabaseProject{QStringLiteral("A"), m_hosted->url(), m_hosted->anonKey()}, nullptr, &m_hostedStore),
            std::make_shared<SupabaseClient>(SupabaseProject{QStringLiteral("B"), m_hosted->url(), m_hosted->anonKey()}, nullptr, &m_hostedStore));
        m_clock = std::make_unique<ManualClock>();
        m_clock->setAutoAdvance(true);
        m_gemini = std::make_unique<FakeGemini>();
        AiGeneratorService::Dependencies deps;
        // Waits and timeouts of the service run on the fake clock too, so they cost the test no
        // real time. The dialog gets the same clock in open().
        deps.sleeper = m_clock.get();
        deps.timers = m_clock.get();
        deps.baseUrl = m_gemini->baseUrl();
        AiGeneratorService::setInstance(std::make_shared<AiGeneratorService>(deps));
        m_host = std::make_unique<QWidget>();
        m_host->resize(800, 600);
        m_host->show();
        m_updates.clear();
    }
    void cleanup()
    {
        // A test that failed during a hold leaves a suspended write behind. It is released first,
        // while the services it may go on to use are still installed.
        m_store->release();
        m_host.reset();
        // Runs the event loop briefly so that resumed coroutines and deferred deletions can finish
        // before the services are taken away below.
        QTest::qWait(10);
        AiGeneratorService::setInstance(nullptr);
        SupabaseService::setClients(nullptr, nullptr);
        ApiKeyService::setOwnerProvider({});
        DeviceAuth::setInstance(m_previousAuth);
        SecureStore::setInstance(m_previousStore);
    }

    // Only the target decides: the guide in learnMode, that language's entry otherwise.
    void skipRule_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("learn");
        QTest::addColumn<bool>("skipped");
        QTest::newRow("learn, guide there") << "learn_english" << true << true;
        QTest::newRow("learn, only a ja text") << "learn_english" << false << false;
        QTest::newRow("ja there") << "ja" << false << true;
        QTest::newRow("zh-CN missing") << "zh-CN" << true << false;
        QTest::newRow("blank en") << "en" << false << false;
    }
    void skipRule()
    {
        QFETCH(QString, language);
        QFETCH(bool, learn);
        QFETCH(bool, skipped);
        Question q = question(1);
        // Japanese is filled and English is two spaces. The "blank en" row expects no skip, so an
        // entry of white space counts as missing, and a filled ja must not satisfy any other
        // target.
        q.explanationTexts = Json{{"ja", "既存"}, {"en", "  "}};
        if (learn)
            q.learnEnglish = QStringLiteral("guide");
        QCOMPARE(AiGeneratorRun::hasTarget(q, language == QLatin1String("learn_english"), language), skipped);
    }

    void savedCopy_data()
    {
        QTest::addColumn<bool>("learnMode");
        QTest::addColumn<bool>("hasEnglish");
        QTest::addColumn<int>("role");
        QTest::addColumn<QString>("examId");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("author");
        QTest::newRow("admin: approved, author kept") << false << true << int(UserRole::admin) << kExam << "approved" << "old";
        QTest::newRow("viewer on supabase: pending, the user") << false << true << int(UserRole::viewer) << kExam << "pending"
                                                               << "author-uid";
        QTest::newRow("viewer elsewhere: unchanged") << true << false << int(UserRole::viewer) << "cisco-200-301" << "rejected"
                                                     << "old";
        QTest::newRow("learn, en missing") << true << false << int(UserRole::admin) << kExam << "approved" << "old";
    }
    // Checks the pure function that builds the copy to be saved, with no dialog or network. Status
    // and author follow from role and exam, while the texts follow from the mode.
    void savedCopy()
    {
        QFETCH(bool, learnMode);
        QFETCH(bool, hasEnglish);
        QFETCH(int, role);
        QFETCH(QString, examId);
        QFETCH(QString, status);
        QFETCH(QString, author);
        Question q = question(1, examId);
        // Neither "approved" nor "pending", so each outcome can be told apart: an admin's copy
        // turns approved, a viewer's turns pending, and an untouched one still reads rejected.
        q.explanationStatus = QStringLiteral("rejected");
        q.explanationAuthorId = QStringLiteral("old");
        q.explanationTexts = hasEnglish ? Json{{"en", "E"}} : Json::object();
        const Question copy = AiGeneratorRun::savedCopy(q, learnMode, learnMode ? QStringLiteral("learn_english") : QStringLiteral("ja"),
                                                        QStringLiteral("NEW"), UserRole(role) == UserRole::admin,
                                                        QStringLiteral("author-uid"));
        QCOMPARE(copy.explanationStatus.value_or(QString()), status);
        QCOMPARE(copy.explanationAuthorId.value_or(QString()), author);
        QCOMPARE(copy.title, q.title);
        if (learnMode) {
            QCOMPARE(copy.learnEnglish, std::optional<QString>(QStringLiteral("NEW")));
            // In guide mode the zh-TW entry is the old explanation merged with the new guide, so
            // the guide is stored twice: alone in learnEnglish and as part of this text.
            QCOMPARE(copy.explanationTexts["zh-TW"],
                     toStd(AiGeneratorService::mergeExplanations(QStringLiteral("Switches forward frames."), QStringLiteral("NEW"))));
            // A missing English entry is filled from the plain explanation, and an existing "E" is
            // kept; the new guide never lands under en.
            QCOMPARE(copy.explanationTexts["en"], hasEnglish ? "E" : "Switches forward frames.");
        } else {
            QCOMPARE(copy.explanationTexts["ja"], "NEW");
            QVERIFY(!copy.learnEnglish);
        }
        // The input must stay as it was, because the result is a separate copy that may still be
        // changed or dropped before it is saved.
        QVERIFY(!q.learnEnglish);
    }

    void stopsBeforeTheLoop_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        QTest::addColumn<bool>("refuse");
        QTest::addColumn<QString>("error");
        QTest::newRow("bad bound") << "x" << "5" << false << AiGeneratorRun::badRangeText;
        QTest::newRow("empty bound") << "" << "5" << false << AiGeneratorRun::badRangeText;
        QTest::newRow("start above end") << "9" << "2" << false << AiGeneratorRun::emptyRangeText;
        // The range 1 to 2 is valid here, so the refused check is the only thing left that can
        // stop the run.
        QTest::newRow("refused device check") << "1" << "2" << true << AiGeneratorRun::noKeysText;
    }
    void stopsBeforeTheLoop()
    {
        QFETCH(QString, start);
        QFETCH(QString, end);
        QFETCH(bool, refuse);
        QFETCH(QString, error);
        m_hosted->tables["questions"] = Json::array({questionRow(1, 1), questionRow(2, 2)});
        // Set after init has stored the key, so a refusal hits the reading of keys at the start of
        // the run and not the setup.
        m_auth->answer = refuse ? DeviceAuth::Result::Refused : DeviceAuth::Result::Granted;
        AiGeneratorDialogContent *content = open(settingsFor(question(1), QStringLiteral("ja")));
        auto *scope = content->findChild<QComboBox *>(QStringLiteral("generation_scope"));
        scope->setCurrentIndex(scope->findData(QStringLiteral("range")));
        content->findChild<QLineEdit *>(QStringLiteral("range_start"))->setText(start);
        content->findChild<QLineEdit *>(QStringLiteral("range_end"))->setText(end);
        startRun(content);
        QTRY_COMPARE(content->errorText(), error);
        // After an early stop the dialog is ready for another attempt: the start button is back,
        // nothing was sent or reported, and the window stays open with its error.
        QTRY_VERIFY(content->findChild<QPushButton *>(QStringLiteral("start_generation"))->isVisible());
        QVERIFY(!content->isGenerating());
        QCOMPARE(m_gemini->calls().size(), 0);
        QVERIFY(m_updates.isEmpty());
        QVERIFY(generatorDialog());
    }

    // Everything there already: nothing generated, done counts the skips, closed at 2 s.
    void allSkippedClosesAfterTwoSeconds()
    {
        m_hosted->tables["questions"] =
            Json::array({questionRow(1, 1, Json{{"ja", "あ"}}), questionRow(2, 2, Json{{"ja", "い"}})});
        AiGeneratorDialogContent *content = open(settingsFor(question(1), QStringLiteral("ja")));
        auto *scope = content->findChild<QComboBox *>(QStringLiteral("generation_scope"));
        scope->setCurrentIndex(scope->findData(QStringLiteral("all")));
        startRun(content);
        QTRY_COMPARE(content->statusText(), QStringLiteral("生成完成！共處理 2 題。"));
        QCOMPARE(m_gemini->calls().size(), 0);
        // The open question is reported once even though nothing was generated. It was opened
        // without a ja text while its hosted row has one.
        QCOMPARE(m_updates.size(), 1);
        QPointer<AiGeneratorDialogContent> guard(content);
        // The finished status has been seen by now, so the close is pending. 1999 ms must leave
        // the dialog open and one more millisecond, 2000 in total, must close it.
        m_clock->advance(1999ms);
        QVERIFY(guard && generatorDialog());
        m_clock->advance(1ms);
        // Polled because the content may be deleted a turn of the event loop after the timer
        // fires.
        QTRY_VERIFY(!guard);
    }

    // Cancel during the third of ten: the third is saved, then the run ends.
    void cancelDuringTheThird()
    {
        Json rows = Json::array();
        for (int i = 1; i <= 10; ++i)
            rows.push_back(questionRow(100 + i, i));
        m_hosted->tables["questions"] = rows;
        // Ids 101 to 110 carry numbers 1 to 10, so this stops the run at the third question, after
        // its answer has come and before its hosted row is written.
        m_store->holdMarker = QStringLiteral("_103_ja");
        AiGeneratorDialogContent *content = open(settingsFor(question(101), QStringLiteral("ja"), UserRole::admin));
        auto *scope = content->findChild<QComboBox *>(QStringLiteral("generation_scope"));
        scope->setCurrentIndex(scope->findData(QStringLiteral("all")));
        startRun(content);
        QTRY_VERIFY(m_store->holding());
        QVERIFY(content->findChild<QPushButton *>(QStringLiteral("cancel_generation"))->isVisible());
        QVERIFY(!content->findChild<QPushButton *>(QStringLiteral("ai_generator_close"))->isVisible());
        // Clicked while the write is still held, so the cancel is in place before the run can move
        // on to question 104.
        QTest::mouseClick(content->findChild<QPushButton *>(QStringLiteral("cancel_generation")), Qt::LeftButton);
        m_store->release();
        QTRY_COMPARE(content->statusText(), QStringLiteral("生成完成！共處理 3 題。"));
        // Three answers for three processed questions: the cancel neither drops the one in hand
        // nor lets a fourth request out.
        QCOMPARE(m_gemini->calls().size(), 3);
        QCOMPARE(hostedRow(103)["explanation_texts"]["ja"], "answer from gemini-3.6-flash");
        QCOMPARE(hostedRow(103)["explanation_status"], "approved");
        QVERIFY(!hostedRow(104)["explanation_texts"].is_object());
        QCOMPARE(m_updates.size(), 1);
        QCOMPARE(m_updates.first().id, 101);
        QCOMPARE(m_updates.first().explanationTexts["ja"], "answer from gemini-3.6-flash");
        QPointer<AiGeneratorDialogContent> guard(content);
        m_clock->advance(2s);
        QTRY_VERIFY(!guard);
    }

    // The rights change while the third of ten is saved: they decide that write and every
    // later one. A viewer's copies go to review; a role that may not generate, a sign-out
    // or another account ends the run. No copy after the change is approved, and the
    // administrator's dialog closes with the role.
    void rightsChangeDuringTheThird_data()
    {
        QTest::addColumn<std::optional<AppUser>>("next");
        QTest::addColumn<QString>("ended"); // the red line of a run that ends; empty: it goes on
        QTest::addColumn<bool>("dialogCloses");
        // Still an administrator, only with a different uid. This separates the two checks: the
        // run ends because the account changed, while the dialog stays because the role did not.
        AppUser other = user(UserRole::admin);
        other.account.uid = QStringLiteral("other-uid");
        QTest::newRow("demoted to viewer") << std::optional(user(UserRole::viewer)) << QString() << true;
        QTest::newRow("demoted to restricted") << std::optional(user(UserRole::pending)) << AiGeneratorRun::rightsGoneText << true;
        QTest::newRow("signed out") << std::optional<AppUser>() << AiGeneratorRun::signedOutText << true;
        QTest::newRow("another account") << std::optional(other) << AiGeneratorRun::signedOutText << false;
    }
    void rightsChangeDuringTheThird()
    {
        QFETCH(std::optional<AppUser>, next);
        QFETCH(QString, ended);
        QFETCH(bool, dialogCloses);
        const bool goesOn = ended.isEmpty();
        Json rows = Json::array();
        for (int i = 1; i <= 10; ++i)
            rows.push_back(questionRow(400 + i, i));
        m_hosted->tables["questions"] = rows;
        m_store->holdMarker = QStringLiteral("_403_ja");
        AiGeneratorDialogContent *content = open(settingsFor(question(401), QStringLiteral("ja"), UserRole::admin));
        // The dialog may be destroyed when the role changes, so the error text below is read only
        // while this pointer is still set.
        QPointer<AiGeneratorDialogContent> shown(content);
        auto *scope = content->findChild<QComboBox *>(QStringLiteral("generation_scope"));
        scope->setCurrentIndex(scope->findData(QStringLiteral("all")));
        startRun(content);
        QTRY_VERIFY(m_store->holding());

        m_user->set(next);
        // Checked right after the change without polling, so the dialog has to disappear within
        // set() itself, while the third save is still held.
        QCOMPARE(!generatorDialog(), dialogCloses);
        m_store->release();
        if (goesOn) {
            // Id 410 is the last of the ten, so once its text is there the earlier rows have been
            // written and the call count is final.
            QTRY_VERIFY(hostedRow(410)["explanation_texts"].is_object());
        } else {
            QTRY_COMPARE(m_gemini->calls().size(), 3);
            if (shown)
                QTRY_COMPARE(content->errorText(), ended);
            // The expected count of 3 is already reached, so a run that wrongly went on would pass
            // at once. The pause gives it time to send a fourth request.
            QTest::qWait(50);
        }
        QCOMPARE(m_gemini->calls().size(), goesOn ? 10 : 3);
        for (int id : {401, 402})
            QCOMPARE(hostedRow(id)["explanation_status"], "approved");
        // Starts at 403, the question held during the change: its answer was generated under the
        // administrator, yet it must be saved under the new rights or not at all. 401 and 402 were
        // saved earlier and stay approved.
        for (int id = 403; id <= 410; ++id) {
            if (goesOn) {
                QCOMPARE(hostedRow(id)["explanation_status"], "pending");
                QCOMPARE(hostedRow(id)["explanation_author_id"], "author-uid");
            } else {
                QVERIFY2(!hostedRow(id)["explanation_texts"].is_object(), qPrintable(QString::number(id)));
                QVERIFY(hostedRow(id)["explanation_status"].is_null());
            }
        }
    }

    // The dialog closes under a run: the run goes on saving and touches nothing.
    void runOutlivesItsDialog()
    {
        m_hosted->tables["questions"] = Json::array({questionRow(201, 1), questionRow(202, 2), questionRow(203, 3)});
        m_store->holdMarker = QStringLiteral("_201_zh-CN");
        AiGeneratorDialogContent *content = open(settingsFor(question(201), QStringLiteral("zh-CN")));
        auto *scope = content->findChild<QComboBox *>(QStringLiteral("generation_scope"));
        scope->setCurrentIndex(scope->findData(QStringLiteral("all")));
        startRun(content);
        QTRY_VERIFY(m_store->holding());
        QPointer<AiGeneratorDialogContent> guard(content);
        // Deletes the window outright while the run is suspended in the store, so when it resumes
        // the content no longer exists and must not be touched.
        delete generatorDialog();
        QVERIFY(!guard);
        m_store->release();
        QTRY_COMPARE(m_gemini->calls().size(), 3);
        QTRY_VERIFY(hostedRow(203)["explanation_texts"].is_object());
        QCOMPARE(hostedRow(203)["explanation_texts"]["zh-CN"], "answer from gemini-3.6-flash");
        QCOMPARE(hostedRow(203)["explanation_status"], "pending");
        QCOMPARE(hostedRow(203)["explanation_author_id"], "author-uid");
        // The callback belongs to the test and not to the dialog, so the update for question 201
        // still arrives after the deletion.
        QTRY_COMPARE(m_updates.size(), 1);
        // Question 202 was handled wholly after the dialog had gone, so finding it in the local
        // cache shows that both saves, local and hosted, went on.
        QCOMPARE(Test::waitFor(LocalCacheService::instance().getLocalLangExplanation(kExam, 202, QStringLiteral("zh-CN"))),
                 std::optional<QString>(QStringLiteral("answer from gemini-3.6-flash")));
    }

    // The note under the on-device choice sends to a download only where one could answer.
    void localModelNote_data()
    {
        QTest::addColumn<QString>("runtime");
        QTest::addColumn<QString>("note");
        QTest::newRow("model ready") << "ready" << QStringLiteral("使用本機 CPU 運算，無需網路與 API 金鑰。");
        QTest::newRow("engine, no model") << "engine" << QStringLiteral("本機模型未下載，請先至 AI 助教聊天室下載模型。");
        QTest::newRow("no engine") << "none" << GemmaLocalService::noRuntimeText;
    }
    void localModelNote()
    {
        QFETCH(QString, runtime);
        QFETCH(QString, note);
        QTemporaryDir dir;
        GemmaLocalService::Dependencies deps;
        deps.documentsDir = QString();
        // Three states: a runtime built without an engine, an engine without a model, and an
        // engine with one. Only the last may enable the checkbox.
        if (runtime == QLatin1String("none")) {
            deps.runtime = std::make_shared<LocalModelRuntime>(
                LocalModelRuntime::Options{nullptr, dir.filePath(QStringLiteral("models")), nullptr, {}});
        } else {
            auto answering = std::make_shared<AnsweringRuntime>();
            answering->installed = runtime == QLatin1String("ready");
            deps.runtime = answering;
        }
        GemmaLocalService::setInstance(std::make_shared<GemmaLocalService>(deps));
        // A failed check returns from the test early, so the reset is tied to the scope and not
        // placed at the end.
        const auto restore = qScopeGuard([] { GemmaLocalService::setInstance(nullptr); });
        AiGeneratorDialogContent *content = open(settingsFor(question(1), std::nullopt));
        auto *label = content->findChild<QLabel *>(QStringLiteral("local_model_note"));
        // Polled because the model state is found out asynchronously once the dialog is open.
        QTRY_COMPARE(label->text(), note);
        QCOMPARE(content->findChild<QCheckBox *>(QStringLiteral("use_local_model"))->isEnabled(), runtime == QLatin1String("ready"));
    }

    // On the device: no keys asked, the notice put first, a failure text saves nothing.
    void onDeviceRun()
    {
        auto runtime = std::make_shared<AnsweringRuntime>();
        // Taken in order: question 301 gets the guide and 302 the failure text. The second arrives
        // as an ordinary successful response, so it can be recognised only by its wording.
        runtime->answers = {QStringLiteral("local guide"), QStringLiteral("⚠️ 本地 AI 推理失敗。錯誤: boom")};
        GemmaLocalService::Dependencies deps;
        deps.runtime = runtime;
        deps.documentsDir = QString();
        GemmaLocalService::setInstance(std::make_shared<GemmaLocalService>(deps));
        m_hosted->tables["questions"] = Json::array({questionRow(301, 1), questionRow(302, 2)});
        AiGeneratorDialogContent *content = open(settingsFor(question(301), std::nullopt, UserRole::admin));
        // The checkbox becomes usable once the model check has finished, so the test waits for
        // that before ticking it.
        QTRY_VERIFY(content->localModelReady());
        auto *useLocal = content->findChild<QCheckBox *>(QStringLiteral("use_local_model"));
        QVERIFY(useLocal->isEnabled());
        useLocal->setChecked(true);
        QVERIFY(content->findChild<QLabel *>(QStringLiteral("local_model_warning"))->isVisible());
        auto *scope = content->findChild<QComboBox *>(QStringLiteral("generation_scope"));
        scope->setCurrentIndex(scope->findData(QStringLiteral("all")));
        startRun(content);
        // The count covers processed questions, not saved ones: 302 is included although its row
        // stays empty.
        QTRY_COMPARE(content->statusText(), QStringLiteral("生成完成！共處理 2 題。"));
        QVERIFY(m_auth->prompts.isEmpty());
        QCOMPARE(m_gemini->calls().size(), 0);
        QCOMPARE(toQString(hostedRow(301)["learn_english"].get<std::string>()),
                 AiGeneratorRun::localNotice + QStringLiteral("\n\nlocal guide"));
        QVERIFY(hostedRow(302)["learn_english"].is_null());
        // value(0) gives an empty string if no chat was opened, so the check fails cleanly where
        // an index would go out of range.
        QVERIFY(runtime->systemTexts.value(0).contains(QStringLiteral("### 📚 [說文解字]")));
        GemmaLocalService::setInstance(nullptr);
    }

    // The scope is left at its default here. A quota reply ends the run with its own text and
    // keeps the dialog open, while other messages get the general prefix, so "boom" becomes "生成出錯:
    // boom".
    void quotaFailure()
    {
        m_gemini->script({}, {}, FakeGemini::status(429, R"({"error":{"status":"RESOURCE_EXHAUSTED","message":"quota"}})"));
        AiGeneratorDialogContent *content = open(settingsFor(question(1), QStringLiteral("en")));
        startRun(content);
        QTRY_COMPARE(content->errorText(), AiGeneratorRun::quotaText);
        QVERIFY(m_updates.isEmpty());
        QVERIFY(generatorDialog());
        QCOMPARE(AiGeneratorRun::failureText(QStringLiteral("boom")), QStringLiteral("生成出錯: boom"));
    }
};

// The test class has Q_OBJECT inside a .cpp file, so the moc include has to stay below the class
// definition; without it the meta-object code would be missing at link time.
SIMTRIAL_TEST_SUITE(AiGeneratorDialogTest);
#include "ai_generator_dialog_test.moc"
