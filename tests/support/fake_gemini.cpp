#include "support/fake_gemini.h"

#include "core/clock.h"

FakeGemini::FakeGemini(Clock *clock) : m_clock(clock)
{
    m_peer.onRegex("POST", QRegularExpression(QStringLiteral("/v1beta/models/([^/]+):generateContent")),
                   [this](const FakeRequest &request) { return generate(request); });
    m_peer.on("GET", QStringLiteral("/v1beta/models"),
              [this](const FakeRequest &) { return FakeResponse::json(Json{{"models", models}}); });
}

void FakeGemini::script(const QString &model, const QString &key, const FakeResponse &response)
{
    m_scripts.insert_or_assign({model, key}, response);
}

FakeResponse FakeGemini::text(const QString &answer)
{
    return FakeResponse::json(
        Json{{"candidates", Json::array({Json{{"content", Json{{"role", "model"},
                                                               {"parts", Json::array({Json{{"text", toStd(answer)}}})}}}}})}});
}

FakeResponse FakeGemini::status(int code, const QByteArray &body)
{
    return FakeResponse::text(body, code, "application/json");
}

QStringList FakeGemini::calledModels() const
{
    QStringList models;
    for (const Call &call : m_calls)
        models << call.model;
    return models;
}

FakeResponse FakeGemini::generate(const FakeRequest &request)
{
    Call call;
    call.model = request.match.captured(1);
    call.key = QString::fromUtf8(request.header("x-goog-api-key"));
    call.queryKey = request.queryValue(QStringLiteral("key"));
    try {
        call.body = request.json();
    } catch (const AppError &) {
    }
    call.at = m_clock ? m_clock->msecsSinceEpoch() : 0;
    m_calls << call;
    for (const auto &candidate : {std::pair{call.model, call.key}, std::pair{call.model, QString()},
                                  std::pair{QString(), call.key}, std::pair{QString(), QString()}}) {
        const auto it = m_scripts.find(candidate);
        if (it != m_scripts.end())
            return it->second;
    }
    return text(QStringLiteral("answer from ") + call.model);
}
