/*
 * Reads and writes the settings and selected-node sections of pz.ini, and drives the settings page
 * of one main window. OptionsPage holds references to the window's controls and to the shared
 * AppState. Its handlers, attached by wireEvents, copy each box into state_.vpnState and keep the
 * three reconnect options exclusive of one another. NodeTab builds a window's list view, selection
 * and options page and wires all three. installNodeTabHooks keeps that tab behind the window
 * hooks: it builds the tab at the list-columns step and routes later steps to it only for the same
 * window.
 */
#include "desktop/options.h"

#include <algorithm>
#include <cstdlib>

#include "app/entry.h"
#include "app/main_window.h"
#include "nodes/list_view.h"
#include "nodes/selection.h"
#include "platform/autostart.h"
#include "support/profile.h"

namespace tarvo {
namespace {

// Page indices of 选择夹EX1 that showNodePage and showSettingsPage switch to.
constexpr int kNodePage = 0;
constexpr int kSettingsPage = 1;

// A missing key reads as "0", so only a stored "1" ticks the box; "true" or " 1" read as unticked.
bool readTick(const std::string& pzIni, std::string_view key) {
    return readProfileString(pzIni, kSettingsSection, key, "0") == "1";
}

// Skips leading spaces and tabs, takes an optional sign, then parses digits up to the first
// non-digit. No digits gives 0, and "12abc" gives 12.
int64_t leadingInteger64(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    uint64_t value = 0;
    // 2^63 is the magnitude of INT64_MIN, the one value a negative result may reach that a
    // positive one may not.
    constexpr uint64_t kLimit = uint64_t{1} << 63;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + static_cast<uint64_t>(text[i] - '0');
        if (value > kLimit) value = kLimit;
    }
    // A magnitude of 2^63 or more maps to the limit of its sign, so "-9223372036854775808" gives
    // INT64_MIN and the same digits unsigned give INT64_MAX.
    if (negative) return value >= kLimit ? INT64_MIN : -static_cast<int64_t>(value);
    return value >= kLimit ? INT64_MAX : static_cast<int64_t>(value);
}

// Bounds an interval to 30..9999 seconds. For example, 0 from an empty box becomes 30 and 12000
// becomes 9999.
int32_t clampInterval(int32_t seconds) {
    return std::clamp(seconds, kMinReconnectSeconds, kMaxReconnectSeconds);
}

}  // namespace

// The interval stays raw text here. Only timedReconnectClicked and intervalFocusLost turn it into
// a bounded number.
AppSettings readAppSettings(const std::string& pzIni) {
    AppSettings s;
    s.自启动 = readTick(pzIni, "自启动");
    s.定时重连 = readTick(pzIni, "定时重连");
    s.自动最小化 = readTick(pzIni, "自动最小化");
    s.掉线自动重连 = readTick(pzIni, "掉线自动重连");
    s.异常掉线禁止网卡 = readTick(pzIni, "异常掉线禁止网卡");
    s.重连 = readProfileString(pzIni, kSettingsSection, "重连", "");
    return s;
}

bool writeAppSettings(const std::string& pzIni, const AppSettings& s) {
    const std::pair<const char*, std::string> keys[] = {
        {"自启动", s.自启动 ? "1" : "0"},
        {"定时重连", s.定时重连 ? "1" : "0"},
        {"自动最小化", s.自动最小化 ? "1" : "0"},
        {"掉线自动重连", s.掉线自动重连 ? "1" : "0"},
        {"异常掉线禁止网卡", s.异常掉线禁止网卡 ? "1" : "0"},
        {"重连", s.重连},
    };
    bool ok = true;
    // "&& ok" comes after the call, so every key is still written after an earlier failure; ok
    // only records that one failed.
    for (const auto& [key, value] : keys)
        ok = writeProfileString(pzIni, kSettingsSection, key, value) && ok;
    return ok;
}

