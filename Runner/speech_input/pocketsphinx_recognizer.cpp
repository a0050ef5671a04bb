// Speech input over pocketsphinx: audio from the default input device (or a file of
// raw samples) is decoded on a worker thread; results and statuses are queued to the
// thread that made the recogniser.

#include "platform/speech/speech_recognizer.h"

#include "core/console.h"
#include "sphinx_decoder.h"

#include <QAudioDevice>
#include <QAudioSource>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QMediaDevices>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <QCoro/QCoroSignal>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr int kSampleRate = 16000;
// The decoding thread's niceness: about a tenth of a core's share against the window's thread.
constexpr int kWorkerNice = 10;
// 100 ms of audio per decoding step.
constexpr qint64 kChunkSamples = kSampleRate / 10;

const QString noAudio = QStringLiteral("no audio");

qint64 samplesOf(std::chrono::milliseconds duration) { return duration.count() * kSampleRate / 1000; }

// The decoding side: owns the decoder and the audio input, on its own thread.
class SpeechInputWorker : public QObject {
    Q_OBJECT
public:
    SpeechInputWorker(SpeechInputModule::Options options, std::shared_ptr<const std::atomic<bool>> quitting)
        : m_options(std::move(options))
        , m_quitting(std::move(quitting))
        , m_decoder(m_options.suppressor, m_options.recognizerNoiseRemoval, m_options.humRemoval)
    {
    }

    void initialize(const QList<SpeechRecognizer::Term> &terms)
    {
        if (m_quitting->load())
            return;
        // Loading the model and decoding yield to the window's thread when both want a core.
        setpriority(PRIO_PROCESS, pid_t(syscall(SYS_gettid)), kWorkerNice);
        // Asking for the device starts the media backend: some milliseconds, here rather
        // than on the window's thread. Without one the model need not load.
        if (m_options.audioFile.isEmpty() && QMediaDevices::defaultAudioInput().isNull()) {
            Q_EMIT initialized({}, true);
            return;
        }
        QString problem;
        if (!m_decoder.isOpen()) {
            QList<SphinxDecoder::Term> words;
            for (const SpeechRecognizer::Term &term : terms)
                words.append({term.word, term.saidAs});
            problem = m_decoder.open(m_options.modelDirectory, words, m_quitting.get());
            if (problem.isEmpty() && m_decoder.termsAdded() > 0)
                Console::print(QStringLiteral("ℹ️ [SpeechInput] %1 words added to the dictionary").arg(m_decoder.termsAdded()));
        }
        Q_EMIT initialized(problem, false);
    }

    void start(SpeechRecognizer::ListenOptions options, quint64 session)
    {
        endAudio();
        m_session = session;
        m_limits = options;
        m_partials = options.partialResults;
        m_lastPartial.clear();
        m_decoder.begin(options.commands);
        m_active = true;
        if (!m_options.audioFile.isEmpty()) {
            m_file = std::make_unique<QFile>(m_options.audioFile);
            if (!m_file->open(QIODevice::ReadOnly)) {
                Q_EMIT error(session, QStringLiteral("cannot read %1").arg(m_options.audioFile));
                end(noAudio);
                return;
            }
            QTimer::singleShot(0, this, [this, session] { pumpFile(session); });
            return;
        }
        const QAudioDevice device = QMediaDevices::defaultAudioInput();
        QAudioFormat format;
        format.setSampleRate(kSampleRate);
        format.setChannelCount(1);
        format.setSampleFormat(QAudioFormat::Int16);
        if (device.isNull() || !device.isFormatSupported(format)) {
            Q_EMIT error(session, QStringLiteral("the input device cannot record 16 kHz mono"));
            end(noAudio);
            return;
        }
        m_source = std::make_unique<QAudioSource>(device, format);
        m_input = m_source->start();
        if (!m_input) {
            Q_EMIT error(session, QStringLiteral("the input device did not start"));
            end(noAudio);
            return;
        }
        connect(m_input, &QIODevice::readyRead, this, [this] { decode(m_input->readAll()); });
    }

    void stop(quint64 session)
    {
        if (m_active && session == m_session)
            end(QStringLiteral("stopped"));
    }

    void shutdown()
    {
        endAudio();
        if (m_active)
            m_decoder.finish();
        m_decoder.close();
        m_active = false;
    }

Q_SIGNALS:
    void initialized(const QString &problem, bool noMicrophone);
    void partial(quint64 session, const SpeechRecognizer::Result &result);
    void finished(quint64 session, const SpeechRecognizer::Result &result, const QString &reason);
    void error(quint64 session, const QString &message);

private:
    // The file's samples, then silence, as fast as they decode; events interleave.
    void pumpFile(quint64 session)
    {
        if (!m_active || session != m_session || !m_file)
            return;
        QByteArray chunk = m_file->read(kChunkSamples * 2);
        if (chunk.size() < kChunkSamples * 2)
            chunk.append(QByteArray(kChunkSamples * 2 - chunk.size(), '\0'));
        decode(chunk);
        if (m_active && session == m_session)
            QTimer::singleShot(0, this, [this, session] { pumpFile(session); });
    }

