#include "net/json_document.h"
#include "support/ascii.h"

#include <boost/json.hpp>
#include <boost/json/basic_parser_impl.hpp>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

namespace tarvo {
namespace {

namespace bj = boost::json;

// ---------------------------------------------------------------------------------------------
// Parsing. Numbers are held as doubles, as a script host holds them, and are converted from
// their text exactly (the library's own conversion can be one unit in the last place off,
// which would show when the number is printed back).

struct Builder {
    static constexpr std::size_t max_object_size = bj::object::max_size();
    static constexpr std::size_t max_array_size = bj::array::max_size();
    static constexpr std::size_t max_key_size = bj::string::max_size();
    static constexpr std::size_t max_string_size = bj::string::max_size();

    bj::value_stack st;
    std::string numberText;  // earlier pieces of a number split across input buffers

    bool on_document_begin(bj::error_code&) { return true; }
    bool on_document_end(bj::error_code&) { return true; }
    bool on_object_begin(bj::error_code&) { return true; }
    bool on_object_end(std::size_t n, bj::error_code&) {
        st.push_object(n);
        return true;
    }
    bool on_array_begin(bj::error_code&) { return true; }
    bool on_array_end(std::size_t n, bj::error_code&) {
        st.push_array(n);
        return true;
    }
    bool on_key_part(bj::string_view s, std::size_t, bj::error_code&) {
        st.push_chars(s);
        return true;
    }
    bool on_key(bj::string_view s, std::size_t, bj::error_code&) {
        st.push_key(s);
        return true;
    }
    bool on_string_part(bj::string_view s, std::size_t, bj::error_code&) {
        st.push_chars(s);
        return true;
    }
    bool on_string(bj::string_view s, std::size_t, bj::error_code&) {
        st.push_string(s);
        return true;
    }
    bool on_number_part(bj::string_view s, bj::error_code&) {
        numberText.append(s.data(), s.size());
        return true;
    }
    bool on_int64(std::int64_t i, bj::string_view s, bj::error_code&) {
        // "-0" is a negative zero for a script, not the integer 0.
        bool negZero = i == 0 && ((!numberText.empty() && numberText[0] == '-') ||
                                  (numberText.empty() && !s.empty() && s[0] == '-'));
        numberText.clear();
        st.push_double(negZero ? -0.0 : static_cast<double>(i));
        return true;
    }
    bool on_uint64(std::uint64_t u, bj::string_view, bj::error_code&) {
        numberText.clear();
        st.push_double(static_cast<double>(u));
        return true;
    }
    bool on_double(double d, bj::string_view s, bj::error_code&) {
        std::string_view text(s.data(), s.size());
        if (!numberText.empty()) {
            numberText.append(s.data(), s.size());
            text = numberText;
        }
        double exact = 0;
        auto r = std::from_chars(text.data(), text.data() + text.size(), exact);
        // Out of range: the library's value is already the right infinity or zero.
        if (r.ec == std::errc() && r.ptr == text.data() + text.size()) d = exact;
        numberText.clear();
        st.push_double(d);
        return true;
    }
    bool on_bool(bool b, bj::error_code&) {
        st.push_bool(b);
        return true;
    }
    bool on_null(bj::error_code&) {
        st.push_null();
        return true;
    }
    bool on_comment_part(bj::string_view, bj::error_code&) { return true; }
    bool on_comment(bj::string_view, bj::error_code&) { return true; }
};

// The value of any JSON text (null included), held in `storage`; nothing for anything else,
// nesting deeper than kMaxDepth included. (Returned by construction: assigning it to a value of
// other storage would copy it.)
std::optional<bj::value> parseJsonValue(std::string_view text, bj::storage_ptr storage = {}) {
    try {
        bj::parse_options opt;
        opt.max_depth = JsonDocument::kMaxDepth;
        bj::basic_parser<Builder> p(opt);
        p.handler().st.reset(std::move(storage));
        bj::error_code ec;
        std::size_t n = p.write_some(false, text.data(), text.size(), ec);
        if (ec || n != text.size() || !p.done()) return std::nullopt;
        return p.handler().st.release();
    } catch (...) {  // allocation failure on huge input
        return std::nullopt;
    }
}

// ---------------------------------------------------------------------------------------------
// Text helpers.

bool isContinuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// Length of the valid UTF-8 sequence at s[i], or 0 when it is not valid.
std::size_t utf8SequenceLength(std::string_view s, std::size_t i) {
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = at(i);
    std::size_t left = s.size() - i;
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) return left >= 2 && isContinuation(at(i + 1)) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (left < 3 || !isContinuation(at(i + 1)) || !isContinuation(at(i + 2))) return 0;
        if (c == 0xE0 && at(i + 1) < 0xA0) return 0;   // overlong
        if (c == 0xED && at(i + 1) >= 0xA0) return 0;  // surrogate
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (left < 4 || !isContinuation(at(i + 1)) || !isContinuation(at(i + 2)) ||
            !isContinuation(at(i + 3)))
            return 0;
        if (c == 0xF0 && at(i + 1) < 0x90) return 0;   // overlong
        if (c == 0xF4 && at(i + 1) >= 0x90) return 0;  // beyond U+10FFFF
        return 4;
    }
    return 0;
}

