#pragma once

#include <memory>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace tessam::test {

// A certificate authority made for one test, and a server certificate it
// signs for the given DNS names and IP addresses. Clients trust the
// authority's PEM through their own settings; no check is turned off.
class TestCertificateAuthority {
public:
    struct Leaf {
        std::shared_ptr<EVP_PKEY> key;
        std::shared_ptr<X509> certificate;
    };

    TestCertificateAuthority();
    const std::string& pem() const { return pem_; }
    Leaf issue(const std::vector<std::string>& dnsNames, const std::vector<std::string>& addresses) const;

private:
    std::shared_ptr<EVP_PKEY> key_;
    std::shared_ptr<X509> certificate_;
    std::string pem_;
};

}  // namespace tessam::test
