/*
 * Reads and writes an account's two cache files: the node catalogue, and the current file holding
 * the chosen node with the connection options. Both are stored in GBK and held as UTF-8 in memory.
 * Each path is built from the data folder, a stem derived from the user name, and a suffix.
 * loadNodeCaches runs the load in a fixed order: the account panel, the catalogue, the current
 * file, then the hooks that show them. saveNodeCaches writes both files from the catalogue and
 * VpnState.
 */
#include "nodes/node_cache.h"

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/serialize.hpp>
#include <mutex>
#include <optional>

#include "net/json_document.h"
#include "nodes/json_fields.h"
#include "nodes/node_list.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "support/text_codec.h"

namespace tarvo {
namespace json = boost::json;

namespace {

constexpr char kSep = platform::kPathSeparator;
// The envelope every file starts from: "msg" 成功, "code" 200, then "data".
constexpr std::string_view kEnvelopeHead = "{\"msg\":\"成功\",\"code\":200,\"data\":";
// File names are limited to 255 bytes; the longer suffix must still fit.
constexpr size_t kMaxStemBytes = 255 - kNodeCacheSuffix.size();

std::optional<std::string> readGbkFile(const std::string& path) {
    auto bytes = platform::readWholeFile(path);
    // A missing or unreadable file gives no text, which the callers treat as nothing loaded.
    if (!bytes) return std::nullopt;
    return text::gbkToUtf8(*bytes);
}

bool writeGbkFile(const std::string& path, std::string_view utf8) {
    return platform::writeWholeFileAtomic(path, text::utf8ToGbk(utf8));
}

void ensureSeparator(std::string& folder) {
    if (folder.empty() || folder.back() != kSep) folder += kSep;
}

bool unsafeByte(unsigned char c) {
    // '%' counts as unsafe because it starts the escapes of accountFileStem.
    return c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == '%';
}

uint64_t fnv1a(std::string_view s) {
    // 64-bit FNV-1a.
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

}  // namespace

std::string computeDataFolder() {
    std::string folder = platform::userCacheFolder();
    // Without a cache folder the data folder becomes a lone separator.
    if (folder.empty()) return std::string(1, kSep);
    ensureSeparator(folder);
    return folder;
}

std::string accountFileStem(std::string_view userName) {
    bool validUtf8 = text::isValidUtf8(userName);
    bool plain = validUtf8 && userName.size() <= kMaxStemBytes &&
                 (userName.empty() || userName.front() != '%');
    for (size_t i = 0; plain && i < userName.size(); ++i)
        if (unsafeByte(static_cast<unsigned char>(userName[i])) && userName[i] != '%')
            plain = false;
    if (plain) return std::string(userName);

    static const char hex[] = "0123456789ABCDEF";
    std::string out = "%";
    for (unsigned char c : userName) {
        // For example, "a/b" becomes "%a%2Fb" and a '%' inside becomes %25; when the name is not
        // valid UTF-8, every byte from 0x80 up is escaped too.
        if (unsafeByte(c) || (!validUtf8 && c >= 0x80)) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    if (out.size() <= kMaxStemBytes) return out;
    // Too long: keep a readable head, cut neither inside %XX nor inside a character, and let a
    // hash of the whole name keep distinct names apart.
    size_t cut = kMaxStemBytes - 17;
    while (cut > 1) {
        unsigned char c = static_cast<unsigned char>(out[cut]);
        // A cut right after '%' or one byte later would split a %XX escape; the loop stops at 1,
        // so the leading '%' survives.
        bool inEscape = out[cut - 1] == '%' || (cut >= 2 && out[cut - 2] == '%');
        if ((c & 0xC0) != 0x80 && !inEscape) break;
        --cut;
    }
    out.resize(cut);
    out += '~';
    uint64_t h = fnv1a(userName);
    for (int shift = 60; shift >= 0; shift -= 4) out += hex[(h >> shift) & 15];
    return out;
}

std::string nodeCachePath(std::string_view dataFolder, std::string_view userName) {
    std::string path(dataFolder);
    ensureSeparator(path);
    return path + accountFileStem(userName) + std::string(kNodeCacheSuffix);
}

std::string currentFilePath(std::string_view dataFolder, std::string_view userName) {
    std::string path(dataFolder);
    ensureSeparator(path);
    return path + accountFileStem(userName) + std::string(kCurrentFileSuffix);
}

std::string buildNodeCacheText(const NodeCatalogue& catalogue) {
    size_t count = 0;
    for (const NodeGroup& g : catalogue.groups) count += g.nodes.size();
    std::string out;
    // About 200 bytes per node is an estimate only, and it also counts nodes that are skipped.
    out.reserve(kEnvelopeHead.size() + count * 200 + 8);
    out += kEnvelopeHead;
    bool first = true;
    for (const NodeGroup& g : catalogue.groups) {
        for (const NodeRecord& n : g.nodes) {
            // Abandoned nodes (status -1) are not saved.
            if (n.status == -1) continue;
            out += first ? '[' : ',';
            first = false;
            nodes::appendNodeObject(out, n);
        }
    }
    // With no saved node, "data" is an empty string rather than an empty array.
    out += first ? "\"\"}" : "]}";
    return out;
}

std::string buildCurrentFileText(const VpnState& vpn) {
    std::string out(kEnvelopeHead);
    nodes::appendNodeObject(out, vpn.currentNode);
    const ReconnectPolicy& p = vpn.policy;
    // Options go into "PenZhi", with booleans as 1 and 0, under the keys applyCurrentFileText
    // reads back.
    out += ",\"PenZhi\":{\"MuoShi\":" + std::to_string(vpn.MuoShi);
    out += ",\"YinChang\":" + std::string(vpn.YinChang ? "1" : "0");
    out += ",\"KaiQi\":" + std::string(p.KaiQi ? "1" : "0");
    out += ",\"ChongLian\":" + std::string(p.ChongLian ? "1" : "0");
    out += ",\"CL_JianGe\":" + std::to_string(p.CL_JianGe);
    out += ",\"GengHuan\":" + std::string(p.GengHuan ? "1" : "0");
    out += ",\"HuiFu\":" + std::string(p.HuiFu ? "1" : "0");
    out += ",\"HF_WangKa\":";
    appendJsonString(out, p.HF_WangKa);
    out += "}}";
    return out;
}

bool applyCurrentFileText(std::string_view text, VpnState& vpn) {
    json::value doc;
    // A text that fails to parse returns false and leaves vpn untouched.
    if (!nodes::parseJsonText(text, doc)) return false;
    // Each part read as its own document: a part that is missing or no object reads as zeros.
    const json::value* options = nodes::member(&doc, "PenZhi");
    auto flag = [options](const char* key) {
        return nodes::readInt(nodes::member(options, key)) != 0;
    };
    vpn.MuoShi = nodes::readInt(nodes::member(options, "MuoShi"));
    // A missing or zero MuoShi becomes 1.
    if (vpn.MuoShi == 0) vpn.MuoShi = 1;
    vpn.YinChang = flag("YinChang");
    vpn.policy.KaiQi = flag("KaiQi");
    vpn.policy.ChongLian = flag("ChongLian");
    vpn.policy.CL_JianGe = nodes::readInt(nodes::member(options, "CL_JianGe"));
    vpn.policy.GengHuan = flag("GengHuan");
    vpn.policy.HuiFu = flag("HuiFu");
    vpn.policy.HF_WangKa = nodes::readText(nodes::member(options, "HF_WangKa"));

    const json::value* data = nodes::member(&doc, "data");
    static const json::value kNothing;
    // When "data" is not an object, the node is read from an empty value.
    nodes::readNode(data && data->is_object() ? *data : kNothing, vpn.currentNode, true);
    return true;
}

bool readCurrentFile(AppState& state) {
    // ensureSeparator changes state.dataFolder itself.
    ensureSeparator(state.dataFolder);
    auto text = readGbkFile(currentFilePath(state.dataFolder, state.account.userName));
    if (!text) return false;
    return applyCurrentFileText(*text, state.vpnState);
}

bool writeCurrentFile(AppState& state) {
    ensureSeparator(state.dataFolder);
    return writeGbkFile(currentFilePath(state.dataFolder, state.account.userName),
                        buildCurrentFileText(state.vpnState));
}

int loadNodeCatalogue(AppState& state) {
    std::string path = nodeCachePath(state.dataFolder, state.account.userName);
    // The groups are cleared under the lock before reading, so a missing file leaves the catalogue
    // empty and the call returns 0.
    std::lock_guard<CriticalSectionLock> hold(state.catalogue.lock);
    state.catalogue.groups.clear();
    auto text = readGbkFile(path);
    if (!text) return 0;
    return parseNodeList(*text, state.catalogue.groups, true);
}

AccountPanelTexts accountPanelTexts(const AccountInfo& account) {
    AccountPanelTexts out;
    out.userName = account.userName;
    json::value doc;
    std::string expiry;
    if (nodes::parseJsonText(account.dataJson, doc)) {
        // The value is serialized as JSON and its quotes are stripped below, so a string shows
        // bare and a number as digits; without the field the text is just 到期.
        if (const json::value* v = nodes::member(&doc, "expiretime")) expiry = json::serialize(*v);
    }
    for (char c : expiry)
        if (c != '"') out.expiryText += c;
    out.expiryText += "到期";
    return out;
}

void loadNodeCaches(AppState& state, const NodeCacheLoadHooks& hooks) {
    if (hooks.showAccount) hooks.showAccount(accountPanelTexts(state.account));
    loadNodeCatalogue(state);
    readCurrentFile(state);
    // The combo fill runs after both files are read, so it sees the loaded catalogue and options.
    if (hooks.fillRegionCombo) hooks.fillRegionCombo();
    if (hooks.showConnection) hooks.showConnection();
    if (hooks.showOptions) hooks.showOptions();
    // HuiFu is cleared after showOptions, so the options already shown still carry the value read
    // from the file.
    if (state.vpnState.policy.HF_WangKa.empty()) state.vpnState.policy.HuiFu = false;
    if (hooks.startRefresh) hooks.startRefresh();
}

bool saveNodeCaches(AppState& state) {
    // Without a user name nothing is written.
    if (state.account.userName.empty()) return false;
    std::string text;
    {
        std::lock_guard<CriticalSectionLock> hold(state.catalogue.lock);
        // The text is built under the lock and written to disk after the lock is released.
        text = buildNodeCacheText(state.catalogue);
    }
    ensureSeparator(state.dataFolder);
    bool ok = writeGbkFile(nodeCachePath(state.dataFolder, state.account.userName), text);
    // The current file is written even when the node file failed; the result is true only if both
    // writes succeeded.
    ok = writeCurrentFile(state) && ok;
    // The file keeps the connected state; only the node in memory is set to disconnected, after
    // the write.
    if (state.vpnState.currentNode.linkState == kConnected)
        state.vpnState.currentNode.linkState = kDisconnected;
    return ok;
}

}  // namespace tarvo