bool isValidUtf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        std::size_t n = utf8SequenceLength(s, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

// A value text made safe to hold: every invalid byte becomes U+FFFD, so the document's JSON
// text is always valid UTF-8. False for a text longer than a held string can be.
bool toStringValue(std::string_view s, bj::value& out) {
    if (isValidUtf8(s)) {
        if (s.size() > bj::string::max_size()) return false;
        out = bj::string(bj::string_view(s.data(), s.size()));
        return true;
    }
    std::string fixed;
    fixed.reserve(s.size() + 8);
    for (std::size_t i = 0; i < s.size();) {
        std::size_t n = utf8SequenceLength(s, i);
        if (n == 0) {
            fixed += "\xEF\xBF\xBD";
            ++i;
        } else {
            fixed.append(s.data() + i, n);
            i += n;
        }
    }
    if (fixed.size() > bj::string::max_size()) return false;
    out = bj::string(bj::string_view(fixed.data(), fixed.size()));
    return true;
}

// Length in UTF-16 code units, as a script counts a string.
double utf16Length(std::string_view s) {
    std::size_t n = 0;
    for (unsigned char c : s) {
        if (!isContinuation(c)) ++n;
        if (c >= 0xF0) ++n;  // a surrogate pair
    }
    return static_cast<double>(n);
}

double numberOf(const bj::value& v) {
    switch (v.kind()) {
        case bj::kind::double_:
            return v.get_double();
        case bj::kind::int64:
            return static_cast<double>(v.get_int64());
        case bj::kind::uint64:
            return static_cast<double>(v.get_uint64());
        default:
            return 0;
    }
}

bool isNumber(const bj::value& v) {
    return v.is_number();
}

// A number as a script prints it: 100, 0.1, 1e+21, 1.5e-7, and 0 for negative zero.
void appendNumber(std::string& out, double d) {
    if (std::isnan(d)) {
        out += "NaN";
        return;
    }
    if (std::isinf(d)) {
        out += d < 0 ? "-Infinity" : "Infinity";
        return;
    }
    if (d == 0) {
        out += '0';
        return;
    }
    char buf[40];
    if (std::fabs(d) < 9007199254740992.0 && d == std::trunc(d)) {
        auto r = std::to_chars(buf, buf + sizeof buf, static_cast<std::int64_t>(d));
        out.append(buf, r.ptr);
        return;
    }
    // Shortest round-trip digits, then laid out by the script's rules.
    auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    const char* p = buf;
    if (*p == '-') {
        out += '-';
        ++p;
    }
    char digits[24];
    int k = 0;
    while (p < r.ptr && *p != 'e') {
        if (*p != '.') digits[k++] = *p;
        ++p;
    }
    int e = 0;
    std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), r.ptr, e);
    int n = e + 1;  // position of the decimal point relative to the digits
    if (k <= n && n <= 21) {
        out.append(digits, k);
        out.append(static_cast<std::size_t>(n - k), '0');
    } else if (0 < n && n <= 21) {
        out.append(digits, n);
        out += '.';
        out.append(digits + n, k - n);
    } else if (-6 < n && n <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-n), '0');
        out.append(digits, k);
    } else {
        out += digits[0];
        if (k > 1) {
            out += '.';
            out.append(digits + 1, k - 1);
        }
        out += 'e';
        out += n - 1 >= 0 ? '+' : '-';
        auto er = std::to_chars(buf, buf + sizeof buf, std::abs(n - 1));
        out.append(buf, er.ptr);
    }
}

std::string numberText(double d) {
    std::string s;
    appendNumber(s, d);
    return s;
}

