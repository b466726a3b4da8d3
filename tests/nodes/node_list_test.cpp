/*
 * Checks how a node-list refresh downloads a reply, parses it and merges it into the shared
 * catalogue. It uses a canned server and a queue dispatcher whose pump delivers the posted status
 * texts on the test thread. The Refresh fixture seeds two provinces and gives the first node a
 * favourite flag, a latency and a use count. Each test can then check that a failed reply leaves
 * the catalogue untouched and that a good one keeps those client-side fields. The ParseNodeList
 * tests call the parser directly, both in reply mode and in local-cache mode.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/queue_dispatcher.h"
#include "canned_server.h"
#include "node_fixtures.h"
#include "nodes/node_catalogue.h"
#include "nodes/node_list.h"
#include "support/text_codec.h"

using namespace tarvo;
using namespace tarvo::testing;

namespace {

// Builds a body whose data is depth nested empty arrays; depth 2 gives {"code":200,"data":[[]]}.
// The table uses 100000 levels and expects the ordinary parse-error text.
std::string deepNesting(size_t depth) {
    return "{\"code\":200,\"data\":" + std::string(depth, '[') + std::string(depth, ']') + "}";
}

class Refresh : public ::testing::Test {
protected:
    Refresh() {
        // The catalogue lock must exist before refreshNodeList runs, and the destructor pairs this
        // Create with one Delete.
        state.catalogue.lock.Create();
        std::vector<NodeGroup> seed;
        parseNodeList(replyJson({nodeJson("广东", "深圳", "gd1.example.net"),
                                 nodeJson("北京", "北京", "bj1.example.net")}),
                      seed, false);
        mergeNodeList(state.catalogue.groups, seed);
        // Client-only values are set after the merge. Later tests check that a refresh keeps
        // ShouCang 1, YanChi 42 and useCount 3 on gd1.example.net, the first node of 广东.
        state.catalogue.groups[0].nodes[0].ShouCang = 1;
        state.catalogue.groups[0].nodes[0].YanChi = 42;
        state.catalogue.groups[0].nodes[0].useCount = 3;
    }
    ~Refresh() override { state.catalogue.lock.Delete(); }

    // Runs one refresh against the canned server and returns the status texts it wrote.
    std::vector<std::string> refresh() {
        RecordingView view;
        // alive stays in scope until after the pump, so the posted texts still reach the view;
        // StatusTextsOfAGoneWindowAreDropped lets it die first.
        Liveness alive;
        refreshNodeList(state, RefreshTarget{&ui, &view, alive.token()}, server.base());
        // The refresh posts its status texts to ui, and they reach view only when this pump runs.
        ui.pump();
        return view.texts;
    }

    AppState state;
    QueueDispatcher ui;
    CannedServer server;
};

}  // namespace

// Every bad reply must write exactly the busy text and then one error text, with the catalogue,
// the seeded client fields and refreshBusy unchanged.
TEST_F(Refresh, BadRepliesShowTheirTextAndLeaveTheCatalogueAlone) {
    struct Case {
        const char* what;
        int status;
        std::string body;
        std::string text;
    };
    const std::string good = replyJson({nodeJson("广东", "广州", "gd2.example.net")});
    // The expected texts map out the failure kinds. ":1" is for an HTTP status other than 200 or a
    // body over kMaxNodeListBytes. ":2" is for a body that does not parse as a JSON object.
    // ":<code>" is for a code other than 200: a missing code reads 0, and -7.9 reads -7, cut
    // toward zero. "处理节点数据错误" means code 200 but no usable node.
    const std::vector<Case> cases = {
        {"status other than 200", 500, good, " | 下载节点数据错误:1"},
        {"status 404", 404, good, " | 下载节点数据错误:1"},
        {"empty body", 200, "", " | 下载节点数据错误:2"},
        {"not JSON", 200, "<html>busy</html>", " | 下载节点数据错误:2"},
        {"truncated JSON", 200, good.substr(0, good.size() / 2), " | 下载节点数据错误:2"},
        {"JSON null", 200, "null", " | 下载节点数据错误:2"},
        {"100k-deep nesting", 200, deepNesting(100000), " | 下载节点数据错误:2"},
        {"code other than 200", 200, replyJson({nodeJson("广东", "广州", "x.net")}, "503"),
         " | 下载节点数据错误:503"},
        {"code missing", 200, "{\"data\":[]}", " | 下载节点数据错误:0"},
        {"code negative fraction", 200, "{\"code\":-7.9}", " | 下载节点数据错误:-7"},
        {"no data", 200, "{\"code\":200,\"msg\":\"ok\"}", " | 处理节点数据错误"},
        {"data empty", 200, replyJson({}), " | 处理节点数据错误"},
        {"data not an array", 200, "{\"code\":200,\"data\":{\"province\":\"广东\"}}",
         " | 处理节点数据错误"},
        {"data a text", 200, "{\"code\":200,\"data\":\"\"}", " | 处理节点数据错误"},
        {"elements not objects", 200, "{\"code\":200,\"data\":[1,\"a\",null,[],true]}",
         " | 处理节点数据错误"},
        {"every node abandoned", 200,
         replyJson({nodeJson("广东", "广州", "a.net", "-1"),
                    nodeJson("北京", "北京", "b.net", "\"-1\"")}),
         " | 处理节点数据错误"},
        {"nodes without domain", 200,
         "{\"code\":200,\"data\":[{\"province\":\"广东\",\"city\":\"广州\"}]}",
         " | 处理节点数据错误"},
        {"domain of the wrong type", 200,
         "{\"code\":200,\"data\":[{\"province\":\"广东\",\"domain\":{\"a\":1}},{\"domain\":[1]}]}",
         " | 处理节点数据错误"},
        {"body over 64 MiB", 200,
         "{\"code\":200,\"msg\":\"" + std::string(kMaxNodeListBytes, 'x') + "\",\"data\":[]}",
         " | 下载节点数据错误:1"},
    };
    // Taken once, since every case must leave the seeded catalogue exactly as it is.
    const std::string before = dump(state.catalogue.groups);
    for (const auto& c : cases) {
        server.reply(c.status, c.body);
        auto texts = refresh();
        EXPECT_EQ(texts, (std::vector<std::string>{" | 更新节点中...", c.text})) << c.what;
        EXPECT_EQ(dump(state.catalogue.groups), before) << c.what;
        EXPECT_EQ(state.catalogue.groups[0].nodes[0].ShouCang, 1) << c.what;
        EXPECT_EQ(state.catalogue.groups[0].nodes[0].YanChi, 42) << c.what;
        // The flag must be cleared after a failure; otherwise the next case would end at once, as
        // in SecondWorkerEndsAtOnceWhileOneRuns.
        EXPECT_FALSE(state.refreshBusy) << c.what;
    }
}

TEST_F(Refresh, GoodReplyIsMergedAndKeepsWhatTheClientKnows) {
    // GBK on the wire, as the service sends it.
    server.reply(200,
                 text::utf8ToGbk(replyJson({nodeJson("北京", "北京", "BJ2.Example.NET"),
                                            nodeJson("广东", "深圳南山", "gd1.example.net", "2"),
                                            nodeJson("上海", "上海", "sh1.example.net")})));
    // Two texts, in order: the busy text first, then the completion text.
    EXPECT_EQ(refresh(), (std::vector<std::string>{" | 更新节点中...", " | 更新节点 已完成"}));
    // gd1 keeps its place and takes city 深圳南山 and status 2. bj1 is missing from the reply, so it
    // stays with status -1. BJ2.Example.NET is lower-cased and appended to 北京. 上海 becomes a new
    // group after the existing ones.
    EXPECT_EQ(dump(state.catalogue.groups),
              "[广东] gd1.example.net/深圳南山/2 [北京] bj1.example.net/北京/-1 "
              "bj2.example.net/北京/0 [上海] sh1.example.net/上海/0");
    // gd1.example.net is still the first node of the first group, and its client-only fields
    // survive the merge.
    const NodeRecord& kept = state.catalogue.groups[0].nodes[0];
    EXPECT_EQ(kept.ShouCang, 1);
    EXPECT_EQ(kept.YanChi, 42);
    EXPECT_EQ(kept.useCount, 3);
    EXPECT_FALSE(state.refreshBusy);
}

// refreshBusy set by hand stands for a worker already running. The second worker writes no text,
// leaves the catalogue alone and keeps the flag it did not set.
TEST_F(Refresh, SecondWorkerEndsAtOnceWhileOneRuns) {
    server.reply(200, replyJson({nodeJson("广东", "广州", "gd9.example.net")}));
    state.refreshBusy = true;
    const std::string before = dump(state.catalogue.groups);
    EXPECT_TRUE(refresh().empty());
    EXPECT_EQ(dump(state.catalogue.groups), before);
    EXPECT_TRUE(state.refreshBusy);  // the running worker's flag stays
}

// The window's liveness ends before the pump, so the queued texts are dropped, while the merge
// into the state still takes place.
TEST_F(Refresh, StatusTextsOfAGoneWindowAreDropped) {
    server.reply(200, text::utf8ToGbk(replyJson({nodeJson("广东", "广州", "gd9.example.net")})));
    RecordingView view;
    {
        Liveness alive;
        refreshNodeList(state, RefreshTarget{&ui, &view, alive.token()}, server.base());
    }
    // The token from alive has expired by now, since alive left its scope above.
    ui.pump();
    EXPECT_TRUE(view.texts.empty());
    // Only gd9 was sent, so gd1 and bj1 are both marked -1 and keep their places, and gd9 is
    // appended to 广东.
    EXPECT_EQ(dump(state.catalogue.groups),
              "[广东] gd1.example.net/深圳/-1 gd9.example.net/广州/0 [北京] "
              "bj1.example.net/北京/-1");  // the merge itself happened
}

// Reply mode ignores YanChi and ShouCang, which read 0, while cache mode reads them. Any field may
// come as a string or a number. domain and url are lower-cased.
TEST(ParseNodeList, ReadsFieldsAsTheFilesAndRepliesHoldThem) {
    struct Case {
        const char* what;
        std::string node;
        bool local;
        std::string expect;  // province|city|domain|isp|url|update_time|status|YanChi|ShouCang
    };
    auto show = [](const NodeRecord& n) {
        return n.province + "|" + n.city + "|" + n.domain + "|" + n.isp + "|" + n.url + "|" +
               std::to_string(n.update_time) + "|" + std::to_string(n.status) + "|" +
               std::to_string(n.YanChi) + "|" + std::to_string(n.ShouCang);
    };
    // update_time takes its leading digits after spaces and saturates at the int64 maximum. status
    // drops its fraction. YanChi 1e12 clamps to the int32 maximum. Other scalars are read as their
    // JSON text, null as empty.
    const std::vector<Case> cases = {
        {"reply with strings and numbers",
         R"({"province":"广东","city":"深圳","domain":"GD.Ex.NET","isp":"电信","url":"HTTP://GD.EX.NET/A","update_time":"1700000000","status":0,"YanChi":9,"ShouCang":1})",
         false, "广东|深圳|gd.ex.net|电信|http://gd.ex.net/a|1700000000|0|0|0"},
        {"cache: local fields read, every value a string",
         R"({"province":"广东","city":"深圳","domain":"gd","isp":"电信","url":"u","update_time":"5","status":"3","YanChi":"-1","ShouCang":"1"})",
         true, "广东|深圳|gd|电信|u|5|3|-1|1"},
        {"cache with numbers where strings are written reads the same",
         R"({"province":"广东","city":"深圳","domain":"gd","isp":"电信","url":"u","update_time":5,"status":3,"YanChi":-1,"ShouCang":1})",
         true, "广东|深圳|gd|电信|u|5|3|-1|1"},
        {"absent keys read empty or 0", R"({"domain":"d"})", true, "||d|||0|0|0|0"},
        {"update_time not a number reads 0", R"({"domain":"d","update_time":"soon"})", false,
         "||d|||0|0|0|0"},
        {"update_time leading digits", R"({"domain":"d","update_time":" 12ab"})", false,
         "||d|||12|0|0|0"},
        {"update_time beyond 64 bits saturates",
         R"({"domain":"d","update_time":"99999999999999999999"})", false,
         "||d|||9223372036854775807|0|0|0"},
        {"status fraction and text", R"({"domain":"d","status":"2.9","YanChi":1e12})", true,
         "||d|||0|2|2147483647|0"},
        {"scalars read as text", R"({"province":11,"city":true,"domain":"d","isp":null})", false,
         "11|true|d|||0|0|0|0"},
        {"lower-casing changes A-Z only", R"({"domain":"ÄB.中国","url":"Ü"})", false,
         "||Äb.中国||Ü|0|0|0|0"},
    };
    for (const auto& c : cases) {
        std::vector<NodeGroup> groups;
        // Each node is wrapped in a bare data array with no code, and parseNodeList must report
        // the one node it kept.
        ASSERT_EQ(parseNodeList("{\"data\":[" + c.node + "]}", groups, c.local), 1) << c.what;
        EXPECT_EQ(show(groups[0].nodes[0]), c.expect) << c.what;
        // Every freshly parsed node starts with linkState 4 and a zero useCount and seenStamp,
        // whatever the input held.
        EXPECT_EQ(groups[0].nodes[0].linkState, 4) << c.what;
        EXPECT_EQ(groups[0].nodes[0].useCount, 0) << c.what;
        EXPECT_EQ(groups[0].nodes[0].seenStamp, 0) << c.what;
    }
}

// Groups appear in the order their province is first seen, and nodes keep reply order.
TEST(ParseNodeList, GroupsByProvinceInOrderOfFirstAppearance) {
    std::vector<NodeGroup> groups;
    int n = parseNodeList(replyJson({nodeJson("A", "c", "a1"), nodeJson("B", "c", "b1"),
                                     nodeJson("A", "c", "a2", "-1"), nodeJson("A", "c", "a3"),
                                     nodeJson("C", "c", "c1", "7")}),
                          groups, false);
    // Five nodes go in, and a2 with status -1 is dropped and not counted, leaving 4; status 7 is
    // kept as sent.
    EXPECT_EQ(n, 4);
    EXPECT_EQ(dump(groups), "[A] a1/c/0 a3/c/0 [B] b1/c/0 [C] c1/c/7");
}
