// The stand-in web service, run as the real program on a loopback port and talked to over raw
// sockets.
#include "service/dataset.h"
#include "service/testing/service_process.h"
#include "support/text_codec.h"

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <set>

namespace {

namespace json = boost::json;
using tarvo::testing::HttpReply;
using tarvo::testing::percentEncode;
using tarvo::testing::ServiceProcess;

// Parses with an error code instead of exceptions, so callers can assert on whether a body was
// JSON at all.
std::optional<json::value> parseJson(const std::string& text) {
    boost::system::error_code ec;
    json::value v = json::parse(text, ec);
    if (ec) return std::nullopt;
    return v;
}

// A login as the client sends it: the texts as GBK bytes, percent-encoded.
std::string loginPath(const std::string& user, const std::string& password,
                      const std::string& type = "quibo") {
    // User and password go UTF-8 to GBK bytes, then percent-encoding; type is pasted in raw, so it
    // must already be safe inside a query.
    return "/userinfo/?type=" + type + "&user=" + percentEncode(tarvo::text::utf8ToGbk(user)) +
           "&password=" + percentEncode(tarvo::text::utf8ToGbk(password));
}

// Records a failure when the status is not ok or the body, converted from GBK to UTF-8, is not
// JSON, but still returns a null value so the calling test carries on to its own checks.
json::value gbkJson(const HttpReply& reply) {
    EXPECT_TRUE(reply.ok()) << reply.status;
    auto v = parseJson(tarvo::text::gbkToUtf8(reply.body));
    EXPECT_TRUE(v) << reply.body.substr(0, 200);
    return v ? *v : json::value{};
}

// Returns the text after the first open and before the next close after it, or an empty string if
// either is missing: "<ip>1</ip>" with "<ip>" and "</ip>" gives "1".
std::string between(const std::string& text, const std::string& open, const std::string& close) {
    std::size_t a = text.find(open);
    if (a == std::string::npos) return {};
    a += open.size();
    std::size_t b = text.find(close, a);
    return b == std::string::npos ? std::string{} : text.substr(a, b - a);
}

// All tests in this fixture share one service process, started once for the suite; each test first
// sends "reset" so faults, node sets, encodings and connections set by an earlier test do not
// carry over.
class ServiceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { svc_ = new ServiceProcess(); }
    static void TearDownTestSuite() {
        delete svc_;
        svc_ = nullptr;
    }
    void SetUp() override {
        // A failed start is reported here rather than in SetUpTestSuite, so every test fails with
        // the service's own error text.
        ASSERT_TRUE(svc_->running()) << svc_->error();
        ASSERT_TRUE(svc_->control("reset").ok());
    }
    ServiceProcess& svc() { return *svc_; }
    json::array nodeList() {
        return gbkJson(svc().get("/serverlistpc_qbvn/")).at("data").as_array();
    }

    static ServiceProcess* svc_;
};
ServiceProcess* ServiceTest::svc_ = nullptr;

