/*
 * Drives a real ExplanationView in a shown host window and checks what it displays, opens, speaks,
 * publishes and requests. init() rebuilds the surroundings before each test: a memory store, a
 * navigator with one page, and fakes for links, speech and the backend, installed partly in an
 * AppContext and partly through process-wide setters that cleanup() resets. A test seeds the
 * question and, where needed, the device cache first, then calls makeView(), lets the event loop
 * run while the view's coroutines finish, and finds the results by object name or in the lists the
 * fakes keep.
 */
#include "core/secure_store.h"
#include "core/ui/app_context.h"
#include "core/ui/markdown_view.h"
#include "core/ui/page_navigator.h"
#include "core/ui/snack_bar.h"
#include "exam/exam_test_util.h"
#include "platform/supabase_client.h"
#include "platform/url_launcher.h"
#include "platform/web_view.h"
#include "screens/app_web_view_screen.h"
#include "services/local_cache_service.h"
#include "services/log_service.h"
#include "services/provided_user.h"
#include "services/supabase_service.h"
#include "services/tts_service.h"
#include "support/console_capture.h"
#include "support/fake_postgrest.h"
#include "support/hostile_text.h"
#include "support/test_main.h"
#include "support/wait_for.h"
#include "utils/explanation_links.h"
#include "widgets/exam/ai_video_generator_widget.h"
#include "widgets/exam/explanation_view.h"
#include "widgets/page_targets.h"

#include <QAbstractButton>
#include <QDialog>
#include <QPushButton>
#include <QCoro/QCoroSignal>
#include <QTimer>
#include <QVBoxLayout>
#include <QTest>

using namespace ExamTest;

namespace {

// Used both by makeQuestion() and by the calls that save device texts, so that the two name the
// same exam.
const QString kExam = QStringLiteral("cisco-200-301");

// Records the address and reports success without opening anything; tests read the first entry,
// which is an empty QUrl when nothing was launched.
class FakeLauncher : public UrlLauncher {
public:
    QList<QUrl> opened;
    QCoro::Task<bool> launch(QUrl url) override
    {
        opened.append(url);
        co_return true;
    }
};

// Ignores the voice settings and keeps the texts it was asked to speak, in order.
class FakeSpeech : public SpeechEngine {
public:
    QStringList spoken;
    void setLanguage(const QString &) override {}
    void setSpeechRate(double) override {}
    void setVolume(double) override {}
    void setPitch(double) override {}
    Utterance speak(const QString &text) override
    {
        spoken.append(text);
        // The number is taken after the append, so the first call yields 1 and the second 2, and
        // no two calls on one engine share a value.
        return Utterance(spoken.size());
    }
    void stop() override {}
};

// A store whose reads wait while held, until release() lets them all go on.
class HoldingStore : public MemorySecureStore {
public:
    bool hold = false;
    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        // The flag is looked at once, on entry. Clearing hold later lets new reads pass but does
        // not wake a read already waiting here; that takes release().
        if (hold)
            co_await qCoro(&m_gate, &QObject::objectNameChanged);
        // The value is fetched after the wait, so a held read returns what the store contains when
        // it resumes, not what it contained when it was called.
        co_return co_await MemorySecureStore::read(key);
    }
    // QObject emits objectNameChanged only when the name really differs, so each call makes the
    // name one 'x' longer. Setting a fixed name would wake readers the first time and leave them
    // waiting the second.
    void release() { m_gate.setObjectName(m_gate.objectName() + QLatin1Char('x')); }

private:
    QObject m_gate;
};

AppUser makeUser(UserRole role, const QString &uid = QStringLiteral("u1"))
{
    AppUser user;
    user.account.uid = uid;
    user.account.email = QStringLiteral("%1@example.com").arg(uid);
    user.role = role;
    user.allowDiscussion = true;
    return user;
}

// Carries no explanation text and no learnEnglish, so a tab has nothing to show until the test or
// the device cache supplies it.
Question makeQuestion(qint64 id = 7)
{
    Question q = choiceQuestion(QuestionType::SINGLE_CHOICE, {QStringLiteral("a"), QStringLiteral("b")}, Json(0), id);
    q.examId = kExam;
    return q;
}

} // namespace

// Holds the surroundings of one test. init() replaces the members, except m_hostile, which
// initTestCase() makes once for the whole run.
class ExplanationViewTest : public QObject {
    Q_OBJECT

    std::shared_ptr<HoldingStore> m_store;
    // Owns the navigator, and through the widget tree the pages and views, which is why the tests
    // handle those as raw pointers.
    std::unique_ptr<QWidget> m_host;
    // Belongs to m_host, so the pointer is not valid between cleanup() and the next init().
    PageNavigator *m_navigator = nullptr;
    std::unique_ptr<AppContext> m_context;
    std::shared_ptr<ProvidedUser> m_user;
    std::shared_ptr<FakeLauncher> m_launcher;
    std::shared_ptr<FakeSpeech> m_speech;
    std::unique_ptr<FakePostgrest> m_postgrest;
    // The Supabase client gets this as a raw pointer, so the store has to outlive it. cleanup()
    // drops the client, and the next init() replaces the store after that.
    std::unique_ptr<MemorySecureStore> m_sessionStore;
    std::unique_ptr<HostileText> m_hostile;

