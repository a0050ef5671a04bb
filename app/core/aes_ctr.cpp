#include "core/aes_ctr.h"

#include "core/errors.h"
#include "core/openssl_bytes.h"

#include <openssl/evp.h>

#include <memory>

namespace {
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

using OpenSslBytes::bytes;

// Counter mode is its own inverse.
QByteArray apply(const QByteArray &key, const QByteArray &iv, const QByteArray &input)
{
    if (key.size() != AesCtr::kKeySize || iv.size() != AesCtr::kBlockSize)
        throw AppError(QStringLiteral("AES-CTR: wrong key or IV size"));
    CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx)
        throw AppError(QStringLiteral("AES-CTR: out of memory"));
    QByteArray out(input.size(), Qt::Uninitialized);
    int len = 0;
    int tail = 0;
    const bool ok = EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_ctr(), nullptr, bytes(key), bytes(iv)) == 1
        && EVP_EncryptUpdate(ctx.get(), bytes(out), &len, bytes(input), int(input.size())) == 1
        && EVP_EncryptFinal_ex(ctx.get(), bytes(out) + len, &tail) == 1;
    if (!ok || len + tail != input.size())
        throw AppError(QStringLiteral("AES-CTR: the cipher failed"));
    return out;
}
} // namespace

QByteArray AesCtr::encryptPadded(const QByteArray &key, const QByteArray &iv, const QByteArray &plaintext)
{
    const int pad = kBlockSize - int(plaintext.size() % kBlockSize);
    return apply(key, iv, plaintext + QByteArray(pad, char(pad)));
}

std::optional<QByteArray> AesCtr::decryptPadded(const QByteArray &key, const QByteArray &iv, const QByteArray &ciphertext)
{
    if (ciphertext.isEmpty() || ciphertext.size() % kBlockSize != 0) {
        if (key.size() != kKeySize || iv.size() != kBlockSize)
            throw AppError(QStringLiteral("AES-CTR: wrong key or IV size"));
        return std::nullopt;
    }
    QByteArray plain = apply(key, iv, ciphertext);
    const int pad = static_cast<unsigned char>(plain.back());
    if (pad < 1 || pad > kBlockSize)
        return std::nullopt;
    for (qsizetype i = plain.size() - pad; i < plain.size(); ++i) {
        if (static_cast<unsigned char>(plain[i]) != pad)
            return std::nullopt;
    }
    plain.chop(pad);
    return plain;
}
