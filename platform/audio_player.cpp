#include "platform/audio_player.h"

#include "core/console.h"
#include "core/errors.h"

#include <QDir>
#include <QLibrary>

QCoro::Task<void> SilentAudioPlayer::open(QUrl source)
{
    Q_UNUSED(source);
    throw StateError(noBackendMessage);
    co_return;
}

QCoro::Task<void> SilentAudioPlayer::openBytes(QByteArray bytes, QString mimeType)
{
    Q_UNUSED(bytes);
    Q_UNUSED(mimeType);
    throw StateError(noBackendMessage);
    co_return;
}

std::unique_ptr<AudioPlayer> AudioModuleFactory::create() { return factory().create(); }

AudioPlayerFactory &AudioModuleFactory::factory()
{
    if (m_factory)
        return *m_factory;
    const QString path = QDir(m_directory).filePath(QString::fromLatin1(AudioModule::fileName));
    // Never unloaded: the players run the module's code until exit.
    QLibrary library(path);
    QString problem;
    if (!library.load()) {
        problem = library.errorString();
    } else if (auto entry = reinterpret_cast<AudioModule::Entry>(library.resolve(AudioModule::entryName))) {
        m_factory.reset(entry());
        if (!m_factory)
            problem = QStringLiteral("the module made no factory");
    } else {
        problem = library.errorString();
    }
    m_loaded = bool(m_factory);
    if (m_factory) {
        Console::print(QStringLiteral("🔊 [Audio] Media engine loaded from %1").arg(path));
    } else {
        Console::print(QStringLiteral("⚠️ [Audio] No media engine (%1): tracks cannot play").arg(problem));
        m_factory = std::make_unique<SilentAudioPlayerFactory>();
    }
    return *m_factory;
}
