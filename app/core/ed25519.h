#pragma once

#include <QByteArray>

namespace Ed25519 {
// Whether signature (64 bytes) is publicKey's (32 raw bytes) signature of message.
// False on any malformed input, never throws.
bool verify(const QByteArray &publicKey, const QByteArray &message, const QByteArray &signature);
} // namespace Ed25519