// Numeric keys go through leadingInteger (leadingInteger64 for 最后时间), so a missing or non-numeric
// value reads 0 and any trailing text is dropped.
NodeRecord loadSelectedNode(const std::string& pzIni) {
    auto text = [&](std::string_view key) {
        return readProfileString(pzIni, kSelectionSection, key, "");
    };
    NodeRecord n;
    n.province = text("省份");
    n.city = text("城市");
    n.domain = text("域名");
    n.url = text("url");
    n.isp = text("运营商");
    n.update_time = leadingInteger64(text("最后时间"));
    n.status = leadingInteger(text("状态"));
    n.YanChi = leadingInteger(text("延迟"));
    n.ShouCang = leadingInteger(text("收藏"));
    n.linkState = leadingInteger(text("连接"));
    n.useCount = leadingInteger(text("计数"));
    n.seenStamp = leadingInteger(text("时间"));
    return n;
}

OptionsControls optionsControls(MainWindow& w) {
    // Positional aggregate initialisation: the order here must match the field order of
    // OptionsControls.
    return {w.选择框_自启动,
            w.选择框_定时重连,
            w.编辑框_重连,
            w.选择框_掉线自动重连,
            w.选择框_异常掉线禁止网卡,
            w.选择框_自动最小化,
            w.单选框_PPTP,
            w.单选框_L2TP,
            w.单选框_SSTP,
            w.按钮_软件设置,
            w.按钮_全局代理,
            w.选择夹EX1};
}

// Each lambda calls the platform function when it is invoked, not when the services are built.
OptionsServices platformOptionsServices(std::function<bool()> openAdapterPicker) {
    OptionsServices s;
    s.openAdapterPicker = std::move(openAdapterPicker);
    s.programFile = [] { return platform::runningProgramFile(); };
    s.installAutostart = [](const std::string& f) { return platform::installAutostartEntry(f); };
    s.removeAutostart = [](const std::string& f) { return platform::removeAutostartEntry(f); };
    return s;
}

OptionsPage::OptionsPage(AppState& state, OptionsControls controls, OptionsServices services)
    : state_(state), c_(controls), services_(std::move(services)) {}

// Rebuilt from state_.dataFolder on each call, so a changed data folder takes effect at the next
// load or save.
std::string OptionsPage::pzIni() const {
    return pzIniPath(state_.dataFolder);
}

void OptionsPage::loadSettings() {
    // Only the controls are set. Nothing here writes state_.vpnState, so the live policy keeps its
    // values until a handler runs.
    AppSettings s = readAppSettings(pzIni());
    c_.选择框_自启动.setChecked(s.自启动);
    c_.选择框_定时重连.setChecked(s.定时重连);
    c_.选择框_自动最小化.setChecked(s.自动最小化);
    c_.选择框_掉线自动重连.setChecked(s.掉线自动重连);
    c_.选择框_异常掉线禁止网卡.setChecked(s.异常掉线禁止网卡);
    c_.编辑框_重连.setText(s.重连);
}

void OptionsPage::saveSettings() {
    AppSettings s;
    s.自启动 = c_.选择框_自启动.checked();
    s.定时重连 = c_.选择框_定时重连.checked();
    s.自动最小化 = c_.选择框_自动最小化.checked();
    s.掉线自动重连 = c_.选择框_掉线自动重连.checked();
    s.异常掉线禁止网卡 = c_.选择框_异常掉线禁止网卡.checked();
    s.重连 = c_.编辑框_重连.text();
    // The result of writeAppSettings is dropped, so a failed write goes unreported.
    writeAppSettings(pzIni(), s);
}

// Unticking only clears ChongLian and leaves the other options alone. Ticking it also unticks the
// other two reconnect options and clears their flags.
void OptionsPage::timedReconnectClicked() {
    ReconnectPolicy& p = state_.vpnState.policy;
    p.ChongLian = c_.选择框_定时重连.checked();
    if (!p.ChongLian) return;
    // The box is only corrected when it loses the focus; an interval below the bounds (an empty
    // box reads 0) would reconnect at every watchdog tick, so the value taken here is bounded.
    p.CL_JianGe = clampInterval(leadingInteger(c_.编辑框_重连.text()));
    c_.选择框_掉线自动重连.setChecked(false);
    p.GengHuan = false;
    c_.选择框_异常掉线禁止网卡.setChecked(false);
    p.HuiFu = false;
}

