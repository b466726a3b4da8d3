/*
 * Builds the node list's rows from the catalogue and drives the region combo, the search box and
 * the refresh and favourites menu items. Each view fill resets the three counters in AppState and
 * builds its rows while holding the catalogue's lock. It then hands them to the list through
 * publish once the lock is released. The all, favourites, history and search views share
 * fillGrouped with a per-node test, while the region view walks one group itself.
 * regionSelectionChanged and refreshCommand hold state_.viewBusy around their fill, so a fill
 * reached from inside another one returns at once.
 */
#include "nodes/list_view.h"

#include <limits>
#include <mutex>

#include "app/main_window.h"
#include "nodes/node_catalogue.h"

namespace tarvo {
namespace {

// A search word holding this marker also acts as a latency filter on the text after it.
constexpr std::string_view kLatencyMarker = "延迟:";
constexpr std::string_view kAllNodesText = "全部线路";
constexpr std::string_view kFavouritesText = "收藏线路";
constexpr std::string_view kHistoryText = "历史线路";

// Only ASCII spaces are stripped; tabs and other blanks stay.
std::string_view trimSpaces(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

std::string_view trimLeadingSpaces(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    return s;
}

// Rows carry a NodeRef: 16 bits of group index and a signed 16-bit node index. Nodes beyond
// them get no row, since a row whose reference wrapped would select another node.
constexpr size_t kMaxRefGroups = 0xFFFF;
// Indices stored in a row are 1-based, so these limits keep g + 1 within 0xFFFF and k + 1 within
// 0x7FFF.
constexpr size_t kMaxRefNodes = 0x7FFF;

bool usable(const NodeRecord& n) {
    // Status -1 (遗弃) nodes get no row in any view.
    return n.status != -1;
}

// A node row; counts it the way the summary does.
model::ListRow nodeRow(AppState& state, const NodeRecord& n, int group, int node) {
    model::ListRow row;
    row.cells.reserve(4);
    row.cells.emplace_back();
    row.cells.emplace_back(n.city);
    row.cells.emplace_back(n.isp);
    row.cells.emplace_back(nodeStatusText(n.status));
    row.data = NodeRef::make(group, node);
    row.color = kListTextColor;
    ++state.shownCount;
    // A node counts as faulty when its status is not 0 or it got no answer (YanChi -1); status 0
    // with YanChi 0, never measured, counts as normal.
    if (n.status != 0 || n.YanChi < 0)
        ++state.faultCount;
    else
        ++state.normalCount;
    return row;
}

}  // namespace

NodeListControls nodeListControls(MainWindow& w) {
    return {w.组合框_选择区域, w.编辑框_搜索, w.按钮_搜索,
            w.超级列表框EX1,   w.标签_状态2,  w._右键菜单};
}

std::string_view nodeStatusText(int32_t status) {
    if (status == 0) return "正常";
    if (status == -1) return "遗弃";
    return "故障";
}

int32_t leadingInteger(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    // Only one sign is read, so "--5" gives 0 because the second '-' is not a digit.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int64_t value = 0;
    constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Saturating at 2^31 keeps the int64 from overflowing on long digit runs and still lets
        // -2147483648 come out exactly.
        if (value > kLimit) value = kLimit;
    }
    if (negative) value = -value;
    // So "99999999999" gives 2147483647 and "-99999999999" gives -2147483648.
    if (value > std::numeric_limits<int32_t>::max()) value = std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(value);
}

std::vector<std::string_view> splitSearchWords(std::string_view text) {
    std::vector<std::string_view> words;
    size_t start = 0;
    for (;;) {
        size_t space = text.find(' ', start);
        if (space == std::string_view::npos) {
            // An empty text still yields one empty word; "a b " gives "a" and "b", " a" gives ""
            // and "a".
            if (start < text.size() || words.empty()) words.push_back(text.substr(start));
            break;
        }
        words.push_back(text.substr(start, space - start));
        start = space + 1;
    }
    return words;
}

bool wordOccursIn(std::string_view text, std::string_view word) {
    // An empty word, from a leading or doubled space, matches every group or city with a non-empty
    // name.
    if (word.empty()) return !text.empty();
    for (size_t from = 0;;) {
        size_t at = text.find(word, from);
        if (at == std::string_view::npos) return false;
        // A match may not start inside a multi-byte character.
        auto lead = static_cast<unsigned char>(text[at]);
        // Bytes 0x80 to 0xBF are UTF-8 continuation bytes; on one, the search resumes a byte later
        // instead of giving up.
        if (lead < 0x80 || lead >= 0xC0) return true;
        from = at + 1;
    }
}

bool LatencyRange::passes(int32_t yanChi) const {
    // With a high bound the range is inclusive: "延迟:50-200" passes 50 to 200, and a low of 0 also
    // lets unmeasured nodes through.
    if (high > 0) return low <= yanChi && yanChi <= high;
    // A lone 0 picks only never-measured nodes; a lone positive N picks answered nodes up to N, so
    // "延迟:100" passes 1 to 100; a negative low without a high passes nothing.
    if (low == 0) return yanChi == 0;
    if (low > 0) return yanChi > 0 && yanChi <= low;
    return false;
}

std::optional<LatencyRange> latencyRangeOf(std::string_view word) {
    size_t at = word.find(kLatencyMarker);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view filter = word.substr(at + kLatencyMarker.size());
    LatencyRange r;
    size_t dash = filter.find('-');
    // Only the first dash splits, so "延迟:-5" reads low 0 from the empty head and high 5, passing 0
    // to 5.
    if (dash == std::string_view::npos) {
        r.low = leadingInteger(filter);
    } else {
        r.low = leadingInteger(filter.substr(0, dash));
        r.high = leadingInteger(filter.substr(dash + 1));
    }
    return r;
}

std::string formatNodeCounters(const AppState& state) {
    return "共:" + std::to_string(state.shownCount) +
           "个节点 | 正常:" + std::to_string(state.normalCount) +
           "个 | 故障:" + std::to_string(state.faultCount) + "个";
}

void createNodeListColumns(model::ReportList& list, AppState& state) {
    list.beginUpdate();
    list.clearColumns();
    list.addColumn("", 60);
    list.addColumn("名称", 300);
    list.addColumn("运营商", 150);
    list.addColumn("状态", 100);
    list.setRowHeight(kListRowHeight);
    list.endUpdate();
    state.selectionIcon = model::kIconSelection;
}

NodeListView::NodeListView(AppState& state, NodeListControls controls, NodeListServices services)
    : state_(state), c_(controls), services_(std::move(services)) {}

void NodeListView::publish(std::vector<model::ListRow> rows) {
    c_.超级列表框EX1.setRows(std::move(rows));
}

// Group rows with their passing nodes right under them; a group left without nodes leaves no
// row behind.
template <class Test>
void NodeListView::fillGrouped(Test test, bool mostPass) {
    state_.shownCount = state_.normalCount = state_.faultCount = 0;
    std::vector<model::ListRow> rows;
    {
        std::lock_guard<CriticalSectionLock> hold(state_.catalogue.lock);
        const auto& groups = state_.catalogue.groups;
        if (mostPass) {
            size_t all = groups.size();
            for (const NodeGroup& g : groups) all += g.nodes.size();
            // One row per group plus one per node is the most the all-nodes view can produce.
            rows.reserve(all);
        }
        for (size_t g = 0; g < groups.size() && g < kMaxRefGroups; ++g) {
            const NodeGroup& group = groups[g];
            bool any = false;
            for (size_t k = 0; k < group.nodes.size() && k < kMaxRefNodes; ++k) {
                const NodeRecord& n = group.nodes[k];
                if (!usable(n) || !test(group, n)) continue;
                // The group head is added on the first passing node only, which is how a group
                // without passing nodes leaves no row.
                if (!any) {
                    model::ListRow head;
                    head.cells.push_back(group.name);
                    // Node index 0 marks a group head; node rows use k + 1.
                    head.data = NodeRef::make(static_cast<int>(g + 1), 0);
                    head.color = kListTextColor;
                    rows.push_back(std::move(head));
                    any = true;
                }
                rows.push_back(
                    nodeRow(state_, n, static_cast<int>(g + 1), static_cast<int>(k + 1)));
            }
        }
    }
    // The list is told of the rows only after the lock is released.
    publish(std::move(rows));
}

void NodeListView::fillAllView() {
    fillGrouped([](const NodeGroup&, const NodeRecord&) { return true; }, true);
}

void NodeListView::fillFavouritesView() {
    fillGrouped([](const NodeGroup&, const NodeRecord& n) { return n.ShouCang != 0; });
}

void NodeListView::fillHistoryView() {
    fillGrouped([](const NodeGroup&, const NodeRecord& n) {
        // Only link states 0 and 4 qualify; a used node in states 1 to 3, which the latency tester
        // treats as an active tunnel, stays out of history.
        return n.useCount >= 1 && (n.linkState == 0 || n.linkState == 4);
    });
}

void NodeListView::fillRegionView(int32_t group, const std::string& regionName) {
    state_.shownCount = state_.normalCount = state_.faultCount = 0;
    std::vector<model::ListRow> rows;
    {
        std::lock_guard<CriticalSectionLock> hold(state_.catalogue.lock);
        const auto& groups = state_.catalogue.groups;
        // The combo offers names without their outer spaces, so compare them that way: a
        // province sent as "广东 " still shows its nodes.
        if (group >= 1 && static_cast<size_t>(group) <= groups.size() &&
            static_cast<size_t>(group) <= kMaxRefGroups &&
            trimSpaces(groups[group - 1].name) == trimSpaces(regionName)) {
            // When the index is out of range or the name no longer matches, the list is emptied
            // and the counters stay 0; region rows get no group head.
            const NodeGroup& g = groups[group - 1];
            for (size_t k = 0; k < g.nodes.size() && k < kMaxRefNodes; ++k)
                if (usable(g.nodes[k]))
                    rows.push_back(nodeRow(state_, g.nodes[k], group, static_cast<int>(k + 1)));
        }
    }
    publish(std::move(rows));
}

void NodeListView::fillSearchView(std::string_view text) {
    // Latency ranges are read once here instead of once per node.
    const std::vector<std::string_view> words = splitSearchWords(text);
    std::vector<LatencyRange> ranges;
    for (std::string_view w : words)
        if (auto r = latencyRangeOf(w)) ranges.push_back(*r);
    // fillGrouped visits a group's nodes together, so the group-name test runs once per group, on
    // its first usable node, and is kept in groupMatches.
    const NodeGroup* lastGroup = nullptr;
    bool groupMatches = false;
    fillGrouped([&](const NodeGroup& group, const NodeRecord& n) {
        if (&group != lastGroup) {
            lastGroup = &group;
            groupMatches = false;
            for (std::string_view w : words)
                if (wordOccursIn(group.name, w)) {
                    groupMatches = true;
                    break;
                }
        }
        // A matching group name shows every usable node of the group; otherwise the node's city or
        // one of the latency ranges must match.
        if (groupMatches) return true;
        for (std::string_view w : words)
            if (wordOccursIn(n.city, w)) return true;
        for (const LatencyRange& r : ranges)
            if (r.passes(n.YanChi)) return true;
        return false;
    });
}

void NodeListView::fillRegionCombo() {
    model::ComboBox& combo = c_.组合框_选择区域;
    combo.clear();
    // The three fixed views take combo indices 0 to 2, so a group's combo index differs from its
    // 1-based group number, which travels as item data.
    combo.addItem(std::string(kFavouritesText), kViewFavourites);
    combo.addItem(std::string(kAllNodesText), kViewAll);
    combo.addItem(std::string(kHistoryText), kViewHistory);
    {
        std::lock_guard<CriticalSectionLock> hold(state_.catalogue.lock);
        const auto& groups = state_.catalogue.groups;
        for (size_t g = 0; g < groups.size(); ++g) {
            std::string_view name = trimSpaces(groups[g].name);
            // A group whose trimmed name is empty gets no item but keeps its number for the groups
            // after it.
            if (!name.empty()) combo.addItem(std::string(name), static_cast<int32_t>(g + 1));
        }
    }
    // Index 1 is 全部线路; the handler is called here to fill that view and its label.
    combo.setCurrentIndex(1);
    regionSelectionChanged(1);
}

// Fills the view of `mode`; a mode that names no view leaves the list as it is.
void NodeListView::fillView(int32_t mode) {
    // Positive modes fill the region remembered in viewRegionName; the search mode runs the box's
    // current text again.
    if (mode > 0)
        fillRegionView(mode, state_.viewRegionName);
    else if (mode == kViewAll)
        fillAllView();
    else if (mode == kViewFavourites)
        fillFavouritesView();
    else if (mode == kViewHistory)
        fillHistoryView();
    else if (mode == kViewSearch)
        fillSearchView(c_.编辑框_搜索.text());
}

void NodeListView::regionSelectionChanged(int index) {
    // The selected row index points into the old list, so it is reset on every change.
    state_.selectedRow = -1;
    if (index == -1) {
        state_.viewMode = kViewAll;
        return;
    }
    const model::ComboBox& combo = c_.组合框_选择区域;
    // An index beyond the items leaves the mode and region name unchanged.
    if (index < 0 || static_cast<size_t>(index) >= combo.items().size()) return;
    state_.viewMode = combo.itemData(index);
    state_.viewRegionName = std::string(trimLeadingSpaces(combo.items()[index].text));
    // Mode and name are stored even while busy, so a nested change is remembered though not
    // filled.
    if (state_.viewBusy) return;
    state_.viewBusy = true;
    const int32_t mode = state_.viewMode;
    std::string label;
    if (mode > 0)
        label = " | (" + state_.viewRegionName + ") ";
    else if (mode == kViewAll)
        label = " | (全部线路) ";
    else if (mode == kViewFavourites)
        label = " | (收藏线路) ";
    else if (mode == kViewHistory)
        label = " | (历史线路) ";
    else if (mode == kViewSearch)
        label = " | (搜索线路) ";
    // An item data value that matches no view leaves both the list and the label unchanged.
    if (!label.empty()) {
        fillView(mode);
        c_.标签_状态2.setText(label + formatNodeCounters(state_));
    }
    state_.viewBusy = false;
}

void NodeListView::refreshCommand() {
    if (state_.viewBusy) return;
    state_.viewBusy = true;
    const int32_t mode = state_.viewMode;
    // The region label is written without the leading " | " that regionSelectionChanged uses; the
    // other modes fill without touching 标签_状态2.
    if (mode > 0) {
        fillRegionView(mode, state_.viewRegionName);
        c_.标签_状态2.setText("(" + state_.viewRegionName + ") " + formatNodeCounters(state_));
    } else {
        // Only the all-nodes view asks the service again; its answer shows at the next fill.
        if (mode == kViewAll && services_.startRefresh) services_.startRefresh();
        fillView(mode);
    }
    state_.viewBusy = false;
}

void NodeListView::showFavourites() {
    c_.组合框_选择区域.setCurrentIndex(0);
    regionSelectionChanged(0);
}

void NodeListView::searchFocusGained() {
    // The hint acts as a placeholder: it is cleared on focus and restored when the box is left
    // empty.
    if (c_.编辑框_搜索.text() == kSearchHint) c_.编辑框_搜索.setText({});
}

void NodeListView::searchFocusLost() {
    if (c_.编辑框_搜索.text().empty()) c_.编辑框_搜索.setText(std::string(kSearchHint));
}

bool NodeListView::searchKey(int key) {
    // Other keys return false so the box handles them itself; Enter runs the search through the
    // button.
    if (key != model::kKeyEnter) return false;
    c_.按钮_搜索.click();
    return true;
}

void NodeListView::searchClicked() {
    // Copied: the fill reads it while the box may be written by its observers.
    const std::string text = c_.编辑框_搜索.text();
    if (text.empty()) return;
    // viewMode is not set to kViewSearch here, so refillCurrentView later fills the combo's view,
    // not these results.
    fillSearchView(text);
    c_.标签_状态2.setText("(搜索节点)" + formatNodeCounters(state_));
}

NodeCacheLoadHooks withNodeListFill(NodeCacheLoadHooks base, NodeListView& view) {
    // The lambda keeps a reference, so the view must outlive the hooks.
    base.fillRegionCombo = [&view] { view.fillRegionCombo(); };
    return base;
}

void NodeListView::wireEvents() {
    // Every handler captures this, so the view must outlive the controls' callbacks.
    c_.组合框_选择区域.onSelectionChanged = [this](int index) { regionSelectionChanged(index); };
    c_.编辑框_搜索.onFocusGained = [this] { searchFocusGained(); };
    c_.编辑框_搜索.onFocusLost = [this] { searchFocusLost(); };
    c_.编辑框_搜索.onKey = [this](int key) { return searchKey(key); };
    c_.按钮_搜索.onClick = [this] { searchClicked(); };
    c_._右键菜单.setHandler(kMenuRefresh, [this] { refreshCommand(); });
    c_._右键菜单.setHandler(kMenuShowFavourites, [this] { showFavourites(); });
}

}  // namespace tarvo
