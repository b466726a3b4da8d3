// GBK <-> UTF-8 throughput of the table codec, beside memcpy of the same bytes (the ceiling)
// and beside the C library's iconv (what it replaces). Bytes/s are counted on the input side.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/text_codec.h"

namespace {

// About 1 MiB of text shaped like the service's node list: JSON with Chinese provinces,
// cities and carriers among ASCII keys, domains and numbers.
std::string mixedUtf8() {
    const std::vector<std::string> provinces = {"广东", "浙江", "江苏",   "北京",   "上海",
                                                "四川", "湖北", "黑龙江", "内蒙古", "新疆"};
    const std::vector<std::string> cities = {"广州", "杭州", "南京",   "北京",     "上海",
                                             "成都", "武汉", "哈尔滨", "呼和浩特", "乌鲁木齐"};
    const std::vector<std::string> isps = {"电信", "联通", "移动", "电信/联通 双线"};
    std::string s = "{\"msg\":\"成功\",\"code\":200,\"data\":[";
    // Whole records are appended until the text reaches at least 1u << 20 = 1,048,576 bytes, so it
    // ends slightly larger than that.
    for (int i = 0; s.size() < (1u << 20); ++i) {
        s += "{\"province\":\"" + provinces[i % provinces.size()] + "\",\"city\":\"" +
             cities[i % cities.size()] + "\",\"domain\":\"n" + std::to_string(i) +
             ".example-vpn.net\",\"isp\":\"" + isps[i % isps.size()] + "\",\"url\":\"http://n" +
             std::to_string(i) + ".example-vpn.net:1723\"," + "\"update_time\":\"" +
             std::to_string(1700000000 + i * 37) + "\",\"status\":\"1\",\"YanChi\":\"" +
             std::to_string(i % 300) + "\"},";
    }
    // The trailing comma is replaced with ']', and the object is closed after it.
    s.back() = ']';
    return s + "}";
}

std::string asciiText() {
    std::string s;
    // Short ASCII records are appended until the text passes the same 1 MiB mark.
    for (int i = 0; s.size() < (1u << 20); ++i)
        s += "{\"domain\":\"n" + std::to_string(i) + ".example-vpn.net\",\"status\":\"1\"},";
    return s;
}

// Running Chinese text with punctuation only: every character goes through the table.
std::string chineseUtf8() {
    // The sentence uses full-width Chinese punctuation, so every character in it is multi-byte.
    const std::string sentence =
        "节点列表已更新，共计一百二十个省份与城市的线路；请选择延迟最低的节点。";
    std::string s;
    while (s.size() < (1u << 20)) s += sentence;
    return s;
}

const std::string& chineseGbk() {
    // A function-local static is converted once, on its first call, and is then shared by every
    // benchmark that uses this input.
    static const std::string s = tarvo::text::utf8ToGbk(chineseUtf8());
    return s;
}

const std::string& mixedGbk() {
    static const std::string s = tarvo::text::utf8ToGbk(mixedUtf8());
    return s;
}
const std::string& mixedUtf8Text() {
    static const std::string s = mixedUtf8();
    return s;
}
const std::string& ascii() {
    static const std::string s = asciiText();
    return s;
}

// A new output string is returned on every iteration, so its allocation is counted together with
// the conversion.
void run(benchmark::State& state, const std::string& in, std::string (*convert)(std::string_view)) {
    for (auto _ : state) {
        std::string out = convert(in);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(in.size()));
}

void runMemcpy(benchmark::State& state, const std::string& in) {
    // The output buffer is allocated once. ClobberMemory makes the copy count as writing memory
    // that may be read later.
    std::string out(in.size(), '\0');
    for (auto _ : state) {
        std::memcpy(out.data(), in.data(), in.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(in.size()));
}

void runIconv(benchmark::State& state, const std::string& in, const char* to, const char* from) {
    // iconv_open reports failure by returning (iconv_t)-1, which the next line checks for.
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        state.SkipWithError("no iconv converter");
        return;
    }
    // At three output bytes per input byte plus 16, the buffer has room for the largest output of
    // either conversion direction run here.
    std::string out(in.size() * 3 + 16, '\0');
    for (auto _ : state) {
        // Calling iconv with null buffers resets the converter's shift state, so each iteration
        // starts from its initial state.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        // iconv takes a non-const char**, hence the const_cast. It only advances the pointer and
        // reads through it.
        char* src = const_cast<char*>(in.data());
        size_t srcLeft = in.size();
        char* dst = out.data();
        size_t dstLeft = out.size();
        iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        benchmark::DoNotOptimize(dst);
    }
    iconv_close(cd);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(in.size()));
}

void DecodeMixed(benchmark::State& s) {
    run(s, mixedGbk(), tarvo::text::gbkToUtf8);
}
void DecodeMixedMemcpy(benchmark::State& s) {
    runMemcpy(s, mixedGbk());
}
void DecodeMixedIconv(benchmark::State& s) {
    // "CP936" is the iconv name used for the GBK side in every iconv run here.
    runIconv(s, mixedGbk(), "UTF-8", "CP936");
}
void DecodeChinese(benchmark::State& s) {
    run(s, chineseGbk(), tarvo::text::gbkToUtf8);
}
void DecodeChineseIconv(benchmark::State& s) {
    runIconv(s, chineseGbk(), "UTF-8", "CP936");
}
void DecodeAscii(benchmark::State& s) {
    run(s, ascii(), tarvo::text::gbkToUtf8);
}
void DecodeAsciiMemcpy(benchmark::State& s) {
    runMemcpy(s, ascii());
}
void DecodeAsciiIconv(benchmark::State& s) {
    runIconv(s, ascii(), "UTF-8", "CP936");
}
// The encode runs take UTF-8 input, so their byte rates are counted on the UTF-8 size.
void EncodeMixed(benchmark::State& s) {
    run(s, mixedUtf8Text(), tarvo::text::utf8ToGbk);
}
void EncodeMixedIconv(benchmark::State& s) {
    runIconv(s, mixedUtf8Text(), "CP936", "UTF-8");
}
void EncodeAscii(benchmark::State& s) {
    run(s, ascii(), tarvo::text::utf8ToGbk);
}

}  // namespace

// The benchmarks are registered in pairs and triples per input, each with the table codec first,
// then memcpy or iconv.
BENCHMARK(DecodeMixed);
BENCHMARK(DecodeMixedMemcpy);
BENCHMARK(DecodeMixedIconv);
BENCHMARK(DecodeChinese);
BENCHMARK(DecodeChineseIconv);
BENCHMARK(DecodeAscii);
BENCHMARK(DecodeAsciiMemcpy);
BENCHMARK(DecodeAsciiIconv);
BENCHMARK(EncodeMixed);
BENCHMARK(EncodeMixedIconv);
BENCHMARK(EncodeAscii);

BENCHMARK_MAIN();
