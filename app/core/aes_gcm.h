#pragma once

#include <QByteArray>
#include <optional>

// AES-256-GCM with a 12-byte nonce and a 16-byte tag (OpenSSL libcrypto).
namespace AesGcm {
constexpr int kKeySize = 32;
constexpr int kNonceSize = 12;
constexpr int kTagSize = 16;

// Bytes from the system's cryptographically secure source; throws AppError if it fails.
QByteArray randomBytes(int count);

// Ciphertext followed by the tag. aad is authenticated but not encrypted.
// Throws AppError on a bad key or nonce size or a library failure.
QByteArray encrypt(const QByteArray &key, const QByteArray &nonce, const QByteArray &plaintext,
                   const QByteArray &aad = {});
// The plaintext, or nullopt when the tag does not verify (wrong key, altered or short data).
std::optional<QByteArray> decrypt(const QByteArray &key, const QByteArray &nonce,
                                  const QByteArray &ciphertextAndTag, const QByteArray &aad = {});

// Overwrites the bytes in place; for keys and decrypted text that are done with.
void wipe(QByteArray &bytes);
} // namespace AesGcm