// Characters written as \u escapes besides the control characters: the invisible and format
// code points a JSON writer for script hosts escapes (U+007F-U+009F, U+00AD, U+0600-U+0604,
// U+070F, U+17B4, U+17B5, U+200C-U+200F, U+2028-U+202F, U+2060-U+206F, U+FEFF, U+FFF0-U+FFFF).
bool escapedCodePoint(std::uint32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xAD || (c >= 0x600 && c <= 0x604) ||
           c == 0x70F || c == 0x17B4 || c == 0x17B5 || (c >= 0x200C && c <= 0x200F) ||
           (c >= 0x2028 && c <= 0x202F) || (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF ||
           (c >= 0xFFF0 && c <= 0xFFFF);
}

void appendQuoted(std::string& out, std::string_view s) {
    static const char hex[] = "0123456789abcdef";
    out += '"';
    std::size_t run = 0;  // start of the pending run of characters written as they are
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        std::size_t len = 1;
        std::uint32_t cp = c;
        bool escape;
        if (c >= 0x20 && c < 0x7F) {
            escape = c == '"' || c == '\\';
        } else if (c < 0x80) {
            escape = true;
        } else {
            // Only the lead bytes of escaped code points need decoding.
            len = utf8SequenceLength(s, i);
            if (len == 0) len = 1;  // cannot happen for held strings; copy the byte through
            escape = false;
            if (c == 0xC2 || c == 0xD8 || c == 0xDC || c == 0xE1 || c == 0xE2 || c == 0xEF) {
                if (len == 2) {
                    cp = ((c & 0x1Fu) << 6) | (s[i + 1] & 0x3Fu);
                } else if (len == 3) {
                    cp = ((c & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu);
                }
                escape = len > 1 && escapedCodePoint(cp);
            }
        }
        if (!escape) {
            i += len;
            continue;
        }
        out.append(s.data() + run, i - run);
        switch (cp) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default: {
                char u[6] = {'\\',
                             'u',
                             hex[(cp >> 12) & 15],
                             hex[(cp >> 8) & 15],
                             hex[(cp >> 4) & 15],
                             hex[cp & 15]};
                out.append(u, 6);
            }
        }
        i += len;
        run = i;
    }
    out.append(s.data() + run, s.size() - run);
    out += '"';
}

// JSON text of a value (compact, members in their order, non-finite numbers as null).
void appendJson(std::string& out, const bj::value& v) {
    switch (v.kind()) {
        case bj::kind::null:
            out += "null";
            break;
        case bj::kind::bool_:
            out += v.get_bool() ? "true" : "false";
            break;
        case bj::kind::int64:
        case bj::kind::uint64:
        case bj::kind::double_: {
            double d = numberOf(v);
            if (std::isfinite(d))
                appendNumber(out, d);
            else
                out += "null";
            break;
        }
        case bj::kind::string: {
            const bj::string& s = v.get_string();
            appendQuoted(out, std::string_view(s.data(), s.size()));
            break;
        }
        case bj::kind::array: {
            out += '[';
            bool first = true;
            for (const bj::value& e : v.get_array()) {
                if (!first) out += ',';
                first = false;
                appendJson(out, e);
            }
            out += ']';
            break;
        }
        case bj::kind::object: {
            out += '{';
            bool first = true;
            for (const bj::key_value_pair& kv : v.get_object()) {
                if (!first) out += ',';
                first = false;
                appendQuoted(out, std::string_view(kv.key().data(), kv.key().size()));
                out += ':';
                appendJson(out, kv.value());
            }
            out += '}';
            break;
        }
    }
}

// A value converted to text as a script converts it (arrays joined with ","), except that null
// reads as an empty text.
void appendPlainText(std::string& out, const bj::value& v) {
    switch (v.kind()) {
        case bj::kind::null:
            break;
        case bj::kind::bool_:
            out += v.get_bool() ? "true" : "false";
            break;
        case bj::kind::int64:
        case bj::kind::uint64:
        case bj::kind::double_:
            appendNumber(out, numberOf(v));
            break;
        case bj::kind::string:
            out.append(v.get_string().data(), v.get_string().size());
            break;
        case bj::kind::array: {
            bool first = true;
            for (const bj::value& e : v.get_array()) {
                if (!first) out += ',';
                first = false;
                appendPlainText(out, e);
            }
            break;
        }
        case bj::kind::object:
            out += "[object Object]";
            break;
    }
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// A text read as a number the way a script reads it; NaN when it is not one. An empty (or
// blank) text is 0.
double textToNumber(std::string_view s) {
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    if (s.empty()) return 0;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        double v = 0;
        for (char c : s.substr(2)) {
            int d;
            if (c >= '0' && c <= '9')
                d = c - '0';
            else if (c >= 'a' && c <= 'f')
                d = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                d = c - 'A' + 10;
            else
                return nan;
            v = v * 16 + d;
        }
        return v;
    }
    bool negative = false;
    std::string_view body = s;
    if (body[0] == '+' || body[0] == '-') {
        negative = body[0] == '-';
        body.remove_prefix(1);
    }
    if (body == "Infinity") return negative ? -HUGE_VAL : HUGE_VAL;
    // Decimal literal: digits [. digits] | . digits, then an optional exponent.
    std::size_t i = 0, intDigits = 0, fracDigits = 0;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++intDigits;
    if (i < body.size() && body[i] == '.') {
        ++i;
        while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++fracDigits;
    }
    if (intDigits + fracDigits == 0) return nan;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
        std::size_t expDigits = 0;
        while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++expDigits;
        if (expDigits == 0) return nan;
    }
    if (i != body.size()) return nan;
    double v = 0;
    auto r = std::from_chars(body.data(), body.data() + body.size(), v);
    if (r.ec == std::errc::result_out_of_range) {
        // Too large is infinite, too small is zero.
        bool big = false;
        std::size_t e = body.find_first_of("eE");
        std::string_view mant = body.substr(0, e);
        if (e == std::string_view::npos || body[e + 1] != '-') {
            big = mant.find_first_not_of("0.") != std::string_view::npos;
        }
        v = big ? HUGE_VAL : 0;
    } else if (r.ec != std::errc()) {
        return nan;
    }
    return negative ? -v : v;
}

