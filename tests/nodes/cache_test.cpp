/*
 * Tests for the per-account cache files. They cover how account names become file stems, where the
 * data folder lives, the exact GBK bytes saveNodeCaches writes to the node-list file and the
 * current-node file, and reading both back into a fresh Session with loadNodeCatalogue and
 * readCurrentFile. They also cover switching accounts in one process, damaged or odd files, and
 * the order of hooks loadNodeCaches runs. Each test writes into its own TempFolder. Session gives
 * AppState a created catalogue lock for as long as the test runs.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "node_fixtures.h"
#include "nodes/node_cache.h"
#include "nodes/node_catalogue.h"
#include "nodes/node_list.h"
#include "platform/files.h"
#include "support/text_codec.h"

using namespace tarvo;
using namespace tarvo::testing;

namespace {

// A file that cannot be read gives "<absent>", so a missing file never equals any expected bytes.
std::string readBytes(const std::string& path) {
    return platform::readWholeFile(path).value_or("<absent>");
}
// ASSERT inside a void helper only returns from this helper. The calling test goes on but is
// marked failed.
void writeBytes(const std::string& path, const std::string& bytes) {
    ASSERT_TRUE(platform::writeWholeFileAtomic(path, bytes));
}

// Every node shares isp and update_time, takes its url from its domain, and starts with linkState
// 4, the value reloaded nodes are expected to carry below.
NodeRecord makeNode(std::string province, std::string city, std::string domain, int status = 0) {
    NodeRecord n;
    n.province = std::move(province);
    n.city = std::move(city);
    n.domain = std::move(domain);
    n.isp = "电信";
    n.url = "http://" + n.domain + "/";
    n.update_time = 1700000000;
    n.status = status;
    n.linkState = 4;
    return n;
}

// One program run of one account: the state a main window would load into and save from.
struct Session {
    // The lock is created before any catalogue call and deleted when the session ends. The folder
    // is passed with its trailing slash, as the tests build it.
    explicit Session(const std::string& folder, const std::string& user) {
        state.catalogue.lock.Create();
        state.dataFolder = folder;
        state.account.userName = user;
    }
    ~Session() { state.catalogue.lock.Delete(); }
    AppState state;
};

// An empty catalogue is saved with "data" as an empty string, not an empty array.
const std::string kEmptyCache = "{\"msg\":\"成功\",\"code\":200,\"data\":\"\"}";

}  // namespace

// For every name, the stem must contain no '/' or NUL, must fit with the cache suffix into a
// 255-byte file name, must differ from every other stem, and must keep the cache path inside the
// folder.
TEST(CacheFileNames, OrdinaryNamesKeepTheirNamesOthersStayInTheFolder) {
    struct Case {
        std::string name;
        std::string stem;  // empty: mapped (checked below)
    };
    // Names that are changed start with '%' and have '%' escaped as %25, so "a%b" stays while
    // "%abc" becomes "%%25abc" and cannot collide with a name that is kept. At 236 characters a
    // name is kept, because 236 + 19 bytes of "_JieDianLieBiao.BIN" is 255. At 237 it is changed,
    // and only the general rules check the result.
    const std::vector<Case> cases = {
        {"zhangsan", "zhangsan"},
        {"13800138000", "13800138000"},
        {"张三", "张三"},
        {"a b.c-d_e@f", "a b.c-d_e@f"},
        {"..", ".."},  // ".._JieDianLieBiao.BIN" is a plain file inside the folder
        {"a%b", "a%b"},
        {"../../etc/passwd", "%..%2F..%2Fetc%2Fpasswd"},
        {"a/b", "%a%2Fb"},
        {"a\\b", "%a%5Cb"},
        {std::string("a\0b", 3), "%a%00b"},
        {"a\nb", "%a%0Ab"},
        {"a\x7f", "%a%7F"},
        {"%a/b", "%%25a%2Fb"},
        {"%abc", "%%25abc"},
        {"\xff\xfe", "%%FF%FE"},
        {std::string(236, 'a'), std::string(236, 'a')},
        {std::string(237, 'a'), ""},
        {std::string(300, 'b') + "/", ""},
    };
    std::set<std::string> stems;
    for (const auto& c : cases) {
        std::string stem = accountFileStem(c.name);
        if (!c.stem.empty()) {
            EXPECT_EQ(stem, c.stem) << c.name;
        }
        EXPECT_EQ(stem.find('/'), std::string::npos) << c.name;
        EXPECT_EQ(stem.find('\0'), std::string::npos) << c.name;
        EXPECT_LE(stem.size() + kNodeCacheSuffix.size(), 255u) << c.name;
        // A stem already in the set means two different names would share one file.
        EXPECT_TRUE(stems.insert(stem).second) << "two names share " << stem;
        std::filesystem::path p = nodeCachePath("/data/", c.name);
        // The folder is given with a trailing slash, yet the parent is "/data", so no name, not
        // even "../../etc/passwd", reaches another folder.
        EXPECT_EQ(p.parent_path(), "/data") << c.name;
    }
    // Long names that differ only at the end stay apart.
    EXPECT_NE(accountFileStem(std::string(400, 'x') + "1"),
              accountFileStem(std::string(400, 'x') + "2"));
    EXPECT_EQ(nodeCachePath("/d/", "张三"), "/d/张三_JieDianLieBiao.BIN");
    // The folder here has no trailing slash and still gives one separator.
    EXPECT_EQ(currentFilePath("/d", "张三"), "/d/张三_DangQian.bin");
}

// XDG_CACHE_HOME is pointed at a temporary folder, then restored or unset before the checks so
// later tests see the original environment. The data folder is "tarvoip/" inside it and is created
// by the call.
TEST(CacheFiles, DataFolderIsTheUsersCacheFolder) {
    TempFolder tmp;
    const char* old = getenv("XDG_CACHE_HOME");
    std::string saved = old ? old : "";
    setenv("XDG_CACHE_HOME", tmp.path().c_str(), 1);
    std::string folder = computeDataFolder();
    if (old)
        setenv("XDG_CACHE_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_CACHE_HOME");
    EXPECT_EQ(folder, tmp.path() + "/tarvoip/");
    EXPECT_TRUE(std::filesystem::is_directory(folder));
}

// Shows the written form. Node fields are strings in a fixed order, groups are written in order,
// and the node with status -1 (gd2) is left out. useCount and linkState are not written, an inner
// quote is escaped, and the options object writes numbers unquoted with booleans as 0/1.
TEST(CacheFiles, ExactBytesOnDisk) {
    TempFolder tmp;
    Session s((tmp.path() + "/"), "张三");
    auto& groups = s.state.catalogue.groups;
    groups.push_back({"广东",
                      {makeNode("广东", "深圳\"南山\"", "gd1.ex.net"),
                       makeNode("广东", "广州", "gd2.ex.net", -1)}});
    groups.push_back({"北京", {makeNode("北京", "北京", "bj1.ex.net", 2)}});
    // A latency of -1 is saved as "-1".
    groups[0].nodes[0].YanChi = -1;
    groups[0].nodes[0].ShouCang = 1;
    groups[0].nodes[0].useCount = 5;  // never written
    auto& v = s.state.vpnState;
    v.MuoShi = 3;
    v.YinChang = true;
    v.policy.ChongLian = true;
    v.policy.CL_JianGe = 600;
    v.policy.HuiFu = true;
    v.policy.HF_WangKa = "以太网 2";
    // The current node is a copy of bj1, so the current file repeats bj1's record next to the
    // options.
    v.currentNode = groups[1].nodes[0];

    ASSERT_TRUE(saveNodeCaches(s.state));
    const std::string cache =
        "{\"msg\":\"成功\",\"code\":200,\"data\":["
        "{\"province\":\"广东\",\"city\":\"深圳\\\"南山\\\"\",\"domain\":\"gd1.ex.net\",\"isp\":"
        "\"电信\","
        "\"url\":\"http://gd1.ex.net/"
        "\",\"update_time\":\"1700000000\",\"status\":\"0\",\"YanChi\":\"-1\","
        "\"ShouCang\":\"1\"},"
        "{\"province\":\"北京\",\"city\":\"北京\",\"domain\":\"bj1.ex.net\",\"isp\":\"电信\","
        "\"url\":\"http://bj1.ex.net/"
        "\",\"update_time\":\"1700000000\",\"status\":\"2\",\"YanChi\":\"0\","
        "\"ShouCang\":\"0\"}]}";
    // The bytes on disk are the UTF-8 JSON converted to GBK.
    EXPECT_EQ(readBytes(tmp.path() + "/张三_JieDianLieBiao.BIN"), text::utf8ToGbk(cache));
    const std::string current =
        "{\"msg\":\"成功\",\"code\":200,\"data\":"
        "{\"province\":\"北京\",\"city\":\"北京\",\"domain\":\"bj1.ex.net\",\"isp\":\"电信\","
        "\"url\":\"http://bj1.ex.net/"
        "\",\"update_time\":\"1700000000\",\"status\":\"2\",\"YanChi\":\"0\","
        "\"ShouCang\":\"0\"},\"PenZhi\":{\"MuoShi\":3,\"YinChang\":1,\"KaiQi\":0,\"ChongLian\":1,"
        "\"CL_JianGe\":600,\"GengHuan\":0,\"HuiFu\":1,\"HF_WangKa\":\"以太网 2\"}}";
    EXPECT_EQ(readBytes(tmp.path() + "/张三_DangQian.bin"), text::utf8ToGbk(current));
    // GBK on disk: 成功 is B3C9 B9A6.
    EXPECT_EQ(readBytes(tmp.path() + "/张三_DangQian.bin").substr(0, 13),
              "{\"msg\":\"\xB3\xC9\xB9\xA6\"");
}

// With nothing set, the node file holds kEmptyCache and the current file holds a blank record
// whose numbers are "0". Reading them back gives no groups, while the current file still counts as
// read.
TEST(CacheFiles, BlankRecordsAndEmptyCatalogue) {
    TempFolder tmp;
    Session s((tmp.path() + "/"), "u");
    ASSERT_TRUE(saveNodeCaches(s.state));
    EXPECT_EQ(text::gbkToUtf8(readBytes(tmp.path() + "/u_JieDianLieBiao.BIN")), kEmptyCache);
    EXPECT_EQ(
        text::gbkToUtf8(readBytes(tmp.path() + "/u_DangQian.bin")),
        "{\"msg\":\"成功\",\"code\":200,\"data\":{\"province\":\"\",\"city\":\"\",\"domain\":\"\","
        "\"isp\":\"\",\"url\":\"\",\"update_time\":\"0\",\"status\":\"0\",\"YanChi\":\"0\","
        "\"ShouCang\":\"0\"},\"PenZhi\":{\"MuoShi\":0,\"YinChang\":0,\"KaiQi\":0,\"ChongLian\":0,"
        "\"CL_JianGe\":0,\"GengHuan\":0,\"HuiFu\":0,\"HF_WangKa\":\"\"}}");
    Session again((tmp.path() + "/"), "u");
    EXPECT_EQ(loadNodeCatalogue(again.state), 0);
    EXPECT_TRUE(again.state.catalogue.groups.empty());
    EXPECT_TRUE(readCurrentFile(again.state));
    EXPECT_EQ(again.state.vpnState.MuoShi, 1);  // 0 in the file reads as PPTP
    EXPECT_EQ(again.state.vpnState.currentNode.linkState, 4);
}

// Without a user name there is no file name, so saving fails and writes nothing.
TEST(CacheFiles, NoAccountNoFiles) {
    TempFolder tmp;
    Session s((tmp.path() + "/"), "");
    EXPECT_FALSE(saveNodeCaches(s.state));
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}

// gd2 is dropped by the second merge, becomes status -1 and is not saved, so the next run loads 2
// nodes. Favourite and latency survive, useCount comes back 0 because it is never written, and
// saving sets the connected current node back to kDisconnected in memory.
TEST(CacheFiles, RestartKeepsFavouritesLatenciesAndAbandonedHiding) {
    TempFolder tmp;
    {
        Session run((tmp.path() + "/"), "张三");
        std::vector<NodeGroup> down;
        parseNodeList(replyJson({nodeJson("广东", "深圳", "gd1.ex.net"),
                                 nodeJson("广东", "广州", "gd2.ex.net"),
                                 nodeJson("北京", "北京", "bj1.ex.net", "5")}),
                      down, false);
        mergeNodeList(run.state.catalogue.groups, down);
        auto& gd = run.state.catalogue.groups[0].nodes;
        gd[0].ShouCang = 1;
        gd[0].YanChi = 35;
        gd[1].YanChi = -1;
        // The service dropped gd2: the next merge abandons it.
        down.clear();
        parseNodeList(replyJson({nodeJson("广东", "深圳", "gd1.ex.net"),
                                 nodeJson("北京", "北京", "bj1.ex.net", "5")}),
                      down, false);
        mergeNodeList(run.state.catalogue.groups, down);
        // gd still refers to the catalogue, and a merge never reorders it, so gd[0] is still gd1
        // here.
        run.state.vpnState.currentNode = gd[0];
        run.state.vpnState.currentNode.linkState = kConnected;
        run.state.vpnState.MuoShi = 5;
        ASSERT_TRUE(saveNodeCaches(run.state));
        EXPECT_EQ(run.state.vpnState.currentNode.linkState, kDisconnected);
    }
    Session next((tmp.path() + "/"), "张三");
    EXPECT_EQ(loadNodeCatalogue(next.state), 2);
    // dump prints domain/city/status, and bj1 keeps the status "5" that the service sent.
    EXPECT_EQ(dump(next.state.catalogue.groups),
              "[广东] gd1.ex.net/深圳/0 [北京] bj1.ex.net/北京/5");
    const NodeRecord& fav = next.state.catalogue.groups[0].nodes[0];
    EXPECT_EQ(fav.ShouCang, 1);
    EXPECT_EQ(fav.YanChi, 35);
    EXPECT_EQ(fav.linkState, 4);
    EXPECT_EQ(fav.useCount, 0);
    ASSERT_TRUE(readCurrentFile(next.state));
    EXPECT_EQ(next.state.vpnState.MuoShi, 5);
    EXPECT_EQ(next.state.vpnState.currentNode.domain, "gd1.ex.net");
    EXPECT_EQ(next.state.vpnState.currentNode.linkState, 4);
}

// Each account saves its own pair of files. Loading after the user name changes replaces the
// catalogue with that account's nodes instead of adding to it, and readCurrentFile overwrites the
// options.
TEST(CacheFiles, TwoAccountsStayApartAndALoginSwitchEmptiesTheCatalogue) {
    TempFolder tmp;
    for (const char* user : {"alice", "bob"}) {
        Session run((tmp.path() + "/"), user);
        run.state.catalogue.groups.push_back(
            {"P", {makeNode("P", "c", std::string(user) + ".ex.net")}});
        run.state.vpnState.policy.CL_JianGe = user[0] == 'a' ? 60 : 90;
        ASSERT_TRUE(saveNodeCaches(run.state));
    }
    Session run((tmp.path() + "/"), "alice");
    loadNodeCatalogue(run.state);
    EXPECT_EQ(dump(run.state.catalogue.groups), "[P] alice.ex.net/c/0");
    readCurrentFile(run.state);
    EXPECT_EQ(run.state.vpnState.policy.CL_JianGe, 60);
    // Logout and login of the other account in the same process.
    run.state.account.userName = "bob";
    loadNodeCatalogue(run.state);
    EXPECT_EQ(dump(run.state.catalogue.groups), "[P] bob.ex.net/c/0");
    readCurrentFile(run.state);
    EXPECT_EQ(run.state.vpnState.policy.CL_JianGe, 90);
}

// The same bytes go into both files. The node count comes from loadNodeCatalogue. With no nodes
// read, even the old group is gone. readCurrentFile leaves the state untouched only when the text
// is not usable JSON, including JSON null. Otherwise any part that is missing resets to defaults:
// MuoShi 1 and an empty HF_WangKa.
TEST(CacheFiles, BadFilesReadAsTheDefaults) {
    struct Case {
        const char* what;
        std::string bytes;  // "<absent>": no file
        int nodes;
        bool currentRead;
    };
    const std::string node =
        R"({"province":"广东","city":"深圳","domain":"gd","isp":"电信","url":"u","update_time":"5","status":"0","YanChi":"7","ShouCang":"1"})";
    // This is the same node with update_time, status, YanChi and ShouCang as JSON numbers, and it
    // must read as 5, 7 and 1 all the same.
    const std::string numbers =
        R"({"province":"广东","city":"深圳","domain":"gd","isp":"电信","url":"u","update_time":5,"status":0,"YanChi":7,"ShouCang":1})";
    const std::string cache = "{\"msg\":\"成功\",\"code\":200,\"data\":[" + node + "]}";
    const std::vector<Case> cases = {
        {"absent", "<absent>", 0, false},
        {"empty", "", 0, false},
        {"truncated", cache.substr(0, cache.size() - 7), 0, false},
        {"garbage", "\x01\x02garbage\xff\xfe{[", 0, false},
        {"JSON null", "null", 0, false},
        {"deep nesting", std::string(100000, '[') + std::string(100000, ']'), 0, false},
        {"no data", "{\"msg\":\"成功\",\"code\":200}", 0, true},
        {"data the empty text", kEmptyCache, 0, true},
        {"data an object", "{\"data\":" + node + "}", 0, true},
        {"good", cache, 1, true},
        {"numbers where strings are written", "{\"data\":[" + numbers + "]}", 1, true},
    };
    for (const auto& c : cases) {
        // A new folder for each case keeps one case's files out of the next.
        TempFolder tmp;
        Session s((tmp.path() + "/"), "u");
        s.state.catalogue.groups.push_back({"old", {makeNode("old", "c", "old.net")}});
        s.state.vpnState.MuoShi = 3;
        s.state.vpnState.policy.HF_WangKa = "eth0";
        // In the "<absent>" case no file is written at all.
        if (c.bytes != "<absent>") {
            writeBytes(tmp.path() + "/u_JieDianLieBiao.BIN", text::utf8ToGbk(c.bytes));
            writeBytes(tmp.path() + "/u_DangQian.bin", text::utf8ToGbk(c.bytes));
        }
        EXPECT_EQ(loadNodeCatalogue(s.state), c.nodes) << c.what;
        if (c.nodes == 0) {
            EXPECT_TRUE(s.state.catalogue.groups.empty()) << c.what;
        }
        if (c.nodes == 1) {
            const NodeRecord& n = s.state.catalogue.groups.at(0).nodes.at(0);
            EXPECT_EQ(n.update_time, 5) << c.what;
            EXPECT_EQ(n.YanChi, 7) << c.what;
            EXPECT_EQ(n.ShouCang, 1) << c.what;
        }
        EXPECT_EQ(readCurrentFile(s.state), c.currentRead) << c.what;
        if (!c.currentRead) {  // unchanged
            EXPECT_EQ(s.state.vpnState.MuoShi, 3) << c.what;
            EXPECT_EQ(s.state.vpnState.policy.HF_WangKa, "eth0") << c.what;
        } else {  // a part that is missing reads as zeros
            EXPECT_EQ(s.state.vpnState.MuoShi, 1) << c.what;
            EXPECT_EQ(s.state.vpnState.policy.HF_WangKa, "") << c.what;
        }
    }
}

// Strings and numbers are read alike, "GD.NET" is lowered to "gd.net", and any non-zero or true
// flag reads as set. HuiFu 2 in a and 1 in b both give true, so both states build the same text.
TEST(CacheFiles, CurrentFileNumbersAndStringsReadTheSame) {
    VpnState a, b;
    ASSERT_TRUE(applyCurrentFileText(
        R"({"data":{"domain":"GD.NET","status":"3","YanChi":"9","ShouCang":"1","update_time":"8"},"PenZhi":{"MuoShi":5,"YinChang":1,"KaiQi":1,"ChongLian":0,"CL_JianGe":30,"GengHuan":1,"HuiFu":2,"HF_WangKa":"eth0"}})",
        a));
    ASSERT_TRUE(applyCurrentFileText(
        R"({"data":{"domain":"gd.net","status":3,"YanChi":9,"ShouCang":1,"update_time":8},"PenZhi":{"MuoShi":"5","YinChang":"1","KaiQi":true,"ChongLian":"0","CL_JianGe":"30","GengHuan":1,"HuiFu":1,"HF_WangKa":"eth0"}})",
        b));
    EXPECT_EQ(buildCurrentFileText(a), buildCurrentFileText(b));
    EXPECT_EQ(a.currentNode.domain, "gd.net");
    EXPECT_TRUE(a.policy.HuiFu);
    EXPECT_EQ(a.policy.CL_JianGe, 30);
}

// The hooks run in a fixed order. The account panel comes first, with the expiry text from
// dataJson's expiretime plus "到期". Then the region combo. Then the connection, which already sees
// MuoShi 3 from the current file. Then the options, which see HuiFu 1. Then refresh, which finds
// HuiFu already cleared to 0.
TEST(CacheFiles, LoadRunsTheWindowStepsInOrder) {
    TempFolder tmp;
    Session s((tmp.path() + "/"), "u");
    s.state.account.dataJson = R"({"expiretime":"2027-01-31 12:00:00","level":1})";
    writeBytes(tmp.path() + "/u_DangQian.bin",
               text::utf8ToGbk(R"({"data":{},"PenZhi":{"MuoShi":3,"HuiFu":1,"HF_WangKa":""}})"));
    std::vector<std::string> steps;
    NodeCacheLoadHooks hooks;
    hooks.showAccount = [&](const AccountPanelTexts& t) {
        steps.push_back(t.userName + "|" + t.expiryText);
    };
    hooks.fillRegionCombo = [&] { steps.push_back("combo"); };
    hooks.showConnection = [&] {
        steps.push_back("connection " + std::to_string(s.state.vpnState.MuoShi));
    };
    hooks.showOptions = [&] {
        steps.push_back(std::string("options ") + (s.state.vpnState.policy.HuiFu ? "1" : "0"));
    };
    hooks.startRefresh = [&] {
        steps.push_back(std::string("refresh ") + (s.state.vpnState.policy.HuiFu ? "1" : "0"));
    };
    loadNodeCaches(s.state, hooks);
    EXPECT_EQ(steps, (std::vector<std::string>{"u|2027-01-31 12:00:00到期", "combo", "connection 3",
                                               "options 1", "refresh 0"}));
    // With the other two account fields empty, the expiry text is the suffix alone.
    EXPECT_EQ(accountPanelTexts(AccountInfo{"x", "", ""}).expiryText, "到期");
}