// Each account must get exactly its code and message; code 100 carries the user's name and expiry
// under data, and every other code has no data key.
TEST_F(ServiceTest, LoginAnswersEachAccountAsFixed) {
    struct Case {
        const char* user;
        const char* password;
        const char* type;
        int code;
        const char* msg;
    };
    const Case cases[] = {
        {"demo", "demo123", "quibo", 100, "登录成功"},
        {"special", "a&b #c%d+e f", "quibo", 100, "登录成功"},
        {"张三", "zhangsan123", "quibo", 100, "登录成功"},
        {"13800138000", "138000", "quibo", 100, "登录成功"},
        {"demo", "demo12", "quibo", 101, "用户名或密码错误"},
        {"nobody", "demo123", "quibo", 101, "用户名或密码错误"},
        {"special", "a&b", "quibo", 101, "用户名或密码错误"},
        {"", "demo123", "quibo", 102, "用户名不能为空"},
        {"demo", "", "quibo", 102, "密码不能为空"},
        {"expired", "expired123", "quibo", 103, "账号已到期，请续费后使用"},
        {"disabled", "disabled123", "quibo", 104, "账号已被禁用，请联系客服"},
        {"demo", "demo123", "other", 105, "参数错误"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.user) + " / " + c.password);
        HttpReply reply = svc().get(loginPath(c.user, c.password, c.type));
        // The Content-Type must name GBK on error replies as well as on successful ones.
        EXPECT_NE(reply.header("Content-Type").find("GBK"), std::string::npos);
        json::value v = gbkJson(reply);
        ASSERT_TRUE(v.is_object());
        EXPECT_EQ(v.at("code").as_int64(), c.code);
        EXPECT_EQ(v.at("msg").as_string(), c.msg);
        if (c.code == 100) {
            EXPECT_EQ(v.at("data").at("username").as_string(), c.user);
            EXPECT_EQ(v.at("data").at("expiretime").as_string(), "2099-12-31 23:59:59");
        } else {
            EXPECT_FALSE(v.as_object().contains("data"));
        }
    }
    // The service saw the password's bytes exactly as typed.
    svc().get(loginPath("special", "a&b #c%d+e f"));
    json::value state = *parseJson(svc().control("state").body);
    EXPECT_EQ(state.at("last_login").at("password").as_string(), "a&b #c%d+e f");
}

TEST_F(ServiceTest, NodeListIsRealisticAndWellFormed) {
    HttpReply reply = svc().get("/serverlistpc_qbvn/");
    json::value v = gbkJson(reply);
    EXPECT_EQ(v.at("code").as_int64(), 200);
    EXPECT_TRUE(v.at("msg").is_string());
    const json::array& data = v.at("data").as_array();
    EXPECT_GE(data.size(), 300u);
    EXPECT_LE(data.size(), 600u);

    std::set<std::string> provinces, isps, domains;
    int faults = 0, withdrawn = 0;
    for (const json::value& n : data) {
        const json::object& o = n.as_object();
        // Seven keys: the six string fields below plus the integer status.
        ASSERT_EQ(o.size(), 7u);
        for (const char* key : {"province", "city", "domain", "isp", "url", "update_time"})
            ASSERT_TRUE(o.at(key).is_string()) << key;
        ASSERT_TRUE(o.at("status").is_int64());
        std::string time(o.at("update_time").as_string());
        EXPECT_TRUE(!time.empty() && time.find_first_not_of("0123456789") == std::string::npos);
        std::string domain(o.at("domain").as_string());
        EXPECT_TRUE(domain.ends_with(".example")) << domain;
        provinces.insert(std::string(o.at("province").as_string()));
        isps.insert(std::string(o.at("isp").as_string()));
        domains.insert(domain);
        int status = static_cast<int>(o.at("status").as_int64());
        // Status above zero counts as a fault and -1 as withdrawn; the list must contain both
        // kinds.
        faults += status > 0;
        withdrawn += status == -1;
    }
    EXPECT_EQ(provinces.size(), 31u);
    EXPECT_EQ(isps, (std::set<std::string>{"电信", "联通", "移动"}));
    // No domain repeats: the set of domains is as large as the list.
    EXPECT_EQ(domains.size(), data.size());
    EXPECT_GT(faults, 0);
    EXPECT_GT(withdrawn, 0);
}

// The same path is fetched once as GBK and once escaped; the escaped body must be plain ASCII and
// both must parse to equal JSON.
TEST_F(ServiceTest, GbkAndEscapedBodiesCarryTheSameJson) {
    const std::string paths[] = {"/serverlistpc_qbvn/", loginPath("张三", "zhangsan123"),
                                 loginPath("demo", "wrong")};
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        ASSERT_TRUE(svc().control("encoding?set=gbk").ok());
        json::value gbk = gbkJson(svc().get(path));
        ASSERT_TRUE(svc().control("encoding?set=uescape").ok());
        HttpReply escaped = svc().get(path);
        for (unsigned char c : escaped.body) ASSERT_LT(c, 0x80);
        auto parsed = parseJson(escaped.body);
        ASSERT_TRUE(parsed);
        json::object& a = gbk.as_object();
        json::object& b = parsed->as_object();
        // Only the successful login has an object under data; the node list's data is an array and
        // the failed login has none.
        if (a.contains("data") && a["data"].is_object()) {  // a login: the clock may have ticked
            a["data"].as_object().erase("servertime");
            b["data"].as_object().erase("servertime");
        }
        EXPECT_EQ(gbk, *parsed);
    }
}