    void decode(QByteArray bytes)
    {
        if (!m_active)
            return;
        m_pending.append(bytes);
        const qint64 whole = m_pending.size() / 2;
        if (whole == 0)
            return;
        std::vector<int16_t> samples(static_cast<size_t>(whole));
        std::memcpy(samples.data(), m_pending.constData(), size_t(whole) * 2);
        m_pending.remove(0, int(whole * 2));
        // Fed a tenth of a second at a time, so that a pause is judged as it comes.
        for (size_t at = 0; at < samples.size(); at += size_t(kChunkSamples)) {
            const size_t count = std::min(size_t(kChunkSamples), samples.size() - at);
            const std::optional<SphinxDecoder::Verdict> stretch = m_decoder.feed(samples.data() + at, count);
            if (!m_partials)
                continue;
            const QString words = m_decoder.hypothesis();
            // A judged stretch is reported even when its words did not change: it may name a
            // command, and the page tells at the pause when what was heard does nothing.
            if (words.isEmpty() || (words == m_lastPartial && !stretch))
                continue;
            m_lastPartial = words;
            SpeechRecognizer::Result result{words, false, stretch ? stretch->confidence : 0.0,
                                            stretch ? stretch->command : QString(), stretch.has_value()};
            Q_EMIT partial(m_session, result);
        }
        if (m_decoder.heard() >= samplesOf(m_limits.listenFor))
            end(QStringLiteral("listening limit"));
        else if (m_decoder.sinceSpeech() >= samplesOf(m_limits.pauseFor))
            end(QStringLiteral("silence"));
    }

    void end(const QString &reason)
    {
        const qint64 heard = m_decoder.heard();
        endAudio();
        m_active = false;
        const SphinxDecoder::Verdict whole = m_decoder.finish();
        // A start without audio has said why through the error callback already.
        if (reason != noAudio)
            Console::print(QStringLiteral("ℹ️ [SpeechInput] Listening ended (%1) after %2 s of audio")
                               .arg(reason, QString::number(double(heard) / kSampleRate, 'f', 1)));
        Q_EMIT finished(m_session, SpeechRecognizer::Result{whole.words, true, whole.confidence, whole.command}, reason);
    }

    void endAudio()
    {
        if (m_source)
            m_source->stop();
        m_input = nullptr;
        m_source.reset();
        m_file.reset();
        m_pending.clear();
    }

    SpeechInputModule::Options m_options;
    std::shared_ptr<const std::atomic<bool>> m_quitting;
    SphinxDecoder m_decoder;
    SpeechRecognizer::ListenOptions m_limits;
    bool m_partials = true;
    bool m_active = false;
    quint64 m_session = 0;
    QString m_lastPartial;
    QByteArray m_pending;
    std::unique_ptr<QAudioSource> m_source;
    QIODevice *m_input = nullptr;
    std::unique_ptr<QFile> m_file;
};

// The model's load answers through this: a caller waiting for it holds it, so the answer
// given as the recogniser ends still reaches the caller.
class OpeningGate : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void opened(const QString &problem, bool noMicrophone);
};

// The worker ends at quit, or when the recogniser goes, within a bound like all quit
// work: a model still loading stops at its next step, and one that takes longer is left
// to end on its thread, freeing what it made, and reports nothing more.
class PocketsphinxRecognizer : public SpeechRecognizer {
    Q_OBJECT
public:
    explicit PocketsphinxRecognizer(SpeechInputModule::Options options)
        : m_options(options)
        , m_thread(new QThread)
        , m_worker(new SpeechInputWorker(std::move(options), m_quitting))
    {
        m_thread->setObjectName(QStringLiteral("speech input"));
        m_worker->moveToThread(m_thread);
        connect(m_worker, &SpeechInputWorker::partial, this, &PocketsphinxRecognizer::onPartial);
        connect(m_worker, &SpeechInputWorker::finished, this, &PocketsphinxRecognizer::onFinished);
        connect(m_worker, &SpeechInputWorker::initialized, m_opening.get(), &OpeningGate::opened);
        connect(m_worker, &SpeechInputWorker::error, this, [this](quint64, const QString &message) {
            if (m_onError)
                m_onError(message);
        });
        // The worker thread must end before the application does.
        if (auto *app = QCoreApplication::instance())
            connect(app, &QCoreApplication::aboutToQuit, this, &PocketsphinxRecognizer::shutdown);
        m_thread->start();
    }

    ~PocketsphinxRecognizer() override { shutdown(); }

    void setVocabulary(QList<Term> terms) override { m_terms = std::move(terms); }