// Text within bounds, such as "45s", reads as 45 and is left as typed. Out-of-range values rewrite
// the box: "5" or an empty box becomes "30", and "20000" becomes "9999". CL_JianGe is updated even
// while ChongLian is off.
void OptionsPage::intervalFocusLost() {
    int32_t value = leadingInteger(c_.编辑框_重连.text());
    if (value < kMinReconnectSeconds) {
        c_.编辑框_重连.setText(std::to_string(kMinReconnectSeconds));
        value = kMinReconnectSeconds;
    } else if (value > kMaxReconnectSeconds) {
        c_.编辑框_重连.setText(std::to_string(kMaxReconnectSeconds));
        value = kMaxReconnectSeconds;
    }
    state_.vpnState.policy.CL_JianGe = value;
}

// Mirrors timedReconnectClicked: ticking sets GengHuan and clears HuiFu, ChongLian and their
// boxes.
void OptionsPage::autoRedialClicked() {
    ReconnectPolicy& p = state_.vpnState.policy;
    p.GengHuan = c_.选择框_掉线自动重连.checked();
    if (!p.GengHuan) return;
    c_.选择框_异常掉线禁止网卡.setChecked(false);
    p.HuiFu = false;
    c_.选择框_定时重连.setChecked(false);
    p.ChongLian = false;
}

// Ticking needs the picker to be confirmed. When the service is empty or the picker is cancelled,
// the box is unticked again and the policy is left unchanged. Unticking skips the picker and
// clears HuiFu.
void OptionsPage::adapterGuardClicked() {
    ReconnectPolicy& p = state_.vpnState.policy;
    if (c_.选择框_异常掉线禁止网卡.checked()) {
        bool confirmed = services_.openAdapterPicker && services_.openAdapterPicker();
        if (!confirmed) {
            c_.选择框_异常掉线禁止网卡.setChecked(false);
            return;
        }
    }
    p.HuiFu = c_.选择框_异常掉线禁止网卡.checked();
    if (!p.HuiFu) return;
    c_.选择框_掉线自动重连.setChecked(false);
    p.GengHuan = false;
    c_.选择框_定时重连.setChecked(false);
    p.ChongLian = false;
}

void OptionsPage::autoMinimiseClicked() {
    state_.vpnState.YinChang = c_.选择框_自动最小化.checked();
}

void OptionsPage::protocolClicked(const model::RadioButton& button) {
    // The button's tag is parsed as an integer, so a non-numeric tag sets MuoShi to 0.
    state_.vpnState.MuoShi = leadingInteger(button.tag());
}

void OptionsPage::autoStartClicked() {
    // With no program file, neither entry is touched and the box keeps its new state.
    std::string program = services_.programFile ? services_.programFile() : std::string();
    if (program.empty()) return;
    // Failures are not shown: the box keeps what the user ticked, as with the other options.
    if (c_.选择框_自启动.checked()) {
        if (services_.installAutostart) services_.installAutostart(program);
    } else {
        if (services_.removeAutostart) services_.removeAutostart(program);
    }
}

void OptionsPage::showSettingsPage() {
    c_.选择夹EX1.setCurrentPage(kSettingsPage);
}

void OptionsPage::showNodePage() {
    c_.选择夹EX1.setCurrentPage(kNodePage);
}

namespace {

// An empty function stays empty, so the receiver can tell that the service is absent. The window
// is captured by reference and must outlive the returned function.
std::function<void()> bindWindow(const std::function<void(MainWindow&)>& f, MainWindow& w) {
    if (!f) return {};
    return [f, &w] { f(w); };
}

// Any picker in services.options is discarded and replaced by the window-bound openAdapterPicker,
// or left empty when that is absent.
OptionsServices withPicker(const NodeTabServices& services, MainWindow& w) {
    OptionsServices s = services.options;
    s.openAdapterPicker = {};
    if (auto pick = services.openAdapterPicker)
        s.openAdapterPicker = [pick, &w] { return pick(w); };
    return s;
}

}  // namespace