double toNumber(const bj::value& v) {
    switch (v.kind()) {
        case bj::kind::bool_:
            return v.get_bool() ? 1 : 0;
        case bj::kind::int64:
        case bj::kind::uint64:
        case bj::kind::double_:
            return numberOf(v);
        case bj::kind::string:
            return textToNumber(std::string_view(v.get_string().data(), v.get_string().size()));
        case bj::kind::array: {
            std::string t;
            appendPlainText(t, v);
            return textToNumber(t);
        }
        default:
            return std::numeric_limits<double>::quiet_NaN();
    }
}

bool toBool(const bj::value& v) {
    switch (v.kind()) {
        case bj::kind::null:
            return false;
        case bj::kind::bool_:
            return v.get_bool();
        case bj::kind::string: {
            // "true"/"false" as setBool writes them; otherwise a numeric text that is not 0.
            std::string_view s(v.get_string().data(), v.get_string().size());
            while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
            while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
            if (ascii::equalsIgnoringCase(s, "true")) return true;
            if (ascii::equalsIgnoringCase(s, "false") || s.empty()) return false;
            double d = textToNumber(s);
            return !std::isnan(d) && d != 0;
        }
        case bj::kind::array:
        case bj::kind::object:
            return true;
        default: {
            double d = numberOf(v);
            return !std::isnan(d) && d != 0;
        }
    }
}

