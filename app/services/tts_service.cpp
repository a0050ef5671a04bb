/*
 * Speaks texts through one engine, either at once or queued one after another. Both ways keep the
 * engine's utterance id in m_current, and engine reports count only while their id matches it. A
 * queued text holds its turn on the chain until its EndSignal fires, through a report, the time
 * limit or stopNow(). stopNow() raises the generation and installs a new chain, so texts still
 * waiting on the old one end unspoken when their turn comes.
 */
#include "services/tts_service.h"

#include "core/clock.h"
#include "core/console.h"
#include "core/errors.h"
#include "core/serial_queue.h"
#include "core/silent_report.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>
#include <coroutine>

namespace {

std::shared_ptr<TtsService> &sharedInstance()
{
    static std::shared_ptr<TtsService> service;
    return service;
}

// Works only inside a catch block, where there is a current exception to describe.
QString ttsServiceCurrentError() { return SilentReport::describe(std::current_exception()); }

} // namespace

// The end of one queued utterance: its report, stop(), or the 30 s limit, whichever
// comes first. The waiter resumes from the event loop, never inside the report.
struct TtsService::EndSignal : std::enable_shared_from_this<EndSignal> {
    SpeechEngine::Utterance utterance = 0;
    // Stays true once set, so a wait() that begins after the end does not suspend at all.
    bool fired = false;
    std::coroutine_handle<> waiter;

    void fire()
    {
        // A report, the limit and stopNow() can all arrive for one utterance; the first one wins
        // and the waiter is resumed once.
        if (fired)
            return;
        fired = true;
        // The handle is taken out before the resume is scheduled, and the captured self keeps this
        // signal alive until the waiter has run. With nobody waiting yet, the flag alone is
        // enough.
        if (auto next = std::exchange(waiter, {}))
            QTimer::singleShot(0, QCoreApplication::instance(), [next, self = shared_from_this()] {
                (void)self;
                next.resume();
            });
    }
    auto wait()
    {
        struct Awaiter {
            EndSignal &signal;
            bool await_ready() const noexcept { return signal.fired; }
            // There is room for one handle, so a signal can have one waiter only.
            void await_suspend(std::coroutine_handle<> handle) noexcept { signal.waiter = handle; }
            void await_resume() const noexcept {}
        };
        return Awaiter{*this};
    }
};

TtsService::TtsService(std::shared_ptr<SpeechEngine> engine, TimerFactory *timers)
    : m_engine(std::move(engine)), m_timers(timers), m_chain(std::make_shared<SerialQueue>())
{
}

TtsService::~TtsService() = default;

TtsService &TtsService::instance()
{
    auto &service = sharedInstance();
    if (!service)
        service = std::make_shared<TtsService>();
    return *service;
}

void TtsService::setInstance(std::shared_ptr<TtsService> service) { sharedInstance() = std::move(service); }

void TtsService::setEngine(std::shared_ptr<SpeechEngine> engine)
{
    // Ids are compared without regard to the engine that sent them, so reports of the outgoing
    // engine must no longer arrive here.
    if (m_engine)
        disconnect(m_engine.get(), nullptr, this, nullptr);
    m_engine = std::move(engine);
    // Clearing these lets the next text configure and connect the new engine, even when the
    // previous one had failed for good.
    m_handlersConnected = false;
    m_initialized = false;
    m_initFailure = nullptr;
}

SpeechEngine &TtsService::engine() const
{
    if (!m_engine)
        throw MissingPluginException(QStringLiteral("speak"), QStringLiteral("text_to_speech"));
    return *m_engine;
}

void TtsService::connectEngine()
{
    // Reached from init() and again from each queued text; a second set of connections would
    // deliver every report twice. Both callers go through engine() first, so m_engine is not null
    // here.
    if (m_handlersConnected)
        return;
    SpeechEngine *speech = m_engine.get();
    connect(speech, &SpeechEngine::started, this, &TtsService::onStarted);
    connect(speech, &SpeechEngine::completed, this, [this](quint64 utterance) { onEnded(utterance, nullptr); });
    connect(speech, &SpeechEngine::cancelled, this, [this](quint64 utterance) { onEnded(utterance, nullptr); });
    connect(speech, &SpeechEngine::failed, this,
            [this](quint64 utterance, const QString &message) { onEnded(utterance, &message); });
    m_handlersConnected = true;
}

void TtsService::onStarted(SpeechEngine::Utterance utterance)
{
    if (utterance == m_current)
        m_speaking = true;
}

void TtsService::onEnded(SpeechEngine::Utterance utterance, const QString *error)
{
    // A late report of an utterance that was stopped or replaced changes nothing.
    if (!utterance || utterance != m_current)
        return;
    // Cleared before the waiter is woken, so a second report for the same utterance is dropped by
    // the test above.
    m_current = 0;
    m_speaking = false;
    if (error && !m_queuedHandlers)
        Console::print(QStringLiteral("TTS error: ") + *error);
    // Texts spoken by _speakNow() have no EndSignal, so the id decides whether somebody waits for
    // this one.
    if (m_pendingEnd && m_pendingEnd->utterance == utterance)
        std::exchange(m_pendingEnd, {})->fire();
}