// Members are built in declaration order before any wiring. The handlers capture the OptionsPage's
// this, so the tab must stay where it is built; it lives behind a unique_ptr.
NodeTab::NodeTab(AppState& state, MainWindow& window, const NodeTabServices& services)
    : window(window),
      view(state, nodeListControls(window), {bindWindow(services.startRefresh, window)}),
      selection(state, selectionControls(window),
                {bindWindow(services.connect, window), bindWindow(services.disconnect, window)}),
      options(state, optionsControls(window), withPicker(services, window)) {
    view.wireEvents();
    selection.wireEvents();
    options.wireEvents();
}

// The tab is one shared cell, captured by every hook and by the returned getter. tabOf answers
// null for any window other than the one the current tab was built for, so steps for an older
// window do nothing.
std::function<NodeTab*()> installNodeTabHooks(MainWindowHooks& hooks, NodeTabServices services) {
    // One tab per main window: each window's creation builds its own at the columns step,
    // which comes before every other step of the tab. The state is the window's own, reached
    // when the window exists (the hooks are set before the program's state is).
    auto tab = std::make_shared<std::unique_ptr<NodeTab>>();
    auto shared = std::make_shared<NodeTabServices>(std::move(services));
    auto tabOf = [tab](MainWindow& w) -> NodeTab* {
        return *tab && &(*tab)->window == &w ? tab->get() : nullptr;
    };
    hooks.createListColumns = [tab, shared](MainWindow& w) {
        AppState& state = w.context().state;
        // The previous tab is destroyed before the new one is built, so at most one tab exists at
        // a time.
        tab->reset();
        *tab = std::make_unique<NodeTab>(state, w, *shared);
        createNodeListColumns(w.超级列表框EX1, state);
    };
    hooks.loadNodeCaches = [tabOf, shared](MainWindow& w) {
        NodeTab* t = tabOf(w);
        if (!t) return;
        // With no baseLoadHooks, only the tab's combo and list fill take part in the load.
        NodeCacheLoadHooks base =
            shared->baseLoadHooks ? shared->baseLoadHooks(w) : NodeCacheLoadHooks{};
        loadNodeCaches(w.context().state, withNodeListFill(std::move(base), t->view));
    };
    hooks.refreshCommand = [tabOf](MainWindow& w) {
        if (NodeTab* t = tabOf(w)) t->view.refreshCommand();
    };
    hooks.refillList = [tabOf](MainWindow& w) {
        if (NodeTab* t = tabOf(w)) t->view.refillCurrentView();
    };
    // This hook needs no tab; it reads pz.ini directly from the window's data folder.
    hooks.loadSelectedNode = [](MainWindow& w) {
        return loadSelectedNode(pzIniPath(w.context().state.dataFolder));
    };
    hooks.loadSettings = [tabOf](MainWindow& w) {
        if (NodeTab* t = tabOf(w)) t->options.loadSettings();
    };
    hooks.saveSettings = [tabOf](MainWindow& w) {
        if (NodeTab* t = tabOf(w)) t->options.saveSettings();
    };
    // Null until the first createListColumns, then the most recently built tab.
    return [tab] { return tab->get(); };
}

void OptionsPage::wireEvents() {
    c_.选择框_定时重连.onClick = [this] { timedReconnectClicked(); };
    c_.编辑框_重连.onFocusLost = [this] { intervalFocusLost(); };
    c_.选择框_掉线自动重连.onClick = [this] { autoRedialClicked(); };
    c_.选择框_异常掉线禁止网卡.onClick = [this] { adapterGuardClicked(); };
    c_.选择框_自动最小化.onClick = [this] { autoMinimiseClicked(); };
    // Each lambda captures the pointer to its own button, so protocolClicked reads the tag of the
    // button that was clicked.
    for (model::RadioButton* b : {&c_.单选框_PPTP, &c_.单选框_L2TP, &c_.单选框_SSTP})
        b->onClick = [this, b] { protocolClicked(*b); };
    c_.选择框_自启动.onClick = [this] { autoStartClicked(); };
    c_.按钮_软件设置.onClick = [this] { showSettingsPage(); };
    c_.按钮_全局代理.onClick = [this] { showNodePage(); };
}

}  // namespace tarvo
