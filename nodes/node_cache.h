#pragma once
// The two cache files per account: the node cache and the current-connection file, both compact
// JSON shaped like a service reply and stored as GBK text in the data folder.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "app/app_state.h"

namespace tarvo {

inline constexpr std::string_view kNodeCacheSuffix = "_JieDianLieBiao.BIN";
inline constexpr std::string_view kCurrentFileSuffix = "_DangQian.bin";

// The folder of pz.ini and the cache files, ending in the path separator: the user's cache
// folder of this program, or the separator alone when there is none.
std::string computeDataFolder();

// The part of the cache file names that names the account: the account name as typed. A name
// that is no safe file name (path separators, control characters, too long for the suffixes,
// invalid UTF-8, or starting with "%", the mark of a mapped name) becomes "%" followed by the
// name with those bytes as %XX, cut and completed by a hash when still too long. Distinct
// names give distinct stems.
std::string accountFileStem(std::string_view userName);
std::string nodeCachePath(std::string_view dataFolder, std::string_view userName);
std::string currentFilePath(std::string_view dataFolder, std::string_view userName);

// The node cache text (UTF-8) of every node whose status is not -1, in catalogue order. The
// caller holds the catalogue's lock.
std::string buildNodeCacheText(const NodeCatalogue& catalogue);

// The current-connection text (UTF-8) of `vpn`: its current node and its options.
std::string buildCurrentFileText(const VpnState& vpn);
// Reads a current-connection text into `vpn` (options and current node). False, and `vpn`
// unchanged, when the text is not JSON.
bool applyCurrentFileText(std::string_view text, VpnState& vpn);

// Reads the account's current-connection file into `state.vpnState`; false when the file is
// absent or not JSON. Completes `state.dataFolder` with the separator first.
bool readCurrentFile(AppState& state);
// Writes the account's current-connection file; the result is the write's success.
bool writeCurrentFile(AppState& state);

// Empties the catalogue and fills it from the account's node cache (YanChi and ShouCang from
// the file), under the catalogue's lock. Returns the number of nodes read.
int loadNodeCatalogue(AppState& state);

// Texts of the user panel: the account name and "<expiretime>到期" from the login's data.
struct AccountPanelTexts {
    std::string userName;    // 标签_用户名
    std::string expiryText;  // 标签_到期时间
};
AccountPanelTexts accountPanelTexts(const AccountInfo& account);

// The window's parts of the cache load, run in order on the UI thread. Each may be empty.
struct NodeCacheLoadHooks {
    std::function<void(const AccountPanelTexts&)> showAccount;
    std::function<void()> fillRegionCombo;  // also fills the list with all nodes
    std::function<void()> showConnection;   // disconnected display from MuoShi and YinChang
    std::function<void()> showOptions;      // ChongLian, CL_JianGe, GengHuan, HuiFu
    std::function<void()> startRefresh;     // starts the refresh worker on a new thread
};
// The whole load at main-window creation: user panel, node cache, current file, then the
// window's views and the refresh. HuiFu turns off after showOptions when no adapter is named.
void loadNodeCaches(AppState& state, const NodeCacheLoadHooks& hooks);

// The save at main-window destruction, when an account is logged in: node cache (built under
// the catalogue's lock), then the current file; a connected current node then reads
// disconnected. True when both files were written.
bool saveNodeCaches(AppState& state);

}  // namespace tarvo
