#pragma once
// Accounts and nodes of the stand-in service: loading the shipped files, the deterministic
// generator, and the reply bodies built from them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::service {

struct Account {
    std::string user;        // UTF-8
    std::string password;    // UTF-8
    std::string expireTime;  // "YYYY-MM-DD HH:MM:SS", service time (UTC+8)
    bool disabled = false;
};

struct ServiceNode {
    std::string province;  // UTF-8 short name, e.g. "广东"
    std::string city;      // e.g. "深圳"
    std::string domain;
    std::string isp;  // 电信 / 联通 / 移动
    std::string url;
    std::int64_t updateTime = 0;
    int status = 0;      // 0 normal, -1 withdrawn, other: fault
    std::string exitIp;  // the public address a tunnel through this node shows
    bool inMain = true;  // listed in the main data set
    bool inAlt = true;   // listed in the alternative set (some dropped, a few added)

    std::string location() const;  // "中国-广东-深圳"
};

// Text files, UTF-8, tab separated, '#' starts a comment line. nullopt with a message on error.
std::optional<std::vector<Account>> loadAccounts(const std::string& path, std::string& error);
std::optional<std::vector<ServiceNode>> loadNodes(const std::string& path, std::string& error);
std::string formatNodes(const std::vector<ServiceNode>& nodes);  // the loadNodes format

// count nodes over all 31 mainland provinces, the same list for the same count.
std::vector<ServiceNode> generateNodes(std::size_t count);

// Gives node i the domain 127.1.0.1 + i (and the url that goes with it), so that probes of
// the nodes stay on this machine.
void useLoopbackDomains(std::vector<ServiceNode>& nodes);

enum class Encoding { Gbk, UEscape };

// JSON string literal (quotes included) of UTF-8 text.
std::string jsonQuote(std::string_view utf8);
// Applies the body encoding to UTF-8 JSON text: GBK bytes, or ASCII with \uXXXX escapes.
std::string encodeBody(std::string_view utf8Json, Encoding encoding);

// One node object of the node list reply, UTF-8.
std::string nodeJson(const ServiceNode& node);
// The whole node list reply for the nodes of one set, UTF-8.
std::string nodeListJson(const std::vector<const ServiceNode*>& nodes);
inline constexpr std::string_view kNodeListPrefix = R"({"code":200,"msg":"获取成功","data":[)";
inline constexpr std::string_view kNodeListSuffix = "]}";

// Percent-decoding of one query component ('+' is a space); bytes come out as sent.
std::string percentDecode(std::string_view text);
// Value of key in a raw query string ("a=1&b=2"), decoded; nullopt when absent.
std::optional<std::string> queryValue(std::string_view query, std::string_view key);

bool equalsNoCase(std::string_view a, std::string_view b);

}  // namespace tarvo::service
