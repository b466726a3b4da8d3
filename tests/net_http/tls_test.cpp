// HTTPS: the server's certificate is accepted whatever its errors (self-signed, expired, for
// another name), directly and through a proxy tunnel with credentials.
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <thread>

#include "net/http_request.h"
#include "tinyproxy.h"

namespace tarvo {
namespace {

// A certificate with every error a client can find: issued by nobody it trusts, expired a day
// ago, and made out to another host name.
struct BadCertificate {
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    BadCertificate() {
        key = EVP_EC_gen("P-256");
        cert = X509_new();
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert), -2 * 24 * 3600);
        X509_gmtime_adj(X509_getm_notAfter(cert), -1 * 24 * 3600);
        X509_set_pubkey(cert, key);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("wrong.invalid"), -1, -1,
                                   0);
        X509_set_issuer_name(cert, name);
        X509_sign(cert, key, EVP_sha256());
    }
    ~BadCertificate() {
        X509_free(cert);
        EVP_PKEY_free(key);
    }
};

class TlsServer {
public:
    TlsServer() : server_(cert_.cert, cert_.key) {
        server_.Get("/.*", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content("secure " + req.path + " cookie=" + req.get_header_value("Cookie") +
                                " proxy-auth=" + req.get_header_value("Proxy-Authorization"),
                            "text/plain");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~TlsServer() {
        server_.stop();
        thread_.join();
    }
    bool valid() const { return server_.is_valid() && port_ > 0; }
    std::string base() const { return "https://127.0.0.1:" + std::to_string(port_); }

private:
    BadCertificate cert_;
    httplib::SSLServer server_;
    int port_ = -1;
    std::thread thread_;
};

TEST(HttpsRequest, CertificateErrorsAreAccepted) {
    TlsServer server;
    ASSERT_TRUE(server.valid());
    HttpParams params;
    params.url = server.base() + "/ipinfohtml/";
    params.cookies = "k=v";
    EXPECT_EQ(httpRequest(params), "secure /ipinfohtml/ cookie=k=v proxy-auth=");
    EXPECT_EQ(params.status, 200);
}

TEST(HttpsRequest, ThroughARealProxyTunnelWithCredentials) {
    if (::access(testing::Tinyproxy::kBinary, X_OK) != 0)
        GTEST_SKIP()
            << "tinyproxy is not installed (apt-get install tinyproxy); proxy path untested";
    TlsServer server;
    ASSERT_TRUE(server.valid());
    testing::Tinyproxy proxy("tarvo", "s3cret-pw");
    ASSERT_TRUE(proxy.running()) << proxy.log();

    HttpParams params;
    params.url = server.base() + "/x";
    params.proxy = proxy.address();
    params.proxyUser = "tarvo";
    params.proxyPassword = "s3cret-pw";
    params.cookies = "k=v";
    params.timeoutSeconds = 10;
    // The credentials open the tunnel and stay with the proxy.
    EXPECT_EQ(httpRequest(params), "secure /x cookie=k=v proxy-auth=");
    EXPECT_EQ(params.status, 200) << proxy.log();

    // A refused tunnel reports the proxy's answer, never a success.
    HttpParams refused;
    refused.url = server.base() + "/x";
    refused.proxy = proxy.address();
    refused.timeoutSeconds = 10;
    EXPECT_EQ(httpRequest(refused), "");
    EXPECT_EQ(refused.status, 407);
    EXPECT_NE(refused.responseHeaders.find("Proxy-Authenticate: Basic"), std::string::npos)
        << refused.responseHeaders;
}

}  // namespace
}  // namespace tarvo