    QCoro::Task<bool> initialize(ErrorCallback onError, StatusCallback onStatus) override
    {
        m_onError = std::move(onError);
        m_onStatus = std::move(onStatus);
        if (m_available)
            co_return true;
        if (!m_thread)
            co_return false;
        QPointer<PocketsphinxRecognizer> self(this);
        // The device is asked for and the model loads on the worker; the answer comes back
        // through this thread's loop.
        const std::shared_ptr<OpeningGate> gate = m_opening;
        auto opening = qCoro(gate.get(), &OpeningGate::opened);
        SpeechInputWorker *worker = m_worker;
        QMetaObject::invokeMethod(
            worker, [worker, terms = m_terms] { worker->initialize(terms); }, Qt::QueuedConnection);
        const auto [problem, noMicrophone] = co_await opening;
        if (!self || m_quitting->load())
            co_return false;
        m_noMicrophone = noMicrophone;
        if (m_noMicrophone) {
            // Asked again at every reading: said once.
            if (!m_saidNoMicrophone)
                Console::print(QStringLiteral("⚠️ [SpeechInput] No audio input device: speech input is unavailable"));
            m_saidNoMicrophone = true;
            co_return false;
        }
        m_available = problem.isEmpty();
        if (!m_available)
            Console::print(QStringLiteral("⚠️ [SpeechInput] Speech input is unavailable: ") + problem);
        co_return m_available;
    }

    QCoro::Task<void> listen(ResultCallback onResult, ListenOptions options) override
    {
        if (!m_available)
            co_return;
        m_onResult = std::move(onResult);
        const quint64 session = ++m_session;
        m_listening = true;
        SpeechInputWorker *worker = m_worker;
        QMetaObject::invokeMethod(
            worker, [worker, options, session] { worker->start(options, session); }, Qt::QueuedConnection);
        report(SpeechRecognizer::listening);
        co_return;
    }

    QCoro::Task<void> stop() override
    {
        if (!m_listening)
            co_return;
        SpeechInputWorker *worker = m_worker;
        const quint64 session = m_session;
        QMetaObject::invokeMethod(worker, [worker, session] { worker->stop(session); }, Qt::QueuedConnection);
        co_return;
    }

    bool isListening() const override { return m_listening; }
    bool microphoneMissing() const override { return m_noMicrophone; }

private:
    // Statuses reach the caller from the event loop, never from inside its call.
    void report(const QString &status)
    {
        QTimer::singleShot(0, this, [this, status] {
            if (m_onStatus)
                m_onStatus(status);
        });
    }

    void onPartial(quint64 session, const SpeechRecognizer::Result &result)
    {
        if (session == m_session && m_listening && m_onResult)
            m_onResult(result);
    }

    void onFinished(quint64 session, const SpeechRecognizer::Result &result, const QString &)
    {
        if (session != m_session)
            return;
        m_listening = false;
        if (m_onResult)
            m_onResult(result);
        if (m_onStatus) {
            m_onStatus(SpeechRecognizer::notListening);
            // The callback may have started listening again.
            if (!m_listening && m_onStatus)
                m_onStatus(SpeechRecognizer::done);
        }
    }

    void shutdown()
    {
        if (!m_thread)
            return;
        m_listening = false;
        m_available = false;
        m_quitting->store(true);
        // The worker and its decoder go on their own thread, which then ends; a caller
        // still waiting for the model hears that it is not available.
        SpeechInputWorker *worker = std::exchange(m_worker, nullptr);
        disconnect(worker, nullptr, this, nullptr);
        disconnect(worker, nullptr, m_opening.get(), nullptr);
        Q_EMIT m_opening->opened(QStringLiteral("speech input has ended"), false);
        QMetaObject::invokeMethod(
            worker,
            [worker] {
                worker->shutdown();
                worker->deleteLater();
                QThread::currentThread()->quit();
            },
            Qt::QueuedConnection);
        QThread *thread = std::exchange(m_thread, nullptr);
        if (thread->wait(QDeadlineTimer(m_options.endBound))) {
            delete thread;
            return;
        }
        Console::print(QStringLiteral("⚠️ [SpeechInput] Speech input did not end within %1 ms; it is left to end on its own")
                           .arg(m_options.endBound.count()));
        // A running thread cannot be deleted: it goes once it ends, while an event loop runs.
        connect(thread, &QThread::finished, thread, &QObject::deleteLater);
        if (thread->isFinished())
            delete thread;
    }

    SpeechInputModule::Options m_options;
    std::shared_ptr<std::atomic<bool>> m_quitting = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<OpeningGate> m_opening = std::make_shared<OpeningGate>();
    QThread *m_thread;
    SpeechInputWorker *m_worker;
    bool m_available = false;
    bool m_listening = false;
    bool m_noMicrophone = false;
    bool m_saidNoMicrophone = false;
    quint64 m_session = 0;
    QList<Term> m_terms;
    ErrorCallback m_onError;
    StatusCallback m_onStatus;
    ResultCallback m_onResult;
};

} // namespace

extern "C" __attribute__((visibility("default"))) SpeechRecognizer *
simtrial_speech_input_recognizer(const SpeechInputModule::Options *options)
{
    return new PocketsphinxRecognizer(options ? *options : SpeechInputModule::Options{});
}

#include "pocketsphinx_recognizer.moc"
