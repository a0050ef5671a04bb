#include "platform/speech/speech_recognizer.h"

#include "core/console.h"
#include "platform/module_loader.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

SpeechInputModuleRecognizer::SpeechInputModuleRecognizer(QString directory, SpeechInputModule::Options options)
    : m_directory(std::move(directory))
    , m_options(std::move(options))
{
}

SpeechInputModuleRecognizer::~SpeechInputModuleRecognizer() = default;

QCoro::Task<SpeechRecognizer *> SpeechInputModuleRecognizer::engine()
{
    if (m_loaded)
        co_return m_engine.get();
    const QString path = QDir(m_directory).filePath(QString::fromLatin1(SpeechInputModule::fileName));
    // Loading the module and its audio and decoder libraries keeps a thread some tens
    // of milliseconds: not the window's. Callers meanwhile wait for the same load.
    if (!m_loading)
        m_loading = QtConcurrent::run([path] {
            Resolved resolved;
            resolved.entry = resolveModuleEntry(path, SpeechInputModule::entryName, &resolved.problem);
            return resolved;
        });
    QPointer<SpeechInputModuleRecognizer> self(this);
    QFuture<Resolved> loading = *m_loading;
    const Resolved resolved = co_await loading;
    if (!self)
        co_return nullptr;
    if (m_loaded)
        co_return m_engine.get();
    m_loaded = true;
    QString problem = resolved.problem;
    if (auto entry = reinterpret_cast<SpeechInputModule::Entry>(resolved.entry)) {
        m_engine.reset(entry(&m_options));
        if (!m_engine)
            problem = QStringLiteral("the module made no recogniser");
    }
    if (m_engine) {
        m_engine->setVocabulary(m_vocabulary);
        Console::print(QStringLiteral("🎙️ [SpeechInput] Speech input loaded from %1").arg(path));
    } else {
        Console::print(QStringLiteral("⚠️ [SpeechInput] No speech input (%1)").arg(problem));
    }
    co_return m_engine.get();
}

QCoro::Task<bool> SpeechInputModuleRecognizer::initialize(ErrorCallback onError, StatusCallback onStatus)
{
    QPointer<SpeechInputModuleRecognizer> self(this);
    auto loading = engine();
    SpeechRecognizer *inner = co_await loading;
    if (!self || !inner)
        co_return false;
    auto initializing = inner->initialize(std::move(onError), std::move(onStatus));
    co_return co_await initializing;
}

void SpeechInputModuleRecognizer::setVocabulary(QList<Term> terms)
{
    m_vocabulary = terms;
    if (m_engine)
        m_engine->setVocabulary(std::move(terms));
}

QCoro::Task<void> SpeechInputModuleRecognizer::listen(ResultCallback onResult, ListenOptions options)
{
    QPointer<SpeechInputModuleRecognizer> self(this);
    auto loading = engine();
    SpeechRecognizer *inner = co_await loading;
    if (!self || !inner)
        co_return;
    auto listening = inner->listen(std::move(onResult), std::move(options));
    co_await listening;
}

QCoro::Task<void> SpeechInputModuleRecognizer::stop()
{
    if (SpeechRecognizer *inner = m_engine.get()) {
        auto stopping = inner->stop();
        co_await stopping;
    }
}

bool SpeechInputModuleRecognizer::isListening() const { return m_engine && m_engine->isListening(); }

bool SpeechInputModuleRecognizer::microphoneMissing() const { return m_engine && m_engine->microphoneMissing(); }
