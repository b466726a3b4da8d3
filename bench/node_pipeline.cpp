// The node list's way through the client at 1k to 1M nodes: a downloaded body parsed and merged
// into a catalogue of the same size (90% of the nodes already known), the node cache built and
// saved, and read back. Beside them a plain Boost.JSON parse and walk of the same bytes.
//
//   build/default/bench/bench_node_pipeline --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <boost/json.hpp>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "nodes/node_cache.h"
#include "nodes/node_catalogue.h"
#include "nodes/node_list.h"
#include "support/text_codec.h"

using namespace tarvo;

namespace {

const char* const kProvinces[] = {
    "北京", "天津", "河北", "山西", "内蒙古", "辽宁", "吉林", "黑龙江", "上海", "江苏", "浙江",
    "安徽", "福建", "江西", "山东", "河南",   "湖北", "湖南", "广东",   "广西", "海南", "重庆",
    "四川", "贵州", "云南", "西藏", "陕西",   "甘肃", "青海", "宁夏",   "新疆"};
const char* const kCities[] = {"深圳", "广州", "东莞", "佛山", "杭州", "宁波", "成都", "绵阳"};
const char* const kIsps[] = {"电信", "联通", "移动"};

// A node list of `n` nodes; node i is "n<i + offset>.example".
std::string nodeListBody(size_t n, size_t offset) {
    std::string out = "{\"code\":200,\"msg\":\"获取成功\",\"data\":[";
    // This reserves about 170 bytes per node. The string grows if the estimate is too small.
    out.reserve(n * 170);
    for (size_t k = 0; k < n; ++k) {
        // i is the node's global number. The offset lets separate bodies cover ranges of nodes
        // that do not overlap.
        size_t i = k + offset;
        // The leading i makes each domain unique. For example, i = 100 gives "n100-3.vpn.example",
        // because 100 % 97 = 3.
        std::string domain =
            "n" + std::to_string(i) + "-" + std::to_string(i % 97) + ".vpn.example";
        if (k) out += ',';
        out += "{\"province\":\"";
        out += kProvinces[i % 31];
        out += "\",\"city\":\"";
        out += kCities[i % 8];
        // For example, i = 12 gives kCities[4] = "杭州" followed by "2".
        out += std::to_string(i % 5);
        out += "\",\"domain\":\"" + domain + "\",\"isp\":\"";
        out += kIsps[i % 3];
        // update_time is quoted text, while status is a bare integer that is 1 when i % 17 == 0
        // and 0 otherwise.
        out += "\",\"url\":\"http://" + domain + "/\",\"update_time\":\"" +
               std::to_string(1700000000 + i) +
               "\",\"status\":" + std::to_string(i % 17 == 0 ? 1 : 0) + "}";
    }
    return out + "]}";
}

// Fixture holds the inputs for one node count, and every benchmark at that count shares them.
struct Fixture {
    std::string body;                  // the download: nodes 0 .. n-1
    std::vector<NodeGroup> catalogue;  // 90% of them known, 10% others the download drops
};

// A fixture is built the first time a given n is requested and is then kept in the static map for
// the rest of the run. Inserting into a std::map never moves existing elements, so references
// handed out earlier stay valid.
const Fixture& fixture(size_t n) {
    static std::map<size_t, Fixture> cache;
    auto it = cache.find(n);
    if (it != cache.end()) return it->second;
    Fixture f;
    f.body = nodeListBody(n, 0);
    // Known: nodes n/10 .. n-1 of the download, and n/10 nodes it no longer lists.
    parseNodeList(nodeListBody(n - n / 10, n / 10), f.catalogue, false);
    // With n = 1000, this body holds nodes 10000..10099. Its offset of 10·n always lies past the
    // download's range 0..n-1.
    parseNodeList(nodeListBody(n / 10, 10 * n), f.catalogue, false);
    return cache.emplace(n, std::move(f)).first->second;
}

// Bytes are counted per iteration. The complexity N is the node count, which the O(N) fit in SIZES
// needs.
void setRate(benchmark::State& state, size_t bytes) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
    state.SetComplexityN(state.range(0));
}

void BM_PlainBoostJsonParseWalk(benchmark::State& state) {
    const Fixture& f = fixture(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        // The arena is destroyed at the end of every iteration, so each parse allocates from a
        // fresh monotonic resource.
        boost::json::monotonic_resource arena;
        boost::json::value v = boost::json::parse(f.body, &arena);
        size_t sum = 0;
        for (const auto& node : v.at("data").as_array()) {
            const auto& o = node.as_object();
            for (const char* key : {"province", "city", "domain", "isp", "url", "update_time"})
                sum += o.at(key).as_string().size();
            // as_int64 works here only because nodeListBody writes status as a bare integer.
            // Calling it on a string value would throw.
            sum += static_cast<size_t>(o.at("status").as_int64());
        }
        benchmark::DoNotOptimize(sum);
    }
    setRate(state, f.body.size());
}

