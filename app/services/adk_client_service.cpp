/*
 * Sends requests to the agent backend and turns its replies, or their failures, into plain
 * results. A chat goes out as one JSON POST whose reply is fed chunk by chunk to a ChatReader,
 * which cuts it into lines and hands text pieces to the listener; either the reader or the
 * listener can end the stream early. chatWithTutorComplete() is a listener on that same path that
 * gathers the pieces into one answer. Model fetches and chats share _headers(), and an empty base
 * URL makes each network operation return before it sends anything.
 */
#include "services/adk_client_service.h"

#include "build_settings.h"
#include "core/http_client.h"
#include "core/redaction.h"
#include "core/silent_report.h"
#include "services/auth_service.h"
#include "services/log_service.h"

#include <QStringDecoder>

namespace {

std::shared_ptr<AdkClientService> &sharedInstance()
{
    static std::shared_ptr<AdkClientService> service;
    return service;
}

// Reads the exception being handled, so it gives a real description only inside a catch block. The
// text is redacted because it goes to the log and, for chats, to the listener.
QString adkClientError() { return redactSecrets(SilentReport::describe(std::current_exception())); }

QCoro::Task<std::optional<QString>> signedInToken()
{
    AuthService *accounts = AuthService::instance();
    if (!accounts || !accounts->currentUser())
        co_return std::nullopt;
    co_return co_await accounts->getIdToken();
}

// Reads the event stream: lines cut at line feeds (a line split across chunks is
// carried over), each decoded as strict UTF-8, "data: " lines turned into pieces.
class ChatReader {
public:
    explicit ChatReader(const AdkClientService::PieceHandler &onPiece) : m_onPiece(onPiece) {}

    // False once reading should stop: "[DONE]", the listener stopped, or bad bytes.
    bool feed(const QByteArray &bytes)
    {
        // Only the new bytes can hold a line feed, and the lines they end leave at once:
        // a long line in many chunks, or many lines in one, is read in one pass.
        qsizetype from = m_partial.size();
        // Example: with "data: he" carried over (8 bytes) and "llo", a line feed and "data"
        // arriving, the search starts at 8 and finds the feed at 11. Bytes 0 to 10 make the line
        // "data: hello", and "data" stays for the next chunk.
        m_partial += bytes;
        qsizetype start = 0;
        qsizetype end;
        while (!m_stopped && (end = m_partial.indexOf('\n', from)) >= 0) {
            take(m_partial.sliced(start, end - start));
            start = from = end + 1;
        }
        m_partial.remove(0, start);
        return !m_stopped;
    }
    // A last line without a line feed would otherwise be lost. Call it once the stream has ended;
    // after a stop it does nothing.
    void finish()
    {
        if (!m_stopped && !m_partial.isEmpty())
            take(std::exchange(m_partial, {}));
    }
    std::exception_ptr error() const { return m_error; }

private:
    void take(const QByteArray &bytes)
    {
        // Stateless, so a character cut off at the end of the line counts as an error instead of
        // being held for more bytes. Since whole lines are decoded, a character split between
        // chunks is already joined here.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString line = decoder.decode(bytes);
        if (decoder.hasError()) {
            m_error = std::make_exception_ptr(FormatError(QStringLiteral("FormatException: Invalid UTF-8 byte")));
            m_stopped = true;
            return;
        }
        if (!line.startsWith(QLatin1String("data: ")))
            return;
        // Trimming also drops the carriage return of a CRLF line end, which would make the
        // "[DONE]" comparison fail.
        const QString data = line.mid(6).trimmed();
        if (data == QLatin1String("[DONE]")) {
            m_stopped = true;
            return;
        }
        QString piece;
        try {
            const Json value = parseJson(data);
            if (!value.is_object()) {
                piece = data;
            } else {
                const Json *member = nullptr;
                // The first non-null member wins: {"text": null, "content": "a"} gives "a", while
                // an empty "text" is taken as it is and yields no piece. An object with neither
                // member is passed over.
                for (const char *name : {"text", "content"}) {
                    const auto it = value.find(name);
                    if (it != value.end() && !it->is_null()) {
                        member = &*it;
                        break;
                    }
                }
                // A member that is not a string passes on the whole payload, as do JSON that is no
                // object and text that fails to parse.
                if (member)
                    piece = member->is_string() ? toQString(member->get<std::string>()) : data;
            }
        } catch (const AppError &) {
            piece = data;
        }
        if (!piece.isEmpty() && !m_onPiece(piece))
            m_stopped = true;
    }

