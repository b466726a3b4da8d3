// JsonDocument: parse a node-list reply and read every field of every node by path, as the
// node-list reader does, beside a plain Boost.JSON parse and walk of the same bytes.
#include <benchmark/benchmark.h>

#include <boost/json.hpp>
#include <charconv>
#include <cstdint>
#include <string>

#include "net/json_document.h"

namespace {

namespace bj = boost::json;

// A node-list reply of `n` nodes: {"code":200,"msg":"...","data":[{...},...]}, texts in UTF-8
// and update_time as decimal text, as the service sends them.
std::string nodeList(int n) {
    static const char* const provinces[] = {"广东", "浙江", "江苏", "山东", "河南", "四川",
                                            "湖北", "湖南", "福建", "安徽", "河北", "辽宁"};
    static const char* const cities[] = {"广州", "杭州", "南京", "济南", "郑州",   "成都",
                                         "武汉", "长沙", "福州", "合肥", "石家庄", "沈阳"};
    static const char* const isps[] = {"电信", "联通", "移动"};
    std::string s = R"({"code":200,"msg":"\u6210\u529f","data":[)";
    // This is an estimate of about 200 bytes per node plus the header. If a node runs longer, the
    // string simply grows.
    s.reserve(static_cast<std::size_t>(n) * 200 + 64);
    for (int i = 0; i < n; ++i) {
        // The comma goes before every node except the first, so the array never ends in a trailing
        // comma.
        if (i) s += ',';
        // For example, i = 0..36 gives p = 0 and i = 37..73 gives p = 1. After 12 × 37 = 444 nodes
        // the cycle starts over at p = 0.
        int p = (i / 37) % 12;  // runs of one province, as the service lists them
        std::string id = std::to_string(i);
        s += R"({"province":")";
        s += provinces[p];
        s += R"(","city":")";
        s += cities[p];
        s += R"(","domain":"Node)" + id + R"(.Example.net","isp":")";
        s += isps[i % 3];
        // update_time is a quoted string rather than a JSON number, so both readers must turn it
        // from text into an integer through toInt64.
        s += R"(","url":"http://node)" + id + R"(.example.net:1723/","update_time":")";
        s += std::to_string(1700000000 + i);
        s += R"(","status":)";
        // status is -1 when i % 50 == 49 (i = 49, 99, …). Otherwise it is 1 when i % 7 == 6, and 0
        // in all other cases. For example, i = 6 gives 1, i = 49 gives -1 and i = 55 gives 1.
        s += i % 50 == 49 ? "-1" : (i % 7 == 6 ? "1" : "0");
        s += '}';
    }
    s += "]}";
    return s;
}

// What one read node carries out of the reply.
struct Node {
    std::string province, city, domain, isp, url;
    // Node is declared once outside the timed loop, so its strings can reuse their capacity from
    // one node to the next.
    std::int64_t updateTime = 0;
    std::int32_t status = 0;
};

// from_chars stops at the first non-digit and its result is not checked. On empty, non-numeric or
// out-of-range text, v keeps its initial 0.
std::int64_t toInt64(std::string_view s) {
    std::int64_t v = 0;
    std::from_chars(s.data(), s.data() + s.size(), v);
    return v;
}

