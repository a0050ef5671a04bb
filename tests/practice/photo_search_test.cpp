/*
 * Tests the search for an exam question by picture, from splitting and scoring keywords up to
 * whole searches on the practice screen. PhotoSession puts a fake picker, recogniser and tutor
 * behind the session; search() clicks through the source dialog, and the recognised text then
 * leads to a jump, a question to the tutor or a message in the snack bar. Tests set the fakes'
 * fields before searching and read afterwards what the fakes recorded. The tests at the end use
 * the real picker, one of them with the real recogniser, and skip where the machine cannot run
 * them.
 */
#include "exam_session.h"

#include "core/secure_store.h"
#include "core/ui/snack_bar.h"
#include "platform/image_picker.h"
#include "platform/photo_tools.h"
#include "screens/exam/exam_photo_search.h"
#include "services/database_service.h"
#include "services/gemma_local_service.h"
#include "support/dialog_driver.h"
#include "support/log_capture.h"
#include "support/screen_setup.h"
#include "support/temp_home.h"
#include "support/test_main.h"
#include "widgets/exam/ai_tutor_panel.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// Notes the source asked for before anything else, then fails, gives nothing or hands over the
// path, checked in that order. A set failure therefore wins over a set path.
class FakePicker : public ImagePicker {
public:
    // No value stands for a user who closes the picker without choosing.
    std::optional<QString> path;
    // Set: the picture is handed over with this private folder, as a camera photo is.
    std::shared_ptr<const QTemporaryDir> folder;
    QString failure;
    QList<ImageSource> asked;
    QCoro::Task<std::optional<PickedImage>> pickImage(QWidget *, ImageSource source) override
    {
        asked << source;
        // The function is a coroutine, so the exception is kept in the task and comes out where
        // the task is awaited, not at the call.
        if (!failure.isEmpty())
            throw StateError(failure);
        if (!path)
            co_return std::nullopt;
        // The exchange leaves the fake without a reference to the folder, so its lifetime depends
        // on whoever holds the picked image. A second pick would come without a folder.
        co_return PickedImage{*path, std::exchange(folder, nullptr)};
    }
};

// Answers with a set text, or fails; counts the recognisers made and closed.
class FakeRecognizers : public TextRecognizerFactory {
public:
    QString text;
    QString failure;
    // Comparing the two counters shows whether each recogniser made was closed; closing one twice
    // would push closed past made.
    int made = 0;
    int closed = 0;
    class Recognizer : public TextRecognizer {
    public:
        // Keeps a reference to the factory and reads text and failure from it only when an image
        // is processed. The factory must outlive its recognisers.
        explicit Recognizer(FakeRecognizers &owner) : m_owner(owner) {}
        QCoro::Task<QString> processImage(QString) override
        {
            if (!m_owner.failure.isEmpty())
                throw StateError(m_owner.failure);
            co_return m_owner.text;
        }
        void close() override { ++m_owner.closed; }

    private:
        FakeRecognizers &m_owner;
    };
    std::unique_ptr<TextRecognizer> create() override
    {
        ++made;
        return std::make_unique<Recognizer>(*this);
    }
};

// A backend whose fetches note how often a UI-loop timer had fired by then.
class CountingRepository : public FakeExamRepository {
public:
    // Dereferenced at each fetch without a check, so it must point at a counter before the session
    // opens.
    const int *ticks = nullptr;
    QList<int> ticksAtFetch;
    // The count is noted before answering, also for a key that is not in the bank. This override
    // does not touch the base's fetched or failingKeys, so tests that rely on those use the plain
    // fake.
    QCoro::Task<std::optional<Question>> getQuestion(QString key, QString) override
    {
        ticksAtFetch << *ticks;
        co_return questions.contains(key) ? std::optional<Question>(questions.value(key)) : std::nullopt;
    }
};

