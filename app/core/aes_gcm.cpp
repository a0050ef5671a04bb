#include "core/aes_gcm.h"

#include "core/errors.h"
#include "core/openssl_bytes.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

namespace {
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherCtx newCtx()
{
    CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx)
        throw AppError(QStringLiteral("AES-GCM: out of memory"));
    return ctx;
}

void checkSizes(const QByteArray &key, const QByteArray &nonce)
{
    if (key.size() != AesGcm::kKeySize || nonce.size() != AesGcm::kNonceSize)
        throw AppError(QStringLiteral("AES-GCM: wrong key or nonce size"));
}

using OpenSslBytes::bytes;
} // namespace

QByteArray AesGcm::randomBytes(int count)
{
    QByteArray out(count, Qt::Uninitialized);
    if (count > 0 && RAND_bytes(bytes(out), count) != 1)
        throw AppError(QStringLiteral("The secure random source failed"));
    return out;
}

QByteArray AesGcm::encrypt(const QByteArray &key, const QByteArray &nonce, const QByteArray &plaintext,
                           const QByteArray &aad)
{
    checkSizes(key, nonce);
    CipherCtx ctx = newCtx();
    QByteArray out(plaintext.size() + kTagSize, Qt::Uninitialized);
    int len = 0;
    int total = 0;
    bool ok = EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
        && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1
        && EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key), bytes(nonce)) == 1;
    if (ok && !aad.isEmpty())
        ok = EVP_EncryptUpdate(ctx.get(), nullptr, &len, bytes(aad), int(aad.size())) == 1;
    if (ok && !plaintext.isEmpty()) {
        ok = EVP_EncryptUpdate(ctx.get(), bytes(out), &len, bytes(plaintext), int(plaintext.size())) == 1;
        total = len;
    }
    if (ok) {
        ok = EVP_EncryptFinal_ex(ctx.get(), bytes(out) + total, &len) == 1;
        total += len;
    }
    if (ok)
        ok = EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, bytes(out) + total) == 1;
    if (!ok || total != plaintext.size())
        throw AppError(QStringLiteral("AES-GCM encryption failed"));
    return out;
}

std::optional<QByteArray> AesGcm::decrypt(const QByteArray &key, const QByteArray &nonce,
                                          const QByteArray &ciphertextAndTag, const QByteArray &aad)
{
    checkSizes(key, nonce);
    if (ciphertextAndTag.size() < kTagSize)
        return std::nullopt;
    const int cipherSize = int(ciphertextAndTag.size()) - kTagSize;
    QByteArray tag = ciphertextAndTag.right(kTagSize);
    CipherCtx ctx = newCtx();
    // One spare byte so data() is valid even for an empty plaintext.
    QByteArray out(cipherSize + 1, Qt::Uninitialized);
    int len = 0;
    int total = 0;
    bool ok = EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
        && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1
        && EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key), bytes(nonce)) == 1;
    if (ok && !aad.isEmpty())
        ok = EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytes(aad), int(aad.size())) == 1;
    if (ok && cipherSize > 0) {
        ok = EVP_DecryptUpdate(ctx.get(), bytes(out), &len, bytes(ciphertextAndTag), cipherSize) == 1;
        total = len;
    }
    if (ok)
        ok = EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, bytes(tag)) == 1;
    if (ok)
        ok = EVP_DecryptFinal_ex(ctx.get(), bytes(out) + total, &len) == 1;
    if (!ok) {
        wipe(out);
        return std::nullopt;
    }
    out.truncate(total + len);
    return out;
}

void AesGcm::wipe(QByteArray &bytes)
{
    if (!bytes.isEmpty())
        OPENSSL_cleanse(bytes.data(), size_t(bytes.size()));
    bytes.clear();
}
