/*
 * Tests the node tab's list views: search-word splitting and matching, the latency filter,
 * leading-integer reading, and the fills that put catalogue nodes under group headers and set the
 * counters. It also covers the region combo, the refresh command, the search box and the limit of
 * a row reference. ViewTest gives each test a Tab whose catalogue is the sample below. The fills
 * read tab.state.catalogue, write rows into the screen's list and set shownCount, normalCount and
 * faultCount. rowsText reads the rows back as one line, and the last test runs a worker that
 * changes the catalogue under its lock while fills repeat.
 */
#include "nodes/list_view.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "screen.h"

using namespace tarvo;
using namespace tarvo::nodetab;

namespace {

// Provinces with every kind of node the views tell apart: abandoned, faulty, unreachable,
// favourite, used, a province sent with a trailing space and one without a name.
std::vector<NodeGroup> sampleCatalogue() {
    // groupsOf yields five groups in this order: 广东, 北京, "浙江 ", the unnamed one and 上海. Combo data
    // and NodeRef group numbers count them from 1, so 上海 is 5.
    return groupsOf({
        makeNode("广东", "深圳", 0, 50, 1),
        makeNode("广东", "广州", -1, 10, 1),
        makeNode("广东", "东莞", 0, -1),
        makeNode("广东", "佛山", 2, 0),
        makeNode("北京", "朝阳", -1, 0, 1),
        makeNode("浙江 ", "杭州", 0, 120, 0, 1),
        makeNode("浙江 ", "宁波", 0, 5, 1),
        makeNode("", "", 0, 0),
        makeNode("上海", "浦东", 0, 0),
        makeNode("上海", "Xuhui", 0, 100),
    });
}

struct ViewTest : ::testing::Test {
    ViewTest() { tab.state.catalogue.groups = sampleCatalogue(); }
    // Formatted as shown/normal/fault, the same order as the table's counters column.
    std::string counters() const {
        return std::to_string(tab.state.shownCount) + "/" + std::to_string(tab.state.normalCount) +
               "/" + std::to_string(tab.state.faultCount);
    }
    Tab tab;
};

// Splits at each single space, so a leading or doubled space yields an empty word. A trailing
// space adds none, and empty text gives one empty word.
TEST(SearchWords, SplitAtEverySpace) {
    struct Case {
        std::string text;
        std::vector<std::string_view> words;
    } cases[] = {
        {"广东", {"广东"}},      {"广东 深圳", {"广东", "深圳"}},
        {" 广东", {"", "广东"}}, {"广东  深圳", {"广东", "", "深圳"}},
        {"广东 ", {"广东"}},     {"", {""}},
    };
    for (const auto& c : cases) EXPECT_EQ(splitSearchWords(c.text), c.words) << c.text;
}

// Matching is case-sensitive and must land on whole UTF-8 characters, so the tail bytes of 东 do
// not occur in 广东. An empty word occurs in any non-empty text but not in empty text.
TEST(SearchWords, OccurrenceIsCaseSensitiveOnWholeCharactersAndEmptyMatchesNonEmpty) {
    const std::string dong = "东";
    struct Case {
        std::string text, word;
        bool occurs;
    } cases[] = {
        {"广东", "东", true},   {"Xuhui", "xuhui", false},
        {"Xuhui", "hui", true}, {"广东", dong.substr(1), false},  // the tail bytes of a character
        {"广东", "", true},     {"", "", false},
        {"", "东", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(wordOccursIn(c.text, c.word), c.occurs) << c.text << " / " << c.word;
}

// The marker is 延迟 with an ASCII colon anywhere in the word. "100" passes 1 to 100 but not 0 or
// -1. "0", an empty bound and a non-number pass only 0. "-5" passes 0 to 5, while "5-" passes 1 to
// 5.
TEST(SearchWords, LatencyFilterBounds) {
    struct Case {
        std::string word;
        std::vector<int32_t> pass, fail;
    } cases[] = {
        {"延迟:100", {1, 50, 100}, {0, -1, 101}},
        {"延迟:50-200", {50, 200}, {49, 201, 0}},
        {"延迟:0", {0}, {1, -1}},
        {"延迟:", {0}, {1, -1}},
        {"延迟:-5", {0, 3, 5}, {-1, 6}},
        {"延迟:5-", {1, 5}, {0, 6, -1}},
        {"前缀延迟:10", {10}, {11}},
        {"延迟:abc", {0}, {1}},
    };
    for (const auto& c : cases) {
        auto r = latencyRangeOf(c.word);
        ASSERT_TRUE(r) << c.word;
        for (int32_t v : c.pass) EXPECT_TRUE(r->passes(v)) << c.word << " " << v;
        for (int32_t v : c.fail) EXPECT_FALSE(r->passes(v)) << c.word << " " << v;
    }
    EXPECT_FALSE(latencyRangeOf("延迟100"));
    EXPECT_FALSE(latencyRangeOf("延迟：100"));  // full-width colon is not the marker
}

// Reads an optional sign and digits after leading spaces, stops at the first non-digit and clamps
// to the int32 range. " 45abc" gives 45, and text with no digits gives 0.
TEST(DecimalText, LeadingIntegerReadsLikeTheDesktop) {
    struct Case {
        std::string text;
        int32_t value;
    } cases[] = {{"", 0},        {"12", 12},
                 {" 45abc", 45}, {"-7", -7},
                 {"abc", 0},     {"99999999999", 2147483647},
                 {"+3", 3},      {"-99999999999", -2147483647 - 1}};
    for (const auto& c : cases) EXPECT_EQ(leadingInteger(c.text), c.value) << c.text;
}

// All view: the 10 nodes lose 广州 and 朝阳 (status -1), so 北京 gets no header. Of the 8 shown, 东莞
// (unreachable) and 佛山 (faulty) make the 2 faults. Favourites also drop the abandoned favourites
// 广州 and 朝阳. A region fill needs the name at that index to match after trimming. Search words
// combine by any-match: "浙江 延迟:100" keeps 杭州 at 120 through its province.
TEST_F(ViewTest, EachViewShowsItsNodesUnderTheirGroupsAndCountsThem) {
    struct Case {
        const char* what;
        std::function<void(NodeListView&)> fill;
        std::string rows;
        std::string counters;  // shown/normal/fault
    } cases[] = {
        {"all", [](NodeListView& v) { v.fillAllView(); },
         "[广东] 深圳 东莞 佛山 [浙江 ] 杭州 宁波 [] ∅ [上海] 浦东 Xuhui", "8/6/2"},
        {"favourites", [](NodeListView& v) { v.fillFavouritesView(); }, "[广东] 深圳 [浙江 ] 宁波",
         "2/2/0"},
        {"history", [](NodeListView& v) { v.fillHistoryView(); }, "[浙江 ] 杭州", "1/1/0"},
        {"region", [](NodeListView& v) { v.fillRegionView(1, "广东"); }, "深圳 东莞 佛山", "3/1/2"},
        {"region named without its outer spaces",
         [](NodeListView& v) { v.fillRegionView(3, "浙江"); }, "杭州 宁波", "2/2/0"},
        {"region whose index names another group",
         [](NodeListView& v) { v.fillRegionView(1, "北京"); }, "", "0/0/0"},
        {"region beyond the catalogue", [](NodeListView& v) { v.fillRegionView(9, "广东"); }, "",
         "0/0/0"},
        {"search in province and city", [](NodeListView& v) { v.fillSearchView("东"); },
         "[广东] 深圳 东莞 佛山 [上海] 浦东", "4/2/2"},
        {"search place and latency", [](NodeListView& v) { v.fillSearchView("浙江 延迟:100"); },
         "[广东] 深圳 [浙江 ] 杭州 宁波 [上海] Xuhui", "4/4/0"},
        {"two spaces: every node with a non-empty province",
         [](NodeListView& v) { v.fillSearchView("a  b"); },
         "[广东] 深圳 东莞 佛山 [浙江 ] 杭州 宁波 [上海] 浦东 Xuhui", "7/5/2"},
        {"latency up to 5", [](NodeListView& v) { v.fillSearchView("延迟:-5"); },
         "[广东] 佛山 [浙江 ] 宁波 [] ∅ [上海] 浦东", "4/3/1"},
        {"never measured", [](NodeListView& v) { v.fillSearchView("延迟:0"); },
         "[广东] 佛山 [] ∅ [上海] 浦东", "3/2/1"},
        {"latency range", [](NodeListView& v) { v.fillSearchView("延迟:50-200"); },
         "[广东] 深圳 [浙江 ] 杭州 [上海] Xuhui", "3/3/0"},
        {"case matters", [](NodeListView& v) { v.fillSearchView("xuhui"); }, "", "0/0/0"},
        {"isp and domain are not searched", [](NodeListView& v) { v.fillSearchView("电信"); }, "",
         "0/0/0"},
    };
    // The same tab is refilled case after case, so each fill must replace the rows and counters
    // left by the previous one.
    for (const auto& c : cases) {
        c.fill(tab.view);
        EXPECT_EQ(tab.rowsText(), c.rows) << c.what;
        EXPECT_EQ(counters(), c.counters) << c.what;
    }
}

// NodeRef node numbers count from 1, with 0 marking a group's header row. Row 2 is 东莞, node 3 of
// 广东, because the hidden 广州 still counts. The faulty 佛山 row keeps the ordinary text colour.
TEST_F(ViewTest, RowsCarryReferencesColumnsAndStatusTexts) {
    tab.view.fillAllView();
    const auto& list = tab.screen.超级列表框EX1;
    ASSERT_EQ(list.columns().size(), 4u);
    EXPECT_EQ(list.columns()[1].title, "名称");
    EXPECT_EQ(list.columns()[3].width, 100);
    EXPECT_EQ(list.rowHeight(), 38);
    EXPECT_EQ(list.rowData(0), NodeRef::make(1, 0));
    EXPECT_EQ(list.rowData(2), NodeRef::make(1, 3));  // 东莞, the third node of 广东
    EXPECT_EQ(list.cell(2, 0), "");
    EXPECT_EQ(list.cell(2, 2), "电信");
    EXPECT_EQ(list.cell(2, 3), "正常");  // unreachable, yet its status reads normal
    EXPECT_EQ(list.cell(3, 3), "故障");
    EXPECT_EQ(list.row(3).color, kListTextColor);
}

// Fixed items carry data -1, 0 and -2, and each province follows with its group number and trimmed
// name. The unnamed group (4) gets no item. The combo opens on 全部线路 with its label.
TEST_F(ViewTest, RegionComboOffersFixedItemsThenTrimmedProvinces) {
    tab.view.fillRegionCombo();
    const auto& combo = tab.screen.组合框_选择区域;
    std::vector<std::pair<std::string, int32_t>> items;
    for (const auto& i : combo.items()) items.emplace_back(i.text, i.data);
    std::vector<std::pair<std::string, int32_t>> expected = {
        {"收藏线路", -1}, {"全部线路", 0}, {"历史线路", -2}, {"广东", 1},
        {"北京", 2},      {"浙江", 3},     {"上海", 5}};
    EXPECT_EQ(items, expected);
    EXPECT_EQ(combo.currentIndex(), 1);
    EXPECT_EQ(tab.screen.标签_状态2.text(), " | (全部线路) 共:8个节点 | 正常:6个 | 故障:2个");

    struct Case {
        int index;
        std::string rows, label;
    } cases[] = {
        {0, "[广东] 深圳 [浙江 ] 宁波", " | (收藏线路) 共:2个节点 | 正常:2个 | 故障:0个"},
        {2, "[浙江 ] 杭州", " | (历史线路) 共:1个节点 | 正常:1个 | 故障:0个"},
        {5, "杭州 宁波", " | (浙江) 共:2个节点 | 正常:2个 | 故障:0个"},
        {4, "", " | (北京) 共:0个节点 | 正常:0个 | 故障:0个"},
    };
    // Each selection must reset selectedRow to -1. Item 5 is 浙江 (group 3), and item 4 is 北京, whose
    // only node is abandoned.
    for (const auto& c : cases) {
        tab.state.selectedRow = 3;
        tab.screen.组合框_选择区域.userSelect(c.index);
        EXPECT_EQ(tab.rowsText(), c.rows) << c.index;
        EXPECT_EQ(tab.screen.标签_状态2.text(), c.label) << c.index;
        EXPECT_EQ(tab.state.selectedRow, -1);
    }
}

// With an empty catalogue only the three fixed items remain, and the all view shows zero counts.
TEST_F(ViewTest, WithoutANodeCacheTheComboHoldsOnlyTheFixedItems) {
    tab.state.catalogue.groups.clear();
    tab.view.fillRegionCombo();
    EXPECT_EQ(tab.screen.组合框_选择区域.items().size(), 3u);
    EXPECT_EQ(tab.screen.超级列表框EX1.rowCount(), 0u);
    EXPECT_EQ(tab.screen.标签_状态2.text(), " | (全部线路) 共:0个节点 | 正常:0个 | 故障:0个");
}

// Only the all view's refresh downloads, counted in tab.refreshes, and it writes no label. Other
// modes redraw from the current catalogue. Combo item 3 is 广东; after 广州 returns there are 4 nodes
// with 2 faults (东莞, 佛山). The redrawn region label lacks the leading " | ".
TEST_F(ViewTest, RefreshRedrawsTheModesViewAndOnlyTheAllViewDownloads) {
    tab.view.fillRegionCombo();
    EXPECT_EQ(tab.refreshes, 0);
    tab.screen.标签_状态2.setText("x");
    tab.screen._右键菜单.trigger(kMenuRefresh);
    EXPECT_EQ(tab.refreshes, 1);
    EXPECT_EQ(tab.screen.标签_状态2.text(), "x");  // the all view writes no label here

    tab.screen.组合框_选择区域.userSelect(3);           // 广东
    tab.state.catalogue.groups[0].nodes[1].status = 0;  // 广州 comes back with a merge
    tab.screen._右键菜单.trigger(kMenuRefresh);
    EXPECT_EQ(tab.refreshes, 1);
    EXPECT_EQ(tab.rowsText(), "深圳 广州 东莞 佛山");
    EXPECT_EQ(tab.screen.标签_状态2.text(), "(广东) 共:4个节点 | 正常:2个 | 故障:2个");

    tab.screen._右键菜单.trigger(kMenuShowFavourites);
    EXPECT_EQ(tab.screen.组合框_选择区域.currentIndex(), 0);
    EXPECT_EQ(tab.rowsText(), "[广东] 深圳 广州 [浙江 ] 宁波");
    // While viewBusy is set the refresh command is ignored, so 杭州, newly a favourite in group 2
    // ("浙江 "), appears only after the flag is cleared.
    tab.state.viewBusy = true;  // a fill under way: the command does nothing
    tab.screen.标签_状态2.setText("x");
    tab.state.catalogue.groups[2].nodes[0].ShouCang = 1;
    tab.screen._右键菜单.trigger(kMenuRefresh);
    EXPECT_EQ(tab.rowsText(), "[广东] 深圳 广州 [浙江 ] 宁波");
    tab.state.viewBusy = false;
    tab.screen._右键菜单.trigger(kMenuRefresh);
    EXPECT_EQ(tab.rowsText(), "[广东] 深圳 广州 [浙江 ] 杭州 宁波");
    EXPECT_EQ(tab.screen.标签_状态2.text(), "x");
}

// The box starts showing its hint text, and the button searches that text literally, finding
// nothing. Focus clears the hint, and a button press on an empty box does nothing. Enter runs the
// search and is consumed, while other keys are not. Losing focus keeps typed text, or restores the
// hint when the box is empty.
TEST_F(ViewTest, SearchBoxHintEnterAndButton) {
    auto& box = tab.screen.编辑框_搜索;
    tab.view.fillAllView();
    // The hint itself is searched literally when the button is pressed.
    tab.screen.按钮_搜索.click();
    EXPECT_EQ(tab.rowsText(), "");
    EXPECT_EQ(tab.screen.标签_状态2.text(), "(搜索节点)共:0个节点 | 正常:0个 | 故障:0个");

    tab.screen.setFocus(&box);
    EXPECT_EQ(box.text(), "");
    tab.screen.标签_状态2.setText("x");
    tab.screen.按钮_搜索.click();  // an empty box does nothing
    EXPECT_EQ(tab.screen.标签_状态2.text(), "x");
    box.userEdit("上海");
    EXPECT_FALSE(box.keyPressed('a'));
    EXPECT_TRUE(box.keyPressed(model::kKeyEnter));
    EXPECT_EQ(tab.rowsText(), "[上海] 浦东 Xuhui");
    EXPECT_EQ(tab.screen.标签_状态2.text(), "(搜索节点)共:2个节点 | 正常:2个 | 故障:0个");
    tab.screen.setFocus(nullptr);
    EXPECT_EQ(box.text(), "上海");
    box.userEdit("");
    tab.screen.setFocus(&box);
    tab.screen.setFocus(nullptr);
    EXPECT_EQ(box.text(), "输入线路名称");
}

TEST_F(ViewTest, NodesBeyondWhatARowReferenceHoldsGetNoRow) {
    // A node index above 32767 would come back negative or as another node when clicked.
    NodeGroup big{"广东", std::vector<NodeRecord>(32769, makeNode("广东", "深圳"))};
    tab.state.catalogue.groups = {big};
    tab.view.fillRegionView(1, "广东");
    const auto& list = tab.screen.超级列表框EX1;
    // The region view has no header, so nodes 1 to 32767 fill 32767 rows and the last two nodes
    // are left out.
    ASSERT_EQ(list.rowCount(), 32767u);
    EXPECT_EQ(list.rowData(32766), NodeRef::make(1, 32767));
    tab.view.fillAllView();
    // The all view adds one header row to the same 32767 nodes.
    ASSERT_EQ(list.rowCount(), 32768u);
    tab.selection.rowClicked(32767);
    EXPECT_EQ(tab.state.selectedRowData, NodeRef::make(1, 32767));
}

TEST_F(ViewTest, FillsHoldTheCatalogueLockAgainstAMergingWorker) {
    // A worker that takes the lock mid-fill must wait: the fill sees one catalogue or the other.
    std::atomic<bool> stop{false};
    // Under the lock, the worker grows the 上海 group (index 4) to 50 nodes, then cuts it back to 2,
    // over and over.
    std::thread worker([&] {
        while (!stop) {
            std::lock_guard<CriticalSectionLock> hold(tab.state.catalogue.lock);
            auto& nodes = tab.state.catalogue.groups[4].nodes;
            if (nodes.size() < 50)
                nodes.push_back(makeNode("上海", "闵行"));
            else
                nodes.resize(2);
        }
    });
    for (int i = 0; i < 200; ++i) {
        tab.view.fillAllView();
        // The four shown groups each add one header row (北京 has none). A fill that saw two
        // catalogues would break this equality.
        EXPECT_EQ(tab.state.shownCount + 0u, tab.screen.超级列表框EX1.rowCount() - 4);
    }
    stop = true;
    worker.join();
}

}  // namespace