// Depth of nesting: 0 for a scalar, 1 for an empty array, and so on.
int depthOf(const bj::value& v) {
    int inner = 0;
    if (const bj::array* a = v.if_array()) {
        for (const bj::value& e : *a) inner = std::max(inner, depthOf(e));
        return inner + 1;
    }
    if (const bj::object* o = v.if_object()) {
        for (const bj::key_value_pair& kv : *o) inner = std::max(inner, depthOf(kv.value()));
        return inner + 1;
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Paths: ".name" and "[index]" segments after the document's variable.

struct Segment {
    bool isIndex = false;
    std::string_view name;  // a name, or the index's digits
    bool negative = false;
    double value = 0;  // the index as a number, sign included
    // The index when it is an array index (0 .. 2^32-2); otherwise not an index of an array.
    bool arrayIndex = false;
    std::uint32_t index = 0;
};

bool isNameStart(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '$' || c >= 0x80;
}
bool isNamePart(unsigned char c) {
    return isNameStart(c) || (c >= '0' && c <= '9');
}

enum class Step { kSegment, kEnd, kError };

// The number that index digits stand for in a script: a leading 0 followed by octal digits only
// is an octal literal (010 is 8), anything else decimal (08 is 8).
double indexValue(std::string_view d) {
    double v = 0;
    bool octal = d.size() > 1 && d[0] == '0' && d.find_first_of("89") == std::string_view::npos;
    if (octal) {
        for (char c : d) v = v * 8 + (c - '0');
    } else {
        // Digits alone can only be out of range upwards.
        if (std::from_chars(d.data(), d.data() + d.size(), v).ec != std::errc()) v = HUGE_VAL;
    }
    return v;
}

// Next segment of `s` from `pos`. With `afterDot` a name comes first without its ".".
Step nextSegment(std::string_view s, std::size_t& pos, bool& afterDot, Segment& seg) {
    auto skipSpaces = [&] {
        while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t')) ++pos;
    };
    skipSpaces();
    if (!afterDot) {
        if (pos == s.size()) return Step::kEnd;
        if (s[pos] == '.') {
            ++pos;
            skipSpaces();
            afterDot = true;
        } else if (s[pos] == '[') {
            ++pos;
            skipSpaces();
            seg = Segment{};
            seg.isIndex = true;
            if (pos < s.size() && s[pos] == '-') {
                seg.negative = true;
                ++pos;
            }
            std::size_t start = pos;
            while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
            if (pos == start) return Step::kError;
            seg.name = s.substr(start, pos - start);
            skipSpaces();
            if (pos == s.size() || s[pos] != ']') return Step::kError;
            ++pos;
            seg.value = indexValue(seg.name);
            if (seg.negative) seg.value = -seg.value;
            if (seg.value >= 0 && seg.value < 4294967295.0) {  // -0 included, as "0"
                seg.arrayIndex = true;
                seg.index = static_cast<std::uint32_t>(seg.value);
            }
            return Step::kSegment;
        } else {
            return Step::kError;
        }
    }
    // A name.
    afterDot = false;
    if (pos == s.size() || !isNameStart(static_cast<unsigned char>(s[pos]))) return Step::kError;
    std::size_t start = pos;
    while (pos < s.size() && isNamePart(static_cast<unsigned char>(s[pos]))) ++pos;
    seg = Segment{};
    seg.name = s.substr(start, pos - start);
    return Step::kSegment;
}

// The member name an index stands for on an object: the index as a script prints the number.
std::string indexName(const Segment& seg) {
    return numberText(seg.value);
}

// One segment on from `v` for reading; nullptr when it names nothing. `scratch` receives the
// length a script reads from arrays and strings.
const bj::value* stepRead(const bj::value* v, const Segment& seg, bj::value& scratch) {
    if (!v) return nullptr;
    if (const bj::object* o = v->if_object()) {
        if (!seg.isIndex) return o->if_contains(bj::string_view(seg.name.data(), seg.name.size()));
        std::string name = indexName(seg);
        return o->if_contains(name);
    }
    if (const bj::array* a = v->if_array()) {
        if (seg.isIndex)
            return seg.arrayIndex && seg.index < a->size() ? &(*a)[seg.index] : nullptr;
        if (seg.name == "length") {
            scratch = static_cast<double>(a->size());
            return &scratch;
        }
        return nullptr;
    }
    if (const bj::string* s = v->if_string()) {
        if (!seg.isIndex && seg.name == "length") {
            scratch = utf16Length(std::string_view(s->data(), s->size()));
            return &scratch;
        }
    }
    return nullptr;
}

// Position of the last segment's "." or "[", or npos.
std::size_t lastSegmentStart(std::string_view s) {
    for (std::size_t i = s.size(); i-- > 0;) {
        if (s[i] == '.' || s[i] == '[') return i;
    }
    return std::string_view::npos;
}

enum class Join { kMember, kJoined, kBase };

// A key joined to the variable: `text` follows the variable; `afterDot` when a "." was put in.
struct Path {
    bool valid = true;
    bool root = false;  // the variable itself
    std::string_view text;
    bool afterDot = false;
};

Path joinKey(std::string_view key, Join join) {
    Path p;
    if (key.empty()) {
        if (join == Join::kBase)
            p.root = true;
        else
            p.valid = false;  // "variable." is not an expression
        return p;
    }
    p.text = key;
    p.afterDot = !(join == Join::kJoined && key[0] == '[');
    return p;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

struct JsonDocument::State {
    // A parsed value is held in a pool that allocates by bumping a pointer and is released
    // whole, which makes parsing and dropping a large reply much cheaper. The pool never frees,
    // so the value moves to ordinary storage before its first change. Declared before `root`,
    // so that it outlives it.
    std::unique_ptr<bj::monotonic_resource> pool;
    bj::value root = bj::object();

    // The parent of the last path read, so that reading every field of one node by path does
    // not walk the whole path again. Any change to the value drops it.
    std::string cachePrefix;
    bool cacheAfterDot = false;
    bool cacheValid = false;
    const bj::value* cacheParent = nullptr;

    void changed() { cacheValid = false; }

    // Replaces the value, keeping the storage `v` was built in (assignment would copy it into
    // the storage of the value it replaces). Unless `v` is in the pool, the pool goes.
    void setRoot(bj::value&& v, bool inPool = false) {
        changed();
        std::destroy_at(&root);
        std::construct_at(&root, std::move(v));
        if (!inPool) pool.reset();
    }

    // Called before a change, before pointers into the value are taken.
    void prepareWrite() {
        changed();
        if (pool) setRoot(bj::value(root, bj::storage_ptr()));
    }

    // Walks every segment of `text`; nullptr when it names nothing or is not a path.
    template <class V>
    static V* walk(V* v, std::string_view text, bool afterDot, int* segments = nullptr) {
        std::size_t pos = 0;
        Segment seg;
        bj::value scratch;
        int n = 0;
        for (;;) {
            Step st = nextSegment(text, pos, afterDot, seg);
            if (st == Step::kError) return nullptr;
            if (st == Step::kEnd) break;
            ++n;
            const bj::value* next = stepRead(v, seg, scratch);
            if (next == &scratch) next = nullptr;  // a length has no members
            v = const_cast<V*>(next);
            if (!v) return nullptr;  // the rest names nothing, whatever its form
        }
        if (segments) *segments = n;
        return v;
    }

    // A path split before its last segment. `prefix` names the parent; empty with parentIsRoot
    // when the parent is the root itself.
    struct LastSplit {
        std::string_view prefix;
        std::string_view tail;
        bool tailAfterDot = false;
        bool parentIsRoot = false;
    };

    // False when the path has no last segment to split off.
    static bool splitLast(const Path& p, LastSplit& out) {
        std::size_t cut = lastSegmentStart(p.text);
        if (cut == std::string_view::npos) {
            if (!p.afterDot) return false;
            out = {{}, p.text, true, true};
            return true;
        }
        std::string_view prefix = p.text.substr(0, cut);
        out = {prefix, p.text.substr(cut), false, prefix.empty() && !p.afterDot};
        return true;
    }

    // The tail must be exactly one segment.
    static bool onlySegment(const LastSplit& split, Segment& seg) {
        std::size_t pos = 0;
        bool afterDot = split.tailAfterDot;
        if (nextSegment(split.tail, pos, afterDot, seg) != Step::kSegment) return false;
        Segment extra;
        return nextSegment(split.tail, pos, afterDot, extra) == Step::kEnd;
    }

    // Reads the value a joined key names; nullptr when none.
    const bj::value* read(const Path& p, bj::value& scratch) {
        if (!p.valid) return nullptr;
        if (p.root) return &root;
        LastSplit split;
        if (!splitLast(p, split)) return nullptr;
        const bj::value* parent;
        if (split.parentIsRoot) {
            parent = &root;
        } else if (cacheValid && cacheAfterDot == p.afterDot && split.prefix == cachePrefix) {
            parent = cacheParent;
        } else {
            parent = walk(static_cast<const bj::value*>(&root), split.prefix, p.afterDot);
            cachePrefix.assign(split.prefix.data(), split.prefix.size());
            cacheAfterDot = p.afterDot;
            cacheParent = parent;
            cacheValid = true;
        }
        Segment seg;
        if (!onlySegment(split, seg)) return nullptr;
        return stepRead(parent, seg, scratch);
    }

    // The container a write goes into and the segment that names the slot; false when the path
    // is not one or its parent does not exist. `segments` counts the segments of the path.
    bool locate(const Path& p, bj::value*& parent, Segment& last, int& segments) {
        if (!p.valid || p.root) return false;
        LastSplit split;
        if (!splitLast(p, split)) return false;
        int prefixSegments = 0;
        if (split.parentIsRoot) {
            parent = &root;
        } else {
            parent = walk(&root, split.prefix, p.afterDot, &prefixSegments);
            if (!parent) return false;
        }
        if (!onlySegment(split, last)) return false;
        segments = prefixSegments + 1;
        return true;
    }

    // parent[last] = value, as a script assigns: objects gain or replace the member, arrays the
    // element (appending at the end is allowed, gaps are not); anything else ignores it.
    static bool assign(bj::value* parent, const Segment& last, bj::value&& value) {
        if (bj::object* o = parent->if_object()) {
            if (last.isIndex) {
                (*o)[indexName(last)] = std::move(value);
                return true;
            }
            if (last.name.size() > bj::string::max_size() || !isValidUtf8(last.name)) return false;
            (*o)[bj::string_view(last.name.data(), last.name.size())] = std::move(value);
            return true;
        }
        if (bj::array* a = parent->if_array()) {
            if (!last.isIndex || !last.arrayIndex || last.index > a->size()) return false;
            if (last.index == a->size())
                a->push_back(std::move(value));
            else
                (*a)[last.index] = std::move(value);
            return true;
        }
        return false;
    }

    bool setAt(const Path& p, bj::value&& value) {
        bj::value* parent = nullptr;
        Segment last;
        int segments = 0;
        if (!locate(p, parent, last, segments)) return false;
        if (segments + depthOf(value) > kMaxDepth) return false;
        if (pool) {
            prepareWrite();
            locate(p, parent, last, segments);  // the same path in the moved value
        }
        changed();
        return assign(parent, last, std::move(value));
    }
};

namespace {

// The value a write puts in: a text, or with `json` the JSON value of the text.
bool makeValue(std::string_view text, bool json, bj::value& out) {
    if (!json) return toStringValue(text, out);
    std::optional<bj::value> v = parseJsonValue(text);
    if (!v) return false;
    out = std::move(*v);
    return true;
}

}  // namespace

void appendJsonString(std::string& out, std::string_view text) {
    appendQuoted(out, text);
}

JsonDocument::JsonDocument() : state_(std::make_shared<State>()) {}
JsonDocument::JsonDocument(std::shared_ptr<State> state) : state_(std::move(state)) {}
JsonDocument::~JsonDocument() = default;
JsonDocument::JsonDocument(JsonDocument&&) noexcept = default;
JsonDocument& JsonDocument::operator=(JsonDocument&&) noexcept = default;

JsonDocument JsonDocument::clone() const {
    return JsonDocument(state_);
}

bool JsonDocument::init() {
    state_ = std::make_shared<State>();
    return true;
}

bool JsonDocument::parse(std::string_view text) {
    auto fresh = std::make_shared<State>();
    fresh->pool = std::make_unique<bj::monotonic_resource>();
    bool ok = false;
    {
        std::optional<bj::value> v = parseJsonValue(text, bj::storage_ptr(fresh->pool.get()));
        ok = v && !v->is_null();
        if (ok) fresh->setRoot(std::move(*v), true);
    }  // no value of the pool is left here when it goes
    if (!ok) fresh->setRoot(bj::value());
    state_ = std::move(fresh);
    return ok;
}

std::string JsonDocument::toText() const {
    std::string out;
    if (state_) appendJson(out, state_->root);
    return out;
}

void JsonDocument::clear() {
    if (!state_) return;
    state_->setRoot(bj::object());
}

bool JsonDocument::setMember(std::string_view key, std::string_view value, bool isJson) {
    if (isJson && value.empty()) value = "{}";
    bj::value v;
    if (!state_ || !makeValue(value, isJson, v)) return false;
    return state_->setAt(joinKey(key, Join::kMember), std::move(v));
}

bool JsonDocument::setText(std::string_view key, std::string_view value) {
    return setMember(key, value, false);
}

bool JsonDocument::setJson(std::string_view key, std::string_view value) {
    bj::value v;
    if (!state_ || !makeValue(value, true, v)) return false;
    return state_->setAt(joinKey(key, Join::kMember), std::move(v));
}

bool JsonDocument::setDouble(std::string_view key, double value) {
    if (!state_) return false;
    return state_->setAt(joinKey(key, Join::kMember), bj::value(value));
}

bool JsonDocument::setInt(std::string_view key, std::int32_t value) {
    return setDouble(key, static_cast<double>(value));
}

bool JsonDocument::setBool(std::string_view key, bool value) {
    return setMember(key, value ? "true" : "false", false);
}

bool JsonDocument::setInt64(std::string_view key, std::int64_t value) {
    return setDouble(key, static_cast<double>(value));
}

double JsonDocument::getNumber(std::string_view key) const {
    if (!state_) return 0;
    bj::value scratch;
    const bj::value* v = state_->read(joinKey(key, Join::kMember), scratch);
    if (!v) return 0;
    double d = toNumber(*v);
    return std::isnan(d) ? 0 : d;
}

namespace {
template <class Int>
Int truncated(double d) {
    if (std::isnan(d)) return 0;
    d = std::trunc(d);
    // Held to the type's range; the bounds are exact powers of two.
    constexpr double hi = -static_cast<double>(std::numeric_limits<Int>::min());
    if (d >= hi) return std::numeric_limits<Int>::max();
    if (d < -hi) return std::numeric_limits<Int>::min();
    return static_cast<Int>(d);
}
}  // namespace

std::int32_t JsonDocument::getInt(std::string_view key) const {
    return truncated<std::int32_t>(getNumber(key));
}

bool JsonDocument::getBool(std::string_view key) const {
    if (!state_) return false;
    bj::value scratch;
    const bj::value* v = state_->read(joinKey(key, Join::kMember), scratch);
    return v && toBool(*v);
}

std::int64_t JsonDocument::getInt64(std::string_view key) const {
    return truncated<std::int64_t>(getNumber(key));
}

std::string JsonDocument::getText(std::string_view key, bool asJson) const {
    std::string out;
    if (!state_) return out;
    bj::value scratch;
    const bj::value* v = state_->read(joinKey(key, Join::kJoined), scratch);
    if (!v) return out;
    if (asJson)
        appendJson(out, *v);
    else
        appendPlainText(out, *v);
    return out;
}

JsonDocument JsonDocument::getObject(std::string_view key) const {
    JsonDocument doc;
    doc.parse(getJson(key));
    return doc;
}

std::string JsonDocument::getJson(std::string_view key) const {
    return getText(key, true);
}

std::int32_t JsonDocument::count(std::string_view key) const {
    if (!state_) return -2;
    bj::value scratch;
    const bj::value* v = state_->read(joinKey(key, Join::kBase), scratch);
    if (!v || v->is_null()) return -2;
    if (const bj::array* a = v->if_array()) return static_cast<std::int32_t>(a->size());
    if (const bj::object* o = v->if_object()) {
        // A script's for-in count: the helper members every object inherits are visited unless
        // an own member of the same name hides them, and the count starts at -2 for them.
        auto n = static_cast<std::int32_t>(o->size());
        if (o->contains("toJSONString")) --n;
        if (o->contains("parseJSON")) --n;
        return n;
    }
    return 1;  // texts, numbers and booleans inherit one more helper (toJSON)
}

bool JsonDocument::push(std::string_view value, std::string_view key, bool raw) {
    bj::value v;
    if (!state_ || !makeValue(value, raw, v)) return false;
    State& st = *state_;
    Path p = joinKey(key, Join::kBase);
    bj::value* parent = nullptr;
    Segment last;
    int segments = 0;
    if (!p.root && !st.locate(p, parent, last, segments)) return false;
    if (segments + 1 + depthOf(v) > kMaxDepth) return false;
    st.prepareWrite();
    bj::value* target = &st.root;
    if (!p.root) {
        st.locate(p, parent, last, segments);  // again: the value may have moved
        bj::value scratch;
        const bj::value* found = stepRead(parent, last, scratch);
        if (found == &scratch) found = nullptr;  // a length is no place to push to
        if (!found || !found->is_array()) {
            if (!State::assign(parent, last, bj::array())) return false;
            found = stepRead(parent, last, scratch);
            if (!found || !found->is_array()) return false;
        }
        target = const_cast<bj::value*>(found);
    }
    if (!target->is_array()) *target = bj::array();
    target->get_array().push_back(std::move(v));
    return true;
}

namespace {
// Key + "[index]" for the element operations, joined as a base path.
std::string elementExpression(std::string_view key, std::int32_t index) {
    std::string e(key);
    e += '[';
    e += std::to_string(index);
    e += ']';
    return e;
}
}  // namespace

JsonDocument JsonDocument::getElementObject(std::int32_t index, std::string_view key) const {
    JsonDocument doc;
    doc.parse(getElementText(index, key, true));
    return doc;
}

std::string JsonDocument::getElementText(std::int32_t index, std::string_view key,
                                         bool asJson) const {
    std::string out;
    if (!state_) return out;
    std::string expr = elementExpression(key, index);
    Path p;
    p.text = expr;
    p.afterDot = !key.empty();
    bj::value scratch;
    const bj::value* v = state_->read(p, scratch);
    if (!v) return out;
    if (asJson)
        appendJson(out, *v);
    else
        appendPlainText(out, *v);
    return out;
}

bool JsonDocument::setElement(std::int32_t index, std::string_view value, bool raw) {
    bj::value v;
    if (!state_ || !makeValue(value, raw, v)) return false;
    std::string expr = elementExpression({}, index);
    Path p;
    p.text = expr;
    return state_->setAt(p, std::move(v));
}

bool JsonDocument::removeElement(std::int32_t index) {
    if (!state_) return false;
    bj::array* a = state_->root.if_array();
    if (!a) return false;
    // As splice(index, 1): a negative index counts from the end.
    auto size = static_cast<std::int64_t>(a->size());
    std::int64_t start = index < 0 ? std::max<std::int64_t>(size + index, 0) : index;
    if (start >= size) return false;
    state_->prepareWrite();
    a = state_->root.if_array();
    a->erase(a->begin() + start);
    return true;
}

bool JsonDocument::reset(std::int32_t type) {
    if (!state_) return false;
    if (type == kNothing || type == kObject) {
        state_->setRoot(bj::object());
        return true;
    }
    if (type == kArray) {
        state_->setRoot(bj::array());
        return true;
    }
    return false;
}

bool JsonDocument::setValue(std::string_view value, bool raw) {
    bj::value v;
    if (!state_ || !makeValue(value, raw, v)) return false;
    state_->setRoot(std::move(v));
    return true;
}

bool JsonDocument::has(std::string_view key) const {
    if (!state_) return false;
    bj::value scratch;
    const bj::value* v = state_->read(joinKey(key, Join::kMember), scratch);
    return v && !v->is_null();
}

std::vector<std::string> JsonDocument::keys(std::string_view key) const {
    std::vector<std::string> out;
    if (!state_) return out;
    bj::value scratch;
    const bj::value* v = state_->read(joinKey(key, Join::kBase), scratch);
    if (!v || v->is_null()) return out;
    bool ownToJsonString = false, ownParseJson = false;
    if (const bj::object* o = v->if_object()) {
        out.reserve(o->size() + 2);
        for (const bj::key_value_pair& kv : *o) {
            out.emplace_back(kv.key().data(), kv.key().size());
            ownToJsonString = ownToJsonString || out.back() == "toJSONString";
            ownParseJson = ownParseJson || out.back() == "parseJSON";
        }
    } else if (const bj::array* a = v->if_array()) {
        out.reserve(a->size() + 2);
        for (std::size_t i = 0; i < a->size(); ++i) out.push_back(std::to_string(i));
    } else {
        out.push_back("toJSON");
    }
    if (!ownToJsonString) out.push_back("toJSONString");
    if (!ownParseJson) out.push_back("parseJSON");
    return out;
}

std::int32_t JsonDocument::typeOf(std::string_view key) const {
    if (!state_) return kNothing;
    bj::value scratch;
    const bj::value* v = state_->read(joinKey(key, Join::kBase), scratch);
    if (!v || v->is_null()) return kNothing;
    if (v->is_string()) return kString;
    if (v->is_array()) return kArray;
    if (isNumber(*v)) return kNumber;
    return kObject;  // objects and booleans
}

}  // namespace tarvo
