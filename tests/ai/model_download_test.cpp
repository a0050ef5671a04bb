#include "core/preference_store.h"
#include "platform/on_device/local_model_runtime.h"
#include "services/gemma_local_service.h"
#include "support/fake_peer.h"
#include "support/log_capture.h"
#include "support/test_main.h"
#include "support/wait_for.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

// The model download, registry and removal of this machine's runtime, with the
// model hub on a FakePeer and the preference store in a temporary file.
class ModelDownloadTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<PreferenceStore> m_prefs;
    std::unique_ptr<FakePeer> m_hub;
    std::shared_ptr<LocalModelRuntime> m_runtime;
    std::unique_ptr<GemmaLocalService> m_service;

    QString modelsDir() const { return m_dir->filePath(QStringLiteral("models")); }
    QString modelPath() const { return modelsDir() + QLatin1Char('/') + GemmaLocalService::modelFileName; }

    void makeService(const QString &hub)
    {
        m_runtime = std::make_shared<LocalModelRuntime>(
            LocalModelRuntime::Options{m_prefs.get(), modelsDir(), nullptr, std::chrono::milliseconds(300)});
        GemmaLocalService::Dependencies deps;
        deps.runtime = m_runtime;
        deps.documentsDir = m_dir->filePath(QStringLiteral("documents"));
        deps.modelHubUrl = hub;
        m_service = std::make_unique<GemmaLocalService>(deps);
    }

    QList<double> download(bool expected)
    {
        QList<double> values;
        auto subscription = m_service->downloadProgress().subscribe(
            nullptr, [&values](const double &value) { values << value; }, WatchReplay::NewOnly);
        [&] { QCOMPARE(Test::waitFor(m_service->downloadGemmaModel()), expected); }();
        return values;
    }

