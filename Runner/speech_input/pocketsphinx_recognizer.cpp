// Speech input over pocketsphinx: audio from the default input device (or a file of
// raw samples) is decoded on a worker thread; results and statuses are queued to the
// thread that made the recogniser.

#include "platform/speech/speech_recognizer.h"

#include "core/console.h"

#include <QAudioDevice>
#include <QAudioSource>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QMediaDevices>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <QCoro/QCoroSignal>

#include <pocketsphinx.h>
#include <sphinxbase/err.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr int kSampleRate = 16000;
// 100 ms of audio per decoding step.
constexpr qint64 kChunkSamples = kSampleRate / 10;

const QString noAudio = QStringLiteral("no audio");

qint64 samplesOf(std::chrono::milliseconds duration) { return duration.count() * kSampleRate / 1000; }

// One language's decoder. Lives on the worker thread.
class SphinxDecoder {
public:
    ~SphinxDecoder() { close(); }

    // Empty on success, else why the model cannot be used.
    QString open(const QString &modelDirectory)
    {
        const QDir dir(modelDirectory);
        const QString hmm = dir.filePath(QStringLiteral("en-us"));
        const QString lm = dir.filePath(QStringLiteral("en-us.lm.bin"));
        const QString dict = dir.filePath(QStringLiteral("cmudict-en-us.dict"));
        for (const QString &path : {hmm, lm, dict})
            if (!QFileInfo::exists(path))
                return QStringLiteral("no speech model at %1").arg(path);
        // The decoder's own chatter would flood the console.
        err_set_logfp(nullptr);
        const QByteArray hmmPath = QFile::encodeName(hmm);
        const QByteArray lmPath = QFile::encodeName(lm);
        const QByteArray dictPath = QFile::encodeName(dict);
        m_config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmmPath.constData(), "-lm", lmPath.constData(), "-dict",
                               dictPath.constData(), "-samprate", "16000", nullptr);
        if (!m_config)
            return QStringLiteral("the speech model's settings were refused");
        m_decoder = ps_init(m_config);
        if (!m_decoder)
            return QStringLiteral("the speech model at %1 could not be loaded").arg(modelDirectory);
        return {};
    }

    void close()
    {
        if (m_decoder)
            ps_free(m_decoder);
        if (m_config)
            cmd_ln_free_r(m_config);
        m_decoder = nullptr;
        m_config = nullptr;
    }

    bool isOpen() const { return m_decoder; }

    void begin()
    {
        if (m_inUtterance)
            ps_end_utt(m_decoder);
        ps_start_utt(m_decoder);
        m_inUtterance = true;
        m_heard = 0;
        m_lastSpeech = 0;
    }

    void feed(const int16_t *samples, size_t count)
    {
        ps_process_raw(m_decoder, samples, count, FALSE, FALSE);
        m_heard += qint64(count);
        if (ps_get_in_speech(m_decoder))
            m_lastSpeech = m_heard;
    }

    QString hypothesis() const
    {
        int32 score = 0;
        const char *text = ps_get_hyp(m_decoder, &score);
        return text ? QString::fromUtf8(text).trimmed() : QString();
    }

    QString finish()
    {
        if (!m_inUtterance)
            return {};
        ps_end_utt(m_decoder);
        m_inUtterance = false;
        return hypothesis();
    }

    qint64 heard() const { return m_heard; }
    qint64 sinceSpeech() const { return m_heard - m_lastSpeech; }

private:
    cmd_ln_t *m_config = nullptr;
    ps_decoder_t *m_decoder = nullptr;
    bool m_inUtterance = false;
    qint64 m_heard = 0;
    qint64 m_lastSpeech = 0;
};

// The decoding side: owns the decoder and the audio input, on its own thread.
class SpeechInputWorker : public QObject {
    Q_OBJECT
public:
    explicit SpeechInputWorker(SpeechInputModule::Options options) : m_options(std::move(options)) {}

    void initialize()
    {
        QString problem;
        if (!m_decoder.isOpen())
            problem = m_decoder.open(m_options.modelDirectory);
        Q_EMIT initialized(problem);
    }

