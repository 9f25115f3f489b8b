#pragma once

#include <memory>
#include <string>

typedef struct evp_pkey_st EVP_PKEY;
typedef struct x509_st X509;

namespace tessam::rtc {

// A fresh self-signed ECDSA P-256 certificate for one peer connection; the
// peer knows it only by the SHA-256 fingerprint in the description.
class DtlsCertificate {
public:
    // None when OpenSSL fails.
    static std::shared_ptr<const DtlsCertificate> generate();
    ~DtlsCertificate();
    DtlsCertificate(const DtlsCertificate&) = delete;
    DtlsCertificate& operator=(const DtlsCertificate&) = delete;

    EVP_PKEY* key() const { return key_; }
    X509* certificate() const { return certificate_; }
    // Upper-case hex pairs joined by ':'.
    const std::string& fingerprint() const { return fingerprint_; }

    // The SHA-256 fingerprint of any certificate, in the same form; empty on failure.
    static std::string fingerprintOf(X509* certificate);

private:
    DtlsCertificate(EVP_PKEY* key, X509* certificate, std::string fingerprint);

    EVP_PKEY* key_;
    X509* certificate_;
    std::string fingerprint_;
};

}  // namespace tessam::rtc
