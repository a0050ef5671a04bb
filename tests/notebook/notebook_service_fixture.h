#pragma once

#include "core/errors.h"
#include "core/http_client.h"
#include "notebook_test_files.h"
#include "platform/realtime_database/local_realtime_database.h"
#include "support/fake_peer.h"
#include "support/temp_home.h"
#include "support/wait_for.h"
#include "core/watch.h"
#include "platform/speech/speech_engine.h"
#include "platform/wake_lock.h"
#include "services/gemma_local_service.h"
#include "services/notebooklm_service.h"

#include <QString>
#include <QTest>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <deque>
#include <memory>

namespace NotebookTest {

// The tutor routing as the notebook sees it: records every call and answers from a
// script (a text, a failure, or a text held until the test opens the gate).
class RecordingTutor : public GemmaLocalService {
public:
    struct Reply {
        QString text;
        QString failure; // not empty: thrown as AppError
        bool held = false;
    };
    struct Call {
        Json history;
        QString system;
        QString mode;
    };

    QCoro::Task<QString> getExplanationTutor(Json conversation, QString systemInstruction,
                                             TutorOptions options) override
    {
        calls.push_back({conversation, systemInstruction, options.tutorMode});
        const Reply reply = replies.empty() ? Reply{QStringLiteral("answer")} : replies.front();
        if (!replies.empty())
            replies.pop_front();
        if (reply.held) {
            const auto gate = std::make_shared<Watch<bool>>();
            m_gate = gate;
            co_await gate->next();
        }
        if (!reply.failure.isEmpty())
            throw AppError(reply.failure);
        co_return reply.text;
    }

    bool isHolding() const { return m_gate != nullptr; }
    void release()
    {
        if (auto gate = std::exchange(m_gate, nullptr))
            gate->set(true);
    }
    // The prompt of the last call: its history's last text.
    QString lastPrompt() const
    {
        return calls.empty() ? QString() : toQString(calls.back().history.back()["text"].get<std::string>());
    }

    std::deque<Reply> replies;
    std::vector<Call> calls;

private:
    std::shared_ptr<Watch<bool>> m_gate;
};

// Counts what the notebook asks of the screen lock; can refuse like a machine without one.
class FakeWakeLock : public WakeLock {
public:
    QCoro::Task<void> enable() override
    {
        ++enabled;
        held = true;
        if (unsupported)
            throw MissingPluginException(QStringLiteral("enable"), QStringLiteral("wake_lock"));
        co_return;
    }
    QCoro::Task<void> disable() override
    {
        ++disabled;
        held = false;
        if (unsupported)
            throw MissingPluginException(QStringLiteral("disable"), QStringLiteral("wake_lock"));
        co_return;
    }
    int enabled = 0;
    int disabled = 0;
    bool held = false;
    bool unsupported = false;
};

// A speech engine that speaks nothing: it records what it is asked and reports an
// utterance's end when the test says so. Stopping reports a cancel from the event
// loop; with `completeOnStop` it reports a completion inside stop(), as engines that
// cannot tell the two apart do.
class RecordingEngine : public SpeechEngine {
public:
    void setLanguage(const QString &language) override { calls << QStringLiteral("language ") + language; }
    bool hasVoiceFor(const QString &language) override { return voices.contains(language); }
    void setSpeechRate(double rate) override
    {
        this->rate = rate;
        calls << QStringLiteral("rate %1").arg(rate);
    }
    void setVolume(double) override {}
    void setPitch(double pitch) override { calls << QStringLiteral("pitch %1").arg(pitch); }
    Utterance speak(const QString &text) override
    {
        spoken << text;
        calls << QStringLiteral("speak");
        current = ++last;
        return current;
    }
    void stop() override
    {
        const Utterance stopped = std::exchange(current, 0);
        if (!stopped)
            return;
        if (completeOnStop)
            Q_EMIT completed(stopped);
        else
            QTimer::singleShot(0, this, [this, stopped] { Q_EMIT cancelled(stopped); });
    }
    void finish() { Q_EMIT completed(std::exchange(current, 0)); }
    void fail() { Q_EMIT failed(std::exchange(current, 0), QStringLiteral("audio device lost")); }

