#pragma once

#include <QByteArray>
#include <optional>

// AES-256 in counter mode over PKCS7-padded data (OpenSSL libcrypto). The IV is the
// first counter block, incremented as one 128-bit big-endian number. Counter mode
// carries no tag: the strict padding check is what turns most wrong keys into a refusal.
namespace AesCtr {
constexpr int kKeySize = 32;
constexpr int kBlockSize = 16;

// Ciphertext of plaintext padded to a multiple of 16 bytes (1 to 16 bytes added).
// Throws AppError on a bad key or IV size or a library failure.
QByteArray encryptPadded(const QByteArray &key, const QByteArray &iv, const QByteArray &plaintext);
// The plaintext, or nullopt when the ciphertext is not a positive multiple of 16
// bytes or its padding is not exact PKCS7. Throws AppError on a bad key or IV size.
std::optional<QByteArray> decryptPadded(const QByteArray &key, const QByteArray &iv, const QByteArray &ciphertext);
} // namespace AesCtr