// The tutor's routing stood in for: records what it was asked and answers only when it
// goes, late, so that no question stays suspended after the test.
class AskedTutor : public GemmaLocalService {
public:
    // Reports no model, and creating a chat throws, so nothing here can produce a real answer.
    struct Runtime : OnDeviceRuntime {
        QCoro::Task<bool> hasActiveModel() override { co_return false; }
        QCoro::Task<bool> isModelInstalled(QString) override { co_return false; }
        QCoro::Task<void> installFromNetwork(QUrl, Progress) override { co_return; }
        QCoro::Task<void> installFromFile(QString) override { co_return; }
        QCoro::Task<void> uninstallModel(QString) override { co_return; }
        QCoro::Task<void> clearActiveModel() override { co_return; }
        QCoro::Task<std::shared_ptr<OnDeviceChat>> createChat() override { throw StateError(QStringLiteral("none")); }
    };
    AskedTutor() : GemmaLocalService(Dependencies{std::make_shared<Runtime>()}) {}
    ~AskedTutor() override
    {
        // Setting a value resumes the coroutine waiting on it. After that point
        // getExplanationTutor uses only its own locals, not this object.
        for (const auto &answer : unanswered)
            answer->set(QString());
    }
    QStringList questions;
    std::vector<std::shared_ptr<Watch<QString>>> unanswered;
    QList<std::optional<QString>> images;
    QCoro::Task<QString> getExplanationTutor(Json conversation, QString, TutorOptions options) override
    {
        // Question and image are recorded before the coroutine suspends, so a test can check them
        // while the answer is still outstanding. Only the last message of the conversation is
        // kept.
        questions << toQString(conversation.back()["text"].get<std::string>());
        images << options.customImageBase64;
        // Shared between the list and the coroutine's own frame, so the watch stays alive for as
        // long as the coroutine waits on it.
        auto later = std::make_shared<Watch<QString>>();
        unanswered.push_back(later);
        auto waiting = later->next();
        const QString answer = co_await waiting;
        co_return answer;
    }
};

AppUser photoViewer()
{
    AppUser user;
    user.role = UserRole::viewer;
    user.account.uid = QStringLiteral("uid-photo");
    return user;
}

using Titles = QMap<int, QString>;

// The build folder holding the photo-tools module, or empty.
QString photoModuleDirectory()
{
    // Starts at the test binary's folder and climbs towards the root; cdUp() fails there, which
    // ends the loop.
    QDir directory(QCoreApplication::applicationDirPath());
    do {
        if (QFile::exists(directory.filePath(QString::fromLatin1(PhotoToolsModule::fileName))))
            return directory.path();
    } while (directory.cdUp());
    return QString();
}

// Gives seven keywords: which, routing, protocol, selects, paths, using and "bandwidth?". The last
// keeps its question mark, so a title with plain "bandwidth" does not match it.
const QString recognized = QStringLiteral("Which routing protocol selects paths using bandwidth?");

// A practice session with the photo tools in its context and a picture on disk.
struct PhotoSession : ExamSession {
    std::shared_ptr<FakePicker> picker = std::make_shared<FakePicker>();
    std::shared_ptr<FakeRecognizers> recognizers = std::make_shared<FakeRecognizers>();
    std::shared_ptr<AskedTutor> tutor = std::make_shared<AskedTutor>();
    // Puts an in-memory store in place and keeps the one it replaced, which the destructor puts
    // back.
    std::shared_ptr<SecureStore> previousStore = SecureStore::setInstance(std::make_shared<MemorySecureStore>());
    QTemporaryDir folder;
    // Built from folder, so it has to be declared after it.
    QString picture = folder.filePath(QStringLiteral("question.png"));

    explicit PhotoSession(std::shared_ptr<FakeExamRepository> backend = nullptr, int questions = 12)
        : ExamSession(photoViewer(), questions)
    {
        // A backend passed in takes over the keys and questions the base session made, so the bank
        // is the same whichever backend is used. This has to come before the routing below copies
        // the repository pointer.
        if (backend) {
            backend->keys = repository->keys;
            backend->questions = repository->questions;
            repository = backend;
        }
        context.set<ImagePicker>(picker);
        context.set<TextRecognizerFactory>(recognizers);
        // The lambda holds its own copy of the pointer: replacing repository after construction
        // would leave the service on the old one.
        context.set<DatabaseService>(std::make_shared<DatabaseService>(
            nullptr, [routed = repository](const QString &) { return routeTo(routed); }));
        GemmaLocalService::setInstance(tutor);
        // The fake recogniser never looks at the picture. It is a real file because the tutor test
        // compares its bytes with the image sent along.
        QImage image(40, 20, QImage::Format_RGB32);
        image.fill(Qt::white);
        image.save(picture);
        picker->path = picture;
        recognizers->text = recognized;
    }
    // The body runs before the members and the base session are destroyed, so the global instances
    // are reset while those still exist.
    ~PhotoSession()
    {
        GemmaLocalService::setInstance(nullptr);
        SecureStore::setInstance(previousStore);
    }

