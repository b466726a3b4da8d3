#pragma once
// The node list of the main window's node tab: its columns, the views it shows (all nodes,
// favourites, history, one region, search results) with their counters, the region combo and
// the search box. Every fill builds all rows at once under the catalogue's lock and hands them
// to the list in one piece, so a fill of a million nodes costs one notification.
// User-interface thread only.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.h"
#include "app/model/controls.h"
#include "nodes/node_cache.h"

namespace tarvo {

class MainWindow;

// The main window's controls the node list drives.
struct NodeListControls {
    model::ComboBox& 组合框_选择区域;
    model::EditBox& 编辑框_搜索;
    model::Button& 按钮_搜索;
    model::ReportList& 超级列表框EX1;
    model::Label& 标签_状态2;
    model::Menu& _右键菜单;
};
NodeListControls nodeListControls(MainWindow& w);

// View modes: a positive mode is the 1-based index of a region (group).
enum NodeViewMode : int32_t {
    kViewAll = 0,
    kViewFavourites = -1,
    kViewHistory = -2,
    kViewSearch = -3,
};

inline constexpr std::string_view kSearchHint = "输入线路名称";
// Row text colours, 0xAARRGGBB.
inline constexpr uint32_t kListTextColor = 0xFE000000u;
inline constexpr uint32_t kSelectedTextColor = 0xFEF99F08u;
inline constexpr int kListRowHeight = 38;

// Items of the right-click menu, by position (captions change with the connection state).
enum NodeMenuItem : int {
    kMenuRefresh = 0,
    kMenuConnect = 2,
    kMenuDisconnect = 3,
    kMenuTestNode = 5,
    kMenuTestAll = 6,
    kMenuShowFavourites = 8,
    kMenuAddFavourite = 9,
    kMenuRemoveFavourite = 10,
};

// "正常" for 0, "遗弃" for -1, "故障" otherwise.
std::string_view nodeStatusText(int32_t status);

// The decimal value at the start of a text: leading blanks, an optional sign and digits; 0 when
// there are none; clamped to the 32-bit range.
int32_t leadingInteger(std::string_view text);

// Search words: the pieces between single spaces; a leading space or two in a row give an empty
// word, a trailing space none.
std::vector<std::string_view> splitSearchWords(std::string_view text);

// Case-sensitive occurrence of `word` in `text`, starting on a whole character only. An empty
// word occurs in every non-empty text.
bool wordOccursIn(std::string_view text, std::string_view word);

// The latency range of a word holding "延迟:", read from what follows it: "low-high", or "low"
// alone. No result for a word without the marker.
struct LatencyRange {
    int32_t low = 0;
    int32_t high = 0;
    bool passes(int32_t yanChi) const;
};
std::optional<LatencyRange> latencyRangeOf(std::string_view word);

// The counter summary of the last fill: "共:N个节点 | 正常:N个 | 故障:N个".
std::string formatNodeCounters(const AppState& state);

// The list's columns, its row height and the selection icon; once per main window, before the
// caches are loaded.
void createNodeListColumns(model::ReportList& list, AppState& state);

struct NodeListServices {
    // Starts the node-list refresh worker on a thread of its own.
    std::function<void()> startRefresh;
};

class NodeListView {
public:
    NodeListView(AppState& state, NodeListControls controls, NodeListServices services = {});

    // Fills; each rebuilds the list from scratch and sets the counters.
    void fillAllView();
    void fillFavouritesView();
    void fillHistoryView();
    void fillRegionView(int32_t group, const std::string& regionName);
    void fillSearchView(std::string_view text);

    // The combo's items from the catalogue, then the all-nodes view. Once per main window.
    void fillRegionCombo();

    // Events.
    void regionSelectionChanged(int index);  // 组合框_选择区域
    void refreshCommand();                   // "刷新线路(&F)"
    void showFavourites();                   // "查看收藏(&A)"
    void searchFocusGained();
    void searchFocusLost();
    bool searchKey(int key);
    void searchClicked();  // 按钮_搜索
    // The view now shown, filled again from the catalogue (after a latency test).
    void refillCurrentView() { fillView(state_.viewMode); }

    // Hooks the combo, the search box and button, and the two menu items to the events above.
    void wireEvents();

private:
    // `mostPass`: nearly every node shows, so room for all rows is taken at once.
    template <class Test>
    void fillGrouped(Test test, bool mostPass = false);
    void fillView(int32_t mode);
    void publish(std::vector<model::ListRow> rows);

    AppState& state_;
    NodeListControls c_;
    NodeListServices services_;
};

// The cache load's hooks `base` with the region combo and list fill added (step 4 of the load).
NodeCacheLoadHooks withNodeListFill(NodeCacheLoadHooks base, NodeListView& view);

}  // namespace tarvo