private Q_SLOTS:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_prefs = std::make_unique<PreferenceStore>(m_dir->filePath(QStringLiteral("prefs.ini")));
        m_hub = std::make_unique<FakePeer>();
        makeService(m_hub->origin() + QStringLiteral("/"));
    }
    void cleanup()
    {
        m_service.reset();
        m_hub.reset();
    }

    void downloadRegistersTheModel()
    {
        const QByteArray model(3 * 1024 * 1024, 'g');
        m_hub->on("GET", GemmaLocalService::modelHubPath, FakeResponse::text(model, 200, "application/octet-stream"));
        LogCapture logs;
        const QList<double> values = download(true);
        QVERIFY(values.size() >= 2);
        QCOMPARE(values.first(), 0.0);
        QCOMPARE(values.last(), 1.0);
        for (int i = 1; i < values.size(); ++i)
            QVERIFY(values[i] >= values[i - 1]);
        QVERIFY(logs.contains(QStringLiteral("🧠 [GemmaLocalService] Download progress: 100%")));
        QVERIFY(logs.contains(QStringLiteral("✅ [GemmaLocalService] Model installation completed successfully on this platform!")));

        QCOMPARE(QFileInfo(modelPath()).size(), model.size());
        QVERIFY(!QFile::exists(modelPath() + QStringLiteral(".part")));
        QCOMPARE(m_prefs->getString(LocalModelRuntime::indexKey), QStringLiteral("[\"gemma-4-E2B-it.litertlm\"]"));
        const Json record = parseJson(*m_prefs->getString(QStringLiteral("model_gemma-4-E2B-it.litertlm")));
        QCOMPARE(record["source"], "network");
        QVERIFY(Test::waitFor(m_service->checkModelExists()));

        // Removing a downloaded model deletes the runtime's copy.
        Test::waitFor(m_service->deleteModel());
        QVERIFY(!QFile::exists(modelPath()));
        QCOMPARE(m_prefs->getString(LocalModelRuntime::indexKey), QStringLiteral("[]"));
        QVERIFY(!Test::waitFor(m_service->checkModelExists()));
    }

    void silentHubFailsCleanly()
    {
        m_hub->on("GET", GemmaLocalService::modelHubPath, FakeResponse::silence());
        LogCapture logs;
        QCOMPARE(download(false), (QList<double>{0.0, -1.0}));
        QVERIFY(logs.contains(QStringLiteral("❌ [GemmaLocalService] Error during model installation: ")));
        QVERIFY(!QFile::exists(modelPath() + QStringLiteral(".part")));
        QVERIFY(!QFile::exists(modelPath()));
        QVERIFY(!m_prefs->contains(LocalModelRuntime::indexKey));
        QVERIFY(!m_service->isDownloading());
    }

    void errorStatusFailsCleanly()
    {
        m_hub->on("GET", GemmaLocalService::modelHubPath, FakeResponse::text("gone", 404));
        QCOMPARE(download(false), (QList<double>{0.0, -1.0}));
        QVERIFY(!QFile::exists(modelPath() + QStringLiteral(".part")));
        QVERIFY(!m_prefs->contains(LocalModelRuntime::indexKey));
    }

    void oneDownloadAtATime()
    {
        m_hub->on("GET", GemmaLocalService::modelHubPath, FakeResponse::silence());
        QList<double> values;
        auto subscription = m_service->downloadProgress().subscribe(
            nullptr, [&values](const double &value) { values << value; }, WatchReplay::NewOnly);
        auto first = m_service->downloadGemmaModel();
        QVERIFY(m_service->isDownloading());
        QVERIFY(!Test::waitFor(m_service->downloadGemmaModel()));
        QCOMPARE(values, QList<double>{0.0});
        QVERIFY(!Test::waitFor(first));
        QCOMPARE(values, (QList<double>{0.0, -1.0}));
    }

    void hubNotConfigured()
    {
        makeService(QString());
        LogCapture logs;
        QCOMPARE(download(false), (QList<double>{0.0, -1.0}));
        QVERIFY(logs.contains(QStringLiteral("not configured")));
        QCOMPARE(m_hub->requestCount(), 0);
    }

    void deleteKeepsAFileInstalledModel()
    {
        // Outside the documents folder: only the registry entry may go.
        const QString named = m_dir->filePath(GemmaLocalService::modelFileName);
        QFile own(named);
        QVERIFY(own.open(QIODevice::WriteOnly));
        own.write("model");
        own.close();
        Test::waitFor(m_runtime->installFromFile(named));
        QVERIFY(Test::waitFor(m_service->checkModelExists()));
        LogCapture logs;
        Test::waitFor(m_service->deleteModel());
        QVERIFY(QFile::exists(named));
        QVERIFY(!Test::waitFor(m_runtime->hasActiveModel()));
        QVERIFY(!Test::waitFor(m_runtime->isModelInstalled(GemmaLocalService::modelFileName)));

        // A second removal finds nothing registered.
        Test::waitFor(m_service->deleteModel());
        QVERIFY(logs.contains(
            QStringLiteral("ℹ️ [GemmaLocalService] Note during uninstallModel: Model not found: gemma-4-E2B-it.litertlm")));
    }

    void corruptRegistryCountsAsAbsent()
    {
        m_prefs->setString(LocalModelRuntime::indexKey, QStringLiteral("[\"gemma-4-E2B-it.litertlm\"]"));
        m_prefs->setString(QStringLiteral("model_gemma-4-E2B-it.litertlm"), QStringLiteral("{broken"));
        QVERIFY(!Test::waitFor(m_runtime->isModelInstalled(GemmaLocalService::modelFileName)));
        QVERIFY(!m_prefs->contains(QStringLiteral("model_gemma-4-E2B-it.litertlm")));
        QCOMPARE(m_prefs->getString(LocalModelRuntime::indexKey), QStringLiteral("[]"));
        m_prefs->setString(LocalModelRuntime::indexKey, QStringLiteral("not json"));
        QVERIFY(!Test::waitFor(m_service->checkModelExists()));
        QVERIFY(!m_prefs->contains(LocalModelRuntime::indexKey));
    }
};

SIMTRIAL_TEST_SUITE(ModelDownloadTest);
#include "model_download_test.moc"