    // The button, then the source dialog's gallery choice.
    void search(const QString &choice = QStringLiteral("pick_from_gallery"))
    {
        QTest::mouseClick(find(QStringLiteral("photo_search")), Qt::LeftButton);
        QPushButton *button = nullptr;
        // If the dialog never appears, the macro returns from search() only; the calling test goes
        // on and fails at its own next check.
        QTRY_VERIFY(button = dialogButton(QStringLiteral("photo_search_dialog"), choice));
        QTest::mouseClick(button, Qt::LeftButton);
    }
    QString snack() const
    {
        // Without a bar the text is empty, which nothingChosen() reads as no message shown.
        SnackBar *bar = SnackBar::current(navigator);
        return bar ? bar->text() : QString();
    }
    bool progressShown() const { return dialog(QStringLiteral("modal_progress")) != nullptr; }
};

} // namespace

// Photo search on the practice screen, with the picker, the recogniser and the tutor's
// routing stood in for; the real Tesseract once, through its module.
class PhotoSearchTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { Test::setUpScreens(); }
    void cleanupTestCase() { Test::tearDownScreens(); }

    // The rows fix the rules: split at white space, lower-case, keep words of five units or more,
    // and list each once in order of first appearance.
    void keywords_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("keywords");
        // The longest pieces, "mat," and "dog!", have four units even with their punctuation, so
        // none is left.
        QTest::newRow("short words only") << "The cat sat on a mat, dog!" << QStringList();
        QTest::newRow("four units out, five in") << "abcd abcde" << QStringList{"abcde"};
        QTest::newRow("lower-cased, each once") << "Router ROUTER router Switch" << QStringList{"router", "switch"};
        QTest::newRow("runs of blanks, tabs, lines") << "  routing \t\n protocol  " << QStringList{"routing", "protocol"};
        QTest::newRow("NBSP splits") << QStringLiteral("routing\u00a0protocol") << QStringList{"routing", "protocol"};
        // The six Chinese characters count one unit each and pass as a single word; "ospf" has
        // four and drops out.
        QTest::newRow("U+3000 splits") << QStringLiteral("路由協定設定\u3000ospf\u3000neighbor")
                                       << QStringList{QStringLiteral("路由協定設定"), "neighbor"};
        // Punctuation counts towards the length: "(VLAN)" has six units and stays, while the bare
        // word would have four.
        QTest::newRow("punctuation stays") << "Which, (VLAN)" << QStringList{"which,", "(vlan)"};
    }
    void keywords()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, keywords);
        QCOMPARE(photoKeywords(text), keywords);
    }

    void score_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("keywords");
        QTest::addColumn<int>("score");
        QTest::newRow("a keyword thrice counts once") << "trunk trunk trunk port" << QStringList{"trunk"} << 1;
        // "neighbor" is found inside "neighbors" and "adjacencies" matches whole, but "eigrp" is
        // absent: 2.
        QTest::newRow("case and substrings") << "OSPF Neighbors form adjacencies" << QStringList{"neighbor", "adjacencies", "eigrp"} << 2;
        QTest::newRow("none") << "Question 1" << QStringList{"routing"} << 0;
        QTest::newRow("no keywords") << "routing" << QStringList() << 0;
    }
    void score()
    {
        QFETCH(QString, title);
        QFETCH(QStringList, keywords);
        QFETCH(int, score);
        Question question;
        question.title = title;
        QCOMPARE(photoScore(question, keywords), score);
    }

    // How a search ends, by the questions' texts and what was recognised.
    void outcome_data()
    {
        QTest::addColumn<Titles>("titles");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("snack");
        QTest::addColumn<bool>("tutor");
        const QString tutorSnack = QStringLiteral("本張考卷查無此題。正在開啟 AI 助教為您直接解析此拍照內容！");
        // Titles are keyed by question number from 1, while the expected index counts from 0:
        // question 5 is index 4. Its title holds "routing" and "protocol", which makes 2.
        QTest::newRow("score 2 jumps") << Titles{{5, "The routing protocol here"}} << recognized << 4
                                       << QStringLiteral("已找到匹配度最高的題目（匹配了 2 個關鍵字）！") << false;
        QTest::newRow("ties: the earlier") << Titles{{3, "routing protocol"}, {7, "protocol routing"}} << recognized
                                           << 2 << QStringLiteral("已找到匹配度最高的題目（匹配了 2 個關鍵字）！") << false;
        // Matches "routing", "protocol" and "using", so 3 beats the earlier 2. The title's
        // "bandwidth" lacks the question mark and adds nothing.
        QTest::newRow("a higher score later wins")
            << Titles{{3, "routing protocol"}, {9, "routing protocol using bandwidth"}} << recognized << 8
            << QStringLiteral("已找到匹配度最高的題目（匹配了 3 個關鍵字）！") << false;
        // Only "routing" matches. A score of 1 is not enough for a jump, so the index stays at 0.
        QTest::newRow("score 1 opens the tutor") << Titles{{5, "The routing table"}} << recognized << 0 << tutorSnack
                                                 << true;
        QTest::newRow("no match opens the tutor") << Titles() << recognized << 0 << tutorSnack << true;
        // The title would score 2 with the usual text; here the recognised words are all too
        // short, so the bank is not searched and the tutor stays closed.
        QTest::newRow("short words only") << Titles{{5, "The routing protocol"}} << "the cat is on a mat" << 0
                                          << QStringLiteral("辨識出的文字不足以進行關鍵字搜尋。") << false;
        // Blank text gets a message of its own, different from the one for text without usable
        // keywords.
        QTest::newRow("no text") << Titles() << " \n " << 0 << QStringLiteral("未能辨識出任何文字，請再試一次。") << false;
    }
    void outcome()
    {
        QFETCH(Titles, titles);
        QFETCH(QString, text);
        QFETCH(int, index);
        QFETCH(QString, snack);
        QFETCH(bool, tutor);
        auto backend = std::make_shared<FakeExamRepository>();
        PhotoSession session(backend);
        for (auto it = titles.cbegin(); it != titles.cend(); ++it)
            session.repository->questions[QString::number(it.key())].title = it.value();
        session.recognizers->text = text;
        session.open();
        QTRY_VERIFY(session.settled() && session.controller().currentQuestion());
        // Drops what opening the screen fetched, so that the list shows the search's own fetches.
        session.repository->fetched.clear();

        session.search();
        // The snack bar marks the end of the search, so the plain checks after it need no polling.
        QTRY_COMPARE(session.snack(), snack);
        QVERIFY(!session.progressShown());
        QCOMPARE(session.picker->asked, QList<ImageSource>{ImageSource::gallery});
        QCOMPARE(session.recognizers->made, 1);
        QCOMPARE(session.recognizers->closed, 1);
        QTRY_COMPARE(session.controller().currentIndex(), index);
        QCOMPARE(bool(session.find<AiTutorPanel>(QStringLiteral("ai_tutor_panel"))), tutor);
        if (tutor) {
            // The expected image is read back from disk, since the tutor must get the file's own
            // bytes in Base64.
            QFile file(session.picture);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QTRY_COMPARE(session.tutor->questions.size(), 1);
            QCOMPARE(session.tutor->questions.first(),
                     QStringLiteral("我用相機拍照了一道題目，文字辨識結果如下，請幫我分析這道題的題意、分析選項並解答：\n\n") + text.trimmed());
            QCOMPARE(session.tutor->images.first(), QString::fromLatin1(file.readAll().toBase64()));
        }
        // Only a search with keywords walks the bank.
        const bool searched = !photoKeywords(text.trimmed()).isEmpty();
        // The first twelve fetches must be the whole bank in key order. Only those are compared,
        // so fetches after the walk do not matter.
        if (searched)
            QCOMPARE(session.repository->fetched.mid(0, 12), session.repository->keys);
        else
            QVERIFY(session.repository->fetched.isEmpty());
    }

    // A synced exam's questions are in memory: they are scored without a fetch.
    void syncedQuestionsInMemory()
    {
        PhotoSession session;
        session.open(true);
        QList<Question> held;
        for (int id = 1; id <= 4; ++id)
            held << practiceQuestion(id);
        // Contains "which", "routing", "protocol" and "bandwidth?" with its question mark, but
        // "uses" is not "using": 4. As the third question it is index 2.
        held[2].title = QStringLiteral("Which routing protocol uses bandwidth?");
        session.repository->stream->set(held);
        QTRY_VERIFY(session.settled() && session.controller().currentQuestion());
        session.repository->fetched.clear();
        session.search();
        QTRY_COMPARE(session.snack(), QStringLiteral("已找到匹配度最高的題目（匹配了 4 個關鍵字）！"));
        QTRY_COMPARE(session.controller().currentIndex(), 2);
        QVERIFY(session.repository->fetched.isEmpty());
    }

    // Cancelling the source dialog or the picker ends the search quietly.
    void nothingChosen()
    {
        PhotoSession session;
        session.open();
        QTRY_VERIFY(session.settled());
        session.search(QStringLiteral("cancel"));
        QTRY_VERIFY(!session.dialog(QStringLiteral("photo_search_dialog")));
        QVERIFY(session.picker->asked.isEmpty());
        // Second round: a source is chosen this time, but the picker comes back with nothing.
        session.picker->path.reset();
        session.search(QStringLiteral("open_camera"));
        QTRY_COMPARE(session.picker->asked, QList<ImageSource>{ImageSource::camera});
        // That something does not happen cannot be polled for, so the event loop gets a short
        // while in which a wrong recogniser or message could appear.
        QTest::qWait(20);
        QCOMPARE(session.recognizers->made, 0);
        QVERIFY(session.snack().isEmpty());
    }

    // A failing picker, recogniser or fetch: the progress closes, the log and the red snack bar say why.
    void failures_data()
    {
        QTest::addColumn<QString>("failing");
        QTest::addColumn<QString>("error");
        QTest::newRow("picker") << "picker" << "No camera available";
        QTest::newRow("recognizer") << "recognizer" << "Text recognition data for \"eng\" is not installed";
        QTest::newRow("fetch") << "fetch" << "backend unreachable";
    }
    void failures()
    {
        QFETCH(QString, failing);
        QFETCH(QString, error);
        // Created before the session, so that it is already capturing when the search fails.
        LogCapture log;
        auto backend = std::make_shared<FakeExamRepository>();
        PhotoSession session(backend);
        session.open();
        QTRY_VERIFY(session.settled());
        // One stage fails in each row. For a fetch, key 4 fails partway through the walk, and the
        // expected message is the fake repository's own, as none is set here.
        if (failing == QLatin1String("picker"))
            session.picker->failure = error;
        else if (failing == QLatin1String("recognizer"))
            session.recognizers->failure = error;
        else
            session.repository->failingKeys.insert(QStringLiteral("4"));
        session.search(QStringLiteral("open_camera"));
        QTRY_COMPARE(session.snack(), QStringLiteral("拍照搜題發生錯誤: ") + error);
        QCOMPARE(SnackBar::current(session.navigator)->kind(), SnackBar::Kind::Error);
        QVERIFY(log.contains(QStringLiteral("❌ [OCR] Search Error: ") + error));
        QVERIFY(!session.progressShown());
        // Compared with made rather than with 1, because a failing picker ends the search before a
        // recogniser exists: 0 equals 0.
        QCOMPARE(session.recognizers->closed, session.recognizers->made);
        QCOMPARE(session.controller().currentIndex(), 0);
    }

    // Past 45 keys the search lets the UI loop run before keys 0, 20 and 40 only.
    void yieldsBetweenFetches()
    {
        auto backend = std::make_shared<CountingRepository>();
        PhotoSession session(backend, 46);
        int ticks = 0;
        // Set before open(), because opening the screen may already fetch through this repository.
        backend->ticks = &ticks;
        session.open();
        QTRY_VERIFY(session.settled() && session.controller().currentQuestion());
        backend->ticksAtFetch.clear();
        QTimer timer;
        // With interval 0 the timer fires whenever the event loop runs, so a higher count between
        // two fetches means that the search let the loop run there.
        timer.setInterval(0);
        connect(&timer, &QTimer::timeout, &timer, [&ticks] { ++ticks; });
        timer.start();
        session.search();
        QTRY_COMPARE(session.snack(), QStringLiteral("本張考卷查無此題。正在開啟 AI 助教為您直接解析此拍照內容！"));
        // Fetches within a stretch of 20 see no tick.
        QCOMPARE(backend->ticksAtFetch.size(), 46);
        // The counter only ever rises, so equal counts at both ends of a stretch mean equal counts
        // in between. Positions 20 and 40 must each be higher than the one before; position 0 has
        // nothing before it to compare with.
        const QList<int> &seen = backend->ticksAtFetch;
        QCOMPARE(seen.at(1), seen.at(19));
        QCOMPARE(seen.at(21), seen.at(39));
        QVERIFY(seen.at(20) > seen.at(19));
        QVERIFY(seen.at(40) > seen.at(39));
    }

    // A camera photo lives in a folder only this user can enter, made for it alone and
    // removed when the search ends, however it ends.
    void photoFolderGoesWithTheSearch_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("snack");
        QTest::newRow("found") << QStringLiteral("routing protocol") << QString()
                               << QStringLiteral("已找到匹配度最高的題目（匹配了 2 個關鍵字）！");
        // None of "explain", "spanning-tree" and "portfast" is in the title set below, so the
        // search ends at the tutor.
        QTest::newRow("to the tutor") << QStringLiteral("Explain spanning-tree portfast") << QString()
                                      << QStringLiteral("本張考卷查無此題。正在開啟 AI 助教為您直接解析此拍照內容！");
        QTest::newRow("recognition fails") << recognized << QStringLiteral("engine gone")
                                           << QStringLiteral("拍照搜題發生錯誤: engine gone");
    }
    void photoFolderGoesWithTheSearch()
    {
        QFETCH(QString, text);
        QFETCH(QString, failure);
        QFETCH(QString, snack);
        auto backend = std::make_shared<FakeExamRepository>();
        PhotoSession session(backend, 3);
        session.repository->questions[QStringLiteral("2")].title = QStringLiteral("Which routing protocol is used?");
        std::shared_ptr<const QTemporaryDir> folder = makePrivateCaptureFolder();
        // A second folder shows that each call makes a new one, and at the end that the search
        // removed only its own.
        std::shared_ptr<const QTemporaryDir> other = makePrivateCaptureFolder();
        QVERIFY(folder->path() != other->path());
        const QFileDevice::Permissions permissions = QFileInfo(folder->path()).permissions();
        QVERIFY(permissions.testFlags(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        // All six group and other bits must be clear.
        QCOMPARE(permissions & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
                                | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther),
                 QFileDevice::Permissions());
        const QString photo = QDir(folder->path()).filePath(QStringLiteral("photo.png"));
        QVERIFY(QFile::copy(session.picture, photo));
        // Kept as a string because the pointer is empty after the move below.
        const QString path = folder->path();
        session.picker->path = photo;
        // Moved, not copied: a reference left in the test would keep the folder on disk and the
        // last wait would time out.
        session.picker->folder = std::move(folder);
        session.recognizers->text = text;
        session.recognizers->failure = failure;
        session.open();
        QTRY_VERIFY(session.settled() && session.controller().currentQuestion());
        session.search(QStringLiteral("open_camera"));
        QTRY_COMPARE(session.snack(), snack);
        // Polled, since the folder may go a little after the snack bar appears.
        QTRY_VERIFY(!QFileInfo::exists(path));
        QVERIFY(QFileInfo::exists(other->path()));
    }

    // The real camera picker on a machine without a camera says so.
    void cameraWithoutDevice()
    {
        const QString directory = photoModuleDirectory();
        if (directory.isEmpty())
            QSKIP("The photo-tools module is not built");
        DesktopImagePicker picker(directory);
        QWidget host;
        host.show();
        auto picking = picker.pickImage(&host, ImageSource::camera);
        // An open capture dialog means that a camera was found. It is rejected and the task
        // awaited before skipping, so that the task does not outlive the host widget.
        if (auto *capture = host.findChild<QDialog *>(QStringLiteral("camera_capture"))) {
            capture->reject();
            Test::waitFor(picking);
            QSKIP("This machine has a camera");
        }
        // QFAIL is reached only if the picker ends without throwing; an AppError goes on to the
        // message check.
        try {
            Test::waitFor(picking);
            QFAIL("The camera picker gave no error");
        } catch (const AppError &error) {
            QCOMPARE(error.message(), QStringLiteral("No camera available"));
        }
    }

    // The real picker and engine: the picture chosen in Qt's own file dialog (by a click
    // on "Open" or by Enter) is read through the module, and the question drawn on it is
    // found among three.
    void tesseractFindsDrawnQuestion_data()
    {
        QTest::addColumn<Test::Accept>("how");
        QTest::newRow("opened by a click") << Test::Accept::click;
        QTest::newRow("opened by Enter") << Test::Accept::enter;
    }
    void tesseractFindsDrawnQuestion()
    {
        QFETCH(Test::Accept, how);
        const QString directory = photoModuleDirectory();
        if (directory.isEmpty())
            QSKIP("The photo-tools module is not built");
        if (!QFile::exists(QStringLiteral("/usr/share/tesseract-ocr/5/tessdata/eng.traineddata")))
            QSKIP("Tesseract's English data is not installed");
        auto backend = std::make_shared<FakeExamRepository>();
        PhotoSession session(backend, 3);
        // The drawn text gives nine keywords. This title shares only "which", the third shares
        // none and the second has all nine, so a few misread words still leave the right question
        // ahead.
        session.repository->questions[QStringLiteral("1")].title = QStringLiteral("Which protocol resolves addresses to names?");
        session.repository->questions[QStringLiteral("2")].title =
            QStringLiteral("Which switching feature prevents bridging loops between redundant links?");
        session.repository->questions[QStringLiteral("3")].title = QStringLiteral("What command displays the routing table?");
        // The real recogniser and picker replace the fakes the constructor put in the context,
        // before the screen is opened.
        session.context.set<TextRecognizerFactory>(std::make_shared<TesseractTextRecognizerFactory>(directory));
        session.context.set<ImagePicker>(std::make_shared<DesktopImagePicker>(directory));

        QImage image(1000, 220, QImage::Format_RGB32);
        image.fill(Qt::white);
        {
            // The inner block ends the painter before the image is saved.
            QPainter painter(&image);
            QFont font(QStringLiteral("DejaVu Sans"));
            font.setPixelSize(30);
            painter.setFont(font);
            painter.setPen(Qt::black);
            painter.drawText(QRect(30, 30, 940, 160), Qt::TextWordWrap,
                             QStringLiteral("12. Which switching feature prevents bridging loops between redundant links?"));
        }
        QVERIFY(image.save(session.picture));
        session.open();
        QTRY_VERIFY(session.settled() && session.controller().currentQuestion());
        // Set up before the search, so that it is already waiting when the file dialog opens.
        const Test::Step pick = Test::whenOpen(QStringLiteral("image_picker_dialog"), Test::chooseFiles({session.picture}, how));
        session.search();
        QVERIFY2(pick->wait(), qPrintable(pick->failure()));
        // Real recognition can take far longer than the default timeout, hence a full minute.
        QTRY_VERIFY_WITH_TIMEOUT(!session.snack().isEmpty(), 60000);
        // Only the beginning is compared, because the number of matched keywords depends on how
        // well the picture was read.
        QVERIFY2(session.snack().startsWith(QStringLiteral("已找到匹配度最高的題目")), qPrintable(session.snack()));
        QTRY_COMPARE(session.controller().currentIndex(), 1);
    }
};

SIMTRIAL_TEST_SUITE(PhotoSearchTest);
#include "photo_search_test.moc"
