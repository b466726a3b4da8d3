/*
 * Exercises JsonDocument past the grammar: reads by path (numbers, text, JSON, counts, types,
 * keys, truth), writes that report whether they changed anything, number and string writing, the
 * nesting limit, and how clone, getObject and move share or separate a value. Most tests are
 * tables whose rows each start from a fresh or freshly parsed document, so no row depends on
 * another. kReadDoc is the shared read fixture, parsed builds a document and flags a failed parse,
 * and joined and nested build expected texts. Several tests follow one document through a sequence
 * of writes and reads, where the order of calls is what is checked.
 */
#include "net/json_document.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using tarvo::JsonDocument;

namespace {

// Puts a '|' after every part, the last one included. An empty list gives "" and a list holding
// one empty key gives "|", so the two stay distinct when compared.
std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) out += p + "|";
    return out;
}

// Uses EXPECT, since ASSERT cannot be used in a function that returns a value. On failure the text
// is reported and the null document is still returned, so callers go on and report their own
// mismatches.
JsonDocument parsed(const std::string& text) {
    JsonDocument doc;
    EXPECT_TRUE(doc.parse(text)) << text;
    return doc;
}

// Gives depth opening brackets followed by depth closing ones, 2 * depth characters in all. For
// example nested(3) is "[[[]]]", an array three levels deep.
std::string nested(int depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

// The reply shapes the program reads, with the edge values around them.
const char* const kReadDoc = R"({"code":100,"msg":"\u6210\u529f","s":"abc","n":"42","neg":"-7.9",)"
                             R"("big":"1700000000123","t":true,"f":false,"z":null,"e":"",)"
                             R"("o":{"a":1,"b":[1,2,{"c":"x"}]},"arr":[],"three":[1,"2",null],)"
                             R"("shadow":{"toJSONString":1,"parseJSON":2,"x":3},"0":"zero"})";

}  // namespace

TEST(JsonDocument, EdgeCasesOfTheDocumentContract) {
    JsonDocument doc;
    ASSERT_TRUE(doc.parse(R"({"code":100,"s":"abc","empty":[],"three":[1,2,3],"data":""})"));
    EXPECT_EQ(doc.getNumber("code"), 100);
    // -2 marks that nothing is there, kept apart from the 0 of an empty array checked next.
    EXPECT_EQ(doc.count("missing"), -2);
    EXPECT_EQ(doc.count("empty"), 0);
    EXPECT_EQ(doc.count("three"), 3);
    EXPECT_EQ(doc.getJson("s"), "\"abc\"");
    EXPECT_EQ(doc.getText("s"), "abc");

    // The third argument true makes the pushed text JSON rather than a string. "data" held an
    // empty string and is replaced by a one-element array.
    EXPECT_TRUE(doc.push(R"({"x":1})", "data", true));
    EXPECT_EQ(doc.getJson("data"), R"([{"x":1}])");

    ASSERT_TRUE(doc.parse(R"({"msg":"\u6210\u529f"})"));
    EXPECT_EQ(doc.toText(), R"({"msg":"成功"})");

    // The document held an object from the previous parse, and a refused parse replaces it with
    // null rather than keeping it.
    EXPECT_FALSE(doc.parse(""));
    EXPECT_EQ(doc.toText(), "null");
    EXPECT_FALSE(doc.parse("{code:"));
    EXPECT_EQ(doc.toText(), "null");

    JsonDocument fresh;  // construction holds an empty object
    EXPECT_EQ(fresh.toText(), "{}");
    EXPECT_EQ(fresh.count(), 0);
}