void BM_JsonDocument(benchmark::State& state) {
    // The reply is built once, before timing starts, so only parsing and reading are measured.
    const std::string text = nodeList(static_cast<int>(state.range(0)));
    Node node;
    std::string key;
    std::int64_t sink = 0;
    for (auto _ : state) {
        // A new document is created on every iteration, so each timed pass includes a full parse.
        tarvo::JsonDocument doc;
        if (!doc.parse(text)) state.SkipWithError("parse failed");
        // The node count comes from the parsed document, not from state.range(0).
        const std::int32_t n = doc.count("data");
        for (std::int32_t i = 0; i < n; ++i) {
            // The path prefix is rebuilt for each node. For example, i = 12 gives "data[12]." with
            // prefix = 9.
            key = "data[";
            key += std::to_string(i);
            key += "].";
            const std::size_t prefix = key.size();
            // The lambda cuts key back to the prefix and appends the field name, giving for
            // example "data[12].city". It returns a reference to key itself, so each getText call
            // has to consume the path before the next field call overwrites it.
            auto field = [&](const char* name) -> const std::string& {
                key.resize(prefix);
                key += name;
                return key;
            };
            node.province = doc.getText(field("province"));
            node.city = doc.getText(field("city"));
            node.domain = doc.getText(field("domain"));
            node.isp = doc.getText(field("isp"));
            node.url = doc.getText(field("url"));
            node.updateTime = toInt64(doc.getText(field("update_time")));
            node.status = doc.getInt(field("status"));
            // Folding each node's values into sink keeps the compiler from dropping reads whose
            // results are otherwise unused.
            sink += node.updateTime + node.status + static_cast<std::int64_t>(node.url.size());
        }
    }
    benchmark::DoNotOptimize(sink);
    // Items count nodes and bytes count the reply's size, once per iteration.
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

// textOf returns an empty string when the key is absent or its value is not a string. Otherwise it
// copies the text into an owned std::string, just as the other side assigns getText results.
std::string textOf(const bj::object& o, bj::string_view k) {
    const bj::value* v = o.if_contains(k);
    if (!v || !v->is_string()) return {};
    return std::string(v->get_string().data(), v->get_string().size());
}

void BM_PlainBoostJson(benchmark::State& state) {
    const std::string text = nodeList(static_cast<int>(state.range(0)));
    Node node;
    std::int64_t sink = 0;
    for (auto _ : state) {
        bj::error_code ec;
        bj::value v = bj::parse(text, ec);
        if (ec) state.SkipWithError("parse failed");
        // at() throws if "data" is missing, and as_array()/as_object() throw if the reply does not
        // have the expected shape.
        for (const bj::value& e : v.at("data").as_array()) {
            const bj::object& o = e.as_object();
            node.province = textOf(o, "province");
            node.city = textOf(o, "city");
            node.domain = textOf(o, "domain");
            node.isp = textOf(o, "isp");
            node.url = textOf(o, "url");
            node.updateTime = toInt64(textOf(o, "update_time"));
            // A missing or non-numeric status reads as 0. A numeric one goes through double and is
            // cast, so -1, 0 and 1 come out exactly.
            const bj::value* st = o.if_contains("status");
            node.status =
                st && st->is_number() ? static_cast<std::int32_t>(st->to_number<double>()) : 0;
            sink += node.updateTime + node.status + static_cast<std::int64_t>(node.url.size());
        }
    }
    benchmark::DoNotOptimize(sink);
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

// The parse alone on both sides, to tell the parse's share of the difference from the reads'.
void BM_JsonDocumentParseOnly(benchmark::State& state) {
    // Only the parse sits inside the loop, so the difference from BM_JsonDocument is the cost of
    // the reads.
    const std::string text = nodeList(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        tarvo::JsonDocument doc;
        if (!doc.parse(text)) state.SkipWithError("parse failed");
        // DoNotOptimize keeps the parsed document observable, so the parse cannot be optimised
        // away.
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void BM_PlainBoostJsonParseOnly(benchmark::State& state) {
    const std::string text = nodeList(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        bj::error_code ec;
        bj::value v = bj::parse(text, ec);
        if (ec) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

// sizes applies four node counts, from 1,000 to 1,000,000, and reports results in milliseconds.
void sizes(benchmark::internal::Benchmark* b) {
    b->Arg(1000)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_PlainBoostJson)->Apply(sizes);
BENCHMARK(BM_JsonDocument)->Apply(sizes);
BENCHMARK(BM_PlainBoostJsonParseOnly)->Apply(sizes);
BENCHMARK(BM_JsonDocumentParseOnly)->Apply(sizes);

}  // namespace

BENCHMARK_MAIN();