    void start(SpeechRecognizer::ListenOptions options, QAudioDevice device, quint64 session)
    {
        endAudio();
        m_session = session;
        m_limits = options;
        m_partials = options.partialResults;
        m_lastPartial.clear();
        m_decoder.begin();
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
        m_decoder.finish();
        m_decoder.close();
        m_active = false;
    }

Q_SIGNALS:
    void initialized(const QString &problem);
    void partial(quint64 session, const QString &words);
    void finished(quint64 session, const QString &words, const QString &reason);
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
        m_decoder.feed(samples.data(), samples.size());
        if (m_partials) {
            const QString words = m_decoder.hypothesis();
            if (!words.isEmpty() && words != m_lastPartial) {
                m_lastPartial = words;
                Q_EMIT partial(m_session, words);
            }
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
        const QString words = m_decoder.finish();
        // A start without audio has said why through the error callback already.
        if (reason != noAudio)
            Console::print(QStringLiteral("ℹ️ [SpeechInput] Listening ended (%1) after %2 s of audio")
                               .arg(reason, QString::number(double(heard) / kSampleRate, 'f', 1)));
        Q_EMIT finished(m_session, words, reason);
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

class PocketsphinxRecognizer : public SpeechRecognizer {
    Q_OBJECT
public:
    explicit PocketsphinxRecognizer(SpeechInputModule::Options options)
        : m_options(options)
        , m_worker(new SpeechInputWorker(std::move(options)))
    {
        m_thread.setObjectName(QStringLiteral("speech input"));
        m_worker->moveToThread(&m_thread);
        connect(m_worker, &SpeechInputWorker::partial, this, &PocketsphinxRecognizer::onPartial);
        connect(m_worker, &SpeechInputWorker::finished, this, &PocketsphinxRecognizer::onFinished);
        connect(m_worker, &SpeechInputWorker::initialized, this, &PocketsphinxRecognizer::opened);
        connect(m_worker, &SpeechInputWorker::error, this, [this](quint64, const QString &message) {
            if (m_onError)
                m_onError(message);
        });
        // The worker thread must end before the application does.
        if (auto *app = QCoreApplication::instance())
            connect(app, &QCoreApplication::aboutToQuit, this, &PocketsphinxRecognizer::shutdown);
        m_thread.start();
    }

    ~PocketsphinxRecognizer() override
    {
        shutdown();
        delete m_worker;
    }

    QCoro::Task<bool> initialize(ErrorCallback onError, StatusCallback onStatus) override
    {
        m_onError = std::move(onError);
        m_onStatus = std::move(onStatus);
        if (m_available)
            co_return true;
        m_noMicrophone = m_options.audioFile.isEmpty() && QMediaDevices::defaultAudioInput().isNull();
        if (m_noMicrophone) {
            // Asked again at every reading: said once.
            if (!m_saidNoMicrophone)
                Console::print(QStringLiteral("⚠️ [SpeechInput] No audio input device: speech input is unavailable"));
            m_saidNoMicrophone = true;
            co_return false;
        }
        if (!m_thread.isRunning())
            co_return false;
        QPointer<PocketsphinxRecognizer> self(this);
        // The model loads on the worker; its answer comes back through this thread's loop.
        auto opening = qCoro(this, &PocketsphinxRecognizer::opened);
        QMetaObject::invokeMethod(m_worker, &SpeechInputWorker::initialize, Qt::QueuedConnection);
        const QString problem = co_await opening;
        if (!self)
            co_return false;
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
        const QAudioDevice device = m_options.audioFile.isEmpty() ? QMediaDevices::defaultAudioInput() : QAudioDevice();
        QMetaObject::invokeMethod(
            worker, [worker, options, device, session] { worker->start(options, device, session); }, Qt::QueuedConnection);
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

Q_SIGNALS:
    void opened(const QString &problem);

private:
    // Statuses reach the caller from the event loop, never from inside its call.
    void report(const QString &status)
    {
        QTimer::singleShot(0, this, [this, status] {
            if (m_onStatus)
                m_onStatus(status);
        });
    }

    void onPartial(quint64 session, const QString &words)
    {
        if (session == m_session && m_listening && m_onResult)
            m_onResult({words, false});
    }

    void onFinished(quint64 session, const QString &words, const QString &)
    {
        if (session != m_session)
            return;
        m_listening = false;
        if (m_onResult)
            m_onResult({words, true});
        if (m_onStatus) {
            m_onStatus(SpeechRecognizer::notListening);
            // The callback may have started listening again.
            if (!m_listening && m_onStatus)
                m_onStatus(SpeechRecognizer::done);
        }
    }

    void shutdown()
    {
        if (!m_thread.isRunning())
            return;
        SpeechInputWorker *worker = m_worker;
        QMetaObject::invokeMethod(worker, [worker] { worker->shutdown(); }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
        m_listening = false;
        m_available = false;
    }

    SpeechInputModule::Options m_options;
    QThread m_thread;
    SpeechInputWorker *m_worker;
    bool m_available = false;
    bool m_listening = false;
    bool m_noMicrophone = false;
    bool m_saidNoMicrophone = false;
    quint64 m_session = 0;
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
