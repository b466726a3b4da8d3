#pragma once
// A key and a self-signed certificate made in memory for a test's TLS server. The validity
// window is given in seconds from now, so a test can make an expired one too.
#include <openssl/evp.h>
#include <openssl/x509.h>

namespace tarvo::testing {

struct TestCertificate {
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    bool valid = false;

    TestCertificate(const char* commonName, long notBefore, long notAfter) {
        key = EVP_EC_gen("P-256");
        cert = X509_new();
        if (!key || !cert) return;
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert), notBefore);
        X509_gmtime_adj(X509_getm_notAfter(cert), notAfter);
        X509_set_pubkey(cert, key);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
        X509_set_issuer_name(cert, name);
        valid = X509_sign(cert, key, EVP_sha256()) > 0;
    }
    ~TestCertificate() {
        X509_free(cert);
        EVP_PKEY_free(key);
    }
    TestCertificate(const TestCertificate&) = delete;
    TestCertificate& operator=(const TestCertificate&) = delete;
};

}  // namespace tarvo::testing