TEST(JsonDocument, NumberReads) {
    JsonDocument doc = parsed(kReadDoc);
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* key;
        double number;
    } cases[] = {
        {"code", 100},     {"n", 42},
        {"neg", -7.9},     {"big", 1700000000123.0},
        {"s", 0},          {"t", 1},
        {"f", 0},          {"z", 0},
        {"e", 0},          {"missing", 0},
        {"o", 0},          {"o.a", 1},
        {"o.b[1]", 2},     {"three[1]", 2},
        {"three[2]", 0},   {"three.length", 3},
        {"msg.length", 2}, {"", 0},  // member path: "" is no path
        {"[0]", 0},        {"o.missing.x", 0},
        {"code.x", 0},     {"o..a", 0},
        {"o.a.", 0},       {"o[", 0},
        {"o.b[1", 0},      {"o.b[x]", 0},
        {"1a", 0},         {"o + 1", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(doc.getNumber(c.key), c.number) << c.key;

    // getInt truncates toward zero, so -7.9 gives -7, and it clamps to the int32 range, so
    // 1700000000123 gives 2147483647. getInt64 keeps the whole value.
    EXPECT_EQ(doc.getInt("neg"), -7);
    EXPECT_EQ(doc.getInt("big"), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(doc.getInt64("big"), 1700000000123);
    EXPECT_EQ(doc.getInt64("neg"), -7);

    // Each text is stored as a string member, so these rows test only the string-to-number rule.
    // Surrounding whitespace is ignored and "0x10" reads as hexadecimal 16. "12abc", a bare "-"
    // and "1e" give 0. ".5", "5." and "+3" are accepted here even though the JSON grammar refuses
    // them as number texts.
    struct TextCase {
        const char* text;
        double number;
    } texts[] = {{"42", 42}, {" 42\t", 42}, {"-7.5", -7.5}, {"1e3", 1000},    {"0x10", 16},
                 {"", 0},    {"abc", 0},    {"12abc", 0},   {".5", 0.5},      {"5.", 5},
                 {"+3", 3},  {"-", 0},      {"1e", 0},      {"Infinity", inf}};
    for (const auto& t : texts) {
        JsonDocument d;
        d.setText("v", t.text);
        EXPECT_EQ(d.getNumber("v"), t.number) << t.text;
    }
    // An infinite value also clamps in getInt, to the int32 maximum.
    JsonDocument d;
    d.setText("v", "Infinity");
    EXPECT_EQ(d.getInt("v"), std::numeric_limits<int32_t>::max());
}

// getText gives a value as a script's String() does: null gives "", an object gives "[object
// Object]", and an array gives its elements joined with commas with null left empty, so
// [1,"2",null] gives "1,2,". getJson gives the JSON text. It returns "" only for a path that names
// nothing; a null member gives "null".
TEST(JsonDocument, TextAndJsonReads) {
    JsonDocument doc = parsed(kReadDoc);
    struct Case {
        const char* key;
        const char* text;
        const char* json;
    } cases[] = {
        {"s", "abc", "\"abc\""},
        {"msg", "成功", "\"成功\""},
        {"code", "100", "100"},
        {"t", "true", "true"},
        {"z", "", "null"},
        {"e", "", "\"\""},
        {"missing", "", ""},
        {"o", "[object Object]", R"({"a":1,"b":[1,2,{"c":"x"}]})"},
        {"o.b", "1,2,[object Object]", R"([1,2,{"c":"x"}])"},
        {"three", "1,2,", R"([1,"2",null])"},
        {"o.b[2].c", "x", "\"x\""},
        {"[0]", "zero", "\"zero\""},  // joined path: variable[0] is the member "0"
        {"", "", ""},                 // joined path: "" is no path
        {"o.a.b", "", ""},
        {"arr", "", "[]"},
    };
    // Every row is read three ways, and getText with true must equal getJson, so that flag selects
    // the JSON form.
    for (const auto& c : cases) {
        EXPECT_EQ(doc.getText(c.key), c.text) << c.key;
        EXPECT_EQ(doc.getJson(c.key), c.json) << c.key;
        EXPECT_EQ(doc.getText(c.key, true), c.json) << c.key;
    }
}

TEST(JsonDocument, IndexDigitsReadAsScriptNumbers) {
    // An index is a number literal: a leading 0 makes octal unless an 8 or 9 follows, and an
    // object's member is named by the number as printed.
    JsonDocument doc = parsed(R"({"a":[0,1,2,3,4,5,6,7,8,9,10],)"
                              R"("o":{"8":"eight","10":"ten","0":"zero","Infinity":"inf"}})");
    // A 1 followed by 400 zeros is beyond the double range, so it reads as Infinity and names the
    // member "Infinity", whose value is "inf".
    const std::string huge = "o[1" + std::string(400, '0') + "]";
    // "010" and "0010" are octal 8, while "08" holds an 8 and stays decimal 8. "-0" is 0 and names
    // the member "0" in an object. Spaces around 1 are ignored, and "-1" names no element.
    struct Case {
        std::string key;
        const char* text;
    } cases[] = {
        {"a[010]", "8"},       {"a[0010]", "8"},
        {"a[08]", "8"},        {"a[00]", "0"},
        {"a[-0]", "0"},        {"a[ 1 ]", "1"},
        {"a[10]", "10"},       {"a[-1]", ""},
        {"o[010]", "eight"},   {"o[10]", "ten"},
        {"o[-0]", "zero"},     {huge, "inf"},
        {"a[4294967295]", ""}, {"a[99999999999999999999]", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(doc.getText(c.key), c.text) << c.key;
    // "011" is octal 9, so the write lands on element 9 of the eleven-element array, as the next
    // read confirms.
    EXPECT_TRUE(doc.setInt("a[011]", 99));
    EXPECT_EQ(doc.getNumber("a[9]"), 99);
}

// count gives an array's length, an object's own member count, 1 for a string, number or boolean,
// and -2 for null or nothing. keys lists own names and then the inherited helper names, and
// strings, numbers and booleans also list toJSON. The table expects kObject as the type of true.
TEST(JsonDocument, CountTypeHasKeysAndBool) {
    JsonDocument doc = parsed(kReadDoc);
    struct Case {
        const char* key;
        int32_t count;
        int32_t type;
        bool has;
        const char* keys;
    } cases[] = {
        {"three", 3, JsonDocument::kArray, true, "0|1|2|toJSONString|parseJSON|"},
        {"arr", 0, JsonDocument::kArray, true, "toJSONString|parseJSON|"},
        {"o", 2, JsonDocument::kObject, true, "a|b|toJSONString|parseJSON|"},
        // Own members hide the inherited helpers of the same name.
        {"shadow", 1, JsonDocument::kObject, true, "toJSONString|parseJSON|x|"},
        {"s", 1, JsonDocument::kString, true, "toJSON|toJSONString|parseJSON|"},
        {"e", 1, JsonDocument::kString, true, "toJSON|toJSONString|parseJSON|"},
        {"code", 1, JsonDocument::kNumber, true, "toJSON|toJSONString|parseJSON|"},
        {"t", 1, JsonDocument::kObject, true, "toJSON|toJSONString|parseJSON|"},
        {"z", -2, JsonDocument::kNothing, false, ""},
        {"missing", -2, JsonDocument::kNothing, false, ""},
        {"missing.x", -2, JsonDocument::kNothing, false, ""},
        {"o.b[2]", 1, JsonDocument::kObject, true, "c|toJSONString|parseJSON|"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(doc.count(c.key), c.count) << c.key;
        EXPECT_EQ(doc.typeOf(c.key), c.type) << c.key;
        EXPECT_EQ(doc.has(c.key), c.has) << c.key;
        EXPECT_EQ(joined(doc.keys(c.key)), c.keys) << c.key;
    }
    // The base path of an empty key is the document itself; a member path of it is nothing.
    EXPECT_EQ(doc.count(), 15);
    EXPECT_EQ(doc.typeOf(), JsonDocument::kObject);
    EXPECT_FALSE(doc.has(""));

    // getBool is not plain string truth. "42" is true, but the non-empty "abc" is false, as are ""
    // and null. Numbers are true when non-zero, and objects are true.
    struct BoolCase {
        const char* key;
        bool value;
    } bools[] = {{"t", true},  {"f", false}, {"code", true},     {"e", false}, {"n", true},
                 {"s", false}, {"z", false}, {"missing", false}, {"o", true},  {"o.a", true}};
    for (const auto& b : bools) EXPECT_EQ(doc.getBool(b.key), b.value) << b.key;
}

// Each row parses start, applies one operation, and checks both the returned flag and the
// resulting text, so a refused write must also leave the text untouched.
TEST(JsonDocument, Writes) {
    enum Op {
        kSetText,
        kSetJson,
        kSetMemberJson,
        kSetInt,
        kPush,
        kPushRaw,
        kSetElement,
        kSetElementRaw,
        kRemove,
        kReset,
        kSetValue,
        kSetValueRaw,
        kClear
    };
    // A write under a missing parent (q.x) or through a string (s.x) is refused. An array index
    // equal to the length appends, while one past it is refused, and an index into an object names
    // a member ("o[3]" sets "3"). A push with an empty key turns the whole document into an array.
    // reset takes a type code: 5 yields [], 0 and 4 yield {}, and 2 is refused. setMember with
    // true stores {} for empty text, while setJson with empty text is refused.
    struct Case {
        const char* start;
        Op op;
        const char* key;  // or the index for the element operations
        const char* value;
        bool changed;
        const char* after;
    } cases[] = {
        {"{}", kSetText, "a", "x", true, R"({"a":"x"})"},
        {R"({"a":1,"b":2})", kSetInt, "a", "3", true, R"({"a":3,"b":2})"},
        {R"({"p":{}})", kSetInt, "p.x", "1", true, R"({"p":{"x":1}})"},
        {"{}", kSetInt, "q.x", "1", false, "{}"},
        {R"({"s":"t"})", kSetInt, "s.x", "1", false, R"({"s":"t"})"},
        {"{}", kSetInt, "", "1", false, "{}"},
        {"{}", kSetInt, "[0]", "1", false, "{}"},
        {R"({"a":[1,2]})", kSetInt, "a[1]", "5", true, R"({"a":[1,5]})"},
        {R"({"a":[1,2]})", kSetInt, "a[2]", "7", true, R"({"a":[1,2,7]})"},
        {R"({"a":[1,2]})", kSetInt, "a[5]", "7", false, R"({"a":[1,2]})"},
        {R"({"o":{}})", kSetInt, "o[3]", "1", true, R"({"o":{"3":1}})"},
        {"{}", kSetText, "名称", "值", true, R"({"名称":"值"})"},
        {"{}", kSetJson, "a", "[1,{\"b\":null}]", true, R"({"a":[1,{"b":null}]})"},
        {"{}", kSetJson, "a", "\"abc\"", true, R"({"a":"abc"})"},
        {"{}", kSetJson, "a", "null", true, R"({"a":null})"},
        {"{}", kSetJson, "a", "{bad", false, "{}"},
        {"{}", kSetJson, "a", "", false, "{}"},
        {"{}", kSetMemberJson, "a", "", true, R"({"a":{}})"},
        {R"({"data":""})", kPushRaw, "data", R"({"x":1})", true, R"({"data":[{"x":1}]})"},
        {R"({"data":["a"]})", kPush, "data", "v", true, R"({"data":["a","v"]})"},
        {R"({"data":["a"]})", kPushRaw, "data", "{bad", false, R"({"data":["a"]})"},
        {"{}", kPush, "", "v", true, R"(["v"])"},
        {"{}", kPush, "a.b", "v", false, "{}"},
        {R"({"a":{}})", kPush, "a.b", "v", true, R"({"a":{"b":["v"]}})"},
        {R"([1,2])", kSetElement, "0", "x", true, R"(["x",2])"},
        {R"([1,2])", kSetElementRaw, "1", "{}", true, R"([1,{}])"},
        {"{}", kSetElement, "0", "x", true, R"({"0":"x"})"},
        {R"([1,2,3])", kRemove, "1", "", true, "[1,3]"},
        {R"([1,2,3])", kRemove, "-1", "", true, "[1,2]"},
        {R"([1,2,3])", kRemove, "3", "", false, "[1,2,3]"},
        {R"({"a":1})", kRemove, "0", "", false, R"({"a":1})"},
        {R"({"a":1})", kReset, "5", "", true, "[]"},
        {"[1]", kReset, "0", "", true, "{}"},
        {"[1]", kReset, "4", "", true, "{}"},
        {"[1]", kReset, "2", "", false, "[1]"},
        {"{}", kSetValue, "", "x", true, R"("x")"},
        {"{}", kSetValueRaw, "", "[1]", true, "[1]"},
        {"{}", kSetValueRaw, "", "bad", false, "{}"},
        {"[1]", kClear, "", "", true, "{}"},
    };
    for (const auto& c : cases) {
        JsonDocument doc = parsed(c.start);
        // clear returns nothing, so changed stays true and the kClear row expects true.
        bool changed = true;
        // The element operations take the key as an index through atoi. Other operations ignore
        // this value, and a non-numeric key simply gives 0.
        int index = std::atoi(c.key);
        switch (c.op) {
            case kSetText:
                changed = doc.setText(c.key, c.value);
                break;
            case kSetJson:
                changed = doc.setJson(c.key, c.value);
                break;
            case kSetMemberJson:
                changed = doc.setMember(c.key, c.value, true);
                break;
            case kSetInt:
                // The value column is text, so it is converted to the integer setInt takes.
                changed = doc.setInt(c.key, std::atoi(c.value));
                break;
            case kPush:
                changed = doc.push(c.value, c.key);
                break;
            case kPushRaw:
                changed = doc.push(c.value, c.key, true);
                break;
            case kSetElement:
                changed = doc.setElement(index, c.value);
                break;
            case kSetElementRaw:
                changed = doc.setElement(index, c.value, true);
                break;
            case kRemove:
                changed = doc.removeElement(index);
                break;
            case kReset:
                changed = doc.reset(index);
                break;
            case kSetValue:
                changed = doc.setValue(c.value);
                break;
            case kSetValueRaw:
                changed = doc.setValue(c.value, true);
                break;
            case kClear:
                doc.clear();
                break;
        }
        EXPECT_EQ(changed, c.changed) << c.start << " " << c.key << " " << c.value;
        EXPECT_EQ(doc.toText(), c.after) << c.start << " " << c.key << " " << c.value;
    }
}

TEST(JsonDocument, QuotedValuesRoundTripAnyText) {
    // The NUL text is built with an explicit length of 8 so the byte after "nul" and the rest are
    // kept.
    const std::string texts[] = {"it's",          "a\\b",
                                 "say \"hi\"",    "line\nbreak\r\t",
                                 "\\u0041",       std::string("nul\0byte", 8),
                                 "'); da={}; ('", "成功 ü 😀"};
    for (const auto& t : texts) {
        JsonDocument doc;
        ASSERT_TRUE(doc.setText("k", t));
        EXPECT_EQ(doc.getText("k"), t);
        // push with a key that names no member creates a one-element array there, so element 0 is
        // the text.
        ASSERT_TRUE(doc.push(t, "list"));
        EXPECT_EQ(doc.getElementText(0, "list"), t);
        // The written text parses back to the same value.
        JsonDocument again = parsed(doc.toText());
        EXPECT_EQ(again.getText("k"), t);
        EXPECT_EQ(again.getText("list[0]"), t);
    }
    JsonDocument doc;
    // Only the backslash, double quote and control character are escaped in the written text; the
    // apostrophe is left as is.
    doc.setText("k", "a'b\\c\"d\n");
    EXPECT_EQ(doc.toText(), R"({"k":"a'b\\c\"d\n"})");
    // Bytes that are not UTF-8 are held as U+FFFD, so the document's text stays valid JSON.
    doc.setText("bad", "x\xff");
    EXPECT_EQ(doc.getText("bad"), "x\xEF\xBF\xBD");
    // A key holding a byte that is not UTF-8 is refused outright instead of being replaced the way
    // a value is.
    EXPECT_FALSE(doc.setText("k\xff", "v"));

    doc.setBool("yes", true);
    doc.setBool("no", false);
    EXPECT_TRUE(doc.getBool("yes"));
    EXPECT_FALSE(doc.getBool("no"));
}

// Each text is refused, "null" included, since parse reports it as false. setInt first puts
// content in the document, so the checks show that the refused parse discards it. Every read then
// gives its empty answer: 0, false, "", -2 or kNothing.
TEST(JsonDocument, ReadsAfterFailedParse) {
    const std::string bad[] = {"",
                               "   ",
                               "null",
                               " null ",
                               "{bad",
                               "[1,]",
                               "{'a':1}",
                               "nul",
                               "{\"code\":100",
                               "{\"code\":100}x",
                               std::string("{}\0", 3)};
    for (const auto& text : bad) {
        JsonDocument doc;
        doc.setInt("code", 5);
        EXPECT_FALSE(doc.parse(text)) << text;
        EXPECT_EQ(doc.toText(), "null") << text;
        EXPECT_EQ(doc.getNumber("code"), 0);
        EXPECT_EQ(doc.getInt("code"), 0);
        EXPECT_FALSE(doc.getBool("code"));
        EXPECT_EQ(doc.getText("code"), "");
        EXPECT_EQ(doc.getJson("code"), "");
        EXPECT_EQ(doc.getJson(""), "");
        EXPECT_EQ(doc.count(), -2);
        EXPECT_EQ(doc.count("data"), -2);
        EXPECT_EQ(doc.typeOf(), JsonDocument::kNothing);
        EXPECT_FALSE(doc.has("code"));
        EXPECT_TRUE(doc.keys().empty());
        EXPECT_EQ(doc.getElementText(0), "");
        // getObject of a path that names nothing gives a document holding null.
        EXPECT_EQ(doc.getObject("code").toText(), "null");
        // Member writes need an object; whole-value writes work.
        EXPECT_FALSE(doc.setText("code", "x"));
        EXPECT_EQ(doc.toText(), "null");
        // push with the default key applies to the whole document and turns null into a
        // one-element array.
        EXPECT_TRUE(doc.push("v"));
        EXPECT_EQ(doc.toText(), R"(["v"])");
    }
}

// Each row gives the parse result and, for accepted texts, the written form; refused rows must
// read "null". 1e-400 underflows to 0, and ±1e400 overflow and are written null.
// 0.30000000000000004 keeps all its digits, because fewer would read back as a different double.
TEST(JsonDocument, AcceptsJsonAndRejectsTheRest) {
    struct Case {
        std::string text;
        bool accepted;
        const char* asText;  // toText after an accepted parse
    } cases[] = {
        {"{}", true, "{}"},
        {" \t\r\n[ 1 , 2 ]\n ", true, "[1,2]"},
        {"0", true, "0"},
        {"-0", true, "0"},
        {"false", true, "false"},
        {R"("str")", true, R"("str")"},
        {"1E2", true, "100"},
        {"[1e-400,1e400,-1e400]", true, "[0,null,null]"},
        {R"(["\u0000\/\b"])", true, R"(["\u0000/\b"])"},
        {R"({"a":1,"b":2,"a":3})", true, R"({"a":3,"b":2})"},
        {R"(["\ud83d\ude00"])", true, R"(["😀"])"},
        {"[123456789012345678901234567890]", true, "[1.2345678901234568e+29]"},
        {"[1.0,-1.5E-7,0.30000000000000004]", true, "[1,-1.5e-7,0.30000000000000004]"},
        {"[1,]", false, ""},
        {"[01]", false, ""},
        {"[.5]", false, ""},
        {"[1.]", false, ""},
        {"[+1]", false, ""},
        {R"({"a" 1})", false, ""},
        {"[\"\t\"]", false, ""},
        {"[NaN]", false, ""},
        {"[Infinity]", false, ""},
        {"'a'", false, ""},
        {"[1] x", false, ""},
        {"[1][2]", false, ""},
        {"\xEF\xBB\xBF{}", false, ""},
        {R"(["\ud800"])", false, ""},
        {"[\"\xff\"]", false, ""},
        {"/*c*/{}", false, ""},
        {"{a:1}", false, ""},
        {"[\"a\\x\"]", false, ""},
    };
    for (const auto& c : cases) {
        JsonDocument doc;
        EXPECT_EQ(doc.parse(c.text), c.accepted) << c.text;
        EXPECT_EQ(doc.toText(), c.accepted ? c.asText : "null") << c.text;
    }
    // The repeated name is one member, so count is 1.
    JsonDocument doc = parsed(R"({"a":1,"a":2})");
    EXPECT_EQ(doc.count(), 1);
}

// kMaxDepth levels must parse and write back unchanged. One more level must be refused, leaving
// the document null.
TEST(JsonDocument, DepthLimit) {
    const int limit = JsonDocument::kMaxDepth;
    JsonDocument doc;
    EXPECT_TRUE(doc.parse(nested(limit)));
    EXPECT_EQ(doc.toText(), nested(limit));
    EXPECT_FALSE(doc.parse(nested(limit + 1)));
    EXPECT_EQ(doc.toText(), "null");
    // Hostile nesting fails cleanly, balanced or not.
    EXPECT_FALSE(doc.parse(std::string(100000, '[')));
    EXPECT_FALSE(doc.parse(nested(100000)));
    EXPECT_FALSE(doc.parse(std::string(100000, '{')));

    // Writes that would nest deeper than the limit change nothing.
    JsonDocument w;
    // The root object is one level, so a value nested limit - 1 deep under "a" reaches the limit
    // exactly. nested(limit) under "b" would exceed it by one.
    EXPECT_TRUE(w.setJson("a", nested(limit - 1)));
    EXPECT_FALSE(w.setJson("b", nested(limit)));
    EXPECT_TRUE(w.setJson("b", "{\"c\":{}}"));
    // The path root, b, c adds three levels, and the nested(limit - 2) array stored at d adds
    // limit - 2 more, limit + 1 in all, so it is refused.
    EXPECT_FALSE(w.setJson("b.c.d", nested(limit - 2)));
    EXPECT_TRUE(w.reset(JsonDocument::kArray));
    // The root is now an array, one level deep, and the pushed element adds limit - 1 for a total
    // of exactly the limit.
    EXPECT_TRUE(w.push(nested(limit - 1), "", true));
    EXPECT_FALSE(w.push(nested(limit), "", true));
    JsonDocument again;
    // Whatever the writes allowed must stay within what parse accepts.
    EXPECT_TRUE(again.parse(w.toText()));
}

// Values are written in a script's shortest round-trip form. Plain digits are used below 1e21 and
// from 1e-6 up, with exponent form outside that range. Negative zero is written "0", and values
// past 2^53 are written as the double they round to.
TEST(JsonDocument, NumbersPrintAsAScriptPrintsThem) {
    struct Case {
        double value;
        const char* text;
    } cases[] = {
        {100, "100"},
        {1e21, "1e+21"},
        {1e20, "100000000000000000000"},
        {123456789012345680000.0, "123456789012345680000"},
        {0.1, "0.1"},
        {-0.0, "0"},
        {-1.5, "-1.5"},
        {123.456, "123.456"},
        {0.000001, "0.000001"},
        {1e-7, "1e-7"},
        {1.5e-7, "1.5e-7"},
        {0.30000000000000004, "0.30000000000000004"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {9007199254740992.0, "9007199254740992"},
        {-9007199254740993.0, "-9007199254740992"},
        {1700000000123.0, "1700000000123"},
        {2147483647.0, "2147483647"},
        {1.25e+25, "1.25e+25"},
    };
    for (const auto& c : cases) {
        JsonDocument doc;
        doc.setDouble("v", c.value);
        EXPECT_EQ(doc.getJson("v"), c.text);
        EXPECT_EQ(doc.getText("v"), c.text);
        // getJson, getText and the document's text all agree for finite numbers.
        EXPECT_EQ(doc.toText(), std::string("{\"v\":") + c.text + "}");
    }
    // JSON has no infinity or NaN, so both are written null. getText still gives "Infinity", and
    // NaN reads back as 0.
    JsonDocument doc;
    doc.setDouble("v", std::numeric_limits<double>::infinity());
    EXPECT_EQ(doc.getJson("v"), "null");
    EXPECT_EQ(doc.getText("v"), "Infinity");
    doc.setDouble("v", std::nan(""));
    EXPECT_EQ(doc.getJson("v"), "null");
    EXPECT_EQ(doc.getNumber("v"), 0);
    // The int64 is held as a double, so 2^53 + 1 is written as 2^53.
    doc.setInt64("v", 9007199254740993);
    EXPECT_EQ(doc.getJson("v"), "9007199254740992");
    // Written as -2147483647 - 1 because the literal 2147483648 does not fit in int. The
    // subtraction keeps the value an int equal to INT32_MIN.
    doc.setInt("v", -2147483647 - 1);
    EXPECT_EQ(doc.getJson("v"), "-2147483648");
}

TEST(JsonDocument, StringsKeepCharactersAndEscapeInvisibleOnes) {
    struct Case {
        const char* json;
        const char* text;
    } cases[] = {
        {R"(["\u00e9\u4e2d"])", "[\"é中\"]"},
        {R"(["\u0001\u001f"])", R"(["\u0001\u001f"])"},
        {R"(["\t\n\r\f\b"])", R"(["\t\n\r\f\b"])"},
        {R"(["\u007f\u009f\u00a0"])", "[\"\\u007f\\u009f\xC2\xA0\"]"},
        {R"(["\u00ad\u0600\u070f\u17b4"])", R"(["\u00ad\u0600\u070f\u17b4"])"},
        {R"(["\u200b\u200c\u2028\u2029\u2060\ufeff\ufff0\uffff"])",
         "[\"\xE2\x80\x8B\\u200c\\u2028\\u2029\\u2060\\ufeff\\ufff0\\uffff\"]"},
        {R"(["\"\\/"])", R"(["\"\\/"])"},
        {R"({"k\n":1})", R"({"k\n":1})"},
    };
    for (const auto& c : cases) EXPECT_EQ(parsed(c.json).toText(), c.text) << c.json;
}

// getObject copies a value, clone shares it, and parse gives a document a value of its own.
TEST(JsonDocument, ElementsObjectsAndClones) {
    JsonDocument doc = parsed(R"({"data":[{"a":1},"x"],"o":{"k":"v"}})");
    EXPECT_EQ(doc.getElementText(1, "data"), "x");
    EXPECT_EQ(doc.getElementText(0, "data", true), R"({"a":1})");
    // An index past the end or a negative one gives "", and getElementObject of a missing element
    // gives a null document.
    EXPECT_EQ(doc.getElementText(5, "data"), "");
    EXPECT_EQ(doc.getElementText(-1, "data"), "");
    EXPECT_EQ(doc.getElementObject(0, "data").getNumber("a"), 1);
    EXPECT_EQ(doc.getElementObject(9, "data").toText(), "null");

    JsonDocument copy = doc.getObject("o");
    EXPECT_EQ(copy.toText(), R"({"k":"v"})");
    copy.setText("k", "changed");
    EXPECT_EQ(doc.getText("o.k"), "v");  // getObject is independent
    EXPECT_EQ(doc.getObject("missing").toText(), "null");

    JsonDocument handle = doc.clone();  // clone shares the value
    handle.setText("o.k", "shared");
    EXPECT_EQ(doc.getText("o.k"), "shared");
    handle.parse("[1]");  // a parse starts a value of its own
    EXPECT_EQ(doc.getText("o.k"), "shared");

    // With no path, element reads apply to the document itself when it is an array.
    JsonDocument root = parsed("[10,20]");
    EXPECT_EQ(root.getElementText(1), "20");
    EXPECT_EQ(root.getElementText(2), "");
    EXPECT_EQ(root.getText("[1]"), "20");
}

TEST(JsonDocument, ReadsByPathFollowChanges) {
    // Consecutive reads under one parent share the walk to it; changes must not leave it stale.
    JsonDocument doc = parsed(R"({"data":[{"a":"1","b":"2"},{"a":"3"}]})");
    EXPECT_EQ(doc.getText("data[0].a"), "1");
    EXPECT_EQ(doc.getText("data[0].b"), "2");
    EXPECT_EQ(doc.getText("data[1].a"), "3");
    // A write between reads of the same path must be seen by the next read.
    doc.setText("data[1].a", "4");
    EXPECT_EQ(doc.getText("data[1].a"), "4");
    doc.removeElement(0);  // not an array at the top: nothing changes
    doc.push(R"({"a":"5"})", "data", true);
    // removeElement changed nothing, so the push made data three elements long, with index 2 the
    // new object.
    EXPECT_EQ(doc.getText("data[2].a"), "5");
    doc.setJson("data", R"([{"a":"6"}])");
    EXPECT_EQ(doc.getText("data[0].a"), "6");
    // Replacing data through setJson drops the old elements, so b is gone.
    EXPECT_EQ(doc.getText("data[0].b"), "");
    // A new parse must not reuse a walk into the old value.
    doc.parse(R"({"data":[{"a":"7"}]})");
    EXPECT_EQ(doc.getText("data[0].a"), "7");

    // The same path text joined in two ways names different things.
    JsonDocument arr = parsed(R"([{"a":1}])");
    EXPECT_EQ(arr.getText("[0].a"), "1");
    EXPECT_EQ(arr.getNumber("[0].a"), 0);
    // Reading the text again after the number read shows the getNumber walk did not change what
    // getText resolves.
    EXPECT_EQ(arr.getText("[0].a"), "1");
}

TEST(JsonDocument, ParsedValueSurvivesChangesThroughEveryHandle) {
    // A parsed value is held apart from written ones; the first change of any kind, through
    // the document or a clone, must carry every value over.
    std::string text = R"({"msg":"\u6210\u529f","data":[)";
    for (int i = 0; i < 50; ++i)
        text += (i ? "," : "") + std::string(R"({"n":")") + std::to_string(i) + "\"}";
    text += "]}";
    JsonDocument doc = parsed(text);
    JsonDocument handle = doc.clone();
    // A read on the parsed value before any write.
    EXPECT_EQ(doc.getText("data[49].n"), "49");
    EXPECT_FALSE(handle.setText("missing.x", "v"));  // a refused write changes nothing
    // Comparing against a fresh parse of the same text shows that the refused write through the
    // clone altered nothing visible through doc.
    EXPECT_EQ(doc.toText(), parsed(text).toText());
    EXPECT_TRUE(handle.setText("data[3].n", "three"));
    // A write through doc after one through the clone. Both must land in the one shared value, so
    // the handle then sees its own change and 51 elements.
    EXPECT_TRUE(doc.push(R"({"n":"50"})", "data", true));
    EXPECT_EQ(handle.getText("data[3].n"), "three");
    EXPECT_EQ(handle.count("data"), 51);
    EXPECT_EQ(doc.getText("msg"), "成功");
    JsonDocument second = parsed(text);
    EXPECT_FALSE(second.removeElement(0));  // the top level is an object: nothing to remove
    EXPECT_EQ(second.getText("data[0].n"), "0");
    JsonDocument array = parsed(R"([{"a":"x"},2,3])");
    JsonDocument arrayHandle = array.clone();
    // The removal through array shows in its clone as well.
    EXPECT_TRUE(array.removeElement(1));
    EXPECT_EQ(arrayHandle.toText(), R"([{"a":"x"},3])");
    // The getObject result taken before clear is a copy. It keeps {"a":"x"} while the shared
    // value, seen through the clone, becomes {}.
    JsonDocument copy = array.getObject("[0]");
    array.clear();
    EXPECT_EQ(arrayHandle.toText(), "{}");
    EXPECT_EQ(copy.toText(), R"({"a":"x"})");
}

// A moved-from document reads as empty: its text is "", number reads give 0 and writes are
// refused. A parse still gives it a usable value again.
TEST(JsonDocument, MovedFromDocumentReadsAsEmpty) {
    JsonDocument a = parsed(R"({"x":1})");
    JsonDocument b = std::move(a);
    EXPECT_EQ(b.getNumber("x"), 1);
    EXPECT_EQ(a.toText(), "");  // NOLINT(bugprone-use-after-move): the documented empty state
    EXPECT_EQ(a.getNumber("x"), 0);
    EXPECT_FALSE(a.setText("x", "y"));
    // parse restores a working document, here a one-element array.
    EXPECT_TRUE(a.parse("[1]"));
    EXPECT_EQ(a.count(), 1);
}