QCoro::Task<void> TtsService::init()
{
    // Making an engine can block for a second (speech-dispatcher not running): a
    // failure is kept for the run rather than paid again by every text.
    if (m_initialized || m_initFailure)
        co_return;
    try {
        SpeechEngine &speech = engine();
        speech.setLanguage(QStringLiteral("en-US"));
        speech.setSpeechRate(0.5);
        speech.setVolume(1.0);
        speech.setPitch(1.0);
        connectEngine();
        // Reached only when every call above succeeded; an engine that throws halfway counts as
        // failed, not as initialized.
        m_initialized = true;
        Console::print(QStringLiteral("TtsService successfully initialized."));
    } catch (...) {
        m_initFailure = std::current_exception();
        Console::print(QStringLiteral("Failed to initialize TtsService: ") + ttsServiceCurrentError());
    }
}

QCoro::Task<void> TtsService::initOrThrow()
{
    // init() itself never throws on an engine failure, so the kept exception is raised here. Later
    // texts get the same one without trying the engine again.
    if (!m_initialized)
        co_await init();
    if (m_initFailure)
        std::rethrow_exception(m_initFailure);
}

QCoro::Task<void> TtsService::speak(QString text)
{
    return _speakNow(std::move(text), std::nullopt, QStringLiteral("Error in TtsService speak: "));
}

QCoro::Task<void> TtsService::speakWithLanguage(QString text, QString language)
{
    return _speakNow(std::move(text), std::move(language), QStringLiteral("Error in TtsService speakWithLanguage: "));
}

QCoro::Task<void> TtsService::_speakNow(QString text, std::optional<QString> language, QString errorPrefix)
{
    if (text.trimmed().isEmpty())
        co_return;
    try {
        co_await initOrThrow();
        // stopNow() also drops the queued texts, so speaking at once during a queue ends the whole
        // queue.
        if (m_speaking)
            stopNow();
        SpeechEngine &speech = engine();
        if (language)
            speech.setLanguage(*language);
        // From here on, reports for the utterance before this one no longer match and are ignored.
        m_current = speech.speak(text);
    } catch (...) {
        Console::print(errorPrefix + ttsServiceCurrentError());
    }
}

QCoro::Task<void> TtsService::speakAwait(QString text, QString language)
{
    if (text.trimmed().isEmpty())
        co_return;
    QPointer<TtsService> self(this);
    // Generation and chain are copied before waiting because stopNow() replaces both. If three
    // texts wait at generation 0 and stop() makes it 1, each gets its turn on the old chain, sees
    // 0 != 1 and ends, while a text queued afterwards starts on the new chain without waiting for
    // them. The local pointer keeps the old queue alive until then, and the turn lasts until this
    // coroutine ends.
    const quint64 generation = m_generation;
    const std::shared_ptr<SerialQueue> chain = m_chain;
    const auto turn = co_await chain->enter();
    // stop() came while this text waited, or the service went (tests replace it): it
    // ends unspoken.
    if (!self || generation != m_generation)
        co_return;
    try {
        co_await _speakAwaitImpl(std::move(text), std::move(language));
    } catch (...) {
        Console::print(QStringLiteral("speakAwait lock chain execution failed: ") + ttsServiceCurrentError());
    }
}

QCoro::Task<void> TtsService::_speakAwaitImpl(QString text, QString language)
{
    QPointer<TtsService> self(this);
    try {
        co_await initOrThrow();
        auto end = std::make_shared<EndSignal>();
        SpeechEngine &speech = engine();
        connectEngine();
        m_queuedHandlers = true;
        speech.setLanguage(language);
        // Speaking only once the engine took the text: one that refuses it leaves none.
        end->utterance = speech.speak(text);
        // Set without waiting for the started report, unlike in _speakNow(), so a speak() arriving
        // in between already cuts this text off.
        m_speaking = true;
        m_current = end->utterance;
        m_pendingEnd = end;

        std::unique_ptr<Timer> limit(TimerFactory::orSystem(m_timers).create());
        limit->setSingleShot(true);
        // The timer lives in this coroutine and is its own connection context, so it disappears
        // with the wait. It also works when the service is destroyed meanwhile: the limit then
        // still wakes the coroutine.
        connect(limit.get(), &Timer::timeout, limit.get(), [weak = std::weak_ptr<EndSignal>(end)] {
            if (auto signal = weak.lock())
                signal->fire();
        });
        limit->start(endWait);
        co_await end->wait();
        limit->stop();
        // The service may have been destroyed during the wait, so no member may be touched before
        // this test.
        if (!self)
            co_return;
        // After the limit the signal is still registered and is removed here. After a stop, a
        // newer text may have registered its own, which must stay.
        if (m_pendingEnd == end)
            m_pendingEnd.reset();
    } catch (...) {
        Console::print(QStringLiteral("Error in TtsService _speakAwaitImpl: ") + ttsServiceCurrentError());
    }
}

void TtsService::stopNow()
{
    const std::shared_ptr<EndSignal> pending = std::exchange(m_pendingEnd, {});
    // All state is reset before the engine is told to stop, so a cancelled report sent from within
    // stop() finds no current utterance and changes nothing.
    m_current = 0;
    m_speaking = false;
    ++m_generation;
    m_chain = std::make_shared<SerialQueue>();
    // Only schedules the waiter, which continues from the event loop after this method has
    // finished.
    if (pending)
        pending->fire();
    try {
        engine().stop();
    } catch (...) {
        Console::print(QStringLiteral("Error stopping TtsService: ") + ttsServiceCurrentError());
    }
}

QCoro::Task<void> TtsService::stop()
{
    stopNow();
    co_return;
}
