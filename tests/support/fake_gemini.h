#pragma once

#include "support/fake_peer.h"

#include <QList>
#include <QString>
#include <map>
#include <utility>

class Clock;

// The Gemini API on loopback, over FakePeer: generateContent answered per model and
// key (a text answer by default), the model list, and a log of the generate calls.
// The key is read from "x-goog-api-key" (the query's "key" is logged apart, so a test
// can check that it never travels there).
class FakeGemini {
public:
    // One generateContent call as received; at is the clock's time when it came in.
    struct Call {
        QString model;
        QString key;
        QString queryKey;
        Json body;
        qint64 at = 0;
    };

    // clock stamps the calls (null: no stamps).
    explicit FakeGemini(Clock *clock = nullptr);

    FakePeer &peer() { return m_peer; }
    QString baseUrl() const { return m_peer.origin(); }

    // What generateContent answers for this model and key; an empty model or key
    // matches any. The most specific script wins (model and key, then model, then key).
    void script(const QString &model, const QString &key, const FakeResponse &response);
    void clearScripts() { m_scripts.clear(); }

    // Ready answers.
    static FakeResponse text(const QString &answer);
    static FakeResponse status(int code, const QByteArray &body = "{\"error\":{\"message\":\"scripted\"}}");
    static FakeResponse notJson() { return FakeResponse::text("<html>not json</html>"); }
    static FakeResponse noCandidates() { return FakeResponse::json(Json{{"promptFeedback", Json::object()}}); }
    static FakeResponse silence() { return FakeResponse::silence(); }

    // GET /v1beta/models answers {"models": models}.
    Json models = Json::array();

    const QList<Call> &calls() const { return m_calls; }
    // The models called, in order.
    QStringList calledModels() const;

private:
    FakeResponse generate(const FakeRequest &request);

    FakePeer m_peer;
    Clock *m_clock;
    std::map<std::pair<QString, QString>, FakeResponse> m_scripts;
    QList<Call> m_calls;
};
