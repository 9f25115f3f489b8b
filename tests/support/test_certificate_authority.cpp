/*
 * Builds a certificate authority in memory with OpenSSL and signs server certificates with it. The
 * constructor makes the self-signed root and keeps its PEM text; issue() makes a new key and
 * certificate on each call and signs it with the root's key. Both take the same path:
 * newCertificate fills the basic fields, then come the issuer name and the extensions, and the
 * signature is last because it covers all of them.
 */
#include "support/test_certificate_authority.h"

#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace tessam::test {
namespace {

std::shared_ptr<EVP_PKEY> newKey() {
    // The deleter travels with the shared pointer, so copies of a Leaf share the key and the last
    // owner frees it.
    std::shared_ptr<EVP_PKEY> key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
    if (!key) throw std::runtime_error("key generation failed");
    return key;
}

void addExtension(X509* certificate, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // Values such as "hash" and "keyid" are worked out from the certificates in this context, so
    // the subject's public key has to be set before this is called.
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    // X509_add_ext appends a copy (-1 means at the end), so the local extension still belongs to
    // this function and is freed below.
    if (!extension || X509_add_ext(certificate, extension, -1) != 1) throw std::runtime_error("certificate extension");
    X509_EXTENSION_free(extension);
}

std::shared_ptr<X509> newCertificate(EVP_PKEY* key, const std::string& commonName, long serial) {
    std::shared_ptr<X509> certificate(X509_new(), &X509_free);
    // The version field counts from zero: 2 means X.509 v3, the version that allows extensions.
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), serial);
    // Validity starts an hour in the past, so a clock that runs slightly behind still accepts the
    // certificate; it ends a day from now.
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 24 * 3600);
    X509_set_pubkey(certificate.get(), key);
    // This name is owned by the certificate and edited in place, so it is not freed here.
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(commonName.c_str()),
                               -1, -1, 0);
    return certificate;
}

}  // namespace

TestCertificateAuthority::TestCertificateAuthority() : key_(newKey()) {
    certificate_ = newCertificate(key_.get(), "Tessam test authority", 1);
    X509* ca = certificate_.get();
    // Issuer equals subject, which makes this a self-signed root. The subject must already be set,
    // as newCertificate does.
    X509_set_issuer_name(ca, X509_get_subject_name(ca));
    addExtension(ca, ca, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign");
    // issue() relies on this identifier: "keyid:always" copies it into each server certificate.
    addExtension(ca, ca, NID_subject_key_identifier, "hash");
    if (X509_sign(ca, key_.get(), EVP_sha256()) == 0) throw std::runtime_error("signing the authority");

    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    PEM_write_bio_X509(bio.get(), ca);
    char* data = nullptr;
    // The memory belongs to the BIO and has no terminating zero, so the text is copied by length
    // before the BIO goes away.
    const long length = BIO_get_mem_data(bio.get(), &data);
    pem_.assign(data, std::size_t(length));
}

TestCertificateAuthority::Leaf TestCertificateAuthority::issue(const std::vector<std::string>& dnsNames,
                                                               const std::vector<std::string>& addresses) const {
    Leaf leaf{newKey(), nullptr};
    // Shared by all authorities in the process, so two leaves do not get the same number. The
    // first is 101; the authority itself has 1.
    static long serial = 100;
    leaf.certificate = newCertificate(leaf.key.get(), dnsNames.empty() ? "server" : dnsNames.front(), ++serial);
    X509* certificate = leaf.certificate.get();
    X509_set_issuer_name(certificate, X509_get_subject_name(certificate_.get()));
    std::string names;
    for (const auto& name : dnsNames) names += (names.empty() ? "DNS:" : ",DNS:") + name;
    for (const auto& address : addresses) names += (names.empty() ? "IP:" : ",IP:") + address;
    addExtension(certificate, certificate_.get(), NID_basic_constraints, "critical,CA:FALSE");
    addExtension(certificate, certificate_.get(), NID_key_usage, "critical,digitalSignature");
    addExtension(certificate, certificate_.get(), NID_ext_key_usage, "serverAuth");
    addExtension(certificate, certificate_.get(), NID_subject_alt_name, names);
    addExtension(certificate, certificate_.get(), NID_subject_key_identifier, "hash");
    addExtension(certificate, certificate_.get(), NID_authority_key_identifier, "keyid:always");
    if (X509_sign(certificate, key_.get(), EVP_sha256()) == 0) throw std::runtime_error("signing the server");
    return leaf;
}

}  // namespace tessam::test