    // Puts a view on the current page, which owns it; the returned pointer is good until
    // cleanup(). The chosen list is written to from the callback, so it must live as long as chips
    // may be clicked.
    ExplanationView *makeView(const Question &question, const QString &language,
                              ExplanationView::Publish onPublish = {}, QStringList *chosen = nullptr)
    {
        auto *view = new ExplanationView(
            *m_context, question, language,
            [chosen](const QString &code) {
                // The callback just records the code. It does not call setInputs(), so a click on
                // a chip leaves the view in its old language until the test switches it.
                if (chosen)
                    chosen->append(code);
            },
            std::move(onPublish), {}, m_navigator->currentPage());
        // Relies on the layout that init() gives the first page; a page without one would have a
        // null layout() here.
        m_navigator->currentPage()->layout()->addWidget(view);
        view->show();
        return view;
    }

    // Runs the event loop for a fixed 20 ms. It serves checks that something did not happen, where
    // there is no condition to poll for.
    void settle() { QTest::qWait(20); }

    // An empty string stands for no snack bar, so tests can compare with "" to state that no
    // message came up.
    QString snackText() const
    {
        SnackBar *bar = SnackBar::current(m_host.get());
        return bar ? bar->text() : QString();
    }

private Q_SLOTS:
    void initTestCase() { m_hostile = std::make_unique<HostileText>(); }
    void init()
    {
        m_store = std::make_shared<HoldingStore>();
        // Installed before the widgets and services are built, so that reads they make find this
        // test's empty store.
        SecureStore::setInstance(m_store);
        m_host = std::make_unique<QWidget>();
        m_host->resize(800, 900);
        auto *layout = new QVBoxLayout(m_host.get());
        m_navigator = new PageNavigator(m_host.get());
        layout->addWidget(m_navigator);
        // makeView() adds its view to the current page, so one page with a layout has to be on the
        // navigator before a test begins.
        auto *page = new QWidget;
        new QVBoxLayout(page);
        m_navigator->push(page);
        m_context = std::make_unique<AppContext>(m_navigator, m_host.get());
        m_user = std::make_shared<ProvidedUser>();
        // Starts with a role that gets no offer to generate a video; tests that need more rights
        // put another user into the same ProvidedUser.
        m_user->set(makeUser(UserRole::pending));
        m_context->set<ProvidedUser>(m_user);
        m_launcher = std::make_shared<FakeLauncher>();
        // Registered under the interface type, which is how the view can look it up, while
        // m_launcher keeps the concrete type so that tests can read its list.
        m_context->set<UrlLauncher>(m_launcher);
        m_context->set<WebViewFactory>(std::make_shared<PlainWebViewFactory>());
        // Makes in-app links open a real AppWebViewScreen, whose controller holds the address that
        // links() and play() check. The lambda keeps a raw pointer to the context, so it must not
        // be called once m_context is reset.
        PageTargets::of(*m_context).webPage = [context = m_context.get()](const QUrl &url, const QString &title,
                                                                        const std::optional<AppUser> &user) -> QWidget * {
            return new AppWebViewScreen(*context, url, title, user);
        };
        m_speech = std::make_shared<FakeSpeech>();
        TtsService::setInstance(std::make_shared<TtsService>(m_speech));
        // Example hosts take the place of real sites. In order they are the translator, the
        // dictionary, the video site and its short-link host, and the rows of links_data() and
        // play_data() are written against exactly these addresses.
        ExplanationView::setSites(ExplanationView::Sites{
            QStringLiteral("https://translate.example.com"), QStringLiteral("https://dictionary.example.org"),
            QStringLiteral("https://www.video.example.com"), QStringLiteral("https://vid.example")});
        // The fake server has to exist before the client below, which takes its address and key
        // from it.
        m_postgrest = std::make_unique<FakePostgrest>(QStringLiteral("key-a"));
        m_sessionStore = std::make_unique<MemorySecureStore>();
        SupabaseService::setClients(std::make_shared<SupabaseClient>(SupabaseProject{QStringLiteral("A"), m_postgrest->url(),
                                                                                     m_postgrest->anonKey()},
                                                                     nullptr, m_sessionStore.get()),
                                    nullptr);
        // Answers with a fixed token at once, so requests need no sign-in.
        SupabaseService::setIdTokenProvider([]() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("fb"); });
        // A child widget counts as visible only when its ancestors are shown, and play() waits for
        // isVisible() on a button.
        m_host->show();
    }
    // Undoes init() in dependency order. The host goes first, taking along the views that were
    // given a reference to the context, and the context follows. The client is dropped before the
    // server it talks to. The process-wide settings are cleared as well, since they would
    // otherwise carry over into the next test.
    void cleanup()
    {
        m_host.reset();
        m_context.reset();
        SupabaseService::setClients(nullptr, nullptr);
        SupabaseService::setIdTokenProvider({});
        m_postgrest.reset();
        TtsService::setInstance(nullptr);
        ExplanationView::setSites(std::nullopt);
        SecureStore::setInstance(nullptr);
    }

    // Which text a tab shows, and where the generation prompt stands instead.
    void textChoice_data()
    {
        QTest::addColumn<QString>("texts");     // the question's explanationTexts as JSON
        QTest::addColumn<QString>("learn");     // the question's learnEnglish; "-" for none
        QTest::addColumn<QString>("deviceJa");  // "ja" text kept on the device
        QTest::addColumn<QString>("deviceLearn");
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("prompt");
        QTest::addColumn<QString>("shown");
        QTest::newRow("only zh-TW: zh-TW") << R"({"zh-TW":"繁中"})" << "-" << "" << "" << "zh-TW" << false << "繁中";
        // With a text for zh-TW alone, the other tabs ask for generation instead of borrowing it;
        // the next row shows that this holds even for zh-CN.
        QTest::newRow("only zh-TW: en") << R"({"zh-TW":"繁中"})" << "-" << "" << "" << "en" << true << "";
        QTest::newRow("only zh-TW: zh-CN") << R"({"zh-TW":"繁中"})" << "-" << "" << "" << "zh-CN" << true << "";
        QTest::newRow("only zh-TW: ja") << R"({"zh-TW":"繁中"})" << "-" << "" << "" << "ja" << true << "";
        // With "server" in the question and "device" in the cache, the tab shows "device".
        QTest::newRow("device ja wins") << R"({"ja":"server"})" << "-" << "device" << "" << "ja" << false << "device";
        // The texts column is parsed as JSON, so "null" gives a question without a map of texts,
        // and the device text still appears.
        QTest::newRow("device ja alone") << "null" << "-" << "device" << "" << "ja" << false << "device";
        // Set but empty differs from not set. Here learnEnglish is "", which counts as the
        // question's own text, so the device note is passed over and the prompt appears. In the
        // next row it is absent and the note is shown.
        QTest::newRow("empty learnEnglish, device note") << "null" << "" << "" << "note" << "learn_english" << true << "";
        QTest::newRow("no learnEnglish, device note") << "null" << "-" << "" << "note" << "learn_english" << false << "note";
        // Two blanks bring up the prompt, yet shownText() still returns them untrimmed.
        QTest::newRow("blank learnEnglish") << "null" << "  " << "" << "" << "learn_english" << true << "  ";
    }
    void textChoice()
    {
        QFETCH(QString, texts);
        QFETCH(QString, learn);
        QFETCH(QString, deviceJa);
        QFETCH(QString, deviceLearn);
        QFETCH(QString, code);
        QFETCH(bool, prompt);
        QFETCH(QString, shown);
        Question question = makeQuestion();
        question.explanationTexts = parseJson(texts.toUtf8());
        // "-" leaves the optional unset, because an empty column already means a text that is set
        // and empty.
        if (learn != QLatin1String("-"))
            question.learnEnglish = learn;
        // Saved and waited for before the view exists, so that the view's first read of the cache
        // finds the text.
        if (!deviceJa.isEmpty())
            Test::waitFor(LocalCacheService::instance().saveLocalLangExplanation(kExam, question.id, QStringLiteral("ja"), deviceJa));
        if (!deviceLearn.isEmpty())
            Test::waitFor(LocalCacheService::instance().saveLocalLearnEnglish(kExam, question.id, deviceLearn));
        ExplanationView *view = makeView(question, code);
        // Waits for the load when a "ja" text was saved. Without one the comparison holds at once,
        // so settle() follows to give the remaining loads, such as the learnEnglish note, time to
        // finish.
        QTRY_COMPARE(view->localLangExplanations().contains(QStringLiteral("ja")), !deviceJa.isEmpty());
        settle();
        QCOMPARE(view->showsPrompt(), prompt);
        QCOMPARE(view->shownText(), shown);
        // Checks the widget as well as the state: the prompt must be in the tree exactly when
        // showsPrompt() says so.
        QCOMPARE(bool(view->findChild<QWidget *>(QStringLiteral("explanation_prompt"))), prompt);
        if (!prompt) {
            auto *markdown = view->findChild<MarkdownView *>(QStringLiteral("explanation_markdown"));
            QVERIFY(markdown);
            QCOMPARE(markdown->markdownText(), shown);
            // Generated text must not be selectable with the mouse.
            QVERIFY(!(markdown->textInteractionFlags() & Qt::TextSelectableByMouse));
            QVERIFY(view->findChild<QWidget *>(QStringLiteral("ai_notice")));
            QVERIFY(view->findChild<QWidget *>(QStringLiteral("regenerate_explanation")));
        }
        // The chip of the code is the one chosen.
        auto *chip = view->findChild<QAbstractButton *>(code);
        QVERIFY(chip && chip->isChecked());
    }

    // An explanation from a model or a contributor: nothing it names is read.
    void hostileTextLoadsNothing_data() { HostileText::addRows(); }
    void hostileTextLoadsNothing()
    {
        QFETCH(QString, text);
        Question question = makeQuestion();
        question.explanationTexts = Json{{"zh-TW", m_hostile->fill(text).toStdString()}};
        ExplanationView *view = makeView(question, QStringLiteral("zh-TW"));
        settle();
        auto *markdown = view->findChild<MarkdownView *>(QStringLiteral("explanation_markdown"));
        QVERIFY(markdown);
        // Renders the window, so that anything fetched on painting would be requested before the
        // count is read.
        m_host->grab();
        // For this row the tags must appear as plain characters. Had they been applied, the plain
        // text would be just "x".
        if (text == QLatin1String("<b>x</b>"))
            QCOMPARE(markdown->toPlainText(), text);
        // Gives a request that was started time to arrive; without the wait a count of 0 would
        // prove little.
        QTest::qWait(20);
        QCOMPARE(m_hostile->contacts(), 0);
    }

    void chipsReportTheChoice()
    {
        QStringList chosen;
        ExplanationView *view = makeView(makeQuestion(), QStringLiteral("en"), {}, &chosen);
        click(view->findChild<QAbstractButton *>(QStringLiteral("ja")));
        click(view->findChild<QAbstractButton *>(QStringLiteral("en")));
        // Two clicks give one entry: "ja" is reported, while "en" is already the chosen language
        // and reports nothing.
        QCOMPARE(chosen, QStringList{QStringLiteral("ja")});
        // The host did not switch: "en" stays the chosen chip.
        QVERIFY(view->findChild<QAbstractButton *>(QStringLiteral("en"))->isChecked());
        QVERIFY(!view->findChild<QAbstractButton *>(QStringLiteral("ja"))->isChecked());
        // The checked chip follows the language passed in by the host, not the click.
        view->setInputs(makeQuestion(), QStringLiteral("ja"));
        QVERIFY(view->findChild<QAbstractButton *>(QStringLiteral("ja"))->isChecked());
    }

    // A device text for "ja": the administrator publishes it with the question's other texts.
    void publishCarriesTheDeviceText()
    {
        m_user->set(makeUser(UserRole::admin));
        Question question = makeQuestion();
        question.explanationTexts = Json{{"en", "English"}, {"ja", "server"}};
        Test::waitFor(LocalCacheService::instance().saveLocalLangExplanation(kExam, question.id, QStringLiteral("ja"),
                                                                              QStringLiteral("device ja")));
        // Filled by the callback through a reference; the optional stays empty until the view
        // really publishes, which the polling below depends on.
        std::optional<Question> published;
        ExplanationView *view = makeView(question, QStringLiteral("ja"), [&published](Question q) -> QCoro::Task<void> {
            published = std::move(q);
            co_return;
        });
        // Polled because the button depends on the device text, which is loaded asynchronously.
        QTRY_VERIFY(view->findChild<QPushButton *>(QStringLiteral("publish_explanation")));
        auto *publish = view->findChild<QPushButton *>(QStringLiteral("publish_explanation"));
        QVERIFY(publish->text().contains(QStringLiteral("clouds")));
        click(publish);
        QTRY_VERIFY(published);
        // The device text replaces "server" under "ja" and "en" is kept. Publishing the one text
        // alone would lose the other languages.
        QCOMPARE(published->explanationTexts, (Json{{"en", "English"}, {"ja", "device ja"}}));

        // Not on a tab without a device text; not without the callback; not for other roles.
        view->setInputs(question, QStringLiteral("en"));
        QVERIFY(!view->findChild<QPushButton *>(QStringLiteral("publish_explanation")));
        ExplanationView *bare = makeView(question, QStringLiteral("ja"));
        // Waits until the device text is there; before that the button would be missing for
        // another reason and the next check would say nothing about the callback.
        QTRY_VERIFY(bare->localLangExplanations().contains(QStringLiteral("ja")));
        QVERIFY(!bare->findChild<QPushButton *>(QStringLiteral("publish_explanation")));
        // The text and callback of this view still qualify, so the role is the one thing that
        // takes the button away here.
        m_user->set(makeUser(UserRole::viewer));
        view->setInputs(question, QStringLiteral("ja"));
        QVERIFY(!view->findChild<QPushButton *>(QStringLiteral("publish_explanation")));
    }

    void pendingBadge_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("author");
        QTest::addColumn<bool>("badge");
        // The signed-in user is "u1". The badge needs both a pending status and another author;
        // the two rows below each break one of these conditions.
        QTest::newRow("pending, other author") << "pending" << "u2" << true;
        QTest::newRow("pending, own") << "pending" << "u1" << false;
        QTest::newRow("approved, other") << "approved" << "u2" << false;
    }
    void pendingBadge()
    {
        QFETCH(QString, status);
        QFETCH(QString, author);
        QFETCH(bool, badge);
        Question question = makeQuestion();
        question.explanationTexts = Json{{"en", "text"}};
        question.explanationStatus = status;
        question.explanationAuthorId = author;
        ExplanationView *view = makeView(question, QStringLiteral("en"));
        QCOMPARE(bool(view->findChild<QWidget *>(QStringLiteral("pending_badge"))), badge);
    }

    void links_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("spoken");   // text spoken
        QTest::addColumn<QString>("page");     // address of the in-app page
        QTest::addColumn<QString>("external"); // address given to the opener
        // The text is percent-decoded before it is spoken: hello%20world becomes "hello world".
        QTest::newRow("tts") << "tts://speak?text=hello%20world" << "hello world" << "" << "";
        // A plus sign in the query also stands for a blank.
        QTest::newRow("tts plus") << "tts://speak?text=take+off" << "take off" << "" << "";
        // The tts scheme is not enough. With a host other than "speak" nothing is spoken and no
        // page opens.
        QTest::newRow("tts other host") << "tts://say?text=x" << "" << "" << "";
        // A hyphen in the dictionary entry marks a phrase. "take-off" becomes "take off" and goes
        // to the translator as text=take%20off, instead of opening the dictionary page.
        QTest::newRow("dictionary phrase")
            << "https://dictionary.example.org/dictionary/english/take-off" << ""
            << "https://translate.example.com/?sl=en&tl=zh-TW&text=take%20off&op=translate" << "";
        // A single word has no hyphen, so the dictionary page opens under its own address.
        QTest::newRow("dictionary word") << "https://dictionary.example.org/dictionary/english/router" << ""
                                         << "https://dictionary.example.org/dictionary/english/router" << "";
        // A subdomain of a configured site counts as that site and stays inside the app.
        QTest::newRow("translation subdomain") << "https://m.translate.example.com/?text=x" << ""
                                               << "https://m.translate.example.com/?text=x" << "";
        // The host merely begins with the dictionary's name, so it is treated as a foreign site:
        // it goes to the outside opener and its hyphen is left alone.
        QTest::newRow("look-alike host") << "https://dictionary.example.org.evil.test/x-y" << "" << ""
                                         << "https://dictionary.example.org.evil.test/x-y";
        QTest::newRow("other https") << "https://www.cisco.com/c/en/us.html" << "" << "" << "https://www.cisco.com/c/en/us.html";
        // Schemes such as file and javascript reach neither the in-app page nor the opener;
        // links() also expects a log line for them.
        QTest::newRow("file") << "file:///etc/passwd" << "" << "" << "";
        QTest::newRow("javascript") << "javascript:alert(1)" << "" << "" << "";
    }
    void links()
    {
        QFETCH(QString, link);
        QFETCH(QString, spoken);
        QFETCH(QString, page);
        QFETCH(QString, external);
        // Created before the tap, so that the message about a refused link is captured.
        ConsoleCapture console;
        Question question = makeQuestion();
        question.explanationTexts = Json{{"en", "text"}};
        ExplanationView *view = makeView(question, QStringLiteral("en"));
        Test::waitFor(view->_handleLinkTap(link));
        // value(0) gives an empty string when nothing was spoken, so one comparison covers the
        // rows with speech and those without.
        QTRY_COMPARE(m_speech->spoken.value(0), spoken);
        // If no page was opened, the current page is still the plain one from init(). The cast
        // then gives null and the address compares as "".
        auto *web = qobject_cast<AppWebViewScreen *>(m_navigator->currentPage());
        QCOMPARE(web ? web->_controller()->url().toString(QUrl::FullyEncoded) : QString(), page);
        // FullyEncoded keeps escapes such as %20 as they are; the default form would turn them
        // into blanks and no longer match the rows.
        QCOMPARE(m_launcher->opened.value(0).toString(QUrl::FullyEncoded), external);
        if (link.startsWith(QLatin1String("file")) || link.startsWith(QLatin1String("javascript")))
            QVERIFY(!console.matching(QStringLiteral("Not opening a link")).isEmpty());
    }

    // The dictionary-to-translator rule on its own, for the cases the page walk above
    // does not reach: no translator set, a translator address with trailing slashes,
    // a blank written as %20, and a phrase whose bytes are not UTF-8.
    void linkTarget_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("translator");
        QTest::addColumn<QString>("target");
        // Ends in a slash, so the rows append the entry directly.
        const QString dictionary = QStringLiteral("https://dictionary.example.org/dictionary/english/");
        // With no translator there is nowhere to send a phrase, so the link comes back unchanged
        // despite its hyphen.
        QTest::newRow("no translator") << dictionary + "take-off" << "" << dictionary + "take-off";
        // Surrounding blanks and both trailing slashes are removed first; otherwise the result
        // would contain "//" before the query.
        QTest::newRow("trailing slashes") << dictionary + "take-off" << " https://translate.example.com// "
                                          << "https://translate.example.com/?sl=en&tl=zh-TW&text=take%20off&op=translate";
        QTest::newRow("encoded blank") << dictionary + "look%20up" << "https://translate.example.com"
                                       << "https://translate.example.com/?sl=en&tl=zh-TW&text=look%20up&op=translate";
        // The byte FF cannot occur in UTF-8, so the phrase cannot be decoded and the link is kept
        // as written.
        QTest::newRow("not UTF-8") << dictionary + "x-%FF" << "https://translate.example.com" << dictionary + "x-%FF";
        QTest::newRow("other site") << "https://www.cisco.com/take-off" << "https://translate.example.com"
                                    << "https://www.cisco.com/take-off";
    }
    void linkTarget()
    {
        QFETCH(QString, link);
        QFETCH(QString, translator);
        QFETCH(QString, target);
        ConsoleCapture console;
        QCOMPARE(ExplanationLinks::linkTarget(link, QStringLiteral("https://dictionary.example.org"), translator), target);
    }

    void videoRow_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("url");
        QTest::addColumn<int>("role");
        QTest::addColumn<QString>("card"); // object name of the card shown, "" for none
        const int admin = int(UserRole::admin), viewer = int(UserRole::viewer), tester = int(UserRole::internalTester),
                  pending = int(UserRole::pending);
        // The status outranks the address: while a video is being generated, an existing one is
        // not offered.
        QTest::newRow("generating hides the address") << "generating" << "https://v/x.mp4" << pending << "video_generating";
        QTest::newRow("address") << "" << "https://v/x.mp4" << pending << "video_ready";
        QTest::newRow("failed, admin") << "failed" << "" << admin << "video_generate";
        QTest::newRow("failed, viewer") << "failed" << "" << viewer << "video_generate";
        QTest::newRow("failed, internal tester") << "failed" << "" << tester << "video_generate";
        // After a failure this role gets no card at all, where the roles above may try again.
        QTest::newRow("failed, pending") << "failed" << "" << pending << "";
        QTest::newRow("none, admin") << "" << "" << admin << "video_generate";
        QTest::newRow("none, pending") << "" << "" << pending << "";
    }
    void videoRow()
    {
        QFETCH(QString, status);
        QFETCH(QString, url);
        QFETCH(int, role);
        QFETCH(QString, card);
        m_user->set(makeUser(UserRole(role)));
        Question question = makeQuestion();
        question.explanationTexts = Json{{"en", "text"}};
        // An empty column leaves the optional unset rather than setting it to an empty string.
        if (!status.isEmpty())
            question.videoStatus = status;
        if (!url.isEmpty())
            question.videoUrl = url;
        ExplanationView *view = makeView(question, QStringLiteral("en"));
        // Checks the three cards together, so that a row naming one also proves the others absent,
        // and "" proves that none is shown.
        for (const char *name : {"video_generating", "video_ready", "video_generate"})
            QCOMPARE(bool(view->findChild<QWidget *>(QLatin1String(name))), card == QLatin1String(name));
        if (card == QLatin1String("video_generate")) {
            auto *button = view->findChild<QPushButton *>(QStringLiteral("generate_video"));
            // After a failure the caption offers to generate again; otherwise it offers a first
            // generation.
            QCOMPARE(button->text(), status == QLatin1String("failed") ? QStringLiteral("重新生成") : QStringLiteral("一鍵生成影片"));
        }
    }

    void generateVideo_data()
    {
        QTest::addColumn<bool>("yes");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("snack");
        QTest::newRow("no") << false << 200 << "";
        QTest::newRow("yes, started") << true << 200 << "🎉 影片生成任務已成功在雲端背景啟動！系統將於完成後自動同步畫面。";
        QTest::newRow("yes, refused") << true << 500 << "❌ 啟動影片生成失敗，請確認您的帳號權限或網路連線。";
    }
    void generateVideo()
    {
        QFETCH(bool, yes);
        QFETCH(int, status);
        QFETCH(QString, snack);
        // Counted by the fake server's handler, which separates a request that was not sent from
        // one that was refused.
        int calls = 0;
        m_postgrest->videoFunction = [&calls, status](const FakeRequest &) {
            ++calls;
            // The body is the same in both cases, so the view can tell success from failure by the
            // HTTP status alone.
            return FakeResponse::json({{"ok", true}}, status);
        };
        m_user->set(makeUser(UserRole::admin));
        Question question = makeQuestion(42);
        question.explanationTexts = Json{{"zh-TW", "text"}};
        ExplanationView *view = makeView(question, QStringLiteral("zh-TW"));
        click(view->findChild<QPushButton *>(QStringLiteral("generate_video")));
        QDialog *dialog = nullptr;
        // The dialog opens some time after the click, so it is polled for. The inner parentheses
        // mark the assignment as intended.
        QTRY_VERIFY((dialog = view->findChild<QDialog *>(QStringLiteral("confirm_dialog"))));
        QCOMPARE(dialog->windowTitle(), QStringLiteral("生成 AI 原生影片解說"));
        click(dialog->findChild<QPushButton *>(yes ? QStringLiteral("confirm_dialog_confirm") : QStringLiteral("confirm_dialog_cancel")));
        // Declining leaves nothing to wait for, so the loop runs briefly before the test checks
        // that no request and no message followed.
        if (!yes) {
            settle();
            QCOMPARE(calls, 0);
            QCOMPARE(snackText(), QString());
            return;
        }
        QTRY_COMPARE(snackText(), snack);
        QCOMPARE(calls, 1);
        // The id travels as the string "42", not as a number, together with the language of the
        // open tab.
        QCOMPARE(m_postgrest->peer().lastRequest().json(), (Json{{"questionId", "42"}, {"langCode", "zh-TW"}}));
        // The message stays for 4000 ms, that is four seconds.
        QCOMPARE(SnackBar::current(m_host.get())->hideTimer()->interval(), 4000);
    }

    void play_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("snack");
        // The id is taken from the v parameter: watch?v=abc becomes embed/abc with the fixed
        // player options.
        QTest::newRow("watch address") << "https://www.video.example.com/watch?v=abc" << "https://www.video.example.com/embed/abc?controls=1&rel=0&modestbranding=1&showinfo=0" << "";
        // On the short-link host the path is the id. "xyz" is kept and the start time t=3 is
        // dropped.
        QTest::newRow("short link") << "https://vid.example/xyz?t=3" << "https://www.video.example.com/embed/xyz?controls=1&rel=0&modestbranding=1&showinfo=0" << "";
        QTest::newRow("embed") << "https://www.video.example.com/embed/e1" << "https://www.video.example.com/embed/e1?controls=1&rel=0&modestbranding=1&showinfo=0" << "";
        // Without an id no embed address can be built, so the page opens under its own address.
        QTest::newRow("no id") << "https://www.video.example.com/channel" << "https://www.video.example.com/channel" << "";
        // A storage path is not a web page. The server is asked to sign it, and the signed address
        // goes to the presenter.
        QTest::newRow("signed: the presenter") << "question-videos/a.mp4" << "" << "";
        QTest::newRow("not signed") << "x.mp4" << "" << "影片載入失敗，請確認網路連線";
    }
    void play()
    {
        QFETCH(QString, url);
        QFETCH(QString, page);
        QFETCH(QString, snack);
        // Refuses to sign x.mp4 alone; a.mp4 gets the fake server's usual answer.
        m_postgrest->peer().on("POST", QStringLiteral("/storage/v1/object/sign/question-videos/x.mp4"),
                               FakeResponse::json({{"error", "no"}}, 400));
        Question question = makeQuestion();
        question.explanationTexts = Json{{"en", "text"}};
        question.videoUrl = url;
        ExplanationView *view = makeView(question, QStringLiteral("en"));
        click(view->findChild<QPushButton *>(QStringLiteral("play_video")));
        // The filled column decides which outcome is checked: a page, a message, or with both
        // empty the presenter.
        if (!page.isEmpty()) {
            QTRY_VERIFY(qobject_cast<AppWebViewScreen *>(m_navigator->currentPage()));
            auto *web = qobject_cast<AppWebViewScreen *>(m_navigator->currentPage());
            QCOMPARE(web->_controller()->url().toString(QUrl::FullyEncoded), page);
        } else if (!snack.isEmpty()) {
            QTRY_COMPARE(snackText(), snack);
        } else {
            // A signed track that is no web video plays in the presenter, full-screen.
            QDialog *dialog = nullptr;
            // Searched from the window, so the dialog is found even if it is not a child of the
            // view.
            QTRY_VERIFY((dialog = view->window()->findChild<QDialog *>(QStringLiteral("ai_video_presenter_dialog"))));
            QVERIFY(dialog->windowState() & Qt::WindowFullScreen);
            // QMargins() is zero on each side, so the presenter reaches the edges of the screen.
            QCOMPARE(dialog->layout()->contentsMargins(), QMargins());
            auto *presenter = dialog->findChild<AiVideoGeneratorWidget *>();
            QVERIFY(presenter);
            // Compares just the beginning, since a signed address may carry more after the path.
            QVERIFY(presenter->preloadedAudioUrl.startsWith(m_postgrest->url() + QStringLiteral("/storage/v1/object/sign/question-videos/a.mp4")));
            QCOMPARE(presenter->question.id, question.id);
            // Becomes null once the dialog is destroyed, so the check after Esc proves that it was
            // deleted and not merely hidden.
            QPointer<QDialog> open(dialog);
            QTRY_VERIFY(presenter->findChild<QPushButton *>(QStringLiteral("close"))->isVisible());
            // Esc closes it, as its close buttons do.
            QTest::keyClick(dialog, Qt::Key_Escape);
            QTRY_VERIFY(!open);
            QCOMPARE(snackText(), QString());
        }
        // Holds for each outcome, the refused signature included: the progress dialog must not
        // stay open over the window.
        QTRY_VERIFY(!view->window()->findChild<QDialog *>(QStringLiteral("modal_progress")));
    }

    // The generator opens for administrators, viewers and internal testers on hosted or
    // cisco- exams; everybody else gets the notice.
    void generatorOpensForEntitledUsers_data()
    {
        QTest::addColumn<int>("role");
        QTest::addColumn<QString>("examId");
        QTest::addColumn<bool>("opens");
        QTest::newRow("viewer, cisco-") << int(UserRole::viewer) << "cisco-200-301" << true;
        // The id qualifies by containing "supabase"; it does not begin with cisco-.
        QTest::newRow("internal tester, supabase") << int(UserRole::internalTester) << "x-supabase-1" << true;
        // Role and exam must both qualify. An administrator is turned away here because of the
        // exam, and the public tester in the next row because of the role.
        QTest::newRow("admin, other backend") << int(UserRole::admin) << "mongodb-ccna" << false;
        QTest::newRow("public tester, cisco-") << int(UserRole::publicTester) << "cisco-200-301" << false;
    }
    void generatorOpensForEntitledUsers()
    {
        QFETCH(int, role);
        QFETCH(QString, examId);
        QFETCH(bool, opens);
        m_user->set(makeUser(UserRole(role)));
        Question question = makeQuestion();
        question.examId = examId;
        ExplanationView *view = makeView(question, QStringLiteral("ja"));
        // The question has no text for "ja", so the prompt with this button is showing.
        click(view->findChild<QPushButton *>(QStringLiteral("generate_now")));
        if (opens) {
            QDialog *dialog = nullptr;
            QTRY_VERIFY(dialog = view->findChild<QDialog *>(QStringLiteral("ai_generator_dialog")));
            QVERIFY(dialog->findChild<QWidget *>(QStringLiteral("ai_generator_tabs")));
            // Closes the dialog within the test, so it is not still open when cleanup() destroys
            // the view it belongs to.
            dialog->reject();
        } else {
            QTRY_COMPARE(snackText(), QStringLiteral("非 Supabase 資料庫之解析功能開發中 (Under Development)"));
        }
    }

    // A device read held for the old question ends after the question changed: dropped.
    void lateLoadIsDropped()
    {
        Test::waitFor(LocalCacheService::instance().saveLocalLangExplanation(kExam, 1, QStringLiteral("ja"), QStringLiteral("old")));
        Test::waitFor(LocalCacheService::instance().saveLocalLangExplanation(kExam, 2, QStringLiteral("ja"), QStringLiteral("new")));
        // Held while the view for question 1 is built, so that its device read stops at the gate.
        m_store->hold = true;
        ExplanationView *view = makeView(makeQuestion(1), QStringLiteral("ja"));
        // Cleared before the question changes: the read for question 2 passes straight through
        // while the older one goes on waiting.
        m_store->hold = false;
        view->setInputs(makeQuestion(2), QStringLiteral("ja"));
        QTRY_COMPARE(view->localLangExplanations().value(QStringLiteral("ja")), QStringLiteral("new"));
        // Now the old read finishes last. Without a check for the current question, its "old"
        // would overwrite "new".
        m_store->release();
        settle();
        QCOMPARE(view->localLangExplanations().value(QStringLiteral("ja")), QStringLiteral("new"));
        QCOMPARE(view->shownText(), QStringLiteral("new"));
        // A new copy of the same question keeps what was loaded.
        Question copy = makeQuestion(2);
        copy.title = QStringLiteral("edited");
        // The id is the same and only the title differs. The text is checked without a wait, so it
        // must not disappear even for a moment while it is reloaded.
        view->setInputs(copy, QStringLiteral("ja"));
        QCOMPARE(view->shownText(), QStringLiteral("new"));
    }

    void darkPalette()
    {
        Question question = makeQuestion();
        question.explanationTexts = Json{{"en", "**bold** and `code`"}};
        ExplanationView *view = makeView(question, QStringLiteral("en"));
        QVERIFY(!view->isDark());
        QPalette dark = view->palette();
        // A window colour of 18, 20, 23 is nearly black, which is what isDark() has to recognise.
        dark.setColor(QPalette::Window, QColor(0x12, 0x14, 0x17));
        view->setPalette(dark);
        // Read directly after setPalette(), so the view has to notice the change without a turn of
        // the event loop or a new setInputs().
        QVERIFY(view->isDark());
        // The explanation must still be there after the switch of palette.
        QVERIFY(view->findChild<MarkdownView *>(QStringLiteral("explanation_markdown")));
    }
};

SIMTRIAL_TEST_SUITE(ExplanationViewTest);
#include "explanation_view_test.moc"