void BM_ParseMerge(benchmark::State& state) {
    const Fixture& f = fixture(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        // The merge changes groups, so each iteration needs its own copy of the catalogue. That
        // copy is made with the timer paused.
        state.PauseTiming();
        std::vector<NodeGroup> groups = f.catalogue;
        state.ResumeTiming();
        std::vector<NodeGroup> fresh;
        parseNodeList(f.body, fresh, false);
        mergeNodeList(groups, fresh);
        benchmark::DoNotOptimize(groups.data());
        // Clearing groups is also done with the timer paused, so freeing the merged nodes is not
        // counted.
        state.PauseTiming();
        groups.clear();
        state.ResumeTiming();
    }
    setRate(state, f.body.size());
}

// Unlike BM_ParseMerge, the parse runs with the timer paused here, so the difference between the
// two is the parse alone.
void BM_MergeOnly(benchmark::State& state) {
    const Fixture& f = fixture(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<NodeGroup> groups = f.catalogue;
        std::vector<NodeGroup> fresh;
        parseNodeList(f.body, fresh, false);
        state.ResumeTiming();
        mergeNodeList(groups, fresh);
        benchmark::DoNotOptimize(groups.data());
        state.PauseTiming();
        groups.clear();
        state.ResumeTiming();
    }
    setRate(state, f.body.size());
}

void BM_ParseOnly(benchmark::State& state) {
    const Fixture& f = fixture(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        // fresh is destroyed inside the timed loop, so freeing the parsed nodes is counted in this
        // benchmark.
        std::vector<NodeGroup> fresh;
        benchmark::DoNotOptimize(parseNodeList(f.body, fresh, false));
    }
    setRate(state, f.body.size());
}

void BM_GbkBodyToText(benchmark::State& state) {
    const Fixture& f = fixture(static_cast<size_t>(state.range(0)));
    // The GBK input is made once, before timing starts. The rate is counted on the GBK size, not
    // on the UTF-8 body.
    std::string gbk = text::utf8ToGbk(f.body);
    for (auto _ : state) benchmark::DoNotOptimize(text::gbkToUtf8(gbk));
    setRate(state, gbk.size());
}

// CacheRun gives the cache benchmarks a temporary data folder and an AppState that holds a copy of
// the fixture's catalogue.
struct CacheRun {
    std::filesystem::path folder;
    AppState app;
    explicit CacheRun(const Fixture& f) {
        folder = std::filesystem::temp_directory_path() / "tarvo-bench-node-pipeline";
        std::filesystem::create_directories(folder);
        app.dataFolder = folder.string() + "/";
        app.account.userName = "bench";
        // Create here is paired with Delete in the destructor.
        app.catalogue.lock.Create();
        app.catalogue.groups = f.catalogue;
    }
    ~CacheRun() {
        app.catalogue.lock.Delete();
        std::error_code ec;
        // The error_code overload keeps a failed cleanup from throwing out of the destructor.
        std::filesystem::remove_all(folder, ec);
    }
};

void BM_BuildNodeCacheText(benchmark::State& state) {
    const Fixture& f = fixture(static_cast<size_t>(state.range(0)));
    NodeCatalogue catalogue;
    catalogue.groups = f.catalogue;
    size_t bytes = 0;
    for (auto _ : state) {
        std::string text = buildNodeCacheText(catalogue);
        // bytes keeps the size of the last text built, and that size is used for the rate.
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    setRate(state, bytes);
}

// The whole save: build under the lock, GBK, atomic write of both files (flushed to disk).
void BM_SaveNodeCaches(benchmark::State& state) {
    CacheRun run(fixture(static_cast<size_t>(state.range(0))));
    for (auto _ : state) benchmark::DoNotOptimize(saveNodeCaches(run.app));
    // The rate is taken from the size of the cache file saved for user "bench".
    setRate(state, std::filesystem::file_size(nodeCachePath(run.app.dataFolder, "bench")));
}

// The catalogue part of the load: read, GBK to text, parse with the local fields.
void BM_LoadNodeCatalogue(benchmark::State& state) {
    CacheRun run(fixture(static_cast<size_t>(state.range(0))));
    // The cache is saved once, before timing starts, so the file exists for every load.
    saveNodeCaches(run.app);
    for (auto _ : state) benchmark::DoNotOptimize(loadNodeCatalogue(run.app));
    setRate(state, std::filesystem::file_size(nodeCachePath(run.app.dataFolder, "bench")));
}

// SIZES is appended after each BENCHMARK(...) to chain four node counts, millisecond units and an
// O(N) complexity fit.
#define SIZES                           \
    ->Arg(1000)                         \
        ->Arg(10000)                    \
        ->Arg(100000)                   \
        ->Arg(1000000)                  \
        ->Unit(benchmark::kMillisecond) \
        ->Complexity(benchmark::oN)
BENCHMARK(BM_PlainBoostJsonParseWalk) SIZES;
BENCHMARK(BM_ParseMerge) SIZES;
BENCHMARK(BM_ParseOnly) SIZES;
BENCHMARK(BM_MergeOnly) SIZES;
BENCHMARK(BM_GbkBodyToText) SIZES;
BENCHMARK(BM_BuildNodeCacheText) SIZES;
BENCHMARK(BM_SaveNodeCaches) SIZES;
BENCHMARK(BM_LoadNodeCatalogue) SIZES;

}  // namespace

BENCHMARK_MAIN();
