#include "platform/realtime_database/local_realtime_database.h"
#include "repositories/firebase_exam_repository.h"
#include "repositories/repository_factory.h"
#include "support/log_capture.h"
#include "support/test_main.h"
#include "support/wait_for.h"

#include "stub_repository.h"
#include <QCoro/QCoroTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <QTest>

using Backend = RepositoryFactory::Backend;

namespace {
// A factory whose four backends are stubs, each made at most once per test.
struct StubbedFactory {
    RepositoryFactory factory;
    std::array<int, RepositoryFactory::backendCount> made{};
    StubbedFactory()
    {
        for (Backend b : {Backend::Firebase, Backend::Supabase, Backend::Mongo, Backend::PowerSync})
            factory.registerBackend(b, [this, b] {
                ++made[int(b)];
                return std::make_shared<StubRepository>();
            });
    }
};
} // namespace

class RepositoryFactoryTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

private Q_SLOTS:
    void choice_data()
    {
        QTest::addColumn<QString>("examId");
        QTest::addColumn<bool>("sync");
        QTest::addColumn<QString>("provider");
        QTest::addColumn<Backend>("expected");
        const QString fb = QStringLiteral("firebase");
        QTest::newRow("sync flag wins") << "cisco-200-301" << true << fb << Backend::PowerSync;
        QTest::newRow("powersync anywhere") << "my-powersync-bank" << false << fb << Backend::PowerSync;
        QTest::newRow("mongodb-powersync- goes to sync") << "mongodb-powersync-cisco-200-301" << false << fb
                                                         << Backend::PowerSync;
        QTest::newRow("PowerSync in capitals is not matched") << "PowerSync-demo" << false << fb << Backend::Firebase;
        QTest::newRow("mongodb- prefix") << "mongodb-cisco-200-301" << false << QStringLiteral("supabase")
                                         << Backend::Mongo;
        QTest::newRow("MONGODB- in capitals falls through") << "MONGODB-cisco-200-301" << false << fb
                                                            << Backend::Firebase;
        QTest::newRow("supabase-b- prefix") << "supabase-b-350-401" << false << fb << Backend::Supabase;
        QTest::newRow("supabase- prefix") << "supabase-cisco-200-301" << false << fb << Backend::Supabase;
        QTest::newRow("secondary cisco- exam") << "cisco-350-401" << false << fb << Backend::Supabase;
        QTest::newRow("secondary bare code") << "350-401" << false << fb << Backend::Supabase;
        QTest::newRow("cisco-ccna is secondary") << "cisco-ccna" << false << fb << Backend::Supabase;
        QTest::newRow("ns0-175 ignores case") << "ns0-175" << false << fb << Backend::Supabase;
        QTest::newRow("CCNA stays with provider") << "CCNA" << false << fb << Backend::Firebase;
        QTest::newRow("ccna in any case") << "Ccna" << false << QStringLiteral("mongodb") << Backend::Mongo;
        QTest::newRow("main bank, provider firebase") << "cisco-200-301" << false << fb << Backend::Firebase;
        QTest::newRow("main bank, provider supabase") << "cisco-200-301" << false << QStringLiteral("supabase")
                                                      << Backend::Supabase;
        QTest::newRow("main bank, provider powersync") << "cisco-200-301" << false << QStringLiteral("powersync")
                                                       << Backend::PowerSync;
        QTest::newRow("provider compared exactly") << "cisco-200-301" << false << QStringLiteral("Supabase")
                                                   << Backend::Firebase;
        QTest::newRow("no exam code") << "firebase-demo" << false << QStringLiteral("mongodb") << Backend::Mongo;
        QTest::newRow("unknown provider") << "firebase-demo" << false << QStringLiteral("oracle")
                                          << Backend::Firebase;
    }
    void choice()
    {
        QFETCH(QString, examId);
        QFETCH(bool, sync);
        QFETCH(QString, provider);
        QFETCH(Backend, expected);
        QCOMPARE(RepositoryFactory::chooseBackend(examId, sync, provider), expected);

        // The factory hands out the chosen backend's one instance.
        StubbedFactory stubs;
        stubs.factory.setQuestionProvider(provider);
        QCOMPARE(stubs.factory.getRepository(examId, sync), stubs.factory.repository(expected));
        QCOMPARE(stubs.made[int(expected)], 1);
    }

    void oneLazyInstancePerBackend()
    {
        StubbedFactory stubs;
        QCOMPARE(stubs.made, (std::array<int, 4>{0, 0, 0, 0}));
        const auto a = stubs.factory.getRepository(QStringLiteral("cisco-350-401"));
        const auto b = stubs.factory.getRepository(QStringLiteral("supabase-b-200-901"));
        const auto c = stubs.factory.getRepository(QStringLiteral("cisco-200-301"));
        QCOMPARE(a, b);
        QVERIFY(a != c);
        QCOMPARE(stubs.made, (std::array<int, 4>{1, 1, 0, 0}));

        // A provider change affects the next call only; the instance stays the same one.
        stubs.factory.setQuestionProvider(QStringLiteral("supabase"));
        QCOMPARE(stubs.factory.getRepository(QStringLiteral("cisco-200-301")), a);
        // Registering anew does not replace an instance already handed out.
        stubs.factory.registerBackend(Backend::Supabase, [] { return std::make_shared<StubRepository>(); });
        QCOMPARE(stubs.factory.getRepository(QStringLiteral("cisco-350-401")), a);
    }

    void unregisteredBackendIsRefused()
    {
        RepositoryFactory factory;
        try {
            factory.getRepository(QStringLiteral("mongodb-cisco-200-301"));
            QFAIL("an unregistered backend was handed out");
        } catch (const NotConfiguredError &e) {
            QCOMPARE(e.message(), QStringLiteral("No worker proxy repository is available"));
        }
        factory.registerBackend(Backend::Mongo, [] { return nullptr; });
        QVERIFY_THROWS_EXCEPTION(NotConfiguredError, factory.getRepository(QStringLiteral("mongodb-x")));
    }

    void realtimeBackendAndProviderFromDatabase()
    {
        LocalRealtimeDatabase::Options options;
        options.filePath = m_dir.filePath(QStringLiteral("provider.json"));
        options.seed = QByteArray(R"({"systemConfig":{"activeSettingsProvider":"firebase"}})");
        auto database = std::make_shared<LocalRealtimeDatabase>(options);
        RepositoryFactory factory(database);

        auto repository = factory.getRepository(QStringLiteral("cisco-200-301"));
        QVERIFY(dynamic_cast<FirebaseExamRepository *>(repository.get()));
        QVERIFY(!factory.isRegistered(Backend::Supabase));

        // A configuration without the key keeps the current value.
        QCOMPARE(Test::waitFor(factory.refreshQuestionProvider()), QStringLiteral("firebase"));
        Test::waitFor(database->set(QStringLiteral("systemConfig/activeQuestionProvider"), "supabase"));
        QCOMPARE(Test::waitFor(factory.refreshQuestionProvider()), QStringLiteral("supabase"));
        QCOMPARE(factory.backendFor(QStringLiteral("cisco-200-301")), Backend::Supabase);

        // A failed read is logged and changes nothing.
        LogCapture capture;
        factory.setProviderReader([]() -> QCoro::Task<std::optional<QString>> {
            throw NetworkError(QStringLiteral("offline"));
            co_return std::nullopt;
        });
        QCOMPARE(Test::waitFor(factory.refreshQuestionProvider()), QStringLiteral("supabase"));
        QCOMPARE(capture.messages(),
                 QStringList{QStringLiteral("\u26A0\uFE0F [RepositoryFactory] Could not read activeQuestionProvider: offline")});
    }

    void providerFollowsConfigurationAndReadsAreShared()
    {
        LocalRealtimeDatabase::Options options;
        options.filePath = m_dir.filePath(QStringLiteral("follow.json"));
        options.seed = QByteArray("{}");
        auto database = std::make_shared<LocalRealtimeDatabase>(options);
        RepositoryFactory factory(database);
        factory.followQuestionProvider();
        const QString at = QStringLiteral("systemConfig/activeQuestionProvider");
        Test::waitFor(database->set(at, "mongodb"));
        QTRY_COMPARE(factory.questionProvider(), QStringLiteral("mongodb"));
        Test::waitFor(database->set(at, "powersync"));
        QTRY_COMPARE(factory.backendFor(QStringLiteral("cisco-200-301")), Backend::PowerSync);
        // Following again (after a sign-in) keeps one listener, not two.
        factory.followQuestionProvider();
        Test::waitFor(database->set(at, "supabase"));
        QTRY_COMPARE(factory.questionProvider(), QStringLiteral("supabase"));

        int reads = 0;
        const auto slowRead = [&reads]() -> QCoro::Task<std::optional<QString>> {
            ++reads;
            QTimer wait;
            wait.setSingleShot(true);
            wait.start(20);
            co_await wait;
            co_return QStringLiteral("firebase");
        };
        // While the listener runs its value is current: nothing to read.
        factory.setProviderReader(slowRead);
        QCOMPARE(Test::waitFor(factory.refreshQuestionProvider()), QStringLiteral("supabase"));
        QCOMPARE(reads, 0);

        // Without one, callers arriving while a read runs share it.
        RepositoryFactory unfollowed(database);
        unfollowed.setProviderReader(slowRead);
        auto first = unfollowed.refreshQuestionProvider();
        auto second = unfollowed.refreshQuestionProvider();
        QCOMPARE(Test::waitFor(std::move(second)), QStringLiteral("firebase"));
        QCOMPARE(Test::waitFor(std::move(first)), QStringLiteral("firebase"));
        QCOMPARE(reads, 1);
        QCOMPARE(Test::waitFor(unfollowed.refreshQuestionProvider()), QStringLiteral("firebase"));
        QCOMPARE(reads, 2);
    }

    // The realtime repository hands searches to whatever hosted-Postgres and worker
    // repositories are registered when the search runs.
    void searchUsesBackendsRegisteredLater()
    {
        LocalRealtimeDatabase::Options options;
        options.filePath = m_dir.filePath(QStringLiteral("search.json"));
        options.seed = QByteArray("{}");
        RepositoryFactory factory(std::make_shared<LocalRealtimeDatabase>(options));
        auto firebase = factory.getRepository(QStringLiteral("cisco-200-301"));
        QVERIFY(Test::waitFor(firebase->searchQuestions(QStringLiteral("cisco-200-301"))).isEmpty());

        int made = 0;
        factory.registerBackend(Backend::Supabase, [&made] {
            ++made;
            auto stub = std::make_shared<StubRepository>();
            stub->search = [](const QString &exam, const QuestionSearchFilter &) {
                Question q;
                q.examId = exam;
                q.id = 5;
                return ExamRepository::QuestionList{q};
            };
            return stub;
        });
        const auto found = Test::waitFor(firebase->searchQuestions(QStringLiteral("supabase-cisco-200-301")));
        QCOMPARE(found.size(), 1);
        QCOMPARE(found[0].examId, QStringLiteral("cisco-200-301"));
        Test::waitFor(firebase->searchQuestions(QStringLiteral("cisco-200-301")));
        QCOMPARE(made, 2); // a fresh repository per search
    }

    void interfaceDefaultOfApprovedKeys()
    {
        StubRepository stub;
        for (int i = 1; i <= 25; ++i)
            stub.keys << QString::number(i);
        ExamRepository &repository = stub;
        QCOMPARE(Test::waitFor(repository.getApprovedQuestionKeys(QStringLiteral("x"), 10)), stub.keys.first(10));
        QCOMPARE(Test::waitFor(repository.getApprovedQuestionKeys(QStringLiteral("x"), 30)), stub.keys);
        QCOMPARE(Test::waitFor(repository.getApprovedQuestionKeys(QStringLiteral("x"))), stub.keys);
        QVERIFY(Test::waitFor(repository.getApprovedQuestionKeys(QStringLiteral("x"), -1)).isEmpty());
    }
};

SIMTRIAL_TEST_SUITE(RepositoryFactoryTest);

#include "repository_factory_test.moc"
