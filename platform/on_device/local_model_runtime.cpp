#include "platform/on_device/local_model_runtime.h"

#include "core/errors.h"
#include "core/http_client.h"
#include "core/preference_store.h"
#include "core/redaction.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <algorithm>

LocalModelRuntime::LocalModelRuntime() : LocalModelRuntime(Options{}) {}

LocalModelRuntime::LocalModelRuntime(Options options) : m_options(std::move(options)) {}

PreferenceStore &LocalModelRuntime::preferences() const
{
    return m_options.preferences ? *m_options.preferences : PreferenceStore::instance();
}

HttpClient &LocalModelRuntime::http() const { return m_options.http ? *m_options.http : HttpClient::shared(); }

QString LocalModelRuntime::modelsDir() const
{
    if (!m_options.modelsDir.isEmpty())
        return m_options.modelsDir;
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/models");
}

QStringList LocalModelRuntime::readIndex()
{
    const auto stored = preferences().getString(indexKey);
    if (!stored)
        return {};
    try {
        const Json list = parseJson(*stored);
        if (!list.is_array())
            throw FormatError(QStringLiteral("not a list"));
        QStringList names;
        for (const Json &name : list)
            names << JsonRead::asString(name);
        return names;
    } catch (const AppError &) {
        preferences().remove(indexKey);
        return {};
    }
}

std::optional<Json> LocalModelRuntime::readRecord(const QString &fileName)
{
    const auto stored = preferences().getString(recordKey(fileName));
    if (!stored)
        return std::nullopt;
    try {
        const Json record = parseJson(*stored);
        if (!record.is_object())
            throw FormatError(QStringLiteral("not a map"));
        return record;
    } catch (const AppError &) {
        preferences().remove(recordKey(fileName));
        QStringList names = readIndex();
        if (names.removeAll(fileName) > 0)
            preferences().setString(indexKey, QString::fromUtf8(dumpJson(toJson(names))));
        return std::nullopt;
    }
}

void LocalModelRuntime::registerModel(const QString &fileName, const QString &path, const QString &source)
{
    const Json record{{"fileName", toStd(fileName)}, {"path", toStd(path)}, {"source", toStd(source)}};
    preferences().setString(recordKey(fileName), QString::fromUtf8(dumpJson(record)));
    QStringList names = readIndex();
    if (!names.contains(fileName)) {
        names << fileName;
        preferences().setString(indexKey, QString::fromUtf8(dumpJson(toJson(names))));
    }
    preferences().setString(activeKey, fileName);
}

QCoro::Task<bool> LocalModelRuntime::hasActiveModel()
{
    const auto active = preferences().getString(activeKey);
    co_return active && !active->isEmpty() && readRecord(*active).has_value();
}

QCoro::Task<bool> LocalModelRuntime::isModelInstalled(QString fileName)
{
    co_return readIndex().contains(fileName) && readRecord(fileName).has_value();
}

QCoro::Task<void> LocalModelRuntime::installFromNetwork(QUrl url, Progress progress)
{
    const QString fileName = url.fileName();
    if (!url.isValid() || fileName.isEmpty())
        throw FormatError(QStringLiteral("Not a model file address: ") + redactedUrl(url));
    const QString dir = modelsDir();
    if (!QDir().mkpath(dir))
        throw AppError(QStringLiteral("Cannot create the model folder: ") + dir);
    const QString finalPath = dir + QLatin1Char('/') + fileName;
    const QString partPath = finalPath + QStringLiteral(".part");

    QFile part(partPath);
    if (!part.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw AppError(QStringLiteral("Cannot write the model file: ") + part.errorString());
    std::exception_ptr failure;
    try {
        HttpRequest request = HttpRequest::get(url).withInactivity(m_options.inactivity);
        std::unique_ptr<HttpStream> stream = http().openStream(std::move(request));
        HttpStream *raw = stream.get();
        qint64 received = 0;
        int reported = -1;
        bool writeFailed = false;
        QObject::connect(raw, &HttpStream::received, raw, [&](const QByteArray &bytes) {
            if (part.write(bytes) != bytes.size()) {
                writeFailed = true;
                raw->cancel();
                return;
            }
            received += bytes.size();
            bool known = false;
            const qint64 total = raw->headers().text("content-length").toLongLong(&known);
            if (known && total > 0) {
                const int percent = int(std::min<qint64>(100, received * 100 / total));
                if (percent != reported && percent < 100) {
                    reported = percent;
                    if (progress)
                        progress(percent);
                }
            }
        });
        co_await stream->wait();
        if (writeFailed)
            throw AppError(QStringLiteral("Cannot write the model file: ") + part.errorString());
        if (!stream->response().ok())
            throw NetworkError(QStringLiteral("Model download failed: HTTP %1").arg(stream->status()), stream->status());
        if (!part.flush())
            throw AppError(QStringLiteral("Cannot write the model file: ") + part.errorString());
        part.close();
        QFile::remove(finalPath);
        if (!QFile::rename(partPath, finalPath))
            throw AppError(QStringLiteral("Cannot move the downloaded model into place"));
        if (progress)
            progress(100);
        registerModel(fileName, finalPath, QStringLiteral("network"));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        part.close();
        QFile::remove(partPath);
        std::rethrow_exception(failure);
    }
}

QCoro::Task<void> LocalModelRuntime::installFromFile(QString path)
{
    const QFileInfo info(path);
    if (!info.isFile())
        throw AppError(QStringLiteral("Model file not found: ") + path);
    registerModel(info.fileName(), info.absoluteFilePath(), QStringLiteral("file"));
    co_return;
}

QCoro::Task<void> LocalModelRuntime::uninstallModel(QString fileName)
{
    const std::optional<Json> record = readRecord(fileName);
    if (!record)
        throw AppError(QStringLiteral("Model not found: ") + fileName);
    preferences().remove(recordKey(fileName));
    QStringList names = readIndex();
    if (names.removeAll(fileName) > 0)
        preferences().setString(indexKey, QString::fromUtf8(dumpJson(toJson(names))));
    if (preferences().getString(activeKey) == fileName)
        preferences().remove(activeKey);
    const auto source = JsonRead::optString(*record, "source");
    const auto path = JsonRead::optString(*record, "path");
    if (source != QStringLiteral("file") && path && !path->isEmpty())
        QFile::remove(*path);
    co_return;
}

QCoro::Task<void> LocalModelRuntime::clearActiveModel()
{
    preferences().remove(activeKey);
    co_return;
}

QCoro::Task<std::shared_ptr<OnDeviceChat>> LocalModelRuntime::createChat()
{
    auto checking = hasActiveModel();
    const bool installed = co_await checking;
    if (!installed)
        throw StateError(QStringLiteral("No on-device model is installed"));
    throw StateError(notAvailableMessage);
}
