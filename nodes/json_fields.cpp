/*
 * Converts parsed JSON values to this program's texts and numbers with the results a script
 * engine's conversions give, and parses text under a fixed depth limit. The private helpers do the
 * conversions; the exported reads choose one by the value's kind. readNode chains member lookups
 * into those reads to fill a NodeRecord, and appendNodeObject writes a record back as an object
 * whose values are all strings. No state is shared between calls.
 */
#include "nodes/json_fields.h"

#include <boost/json/parse.hpp>
#include <charconv>
#include <cmath>
#include <limits>
#include <new>

#include "net/json_document.h"
#include "nodes/node_catalogue.h"

namespace tarvo::nodes {
namespace json = boost::json;

namespace {

// Files and replies of this program are at most a few levels deep; the limit keeps hostile
// nesting from costing more than a failed parse.
constexpr std::size_t kMaxDepth = 64;

std::string numberTextImpl(double d) {
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
    char buf[40];
    // The 1e21 bound keeps fixed output to at most 21 digits plus a sign, inside the 40-byte
    // buffer; larger whole numbers take the shortest form instead.
    if (std::trunc(d) == d && std::fabs(d) < 1e21) {
        auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed, 0);
        return std::string(buf, r.ptr);
    }
    auto r = std::to_chars(buf, buf + sizeof buf, d);
    return std::string(buf, r.ptr);
}

// A numeric text as the script engine's number conversion reads it: blanks around, empty is 0,
// a decimal or hexadecimal literal, otherwise not a number.
double textNumberImpl(std::string_view s) {
    auto blank = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    if (s.empty()) return 0;
    // Hex needs at least one digit after the prefix and must be consumed whole: "0x1A" reads 26,
    // while "0xG" or a value wider than 64 bits reads NaN.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        uint64_t v = 0;
        auto r = std::from_chars(s.data() + 2, s.data() + s.size(), v, 16);
        if (r.ec == std::errc() && r.ptr == s.data() + s.size()) return static_cast<double>(v);
        return std::numeric_limits<double>::quiet_NaN();
    }
    std::string_view body = s;
    bool negative = false;
    // The sign is removed by hand because from_chars rejects a leading "+"; it also applies to
    // "Infinity", which is matched explicitly.
    if (body.front() == '+' || body.front() == '-') {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    if (body == "Infinity")
        return negative ? -std::numeric_limits<double>::infinity()
                        : std::numeric_limits<double>::infinity();
    double v = 0;
    auto r = std::from_chars(body.data(), body.data() + body.size(), v);
    // The whole body must be consumed, so "12px" and a lone sign read NaN; a range error on its
    // own is not treated as a failure.
    if (body.empty() || r.ptr != body.data() + body.size() ||
        (r.ec != std::errc() && r.ec != std::errc::result_out_of_range))
        return std::numeric_limits<double>::quiet_NaN();
    return negative ? -v : v;
}

// Truncates toward zero and saturates: 3.9 gives 3, -3.9 gives -3, 1e10 as int32 gives its
// maximum, NaN gives 0.
template <typename T>
T truncated(double d) {
    if (std::isnan(d)) return 0;
    d = std::trunc(d);
    if (d <= static_cast<double>(std::numeric_limits<T>::min()))
        return std::numeric_limits<T>::min();
    if (d >= static_cast<double>(std::numeric_limits<T>::max()))
        return std::numeric_limits<T>::max();
    return static_cast<T>(d);
}

// Whatever follows the digits is ignored: "  -42abc" gives -42 and "abc" gives 0; out-of-range
// magnitudes saturate to the int64 minimum or maximum.
int64_t leadingIntegerImpl(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    uint64_t v = 0;
    bool overflow = false;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        // Past this bound one more digit could wrap v, so later digits are dropped; such a value
        // already exceeds the signed range, so the saturated result does not change.
        if (v > (std::numeric_limits<uint64_t>::max() - 9) / 10) overflow = true;
        if (!overflow) v = v * 10 + static_cast<uint64_t>(s[i] - '0');
    }
    constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    if (negative) {
        if (overflow || v > kMax + 1) return std::numeric_limits<int64_t>::min();
        return v == kMax + 1 ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(v);
    }
    if (overflow || v > kMax) return std::numeric_limits<int64_t>::max();
    return static_cast<int64_t>(v);
}

std::string lowered(const json::value* v) {
    std::string s = readText(v);
    lowerAsciiInPlace(s);
    return s;
}

}  // namespace

std::string numberAsText(double d) {
    return numberTextImpl(d);
}
double textAsNumber(std::string_view s) {
    return textNumberImpl(s);
}
int64_t leadingInteger(std::string_view s) {
    return leadingIntegerImpl(s);
}
int32_t toInt32(double d) {
    return truncated<int32_t>(d);
}

