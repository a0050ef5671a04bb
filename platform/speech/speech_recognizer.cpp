#include "platform/speech/speech_recognizer.h"

#include "core/console.h"
#include "platform/module_loader.h"

#include <QDir>

SpeechInputModuleRecognizer::SpeechInputModuleRecognizer(QString directory, SpeechInputModule::Options options)
    : m_directory(std::move(directory))
    , m_options(std::move(options))
{
}

SpeechInputModuleRecognizer::~SpeechInputModuleRecognizer() = default;

SpeechRecognizer *SpeechInputModuleRecognizer::engine()
{
    if (m_loaded)
        return m_engine.get();
    m_loaded = true;
    const QString path = QDir(m_directory).filePath(QString::fromLatin1(SpeechInputModule::fileName));
    QString problem;
    if (auto entry = reinterpret_cast<SpeechInputModule::Entry>(
            resolveModuleEntry(path, SpeechInputModule::entryName, &problem))) {
        m_engine.reset(entry(&m_options));
        if (!m_engine)
            problem = QStringLiteral("the module made no recogniser");
    }
    if (m_engine)
        Console::print(QStringLiteral("🎙️ [SpeechInput] Speech input loaded from %1").arg(path));
    else
        Console::print(QStringLiteral("⚠️ [SpeechInput] No speech input (%1)").arg(problem));
    return m_engine.get();
}

QCoro::Task<bool> SpeechInputModuleRecognizer::initialize(ErrorCallback onError, StatusCallback onStatus)
{
    SpeechRecognizer *inner = engine();
    if (!inner)
        co_return false;
    auto initializing = inner->initialize(std::move(onError), std::move(onStatus));
    co_return co_await initializing;
}

QCoro::Task<void> SpeechInputModuleRecognizer::listen(ResultCallback onResult, ListenOptions options)
{
    if (SpeechRecognizer *inner = engine()) {
        auto listening = inner->listen(std::move(onResult), std::move(options));
        co_await listening;
    }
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
