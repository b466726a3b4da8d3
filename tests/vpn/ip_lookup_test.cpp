#include "vpn/ip_lookup.h"

#include <gtest/gtest.h>

using namespace tarvo;

TEST(IpReply, TagsSeparatorsAndMissingValues) {
    struct Case {
        const char* body;
        const char* ip;
        const char* location;
    } cases[] = {
        {"<ip>198.51.100.7</ip><pos>中国-广东-深圳</pos>", "198.51.100.7", "广东深圳"},
        {"x<pos>美国-加州</pos>y<ip>203.0.113.9</ip>", "203.0.113.9", "美国加州"},
        {"<ip>1.2.3.4</ip>", "1.2.3.4", ""},                   // no location tag
        {"<IP>1.2.3.4</IP><pos>a</pos>", "", "a"},             // tags are case-sensitive
        {"<ip>1.2.3.4<pos>中国-中国-北京</pos>", "", "北京"},  // every "中国-" goes
        {"<ip></ip><pos>-</pos>", "", ""},
        {"<ip>a</ip><ip>b</ip>", "a", ""},  // the first pair wins
        {"", "", ""},
        {"<pos>\xff\xfe</pos>", "", "??"},  // bytes that are no text come out as '?'
    };
    for (const Case& c : cases) {
        IpReply r = parseIpReply(c.body);
        EXPECT_EQ(r.ip, c.ip) << c.body;
        EXPECT_EQ(r.location, c.location) << c.body;
    }
}
