#pragma once

#include "support/fake_peer.h"
#include "support/self_signed_cert.h"

#include <QHash>
#include <QMap>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

// A loopback stand-in for the lab cloud on 127.0.0.2 (so it does not count as a local
// lab server): the VM cloud function at "/manage-cml-vm" with canned answers for every
// action, and a lab server's REST API v0 (system information, sign-in returning a JSON
// text token, import, start, stop, delete; a bearer token required after sign-in).
// Optionally over TLS with a self-signed certificate.
//   FakeLabCloud cloud;
//   CmlVmManagerService vm({cloud.functionUrl()});
//   ... cloud.vmActions() == QStringList{"create_student_vm"} ...
class FakeLabCloud {
public:
    struct Lab {
        Json topology; // as imported
        QString state = QStringLiteral("DEFINED_ON_CORE");
    };

    // tls null: plain http. Another address (127.0.0.1) makes a server that counts as local.
    explicit FakeLabCloud(const SelfSignedCert *tls = nullptr,
                          const QHostAddress &address = QHostAddress(QStringLiteral("127.0.0.2")));

    FakePeer &peer() { return *m_peer; }
    const FakePeer &peer() const { return *m_peer; }
    // Base addresses: the function's (requests go to "/manage-cml-vm") and the lab
    // server's. Both are the peer's origin.
    QString functionUrl() const { return m_peer->origin(); }
    QString serverUrl() const { return m_peer->origin(); }

    // The answer of one VM function action (replaces its default).
    void setVmAnswer(const QString &action, const FakeResponse &answer);
    // Bodies sent to the function, oldest first, and their "action" members.
    QList<Json> vmRequests() const;
    QStringList vmActions() const;
    // REST requests (method and path) other than the function's, oldest first.
    QStringList restCalls() const;

    // Lab server state.
    QString adminUser = QStringLiteral("admin");
    QString adminPassword = QStringLiteral("lab-pass-Ω1");
    QString machineIp = QStringLiteral("203.0.113.7");
    // Every sign-in issues tokenPrefix + n; earlier tokens stay valid.
    QString tokenPrefix = QStringLiteral("token-");
    QStringList issuedTokens;
    QMap<QString, Lab> labs;
    // Console command outputs by command; unknown commands echo the command.
    QHash<QString, QString> commandOutputs;

private:
    FakeResponse vmAnswer(const FakeRequest &request);
    bool authorised(const FakeRequest &request) const;
    void addRestRoutes();

    std::unique_ptr<FakePeer> m_peer;
    QHash<QString, FakeResponse> m_vmAnswers;
    int m_nextLab = 1;
};
