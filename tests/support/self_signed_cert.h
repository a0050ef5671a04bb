#pragma once

#include <QByteArray>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>

// A throw-away TLS identity for loopback peers: P-256 key, certificate for
// commonName with the names localhost and 127.0.0.1, valid from an hour ago for a day.
struct SelfSignedCert {
    QSslCertificate certificate;
    QSslKey key;

    static SelfSignedCert generate(const QString &commonName = QStringLiteral("localhost"));
    // SHA-256 of the DER certificate, as pins are given.
    QByteArray sha256() const;
    QString sha256Hex() const; // "AB:CD:..."
};