    const AdkClientService::PieceHandler &m_onPiece;
    QByteArray m_partial;
    bool m_stopped = false;
    std::exception_ptr m_error;
};

} // namespace

AdkClientService::AdkClientService() : AdkClientService(Options{}) {}

AdkClientService::AdkClientService(Options options) : m_options(std::move(options))
{
    m_baseUrl = m_options.baseUrl.value_or(QString::fromUtf8(BuildSettings::agentBackendUrl));
    // Paths start with a slash, so trailing ones go: a base ending in two slashes loses both. A
    // base of slashes alone becomes empty and disables the service.
    while (m_baseUrl.endsWith(QLatin1Char('/')))
        m_baseUrl.chop(1);
}

std::shared_ptr<AdkClientService> AdkClientService::shared()
{
    auto &service = sharedInstance();
    if (!service)
        service = std::make_shared<AdkClientService>();
    return service;
}

// The temporary shared_ptr is gone on return; the slot keeps the service alive until setInstance()
// replaces it. shared() gives the caller its own share.
AdkClientService &AdkClientService::instance() { return *shared(); }

void AdkClientService::setInstance(std::shared_ptr<AdkClientService> service) { sharedInstance() = std::move(service); }

HttpClient &AdkClientService::http() const { return m_options.http ? *m_options.http : HttpClient::shared(); }

QUrl AdkClientService::endpoint(const QString &path) const { return QUrl(m_baseUrl + path); }

void AdkClientService::setSelectedModel(const QString &model)
{
    m_selectedModel = model;
    LogService::log(QStringLiteral("🤖 [AdkClientService] Model switched to: ") + model);
}

QCoro::Task<HttpHeaders> AdkClientService::_headers()
{
    HttpHeaders headers{{"Content-Type", "application/json"}};
    // The account's token travels only over TLS: on plain http anyone on the way could read it.
    if (QUrl(m_baseUrl).scheme() != QLatin1String("https"))
        co_return headers;
    std::optional<QString> token;
    try {
        if (m_options.idToken)
            token = co_await m_options.idToken();
        else
            token = co_await signedInToken();
    } catch (...) {
        LogService::log(QStringLiteral("⚠️ [AdkClientService] Failed to get auth token: ") + adkClientError());
        token.reset();
    }
    if (token && !token->isEmpty())
        headers.set("Authorization", "Bearer " + token->toUtf8());
    co_return headers;
}

// Sends no account headers, and only status 200 counts as available; an exception is logged and
// gives false.
QCoro::Task<bool> AdkClientService::isAdkAvailable()
{
    if (!isEnabled())
        co_return false;
    try {
        auto request = HttpRequest::get(endpoint(QStringLiteral("/health"))).withDeadline(m_options.healthLimit);
        const HttpResponse response = co_await http().send(std::move(request));
        co_return response.status == 200;
    } catch (...) {
        LogService::log(QStringLiteral("⚠️ [AdkClientService] ADK backend unreachable: ") + adkClientError());
    }
    co_return false;
}

QCoro::Task<QList<Json>> AdkClientService::fetchAvailableModels()
{
    if (!isEnabled())
        co_return QList<Json>{};
    try {
        const HttpHeaders headers = co_await _headers();
        HttpRequest request = HttpRequest::get(endpoint(QStringLiteral("/api/v1/models"))).withDeadline(m_options.modelsLimit);
        request.headers = headers;
        const HttpResponse response = co_await http().send(std::move(request));
        if (response.status != 200)
            co_return QList<Json>{};
        const Json body = response.json();
        if (!body.is_object())
            JsonRead::fail(body, "Map<String, dynamic>");
        QList<Json> models;
        if (const Json *list = JsonRead::optList(body, "models")) {
            for (const Json &entry : *list) {
                // One entry that is no object fails the whole fetch. m_agentModels is assigned
                // only after the loop, so that failure, like a bad status, keeps the previous list
                // there while the caller gets an empty one.
                if (!entry.is_object())
                    JsonRead::fail(entry, "Map<String, dynamic>");
                models << entry;
            }
        }
        m_agentModels = models;
        LogService::log(QStringLiteral("🤖 [AdkClientService] Loaded %1 available models").arg(models.size()));
        co_return models;
    } catch (...) {
        LogService::log(QStringLiteral("⚠️ [AdkClientService] Failed to fetch models: ") + adkClientError());
    }
    co_return QList<Json>{};
}