// True only for a successful parse that is not null; a syntax error, nesting over the limit or a
// thrown exception leaves out null, so "null" and "[" both return false.
bool parseJsonText(std::string_view text, json::value& out, json::storage_ptr storage) {
    json::parse_options opt;
    opt.max_depth = kMaxDepth;
    json::error_code ec;
    try {
        out = json::parse(json::string_view(text.data(), text.size()), ec, std::move(storage), opt);
    } catch (const std::bad_alloc&) {
        ec = json::make_error_code(json::error::exception);
    } catch (const std::exception&) {
        ec = json::make_error_code(json::error::exception);
    }
    if (ec) out = nullptr;
    return !ec && !out.is_null();
}

const json::value* member(const json::value* object, std::string_view key) {
    if (!object) return nullptr;
    const json::object* o = object->if_object();
    if (!o) return nullptr;
    auto it = o->find(json::string_view(key.data(), key.size()));
    return it == o->end() ? nullptr : &it->value();
}

std::string readText(const json::value* v) {
    if (!v) return {};
    switch (v->kind()) {
        case json::kind::string:
            return std::string(v->get_string());
        case json::kind::int64:
            return std::to_string(v->get_int64());
        case json::kind::uint64:
            return std::to_string(v->get_uint64());
        case json::kind::double_:
            return numberTextImpl(v->get_double());
        case json::kind::bool_:
            return v->get_bool() ? "true" : "false";
        default:
            return {};  // null, and objects or arrays where a text belongs
    }
}

// Strings go through textNumberImpl, so "0x1A" reads 26, " 12 " reads 12 and "abc" reads NaN; true
// reads 1, while null, objects and arrays read 0.
double readNumber(const json::value* v) {
    if (!v) return 0;
    switch (v->kind()) {
        case json::kind::int64:
            return static_cast<double>(v->get_int64());
        case json::kind::uint64:
            return static_cast<double>(v->get_uint64());
        case json::kind::double_:
            return v->get_double();
        case json::kind::bool_:
            return v->get_bool() ? 1 : 0;
        case json::kind::string: {
            const json::string& s = v->get_string();
            return textNumberImpl(std::string_view(s.data(), s.size()));
        }
        default:
            return 0;
    }
}

// Integers in range are returned directly; everything else goes through readNumber and truncated,
// so "7.8" reads 7 and "abc" reads 0.
int32_t readInt(const json::value* v) {
    if (v && v->is_int64()) {
        int64_t i = v->get_int64();
        if (i >= std::numeric_limits<int32_t>::min() && i <= std::numeric_limits<int32_t>::max())
            return static_cast<int32_t>(i);
    }
    return truncated<int32_t>(readNumber(v));
}

// Kinds other than int64 and string are first turned into text, so 1.5 reads 1, true reads 0 and a
// uint64 above the signed range saturates.
int64_t readInt64FromText(const json::value* v) {
    if (!v) return 0;
    if (v->is_int64()) return v->get_int64();
    if (v->is_string()) {
        const json::string& s = v->get_string();
        return leadingIntegerImpl(std::string_view(s.data(), s.size()));
    }
    return leadingIntegerImpl(readText(v));
}

void readNode(const json::value& object, NodeRecord& node, bool withLocalFields) {
    node.province = readText(member(&object, "province"));
    node.city = readText(member(&object, "city"));
    node.domain = lowered(member(&object, "domain"));
    node.isp = readText(member(&object, "isp"));
    node.url = lowered(member(&object, "url"));
    node.update_time = readInt64FromText(member(&object, "update_time"));
    node.status = readInt(member(&object, "status"));
    node.linkState = 4;
    node.useCount = 0;
    if (withLocalFields) {
        node.YanChi = readInt(member(&object, "YanChi"));
        node.ShouCang = readInt(member(&object, "ShouCang"));
    } else {
        node.YanChi = 0;
        node.ShouCang = 0;
    }
}

// Numbers are written as quoted decimal strings, so a status of 3 becomes "status":"3"; the
// readers get them back through their string paths.
void appendNodeObject(std::string& out, const NodeRecord& node) {
    auto field = [&out](const char* key, std::string_view value) {
        out += key;
        appendJsonString(out, value);
    };
    char num[24];
    // Each returned view points into the single buffer num, so field must consume it before the
    // next decimal call overwrites it.
    auto decimal = [&num](int64_t v) {
        auto r = std::to_chars(num, num + sizeof num, v);
        return std::string_view(num, static_cast<size_t>(r.ptr - num));
    };
    field("{\"province\":", node.province);
    field(",\"city\":", node.city);
    field(",\"domain\":", node.domain);
    field(",\"isp\":", node.isp);
    field(",\"url\":", node.url);
    field(",\"update_time\":", decimal(node.update_time));
    field(",\"status\":", decimal(node.status));
    field(",\"YanChi\":", decimal(node.YanChi));
    field(",\"ShouCang\":", decimal(node.ShouCang));
    out += '}';
}

}  // namespace tarvo::nodes