TEST_F(ServiceTest, ConnectedNodeDecidesTheIpReply) {
    auto ipReply = [&] {
        HttpReply r = svc().get("/ipinfohtml/");
        EXPECT_TRUE(r.ok());
        EXPECT_TRUE(tarvo::text::isValidUtf8(r.body));
        return std::make_pair(between(r.body, "<ip>", "</ip>"), between(r.body, "<pos>", "</pos>"));
    };
    auto own = ipReply();
    EXPECT_EQ(own.first, "192.0.2.254");
    EXPECT_EQ(own.second, "中国-浙江-杭州");

    json::array nodes = nodeList();
    std::set<std::string> seen;
    // Probes the first, middle and last node of the list.
    for (std::size_t i : {std::size_t{0}, nodes.size() / 2, nodes.size() - 1}) {
        const json::object& n = nodes[i].as_object();
        std::string domain(n.at("domain").as_string());
        std::string upper = domain;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // The domain is sent in upper case, so the connect command must match domains regardless
        // of case.
        ASSERT_TRUE(svc().control("connect?domain=" + upper).ok()) << domain;
        auto [ip, pos] = ipReply();
        EXPECT_EQ(pos, "中国-" + std::string(n.at("province").as_string()) + "-" +
                           std::string(n.at("city").as_string()));
        EXPECT_NE(ip, own.first);
        // insert returns false for an address already seen, so the three nodes must each give a
        // different exit address.
        EXPECT_TRUE(seen.insert(ip).second) << "exit addresses differ between nodes";
    }
    EXPECT_EQ(svc().control("connect?domain=unknown.example").status, 404);
    ASSERT_TRUE(svc().control("disconnect").ok());
    // After disconnect both address and place must be exactly what the service reported before any
    // connect.
    EXPECT_EQ(ipReply(), own);
}

TEST_F(ServiceTest, AlternativeSetDropsSomeNodesAndAddsAFew) {
    auto domainsOf = [](const json::array& nodes) {
        // Maps each domain to its province, so sets can be compared by domain and checked by
        // province.
        std::map<std::string, std::string> out;  // domain -> province
        for (const auto& n : nodes)
            out[std::string(n.at("domain").as_string())] = n.at("province").as_string();
        return out;
    };
    auto main = domainsOf(nodeList());
    ASSERT_TRUE(svc().control("nodes?set=alt").ok());
    auto alt = domainsOf(nodeList());
    int dropped = 0, added = 0;
    for (const auto& [d, p] : main) dropped += !alt.count(d);
    for (const auto& [d, p] : alt) added += !main.count(d);
    EXPECT_GT(dropped, 0);
    EXPECT_GT(added, 0);
    for (const auto& [d, p] : alt) EXPECT_NE(p, "西藏") << "one region leaves entirely";

    // A node that left cannot be connected to; reset brings the main set back.
    std::string gone;
    for (const auto& [d, p] : main)
        if (!alt.count(d)) gone = d;
    EXPECT_EQ(svc().control("connect?domain=" + gone).status, 404);
    ASSERT_TRUE(svc().control("reset").ok());
    // After reset the node list must equal the main set, domains and provinces alike.
    EXPECT_EQ(domainsOf(nodeList()), main);
}