QCoro::Task<void> AdkClientService::chatWithTutor(Json chatHistory, std::optional<QString> imageBase64,
                                                  std::optional<QString> questionContext, QString systemInstruction,
                                                  PieceHandler onPiece)
{
    if (!isEnabled()) {
        onPiece(QStringLiteral("⚠️ ADK 後端服務未設定"));
        co_return;
    }
    std::optional<QString> failure;
    try {
        Json body = Json::object();
        body["chat_history"] = chatHistory.is_null() ? Json::array() : chatHistory;
        body["system_instruction"] = toStd(systemInstruction);
        body["locale"] = "zh_TW";
        body["preferred_model"] = toStd(m_selectedModel);
        body["question_context"] = toJson(questionContext);
        body["image_base64"] = toJson(imageBase64);
        HttpRequest request = HttpRequest::postJson(endpoint(QStringLiteral("/api/v1/chat")), body);
        const HttpHeaders headers = co_await _headers();
        for (const auto &[name, value] : headers.fields())
            request.headers.set(name, value);
        request.headers.set("Accept", "text/event-stream");
        request.withInactivity(m_options.chatInactivity);

        // Declared before the stream and so destroyed after it: the slot below refers to the
        // reader, and its connection goes away with the stream.
        ChatReader reader(onPiece);
        std::unique_ptr<HttpStream> stream = http().openStream(std::move(request));
        HttpStream *raw = stream.get();
        QObject::connect(raw, &HttpStream::received, raw, [raw, &reader](const QByteArray &bytes) {
            if (!reader.feed(bytes))
                raw->cancel();
        });
        co_await stream->wait();
        // Checked before finish(), so an unterminated last line of an error reply is not delivered
        // as part of an answer.
        if (stream->status() != 200) {
            LogService::log(QStringLiteral("❌ [AdkClientService] Chat failed: %1").arg(stream->status()));
            onPiece(QStringLiteral("⚠️ ADK 後端服務回傳錯誤 (%1)").arg(stream->status()));
            co_return;
        }
        reader.finish();
        // Bad UTF-8 only stops the reading; it is raised here, after the last line has been read,
        // and so ends in the same failure piece as a lost connection.
        if (reader.error())
            std::rethrow_exception(reader.error());
    } catch (...) {
        failure = adkClientError();
    }
    if (failure) {
        LogService::log(QStringLiteral("❌ [AdkClientService] Chat error: ") + *failure);
        onPiece(QStringLiteral("⚠️ ADK 後端服務連線失敗: ") + *failure);
    }
}

QCoro::Task<std::optional<QString>> AdkClientService::chatWithTutorComplete(Json chatHistory,
                                                                            std::optional<QString> imageBase64,
                                                                            std::optional<QString> questionContext,
                                                                            QString systemInstruction)
{
    QString collected;
    std::optional<QString> warning;
    PieceHandler collect = [&collected, &warning](const QString &piece) {
        // Failures arrive as ordinary pieces, so this prefix is the only sign of one. Returning
        // false ends the stream if it is still running.
        if (piece.startsWith(QStringLiteral("⚠️"))) {
            warning = piece;
            return false;
        }
        collected += piece;
        return true;
    };
    co_await chatWithTutor(std::move(chatHistory), std::move(imageBase64), std::move(questionContext),
                           std::move(systemInstruction), collect);
    // A warning outranks text already gathered: the piece "Hel" followed by a failure gives the
    // failure alone, untrimmed.
    if (warning)
        co_return warning;
    const QString answer = collected.trimmed();
    if (answer.isEmpty())
        co_return std::nullopt;
    co_return answer;
}
