#include "support/self_signed_cert.h"

#include <QCryptographicHash>
#include <memory>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace {

template <typename T, void (*Free)(T *)>
using Owned = std::unique_ptr<T, std::integral_constant<decltype(Free), Free>>;

QByteArray drain(BIO *bio)
{
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return QByteArray(data, size);
}

[[noreturn]] void fail(const char *step) { qFatal("SelfSignedCert: %s failed", step); }

} // namespace

SelfSignedCert SelfSignedCert::generate(const QString &commonName)
{
    Owned<EVP_PKEY, EVP_PKEY_free> key(EVP_EC_gen("P-256"));
    if (!key)
        fail("key generation");
    Owned<X509, X509_free> cert(X509_new());
    X509_set_version(cert.get(), 2);
    unsigned char serial[8];
    RAND_bytes(serial, sizeof serial);
    serial[0] &= 0x7f;
    Owned<BIGNUM, BN_free> serialNumber(BN_bin2bn(serial, sizeof serial, nullptr));
    BN_to_ASN1_INTEGER(serialNumber.get(), X509_get_serialNumber(cert.get()));
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
    X509_set_pubkey(cert.get(), key.get());

    X509_NAME *name = X509_get_subject_name(cert.get());
    const QByteArray cn = commonName.toUtf8();
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char *>(cn.constData()), -1, -1, 0);
    X509_set_issuer_name(cert.get(), name);

    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
    const QByteArray san = "DNS:" + cn + ",DNS:localhost,IP:127.0.0.1";
    Owned<X509_EXTENSION, X509_EXTENSION_free> ext(
        X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, san.constData()));
    if (!ext || !X509_add_ext(cert.get(), ext.get(), -1))
        fail("subjectAltName");
    if (!X509_sign(cert.get(), key.get(), EVP_sha256()))
        fail("signing");

    Owned<BIO, BIO_free_all> certPem(BIO_new(BIO_s_mem()));
    Owned<BIO, BIO_free_all> keyPem(BIO_new(BIO_s_mem()));
    if (!PEM_write_bio_X509(certPem.get(), cert.get())
        || !PEM_write_bio_PrivateKey(keyPem.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr))
        fail("PEM encoding");

    SelfSignedCert out;
    out.certificate = QSslCertificate(drain(certPem.get()), QSsl::Pem);
    out.key = QSslKey(drain(keyPem.get()), QSsl::Ec, QSsl::Pem);
    if (out.certificate.isNull() || out.key.isNull())
        fail("loading into Qt");
    return out;
}

QByteArray SelfSignedCert::sha256() const { return certificate.digest(QCryptographicHash::Sha256); }

QString SelfSignedCert::sha256Hex() const { return QString::fromLatin1(sha256().toHex(':').toUpper()); }
