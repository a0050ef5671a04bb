#include "platform/audio_player.h"

#include "core/console.h"
#include "core/errors.h"
#include "platform/module_loader.h"

#include <QDir>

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
    QString problem;
    if (auto entry = reinterpret_cast<AudioModule::Entry>(resolveModuleEntry(path, AudioModule::entryName, &problem))) {
        m_factory.reset(entry());
        if (!m_factory)
            problem = QStringLiteral("the module made no factory");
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
