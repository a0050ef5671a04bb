/*
 * Tries the audio module as a library loaded at run time: a factory is given a directory, and its
 * players open a track from a file or from memory and report the length. The tests make their own
 * input, a generated tone or plain filler bytes, so they need no media files. A failed open
 * arrives as an AppError from the awaited task, and a directory without a module yields silent
 * players. Console lines about loading are gathered by swapping the sink around create().
 */
#include "support/test_main.h"
#include "support/wait_for.h"

#include "core/async.h"
#include "core/console.h"
#include "platform/audio_player.h"

#include <QDataStream>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

using namespace std::chrono_literals;

namespace {

// A mono 16-bit PCM WAV of a 440 Hz tone.
QByteArray toneWav(int milliseconds, int rate = 8000)
{
    // 1500 ms at 8000 Hz give 12000 samples, and at two bytes each 24000 bytes of PCM.
    const int samples = rate * milliseconds / 1000;
    QByteArray pcm(samples * 2, Qt::Uninitialized);
    for (int i = 0; i < samples; ++i) {
        const qint16 value = qint16(8000 * std::sin(2 * M_PI * 440 * i / rate));
        qToLittleEndian(value, pcm.data() + 2 * i);
    }
    QByteArray wav;
    QDataStream out(&wav, QIODevice::WriteOnly);
    // WAV fields are little-endian, while QDataStream writes big-endian by default.
    out.setByteOrder(QDataStream::LittleEndian);
    out.writeRawData("RIFF", 4);
    // The RIFF size leaves out its own eight bytes: 4 for WAVE, 24 for the fmt chunk and 8 for the
    // data header make 36, so 24000 bytes of PCM give 24036.
    out << quint32(36 + pcm.size());
    out.writeRawData("WAVEfmt ", 8);
    // In order: chunk size, PCM format, one channel, sample rate, bytes per second, bytes per
    // frame, bits per sample.
    out << quint32(16) << quint16(1) << quint16(1) << quint32(rate) << quint32(rate * 2) << quint16(2) << quint16(16);
    out.writeRawData("data", 4);
    out << quint32(pcm.size());
    out.writeRawData(pcm.constData(), int(pcm.size()));
    return wav;
}

} // namespace

// The media module as the program loads it at the first track: a WAV made here opens
// through it and reports its length, from a file and from memory.
class AudioModuleTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void opensATrackThroughTheModule()
    {
        QStringList lines;
        const Console::Sink previous = Console::setSink([&](const QString &line) { lines << line; });
        AudioModuleFactory factory{QStringLiteral(SIMTRIAL_AUDIO_MODULE_DIR)};
        std::unique_ptr<AudioPlayer> player = factory.create();
        // Put back before the first check, since a failing check returns and the sink refers to
        // the local list.
        Console::setSink(previous);
        QVERIFY2(factory.loaded(), qPrintable(lines.join(u'\n')));
        QVERIFY(!dynamic_cast<SilentAudioPlayer *>(player.get()));

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("tone.wav"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(toneWav(1500));
        file.close();

        // Gives nothing when the open fails, 0 when it succeeds but no length appears within ten
        // seconds, and otherwise the length in milliseconds.
        const auto lengthAfter = [&](QCoro::Task<void> opening) -> std::optional<qint64> {
            try {
                // The inner limit is the shorter one, so a stuck open ends through withTimeout
                // before the outer wait gives up.
                Test::waitFor(withTimeout(std::move(opening), 15s), 20s);
            } catch (const AppError &e) {
                qWarning("open failed: %s", qPrintable(e.message()));
                return std::nullopt;
            }
            if (!QTest::qWaitFor([&] { return player->duration() > 0; }, 10000))
                return 0;
            return player->duration();
        };
        // A failure here skips the test, as the machine may lack a decoder. Once a file has
        // opened, a failure from memory counts as an error.
        const std::optional<qint64> fromFile = lengthAfter(player->open(QUrl::fromLocalFile(path)));
        if (!fromFile)
            QSKIP("The multimedia backend cannot open a WAV file on this machine");
        QVERIFY(*fromFile >= 1400 && *fromFile <= 1600);

        std::unique_ptr<AudioPlayer> second = factory.create();
        // The lambda reads player by reference, so the new player has to be in place before the
        // next opening is measured.
        player = std::move(second);
        // 700 ms and not 1500, so a length left over from the first track would fall outside the
        // range.
        const std::optional<qint64> fromMemory = lengthAfter(player->openBytes(toneWav(700), QStringLiteral("audio/wav")));
        QVERIFY(fromMemory);
        QVERIFY(*fromMemory >= 600 && *fromMemory <= 800);
    }

    // A file that is no track fails the open rather than hanging.
    void refusesWhatIsNoTrack()
    {
        AudioModuleFactory factory{QStringLiteral(SIMTRIAL_AUDIO_MODULE_DIR)};
        std::unique_ptr<AudioPlayer> player = factory.create();
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("noise.mp3"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(4096, 'x'));
        file.close();
        QVERIFY_THROWS_EXCEPTION(AppError, Test::waitFor(withTimeout(player->open(QUrl::fromLocalFile(path)), 15s), 20s));
    }

    void missingModuleMakesSilentPlayers()
    {
        QTemporaryDir dir;
        QStringList lines;
        const Console::Sink previous = Console::setSink([&](const QString &line) { lines << line; });
        AudioModuleFactory factory{dir.path()};
        std::unique_ptr<AudioPlayer> first = factory.create();
        std::unique_ptr<AudioPlayer> second = factory.create();
        Console::setSink(previous);
        QVERIFY(!factory.loaded());
        QVERIFY(dynamic_cast<SilentAudioPlayer *>(first.get()));
        // Two players but one line: the missing module is reported once, not at each create().
        QCOMPARE(lines.size(), 1);
        QVERIFY(lines.first().contains(QLatin1String("No media engine")));
        QVERIFY_THROWS_EXCEPTION(AppError, Test::waitFor(second->open(QUrl(QStringLiteral("file:///x.mp3")))));
    }
};

SIMTRIAL_TEST_SUITE(AudioModuleTest);
#include "audio_module_test.moc"
