/*
 * Makes video players through a factory that is looked up in a loadable module on the first
 * create() and kept for later ones. If the module gives no factory, a substitute takes its place,
 * and its players answer each open() with the reason. Callers therefore always get a player and
 * learn of the failure through errorOccurred().
 */
#include "platform/video_player.h"

#include "core/console.h"
#include "platform/module_loader.h"

#include <QDir>
#include <QTimer>

namespace {
class UnavailableVideoPlayer : public VideoPlayer {
public:
    explicit UnavailableVideoPlayer(QString reason) : m_reason(std::move(reason)) {}
    void open(const QUrl &) override
    {
        // Emitted from the event loop, so open() returns first; deleting the player before then
        // cancels it.
        QTimer::singleShot(0, this, [this] { Q_EMIT errorOccurred(m_reason); });
    }
    void play() override {}
    void pause() override {}
    bool isPlaying() const override { return false; }
    qint64 duration() const override { return 0; }
    qint64 position() const override { return 0; }
    void setPosition(qint64) override {}
    QSize videoSize() const override { return {}; }
    QImage currentFrame() const override { return {}; }

private:
    QString m_reason;
};
} // namespace

std::unique_ptr<VideoPlayer> UnavailableVideoPlayerFactory::create()
{
    return std::make_unique<UnavailableVideoPlayer>(m_reason);
}

std::unique_ptr<VideoPlayer> ModuleVideoPlayerFactory::create() { return factory().create(); }

VideoPlayerFactory &ModuleVideoPlayerFactory::factory()
{
    if (m_factory)
        return *m_factory;
    const QString path = QDir(m_directory).filePath(QString::fromLatin1(VideoPlayerModule::fileName));
    QString problem;
    if (auto entry = reinterpret_cast<VideoPlayerModule::Entry>(
            resolveModuleEntry(path, VideoPlayerModule::entryName, &problem))) {
        // The module hands over ownership; a null result counts as a failed load.
        m_factory.reset(entry());
        if (!m_factory)
            problem = QStringLiteral("the module made no factory");
    }
    if (m_factory) {
        Console::print(QStringLiteral("🎬 [VideoPlayer] Media engine loaded from %1").arg(path));
    } else {
        Console::print(QStringLiteral("⚠️ [VideoPlayer] No media engine (%1): videos cannot play").arg(problem));
        // Kept like a real factory, so loading is not tried again.
        m_factory = std::make_unique<UnavailableVideoPlayerFactory>(QStringLiteral("No media engine: ") + problem);
    }
    return *m_factory;
}
