#include "net/http_request.h"

#include <gtest/gtest.h>

#include "raw_server.h"

namespace tarvo {
namespace {

using testing::httpResponse;
using testing::RawRequest;
using testing::RawServer;

// Echoes the request as it came off the wire.
std::optional<std::string> echo(const RawRequest& r) {
    return httpResponse(200, r.head + r.body);
}

TEST(HttpRequest, UrlOnlySendsGetWithDefaultHeadersInOrder) {
    RawServer server(echo);
    HttpParams params;
    params.url = server.base() + "/path?q=1";
    std::string body = httpRequest(params);

    EXPECT_EQ(params.status, 200);
    ASSERT_EQ(server.requests().size(), 1u);
    const RawRequest req = server.requests()[0];
    EXPECT_EQ(req.requestLine(), "GET /path?q=1 HTTP/1.1");
    std::vector<std::string> expected = {
        "Host: 127.0.0.1:" + std::to_string(server.port()),
        "Accept: */*",
        "Referer: " + params.url,
        "Accept-Language: zh-cn",
        "User-Agent: Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)",
    };
    EXPECT_EQ(req.headerLines(), expected);
    EXPECT_EQ(body, req.head);
}

}  // namespace
}  // namespace tarvo
