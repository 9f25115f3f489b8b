/*
 * Makes a P-256 key with a matching self-signed certificate, and computes certificate
 * fingerprints. generate() builds both objects under unique_ptr, so an early return frees them,
 * and then hands them to a DtlsCertificate whose destructor frees them. fingerprintOf() serves the
 * local certificate here and the peer's certificate in the DTLS transport, so both texts have the
 * same form and can be compared directly.
 */
#include "rtc/dtls_certificate.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

namespace tessam::rtc {
namespace {

constexpr long oneDay = 24 * 60 * 60;
constexpr long validity = 30 * oneDay;

bool randomSerial(X509* certificate) {
    unsigned char bytes[8];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return false;
    bytes[0] &= 0x7f;  // positive
    BIGNUM* number = BN_bin2bn(bytes, sizeof bytes, nullptr);
    if (!number) return false;
    bool ok = BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate)) != nullptr;
    BN_free(number);
    return ok;
}

}  // namespace

std::shared_ptr<const DtlsCertificate> DtlsCertificate::generate() {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> certificate(X509_new(), X509_free);
    if (!key || !certificate) return nullptr;
    X509* c = certificate.get();
    X509_NAME* name = X509_get_subject_name(c);
    // Version 2 means X.509 v3, since the field counts from zero. The start lies a day back, so a
    // peer whose clock is a few hours slow still finds the certificate valid. Signing comes last
    // because the signature covers all the fields set before it.
    bool ok = X509_set_version(c, 2) == 1 && randomSerial(c) && X509_gmtime_adj(X509_getm_notBefore(c), -oneDay) &&
              X509_gmtime_adj(X509_getm_notAfter(c), validity) &&
              X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("tessam"), -1,
                                         -1, 0) == 1 &&
              X509_set_issuer_name(c, name) == 1 && X509_set_pubkey(c, key.get()) == 1 &&
              X509_sign(c, key.get(), EVP_sha256()) > 0;
    if (!ok) return nullptr;
    auto fingerprint = fingerprintOf(c);
    if (fingerprint.empty()) return nullptr;
    // The constructor is private, which rules out make_shared. release() passes ownership of both
    // pointers to the new object.
    return std::shared_ptr<const DtlsCertificate>(
        new DtlsCertificate(key.release(), certificate.release(), std::move(fingerprint)));
}

DtlsCertificate::DtlsCertificate(EVP_PKEY* key, X509* certificate, std::string fingerprint)
    : key_(key), certificate_(certificate), fingerprint_(std::move(fingerprint)) {}

DtlsCertificate::~DtlsCertificate() {
    X509_free(certificate_);
    EVP_PKEY_free(key_);
}

std::string DtlsCertificate::fingerprintOf(X509* certificate) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!certificate || X509_digest(certificate, EVP_sha256(), digest, &length) != 1 || length != 32) return {};
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(length * 3);
    for (unsigned i = 0; i < length; ++i) {
        // The colon goes before each pair but the first, so 32 bytes give 64 digits and 31 colons,
        // 95 characters.
        if (i) out.push_back(':');
        out.push_back(hex[digest[i] >> 4]);
        out.push_back(hex[digest[i] & 15]);
    }
    return out;
}

}  // namespace tessam::rtc