TEST_F(ServiceTest, FaultsBreakTheReplyAsAsked) {
    const std::string normal = svc().get("/serverlistpc_qbvn/").body;
    struct Case {
        std::string fault;
        int status;
        bool complete;
        bool json;
    };
    // Each row is a fault query, the expected status, whether the body arrived whole and whether
    // it still parses as JSON: truncation cuts the body short, while delay and trickle only slow
    // it down.
    const Case cases[] = {
        {"kind=status&value=503", 503, true, false},
        {"kind=notjson", 200, true, false},
        {"kind=empty", 200, true, false},
        {"kind=truncated&value=1000", 200, false, false},
        {"kind=delay&value=50", 200, true, true},
        {"kind=trickle&value=1&chunk=8192", 200, true, true},
        {"kind=body&text=" + percentEncode(R"({"code":500,"msg":"维护"})"), 200, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        // times=1 limits the fault to one reply, which the check after each case relies on.
        ASSERT_TRUE(
            svc().control(std::string("fault?endpoint=serverlist&times=1&") + c.fault).ok());
        HttpReply r = svc().get("/serverlistpc_qbvn/");
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.complete, c.complete);
        EXPECT_EQ(parseJson(tarvo::text::gbkToUtf8(r.body)).has_value(), c.json) << r.body.size();
        // times=1: the next reply is the normal one again.
        EXPECT_EQ(svc().get("/serverlistpc_qbvn/").body, normal);
    }
}

TEST_F(ServiceTest, HugeBodyIsValidJsonOfTheAskedSize) {
    // The body must come out at exactly this many bytes and still parse as one JSON node list.
    const std::uint64_t size = 3'000'001;
    ASSERT_TRUE(
        svc().control("fault?endpoint=serverlist&kind=huge&value=" + std::to_string(size)).ok());
    HttpReply r = svc().get("/serverlistpc_qbvn/");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.body.size(), size);
    auto v = parseJson(tarvo::text::gbkToUtf8(r.body));
    ASSERT_TRUE(v);
    EXPECT_EQ(v->at("code").as_int64(), 200);
    EXPECT_GT(v->at("data").as_array().size(), 10'000u);

    // The same fault on every endpoint: login stays valid JSON too.
    ASSERT_TRUE(svc().control("fault?endpoint=all&kind=huge&value=100000").ok());
    r = svc().get(loginPath("demo", "demo123"));
    EXPECT_EQ(r.body.size(), 100000u);
    EXPECT_EQ(gbkJson(r).at("code").as_int64(), 100);
}

TEST_F(ServiceTest, ControlRefusesBadCommands) {
    const std::pair<const char*, int> cases[] = {
        {"bogus", 404},
        {"fault?endpoint=login&kind=explode", 400},
        {"fault?endpoint=nowhere&kind=delay", 400},
        {"fault?endpoint=login&kind=delay&value=soon", 400},
        {"nodes?set=other", 400},
        {"nodes?generate=0", 400},
        {"nodes?generate=1000001", 400},
        {"encoding?set=utf16", 400},
        {"connect", 400},
    };
    // Each bad command gets its own status: 404 for an unknown command, 400 for bad arguments.
    for (const auto& [command, status] : cases)
        EXPECT_EQ(svc().control(command).status, status) << command;
    // None of them changed anything.
    json::value state = *parseJson(svc().control("state").body);
    // The state afterwards shows no fault and the main set, so a refused command leaves nothing
    // half applied.
    EXPECT_TRUE(state.at("faults").as_object().empty());
    EXPECT_EQ(state.at("set").as_string(), "main");
}

TEST(ServiceProcessTest, StartsWithOptionsAndReportsFailure) {
    ServiceProcess generated({"--generate", "1000", "--encoding", "uescape"});
    ASSERT_TRUE(generated.running()) << generated.error();
    auto v = parseJson(generated.get("/serverlistpc_qbvn/").body);
    ASSERT_TRUE(v);
    // The service was started with 1000 generated nodes and with escaped output, which parses
    // without GBK conversion.
    EXPECT_GT(v->at("data").as_array().size(), 950u);

    // A nodes file that cannot be read means no running process, a non-empty error, and status 0
    // for any request made to it.
    ServiceProcess broken({"--nodes", "/nonexistent/nodes.tsv"});
    EXPECT_FALSE(broken.running());
    EXPECT_FALSE(broken.error().empty());
    EXPECT_EQ(broken.get("/ipinfohtml/").status, 0);

    // The port is read before stop, so a direct request to it afterwards proves nothing listens
    // there any longer.
    std::uint16_t port = generated.port();
    generated.stop();
    EXPECT_FALSE(generated.running());
    EXPECT_EQ(tarvo::testing::httpGet(port, "/ipinfohtml/").status, 0);
}

