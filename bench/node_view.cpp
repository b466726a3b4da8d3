// The node tab's fills at 100k and 1M nodes, each timed from the model's event (a combo pick,
// a click of the search button) to the rows handed to the list and the summary written.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/model/window.h"
#include "app/queue_dispatcher.h"
#include "nodes/list_view.h"

using namespace tarvo;

namespace {

struct Screen : model::Window {
    explicit Screen(model::WindowRegistry& r) : Window(r, "bench", {0, 0, 900, 550}) {}
    model::ComboBox 组合框_选择区域{*this, "组合框_选择区域", {}};
    model::EditBox 编辑框_搜索{*this, "编辑框_搜索", {}, "输入线路名称"};
    model::Button 按钮_搜索{*this, "按钮_搜索", {}, "搜索"};
    model::ReportList 超级列表框EX1{*this, "超级列表框EX1", {}};
    model::Label 标签_状态2{*this, "标签_状态2", {}};
    model::Menu _右键菜单{
        *this, "_右键菜单", {"刷新线路(&F)", "", "", "", "", "", "", "", "查看收藏(&A)"}};
};

// A catalogue shaped like the service's: 31 provinces, a few hundred city names, latencies
// spread over 0-300 ms, one node in 100 a favourite, one in 20 faulty, one in 50 abandoned.
struct Fixture {
    // The constructor fills the catalogue first, and only then creates the list's columns, wires
    // the view and fills the region combo.
    explicit Fixture(int nodes) : size(nodes) {
        static const char* provinces[] = {
            "广东",   "浙江", "江苏", "北京",     "上海", "四川", "湖北", "黑龙江",
            "内蒙古", "新疆", "山东", "河南",     "河北", "湖南", "福建", "安徽",
            "江西",   "辽宁", "吉林", "山西",     "陕西", "甘肃", "青海", "宁夏",
            "西藏",   "云南", "贵州", "广西壮族", "海南", "重庆", "天津"};
        static const char* cities[] = {"广州",     "深圳", "杭州", "宁波",   "南京",
                                       "苏州",     "成都", "武汉", "哈尔滨", "呼和浩特",
                                       "乌鲁木齐", "济南", "郑州", "石家庄", "长沙",
                                       "福州",     "合肥", "南昌", "沈阳",   "长春"};
        static const char* isps[] = {"电信", "联通", "移动", "电信/联通 双线"};
        state.catalogue.lock.Create();
        auto& groups = state.catalogue.groups;
        // One group is created per province, so there are 31 groups.
        for (const char* p : provinces) groups.push_back({p, {}});
        for (int i = 0; i < nodes; ++i) {
            NodeRecord n;
            // Nodes are dealt round-robin, with node i going to group i % 31, so each province
            // gets about nodes/31 nodes.
            NodeGroup& g = groups[static_cast<size_t>(i) % groups.size()];
            n.province = g.name;
            // For example, i = 100 picks cities[(100/31) % 20] = cities[3] = "宁波", then 100 % 97 =
            // 3, giving "宁波3号".
            n.city = std::string(cities[(i / 31) % 20]) + std::to_string(i % 97) + "号";
            n.domain = "n" + std::to_string(i) + ".example-vpn.net";
            n.url = "http://" + n.domain + ":1723";
            n.isp = isps[i % 4];
            n.update_time = 1700000000 + i;
            // status is -1 when i % 50 == 7 (i = 7, 57, …). Otherwise it is 1 when i % 20 == 3,
            // and 0 in all other cases.
            n.status = i % 50 == 7 ? -1 : (i % 20 == 3 ? 1 : 0);
            // For example, i = 1 gives 7919 % 301 = 93.
            n.YanChi = (i * 7919) % 301;
            n.ShouCang = i % 100 == 0;
            n.linkState = 4;
            g.nodes.push_back(std::move(n));
        }
        createNodeListColumns(screen.超级列表框EX1, state);
        view.wireEvents();
        view.fillRegionCombo();
    }
    int size;
    AppState state;
    QueueDispatcher ui;
    model::WindowRegistry windows{ui};
    Screen& screen = windows.load<Screen>();
    // view is declared after state and screen, so both already exist when it is constructed.
    // Members are initialised in declaration order.
    NodeListView view{state,
                      {screen.组合框_选择区域, screen.编辑框_搜索, screen.按钮_搜索,
                       screen.超级列表框EX1, screen.标签_状态2, screen._右键菜单}};
};

// Only one Fixture is kept, and it is rebuilt whenever the node count changes.
Fixture& fixture(int nodes) {
    static std::unique_ptr<Fixture> f;
    if (!f || f->size != nodes) {
        // The old fixture is freed before the new one is built, so the two catalogues never exist
        // in memory at the same time.
        f.reset();  // one catalogue in memory at a time
        f = std::make_unique<Fixture>(nodes);
    }
    return *f;
}

void report(benchmark::State& s, Fixture& f) {
    // Reports the number of rows the list holds after the last timed fill.
    s.counters["rows"] = static_cast<double>(f.screen.超级列表框EX1.rowCount());
}

void BM_AllNodesFill(benchmark::State& s) {
    Fixture& f = fixture(static_cast<int>(s.range(0)));
    // Each iteration picks combo entry 1, which refills the list with every node.
    for (auto _ : s) f.screen.组合框_选择区域.userSelect(1);
    report(s, f);
}

void BM_FavouritesFill(benchmark::State& s) {
    Fixture& f = fixture(static_cast<int>(s.range(0)));
    for (auto _ : s) f.screen.组合框_选择区域.userSelect(0);
    report(s, f);
}

void BM_RegionFill(benchmark::State& s) {
    Fixture& f = fixture(static_cast<int>(s.range(0)));
    for (auto _ : s) f.screen.组合框_选择区域.userSelect(3);  // 广东
    report(s, f);
}

void search(benchmark::State& s, const char* text) {
    Fixture& f = fixture(static_cast<int>(s.range(0)));
    // The search text is set once, before timing starts. Each timed iteration only clicks the
    // search button.
    f.screen.编辑框_搜索.setText(text);
    for (auto _ : s) f.screen.按钮_搜索.click();
    report(s, f);
}

void BM_TwoWordSearch(benchmark::State& s) {
    search(s, "深圳5号 杭州12号");
}

void BM_LatencySearch(benchmark::State& s) {
    search(s, "延迟:10-12");
}

}  // namespace

#define NODE_SIZES ->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)
BENCHMARK(BM_AllNodesFill) NODE_SIZES;
BENCHMARK(BM_FavouritesFill) NODE_SIZES;
BENCHMARK(BM_RegionFill) NODE_SIZES;
BENCHMARK(BM_TwoWordSearch) NODE_SIZES;
BENCHMARK(BM_LatencySearch) NODE_SIZES;

BENCHMARK_MAIN();
