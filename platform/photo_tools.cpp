#include "platform/photo_tools.h"

#include "core/console.h"
#include "core/errors.h"
#include "platform/module_loader.h"

#include <QCoreApplication>
#include <QCoro/QCoroFuture>
#include <QDir>
#include <QtConcurrent/QtConcurrentRun>
#include <map>

namespace {

struct Loaded {
    std::unique_ptr<PhotoTools> tools;
    QString problem;
};

// A worker's outcome: exceptions do not cross QtConcurrent as themselves.
struct Recognized {
    QString text;
    QString error;
};

class TesseractTextRecognizer : public TextRecognizer {
public:
    explicit TesseractTextRecognizer(QString directory) : m_directory(std::move(directory)) {}

    QCoro::Task<QString> processImage(QString path) override
    {
        if (m_closed)
            throw StateError(QStringLiteral("The text recognizer is closed"));
        PhotoTools *tools = &PhotoToolsModule::load(m_directory);
        QFuture<Recognized> work = QtConcurrent::run([tools, path] {
            try {
                return Recognized{tools->recognizeText(path, QStringLiteral("eng")).trimmed(), {}};
            } catch (const AppError &error) {
                return Recognized{{}, error.message()};
            } catch (const std::exception &error) {
                return Recognized{{}, QString::fromUtf8(error.what())};
            } catch (...) {
                return Recognized{{}, QStringLiteral("Text recognition failed")};
            }
        });
        const Recognized result = co_await work;
        if (!result.error.isEmpty())
            throw AppError(result.error);
        co_return result.text;
    }
    void close() override { m_closed = true; }

private:
    QString m_directory;
    bool m_closed = false;
};

} // namespace

PhotoTools &PhotoToolsModule::load(const QString &directory)
{
    const QString folder = directory.isEmpty() ? QCoreApplication::applicationDirPath() : directory;
    const QString path = QDir(folder).filePath(QString::fromLatin1(fileName));
    // Never unloaded: dialogs and workers run the module's code until exit.
    static std::map<QString, Loaded> modules;
    Loaded &entry = modules[path];
    if (entry.tools)
        return *entry.tools;
    if (auto make = reinterpret_cast<Entry>(resolveModuleEntry(path, entryName, &entry.problem))) {
        entry.tools.reset(make());
        entry.problem = entry.tools ? QString() : QStringLiteral("the module made no tools");
    }
    if (!entry.tools) {
        Console::print(QStringLiteral("⚠️ [PhotoTools] Photo tools unavailable: ") + entry.problem);
        throw StateError(QStringLiteral("Photo tools unavailable: ") + entry.problem);
    }
    Console::print(QStringLiteral("📷 [PhotoTools] Loaded from ") + path);
    return *entry.tools;
}

std::unique_ptr<TextRecognizer> TesseractTextRecognizerFactory::create()
{
    return std::make_unique<TesseractTextRecognizer>(m_directory);
}
