// HTTPS: the server's certificate is accepted whatever its errors (self-signed, expired, for
// another name), directly and through a proxy tunnel with credentials.
#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <thread>

#include "../support/test_certificate.h"
#include "net/http_request.h"
#include "tinyproxy.h"

namespace tarvo {
namespace {

// A certificate with every error a client can find: issued by nobody it trusts, expired a day
// ago, and made out to another host name.
struct BadCertificate : tarvo::testing::TestCertificate {
    BadCertificate() : TestCertificate("wrong.invalid", -2 * 24 * 3600, -1 * 24 * 3600) {}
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