// Probes of the nodes reach a responder on a normal node and are refused on a faulty one.
TEST(ServiceProcessTest, LoopbackNodesAnswerProbes) {
    // Fixed port on which each node's responder listens, one per node address.
    const std::uint16_t port = 41723;
    ServiceProcess svc({"--loopback-domains", "--responders", std::to_string(port)});
    ASSERT_TRUE(svc.running()) << svc.error();
    json::value list = gbkJson(svc.get("/serverlistpc_qbvn/"));
    // True only when a TCP connection to that address and port completes; the socket is closed at
    // once.
    auto connects = [&](const std::string& address) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        ::inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
        bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
        ::close(fd);
        return ok;
    };
    int normal = 0, faulty = 0;
    for (const json::value& n : list.at("data").as_array()) {
        std::string domain(n.at("domain").as_string());
        // With --loopback-domains each node's domain is a loopback address that connects can
        // reach.
        ASSERT_TRUE(domain.starts_with("127.1.")) << domain;
        bool up = n.at("status").as_int64() == 0;
        // Status 0 counts as up and anything else as faulty; at most three nodes of each kind are
        // probed, and the list must hold at least three of each.
        if ((up ? normal : faulty) >= 3) continue;
        EXPECT_EQ(connects(domain), up) << domain;
        ++(up ? normal : faulty);
    }
    EXPECT_EQ(normal + faulty, 6);
}

// For each count the generator must give exactly that many nodes with unique domains and exit
// addresses, spread over min(count, 31) provinces, and a second run must format identically.
TEST(GeneratorTest, ExactDeterministicAndSpreadOverAllProvinces) {
    for (std::size_t count :
         {std::size_t{1}, std::size_t{31}, std::size_t{997}, std::size_t{20'000}}) {
        SCOPED_TRACE(count);
        auto nodes = tarvo::service::generateNodes(count);
        ASSERT_EQ(nodes.size(), count);
        std::set<std::string> domains, ips, provinces;
        for (const auto& n : nodes) {
            domains.insert(n.domain);
            ips.insert(n.exitIp);
            provinces.insert(n.province);
        }
        EXPECT_EQ(domains.size(), count);
        EXPECT_EQ(ips.size(), count);
        EXPECT_EQ(provinces.size(), std::min<std::size_t>(count, 31));
        EXPECT_EQ(tarvo::service::formatNodes(tarvo::service::generateNodes(count)),
                  tarvo::service::formatNodes(nodes));
    }
}

// Decodes one query component: %XX becomes a byte and + a space, a key with no = gives an empty
// value, and an absent key gives nullopt.
TEST(QueryTest, DecodesComponentsAsSent) {
    using tarvo::service::queryValue;
    const std::string q = "type=quibo&user=%D5%C5&password=a%26b+c%25%2B&empty=&bare&bad=%zz%4";
    EXPECT_EQ(queryValue(q, "type"), "quibo");
    // Escapes decode to raw bytes with no character-set conversion.
    EXPECT_EQ(queryValue(q, "user"), "\xD5\xC5");
    EXPECT_EQ(queryValue(q, "password"), "a&b c%+");
    EXPECT_EQ(queryValue(q, "empty"), "");
    EXPECT_EQ(queryValue(q, "bare"), "");
    // Neither %zz nor the trailing %4 is a complete escape, so both are kept as written.
    EXPECT_EQ(queryValue(q, "bad"), "%zz%4");
    EXPECT_EQ(queryValue(q, "missing"), std::nullopt);
}

}  // namespace
