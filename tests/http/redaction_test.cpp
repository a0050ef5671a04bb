#include "core/http.h"
#include "support/test_main.h"

#include <QTest>

class RedactionTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void redactSecrets_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");

        QTest::newRow("auth query") << "https://db.example.com/a.json?auth=eyJhbGc.x.y&print=silent"
                                    << "https://db.example.com/a.json?auth=<redacted>&print=silent";
        QTest::newRow("key query first") << "GET https://gen.example.com/v1/models?key=AIzaSy123 failed"
                                         << "GET https://gen.example.com/v1/models?key=<redacted> failed";
        QTest::newRow("token after other") << "/x?a=1&token=abc#frag" << "/x?a=1&token=<redacted>#frag";
        QTest::newRow("access_token in fragment") << "http://127.0.0.1/cb#access_token=ya29.abc&expires_in=3599"
                                                  << "http://127.0.0.1/cb#access_token=<redacted>&expires_in=3599";
        QTest::newRow("refresh and id token") << "refresh_token=1//0gx&id_token=eyJ.a.b"
                                              << "refresh_token=<redacted>&id_token=<redacted>";
        QTest::newRow("form password") << "grant_type=password&username=a%40b.c&password=hunter2"
                                       << "grant_type=password&username=a%40b.c&password=<redacted>";
        QTest::newRow("apikey query upper case") << "?APIKEY=zzz" << "?APIKEY=<redacted>";
        QTest::newRow("oauth code") << "/callback?code=4/0AX4&state=s1" << "/callback?code=<redacted>&state=s1";
        QTest::newRow("longer names untouched") << "?monkey=1&tokens=2&keyboard=3" << "?monkey=1&tokens=2&keyboard=3";
        QTest::newRow("bearer in text") << "server said: Bearer abc.def-ghi_j= is expired"
                                        << "server said: Bearer <redacted> is expired";
        QTest::newRow("authorization header") << "Authorization: Bearer abc.def" << "Authorization: <redacted>";
        QTest::newRow("authorization basic") << "authorization:Basic dXNlcjpwYXNz" << "authorization:<redacted>";
        QTest::newRow("goog api key header") << "x-goog-api-key: AIzaSy999\nAccept: */*"
                                             << "x-goog-api-key: <redacted>\nAccept: */*";
        QTest::newRow("x-api-key header") << "X-Api-Key: k-123" << "X-Api-Key: <redacted>";
        QTest::newRow("apikey header") << "apikey: eyJhbGciOi" << "apikey: <redacted>";
        QTest::newRow("json password") << "{\"email\":\"a@b.c\",\"password\":\"p\\\"w\",\"returnSecureToken\":true}"
                                       << "{\"email\":\"a@b.c\",\"password\":\"<redacted>\",\"returnSecureToken\":true}";
        QTest::newRow("json tokens") << "{\"idToken\": \"eyJ\", \"refreshToken\" : \"AMf\", \"expiresIn\": \"3600\"}"
                                     << "{\"idToken\": \"<redacted>\", \"refreshToken\" : \"<redacted>\", \"expiresIn\": \"3600\"}";
        QTest::newRow("json snake tokens") << "{\"access_token\":\"a\",\"refresh_token\":\"r\",\"token_type\":\"bearer\"}"
                                           << "{\"access_token\":\"<redacted>\",\"refresh_token\":\"<redacted>\",\"token_type\":\"bearer\"}";
        QTest::newRow("json escaped in string") << "{\"error\":\"bad body {\\\"password\\\":\\\"pw1\\\"}\"}"
                                                << "{\"error\":\"bad body {\\\"password\\\":\\\"<redacted>\\\"}\"}";
        QTest::newRow("map text") << "{email: a@b.c, password: hunter2}" << "{email: a@b.c, password: <redacted>}";
        QTest::newRow("url with password") << "https://user:pw@h/x?auth=1" << "https://user:<redacted>@h/x?auth=<redacted>";
        QTest::newRow("nothing secret") << "Connection refused (127.0.0.1:8080)" << "Connection refused (127.0.0.1:8080)";
        QTest::newRow("empty") << "" << "";
    }
    void redactSecrets()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        const QString once = ::redactSecrets(input);
        QCOMPARE(once, expected);
        QCOMPARE(::redactSecrets(once), once);
    }

    void urlsLoseUserPasswords()
    {
        const QString shown = redactedUrl(QUrl(QStringLiteral("https://user:s3cret@host.example/p?key=k1&x=1")));
        QVERIFY2(!shown.contains(QLatin1String("s3cret")) && !shown.contains(QLatin1String("k1")), qPrintable(shown));
        QVERIFY(shown.contains(QLatin1String("x=1")));
    }

    void describeIsSafeForLogs()
    {
        const HttpRequest request = HttpRequest::postJson(QUrl(QStringLiteral("https://h.example/v1?auth=tok1&shallow=true")),
                                                          Json{{"password", "pw1"}})
                                        .withHeader("Authorization", "Bearer tok2")
                                        .withHeader("x-goog-api-key", "tok3")
                                        .withHeader("X-Trace", "t-1");
        const QString text = request.describe();
        for (const char *secret : {"tok1", "tok2", "tok3", "pw1"})
            QVERIFY2(!text.contains(QLatin1String(secret)), qPrintable(text));
        QVERIFY(text.startsWith(QLatin1String("POST https://h.example/v1?auth=<redacted>&shallow=true")));
        QVERIFY(text.contains(QLatin1String("X-Trace: t-1")));
        QVERIFY(text.contains(QLatin1String("Authorization: <redacted>")));
    }

    void sensitiveHeaders_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<bool>("sensitive");
        QTest::newRow("authorization") << QByteArray("AUTHORIZATION") << true;
        QTest::newRow("cookie") << QByteArray("Cookie") << true;
        QTest::newRow("apikey") << QByteArray("apikey") << true;
        QTest::newRow("x-api-key") << QByteArray("X-API-Key") << true;
        QTest::newRow("goog") << QByteArray("x-goog-api-key") << true;
        QTest::newRow("content-type") << QByteArray("Content-Type") << false;
    }
    void sensitiveHeaders()
    {
        QFETCH(QByteArray, name);
        QFETCH(bool, sensitive);
        QCOMPARE(isSensitiveHeader(name), sensitive);
    }
};

SIMTRIAL_TEST_SUITE(RedactionTest);
#include "redaction_test.moc"