    QStringList voices{QStringLiteral("zh-TW")};
    QStringList calls;
    QStringList spoken;
    double rate = 0;
    Utterance current = 0;
    Utterance last = 0;
    bool completeOnStop = false;
};

// The rows of a look test: English and Chinese, wide and narrow.
inline void addLookRows()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<int>("width");
    QTest::newRow("en wide") << "en" << 1280;
    QTest::newRow("en narrow") << "en" << 420;
    QTest::newRow("zh_TW wide") << "zh_TW" << 1280;
    QTest::newRow("zh_TW narrow") << "zh_TW" << 420;
}

// `count` chunks of `label`, each text given by `text(i)`.
template<typename F>
NotebookSource sourceOf(const QString &id, int count, F text, bool enabled = true)
{
    NotebookSource source;
    source.id = id;
    source.title = id + QStringLiteral(" title");
    source.type = SourceType::markdown;
    source.isEnabled = enabled;
    for (int i = 0; i < count; ++i)
        source.chunks.append(RagChunk{id + QStringLiteral("_c%1").arg(i), text(i), id, i + 1, 1.0});
    source.chunkCount = count;
    return source;
}

// The notebook on local stand-ins: its session file in a temporary home, a recording
// tutor, a fake screen lock, the local realtime database and a loopback pack store.
struct NotebookWorld {
    TempHome home;
    QTemporaryDir dir;
    std::shared_ptr<RecordingTutor> tutor = std::make_shared<RecordingTutor>();
    std::shared_ptr<FakeWakeLock> lock = std::make_shared<FakeWakeLock>();
    std::shared_ptr<LocalRealtimeDatabase> database;
    FakePeer packs;
    HttpClient http;
    bool signedIn = true;
    int anonymousSignIns = 0;
    std::optional<qint64> packByteLimit;
    std::shared_ptr<NotebookLMService> service;
    std::shared_ptr<WakeLock> previousLock;

    explicit NotebookWorld(const QByteArray &databaseSeed = "{}")
    {
        LocalRealtimeDatabase::Options db;
        db.filePath = dir.filePath(QStringLiteral("rtdb.json"));
        db.seed = databaseSeed;
        database = std::make_shared<LocalRealtimeDatabase>(db);
        GemmaLocalService::setInstance(tutor);
        previousLock = WakeLock::setInstance(lock);
        service = makeService();
    }
    ~NotebookWorld()
    {
        GemmaLocalService::setInstance(nullptr);
        WakeLock::setInstance(previousLock);
    }

    // Another service on the same files (a restart).
    std::shared_ptr<NotebookLMService> makeService()
    {
        NotebookLMService::Dependencies deps;
        deps.documentsFolder = dir.filePath(QStringLiteral("documents"));
        deps.database = database;
        deps.http = &http;
        deps.knowledgePackUrl = packs.url(QStringLiteral("/store")).toString();
        deps.isSignedIn = [this] { return signedIn; };
        deps.signInAnonymously = [this]() -> QCoro::Task<void> {
            ++anonymousSignIns;
            signedIn = true;
            co_return;
        };
        if (packByteLimit)
            deps.packByteLimit = *packByteLimit;
        return std::make_shared<NotebookLMService>(deps);
    }

    QString sessionPath() const { return dir.filePath(QStringLiteral("documents/notebooklm_session.json")); }
    // What is on disk now.
    std::optional<NotebookSession> stored() const
    {
        return NotebookSessionStore(dir.filePath(QStringLiteral("documents"))).load().session;
    }
    NotebookLMService &initialized()
    {
        auto task = service->initialize();
        Test::waitFor(task);
        return *service;
    }
    QString pickedFile(const QString &name, const QByteArray &content)
    {
        const QString path = dir.filePath(name);
        NotebookTestFiles::write(path, content);
        return path;
    }
    // Replaces the session's sources and rebuilds, as the sources panel does.
    void setSources(const QList<NotebookSource> &sources)
    {
        service->mutableSession()->sources = sources;
        service->_rebuildSearchIndex();
    }
};

} // namespace NotebookTest
