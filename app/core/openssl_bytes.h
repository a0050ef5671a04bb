#pragma once

#include <QByteArray>

// A byte array's storage as the unsigned bytes OpenSSL's calls take.
namespace OpenSslBytes {
inline const unsigned char *bytes(const QByteArray &b) { return reinterpret_cast<const unsigned char *>(b.constData()); }
inline unsigned char *bytes(QByteArray &b) { return reinterpret_cast<unsigned char *>(b.data()); }
} // namespace OpenSslBytes
