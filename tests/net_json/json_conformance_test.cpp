// Strict JSON conformance of JsonDocument::parse, in the style of the public parsing suites:
// every "must" text is accepted with the value a script reads from it, every "must not" text is
// refused, and every text the grammar leaves open gets the answer chosen here on purpose.
#include <gtest/gtest.h>

#include <string>

#include "net/json_document.h"

using tarvo::JsonDocument;

namespace {

// A literal with every byte it holds, NULs included.
template <std::size_t N>
std::string bytes(const char (&s)[N]) {
    // N counts the NUL the literal ends with, so N - 1 keeps every written byte, embedded NULs
    // too. Building the string from a plain const char* would stop at the first NUL. Example:
    // bytes("[\0]") has N = 4 and yields three bytes, '[', NUL and ']', while the pointer form
    // would yield just "[".
    return std::string(s, N - 1);
}

// Concatenates n copies of s, and n of zero or less gives an empty string. The nesting rows are
// built with it: repeat("[", 64) + repeat("]", 64) is 128 characters and 64 levels deep.
std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// The two outcomes a row can expect. Texts the grammar leaves open are also given one of these, in
// the third table.
enum Verdict {
    kAccept,  // a JSON text: parse is true and toText gives `text`
    kRefuse,  // not JSON: parse is false and the document holds null
};

// One table row. name is streamed into every failure message so a failing row can be found. input
// is a std::string so it can carry NUL bytes from bytes() and long texts from repeat(). Most rows
// leave text at its default, so their input must come back unchanged.
struct Case {
    const char* name;
    std::string input;
    Verdict verdict;
    const char* text = nullptr;  // toText after acceptance; nullptr: the input itself
};

// Parses c.input into a fresh document and checks the outcome the row asks for. A refused row must
// return false and leave the document at null, so a half-read value never survives a failure. An
// accepted row must produce the expected text, and that text must parse back to itself. This makes
// the writer's output a fixed point of parse followed by toText.
void check(const Case& c) {
    JsonDocument doc;
    bool accepted = doc.parse(c.input);
    if (c.verdict == kRefuse) {
        EXPECT_FALSE(accepted) << c.name;
        // A refused document writes "null", the same text a held null gives, so only parse's
        // return value tells the two apart.
        EXPECT_EQ(doc.toText(), "null") << c.name;
        return;
    }
    EXPECT_TRUE(accepted) << c.name;
    const std::string text = doc.toText();
    // The expected text is the row's own when one is given, else the input. For example "[[]   ]"
    // must come back as "[[]]", while "[]" gives no text and must come back as "[]".
    EXPECT_EQ(text, c.text ? c.text : c.input) << c.name;
    // What the document writes is JSON of its own: it parses back to the same text.
    JsonDocument again;
    // Reparsing the output also covers rewritten forms. Both "[1.23e+67]", written from
    // "[123e65]", and "[null]", written for an infinite number, must be accepted and reproduce
    // themselves.
    EXPECT_TRUE(again.parse(text)) << c.name;
    EXPECT_EQ(again.toText(), text) << c.name;
}

}  // namespace

TEST(JsonConformance, AcceptsEveryJsonText) {
    const Case cases[] = {
        {"array_empty", "[]", kAccept},
        {"array_empty_string", R"([""])", kAccept},
        {"array_arrays_with_spaces", "[[]   ]", kAccept, "[[]]"},
        {"array_heterogeneous", R"([null, 1, "1", {}])", kAccept, R"([null,1,"1",{}])"},
        {"array_several_null", "[1,null,null,null,2]", kAccept},
        {"array_with_1_and_newline", "[1\n]", kAccept, "[1]"},
        {"array_leading_space", " [1]", kAccept, "[1]"},
        {"array_trailing_space", "[2] ", kAccept, "[2]"},
        {"structure_whitespace_array", " [] ", kAccept, "[]"},
        {"structure_trailing_newline", "[\"a\"]\n", kAccept, R"(["a"])"},
        {"whitespace_all_four", " \t\r\n{ \t\r\n\"a\" \t\r\n: \t\r\n1 \t\r\n} \t\r\n", kAccept,
         R"({"a":1})"},
        {"object_empty", "{}", kAccept},
        {"object_basic", R"({"asd":"sdf", "dfg":"fgh"})", kAccept, R"({"asd":"sdf","dfg":"fgh"})"},
        {"object_empty_key", R"({"":0})", kAccept},
        {"object_escaped_null_in_key", R"({"foo\u0000bar": 42})", kAccept,
         R"({"foo\u0000bar":42})"},
        {"object_with_newlines", "{\n\"a\": \"b\"\n}", kAccept, R"({"a":"b"})"},
        {"object_nested", R"({"a":{"b":[{"c":[[],{}]}]}})", kAccept},
        // A repeated name keeps its first place and its last value, as a script's literal does.
        {"object_duplicated_key", R"({"a":"b","a":"c"})", kAccept, R"({"a":"c"})"},
        {"object_duplicated_key_and_value", R"({"a":"b","a":"b"})", kAccept, R"({"a":"b"})"},
        {"object_duplicated_key_between", R"({"a":1,"b":2,"a":3})", kAccept, R"({"a":3,"b":2})"},
        {"structure_lonely_false", "false", kAccept},
        {"structure_lonely_true", "true", kAccept},
        {"structure_lonely_int", "42", kAccept},
        {"structure_lonely_negative_real", "-0.1", kAccept},
        {"structure_lonely_string", R"("asd")", kAccept},
        {"structure_string_empty", R"("")", kAccept},
        {"string_space", R"(" ")", kAccept},
        // Numbers come back as a script prints them.
        {"number", "[123e65]", kAccept, "[1.23e+67]"},
        {"number_0e+1", "[0e+1]", kAccept, "[0]"},
        {"number_0e1", "[0e1]", kAccept, "[0]"},
        {"number_after_space", "[ 4]", kAccept, "[4]"},
        {"number_double_close_to_zero",
         "[-0.0000000000000000000000000000000000000000000000000000000000000000000000000000001]",
         kAccept, "[-1e-79]"},
        {"number_int_with_exp", "[20e1]", kAccept, "[200]"},
        {"number_minus_zero", "[-0]", kAccept, "[0]"},
        {"number_negative_int", "[-123]", kAccept},
        {"number_real_capital_e", "[1E22]", kAccept, "[1e+22]"},
        {"number_real_capital_e_neg_exp", "[1E-2]", kAccept, "[0.01]"},
        {"number_real_capital_e_pos_exp", "[1E+2]", kAccept, "[100]"},
        {"number_real_exponent", "[123e45]", kAccept, "[1.23e+47]"},
        {"number_real_fraction_exponent", "[123.456e78]", kAccept, "[1.23456e+80]"},
        {"number_real_neg_exp", "[1e-2]", kAccept, "[0.01]"},
        {"number_real_pos_exponent", "[1e+2]", kAccept, "[100]"},
        {"number_simple_real", "[123.456789]", kAccept},
        {"number_small", "[1.5e-7, 0.000001]", kAccept, "[1.5e-7,0.000001]"},
        {"number_extreme", R"({ "min": -1.0e+28, "max": 1.0e+28 })", kAccept,
         R"({"min":-1e+28,"max":1e+28})"},
        {"number_2_pow_53_plus_1", "[9007199254740993]", kAccept, "[9007199254740992]"},
        // Strings: escapes become the characters, written back as themselves.
        {"string_allowed_escapes", R"(["\"\\\/\b\f\n\r\t"])", kAccept, R"(["\"\\/\b\f\n\r\t"])"},
        {"string_backslash_and_u_escaped_zero", R"(["\\u0000"])", kAccept},
        {"string_escaped_control_character", R"(["\u0012"])", kAccept},
        {"string_null_escape", R"(["\u0000"])", kAccept},
        {"string_uescaped_newline", R"(["new\u000Aline"])", kAccept, R"(["new\nline"])"},
        {"string_unicode_escaped_double_quote", R"(["\u0022"])", kAccept, R"(["\""])"},
        {"string_unicode_escaped_backslash", R"(["\u005C"])", kAccept, R"(["\\"])"},
        {"string_1_2_3_bytes_utf8", R"(["\u0060\u012a\u12AB"])", kAccept, "[\"`Īካ\"]"},
        {"string_uescape", R"(["\u0061\u30af\u30EA\u30b9"])", kAccept, "[\"aクリス\"]"},
        {"string_accepted_surrogate_pair", R"(["\uD801\udc37"])", kAccept, "[\"𐐷\"]"},
        {"string_accepted_surrogate_pairs", R"(["\ud83d\ude39\ud83d\udc8d"])", kAccept, "[\"😹💍\"]"},
        {"string_last_surrogates_1_and_2", R"(["\uDBFF\uDFFF"])", kAccept,
         "[\"\xF4\x8F\xBF\xBF\"]"},
        {"string_surrogates_g_clef", R"(["\uD834\uDd1e"])", kAccept, "[\"𝄞\"]"},
        {"string_unicode_u+10fffe_nonchar", R"(["\uDBFF\uDFFE"])", kAccept,
         "[\"\xF4\x8F\xBF\xBE\"]"},
        {"string_nbsp_uescaped", R"(["new\u00A0line"])", kAccept, "[\"new\xC2\xA0line\"]"},
        {"string_escaped_noncharacter", R"(["\uFFFF"])", kAccept, R"(["\uffff"])"},
        {"string_unicode_fdd0_nonchar", R"(["\uFDD0"])", kAccept, "[\"\xEF\xB7\x90\"]"},
        {"string_unicode_fffe_nonchar", R"(["\uFFFE"])", kAccept, R"(["\ufffe"])"},
        {"string_zero_width_space", R"(["\u200B"])", kAccept, "[\"\xE2\x80\x8B\"]"},
        {"string_invisible_plus", R"(["\u2064"])", kAccept, R"(["\u2064"])"},
        {"string_chinese_escapes", R"({"msg":"\u6210\u529f"})", kAccept, R"({"msg":"成功"})"},
        {"string_comments_inside", R"(["a/*b*/c/*d//e"])", kAccept},
        {"string_pi", "[\"π\"]", kAccept},
        {"string_utf8", "[\"€𝄞\"]", kAccept},
        {"string_nonchar_u+ffff_raw", "[\"\xEF\xBF\xBF\"]", kAccept, R"(["\uffff"])"},
        {"string_nonchar_u+10ffff_raw", "[\"\xF4\x8F\xBF\xBF\"]", kAccept},
        {"string_u+2028_line_sep_raw", "[\"\xE2\x80\xA8\"]", kAccept, R"(["\u2028"])"},
        {"string_u+2029_par_sep_raw", "[\"\xE2\x80\xA9\"]", kAccept, R"(["\u2029"])"},
        {"string_unescaped_char_delete",
         "[\"a\x7f"
         "a\"]",
         kAccept, R"(["a\u007fa"])"},
        {"structure_deep_within_limit", repeat("[", 64) + repeat("]", 64), kAccept},
    };
    // EXPECT rather than ASSERT inside check lets the loop go on, so every failing row is reported
    // under its own name.
    for (const Case& c : cases) check(c);
}

TEST(JsonConformance, RefusesEverythingElse) {
    // Rows built with bytes() must carry their NUL to the parser. bytes("123\0") is four bytes and
    // must be refused, while the same literal passed as a pointer would be "123" and accepted.
    // Depth is refused whether or not the brackets balance: 100000 '[' followed by 100000 ']' is
    // well formed yet must fail. Only space, tab, CR and LF count as whitespace between tokens, so
    // a form feed, a no-break space or a word joiner there must fail.
    const Case cases[] = {
        // Structure.
        {"structure_no_data", "", kRefuse},
        {"single_space", " ", kRefuse},
        {"structure_lone_open_bracket", "[", kRefuse},
        {"structure_end_array", "]", kRefuse},
        {"structure_open_object", "{", kRefuse},
        {"structure_close_unopened_array", "1]", kRefuse},
        {"structure_double_array", "[][]", kRefuse},
        {"structure_array_trailing_garbage", "[1]x", kRefuse},
        {"structure_array_extra_close", "[1]]", kRefuse},
        {"structure_object_followed_by_closing_object", "{}}", kRefuse},
        {"structure_object_trailing_garbage", R"({"a": true} "x")", kRefuse},
        {"structure_trailing_hash", R"({"a":"b"}#{})", kRefuse},
        {"structure_number_trailing_garbage", "2@", kRefuse},
        {"multidigit_number_then_00", bytes("123\0"), kRefuse},
        {"structure_null_byte_outside_string", bytes("[\0]"), kRefuse},
        {"structure_angle_bracket_null", "[<null>]", kRefuse},
        {"structure_single_star", "*", kRefuse},
        {"structure_capitalized_true", "[True]", kRefuse},
        {"structure_whitespace_formfeed", "[\f]", kRefuse},
        {"array_vertical_tab_formfeed", "[\"\va\"\f]", kRefuse},
        {"structure_word_joiner_as_space", "[\xE2\x81\xA0]", kRefuse},
        {"structure_nbsp_as_space",
         "[\xC2\xA0"
         "1]",
         kRefuse},
        {"structure_utf8_bom_no_data", "\xEF\xBB\xBF", kRefuse},
        {"structure_incomplete_utf8_bom", "\xEF\xBB{}", kRefuse},
        {"structure_lone_invalid_utf8", "\xE5", kRefuse},
        {"structure_unicode_identifier", "å", kRefuse},
        {"structure_open_array_apostrophe", "['", kRefuse},
        {"structure_uescaped_lf_before_string", R"([\u000A""])", kRefuse},
        {"structure_100000_opening_arrays", repeat("[", 100000), kRefuse},
        {"structure_100000_balanced_arrays", repeat("[", 100000) + repeat("]", 100000), kRefuse},
        {"structure_open_array_object", repeat(R"([{"":)", 50000), kRefuse},
        {"structure_100000_opening_objects", repeat(R"({"a":)", 100000), kRefuse},
        // Arrays.
        {"array_1_true_without_comma", "[1 true]", kRefuse},
        {"array_colon_instead_of_comma", R"(["": 1])", kRefuse},
        {"array_comma_after_close", R"([""],)", kRefuse},
        {"array_comma_and_number", "[,1]", kRefuse},
        {"array_double_comma", "[1,,2]", kRefuse},
        {"array_extra_comma", R"(["",])", kRefuse},
        {"array_number_and_comma", "[1,]", kRefuse},
        {"array_incomplete", R"(["x")", kRefuse},
        {"array_incomplete_invalid_value", "[x", kRefuse},
        {"array_inner_array_no_comma", "[3[4]]", kRefuse},
        {"array_just_comma", "[,]", kRefuse},
        {"array_just_minus", "[-]", kRefuse},
        {"array_star_inside", "[*]", kRefuse},
        {"array_unclosed_trailing_comma", "[1,", kRefuse},
        {"array_unclosed_with_object_inside", "[{}", kRefuse},
        {"array_a_invalid_utf8", "[a\xE5]", kRefuse},
        {"array_invalid_utf8", "[\xFF]", kRefuse},
        {"incomplete_false", "[fals]", kRefuse},
        {"incomplete_null", "[nul]", kRefuse},
        {"incomplete_true", "[tru]", kRefuse},
        // Numbers.
        {"number_plus_plus", "[++1234]", kRefuse},
        {"number_plus_1", "[+1]", kRefuse},
        {"number_plus_inf", "[+Inf]", kRefuse},
        {"number_minus_01", "[-01]", kRefuse},
        {"number_leading_zero", "[012]", kRefuse},
        {"number_neg_int_starting_with_zero", "[-012]", kRefuse},
        {"number_1.0.", "[-1.0.]", kRefuse},
        {"number_2.", "[-2.]", kRefuse},
        {"number_real_without_fractional_part", "[1.]", kRefuse},
        {"number_starting_with_dot", "[.123]", kRefuse},
        {"number_neg_real_without_int_part", "[-.123]", kRefuse},
        {"number_.2e-3", "[.2e-3]", kRefuse},
        {"number_0.1.2", "[0.1.2]", kRefuse},
        {"number_0.3e+", "[0.3e+]", kRefuse},
        {"number_0.3e", "[0.3e]", kRefuse},
        {"number_0.e1", "[0.e1]", kRefuse},
        {"number_0_capital_e+", "[0E+]", kRefuse},
        {"number_1.0e-", "[1.0e-]", kRefuse},
        {"number_1eE2", "[1eE2]", kRefuse},
        {"number_2.e+3", "[2.e+3]", kRefuse},
        {"number_1_000", "[1 000.0]", kRefuse},
        {"number_invalid+-", "[0e+-1]", kRefuse},
        {"number_nan", "[NaN]", kRefuse},
        {"number_minus_nan", "[-NaN]", kRefuse},
        {"number_infinity", "[Infinity]", kRefuse},
        {"number_minus_infinity", "[-Infinity]", kRefuse},
        {"number_inf", "[Inf]", kRefuse},
        {"number_hex_1_digit", "[0x1]", kRefuse},
        {"number_hex_2_digits", "[0x42]", kRefuse},
        {"number_expression", "[1+2]", kRefuse},
        {"number_minus_space_1", "[- 1]", kRefuse},
        {"number_with_alpha", "[1.2a-3]", kRefuse},
        {"number_real_garbage_after_e", "[1ea]", kRefuse},
        {"number_fullwidth_digit_one", "[１]", kRefuse},
        // Objects.
        {"object_trailing_comma", R"({"id":0,})", kRefuse},
        {"object_several_trailing_commas", R"({"id":0,,,,,})", kRefuse},
        {"object_two_commas_in_a_row", R"({"a":"b",,"c":"d"})", kRefuse},
        {"object_single_quote", "{'a':0}", kRefuse},
        {"object_unquoted_key", R"({a: "b"})", kRefuse},
        {"object_key_with_single_quotes", "{key: 'value'}", kRefuse},
        {"object_non_string_key", "{1:1}", kRefuse},
        {"object_huge_number_key", "{9999E9999:1}", kRefuse},
        {"object_repeated_null_null", "{null:null,null:null}", kRefuse},
        {"object_bracket_key", R"({[: "x"})", kRefuse},
        {"object_comma_instead_of_colon", R"({"x", null})", kRefuse},
        {"object_double_colon", R"({"x"::"b"})", kRefuse},
        {"object_missing_colon", R"({"a" b})", kRefuse},
        {"object_missing_key", R"({:"b"})", kRefuse},
        {"object_missing_value", R"({"a":)", kRefuse},
        {"object_no_colon", R"({"a")", kRefuse},
        {"object_with_single_string", R"({ "foo" : "bar", "a" })", kRefuse},
        {"object_garbage_at_end", R"({"a":"a" 123})", kRefuse},
        {"object_unterminated_value", R"({"a":"a)", kRefuse},
        {"object_emoji", "{🇨🇭}", kRefuse},
        {"object_bad_value", R"(["x", truth])", kRefuse},
        // Comments are not JSON.
        {"object_trailing_comment", R"({"a":"b"}/**/)", kRefuse},
        {"object_trailing_comment_slash_open", R"({"a":"b"}//)", kRefuse},
        {"structure_object_with_comment", R"({"a":/*comment*/"b"})", kRefuse},
        {"leading_line_comment", "// c\n{}", kRefuse},
        // Strings.
        {"string_single_quote", "['single quote']", kRefuse},
        {"string_single_string_no_double_quotes", "abc", kRefuse},
        {"string_single_doublequote", "\"", kRefuse},
        {"string_start_escape_unclosed", R"(["\)", kRefuse},
        {"string_with_trailing_garbage", R"(""x)", kRefuse},
        {"string_unescaped_newline", "[\"new\nline\"]", kRefuse},
        {"string_unescaped_tab", "[\"\t\"]", kRefuse},
        {"string_unescaped_ctrl_char", bytes("[\"a\0a\"]"), kRefuse},
        {"string_unescaped_unit_separator", "[\"\x1f\"]", kRefuse},
        {"string_escape_x", R"(["\x00"])", kRefuse},
        {"string_invalid_backslash_esc", R"(["\a"])", kRefuse},
        {"string_escaped_apostrophe", R"(["\'"])", kRefuse},
        {"string_backslash_00", bytes("[\"\\\0\"]"), kRefuse},
        {"string_escaped_ctrl_char_tab", "[\"\\\t\"]", kRefuse},
        {"string_escaped_emoji", "[\"\\🌀\"]", kRefuse},
        {"string_escaped_backslash_bad", R"(["\\\"])", kRefuse},
        {"string_incomplete_escape", R"(["\"])", kRefuse},
        {"string_incomplete_escaped_character", R"(["\u00A"])", kRefuse},
        {"string_invalid_unicode_escape", R"(["\uqqqq"])", kRefuse},
        {"string_unicode_capital_u", R"("\UA66D")", kRefuse},
        {"string_incomplete_surrogate", R"(["\uD834\uDd"])", kRefuse},
        {"string_1_surrogate_then_escape", R"(["\uD800\"])", kRefuse},
        {"string_1_surrogate_then_escape_u1x", R"(["\uD800\u1x"])", kRefuse},
        {"string_invalid_utf8_in_escape", "[\"\\u\xE5\"]", kRefuse},
        {"string_invalid_utf8_after_escape", "[\"\\\xE5\"]", kRefuse},
        {"string_leading_uescaped_thinspace", R"([\u0020"asd"])", kRefuse},
        {"string_no_quotes_with_bad_escape", R"([\n])", kRefuse},
        {"string_accentuated_char_no_quotes", "[é]", kRefuse},
    };
    // Each row here also requires the document to read back as null after the refusal.
    for (const Case& c : cases) check(c);
}

// Texts the grammar leaves to the parser. The document holds UTF-8 text and script numbers, so:
// numbers of any size are taken as the nearest double (too large: infinite, written as null as a
// script's writer does; too small: 0), but an exponent beyond the 32-bit range is refused; text
// that has no UTF-8 form (lone surrogate escapes, invalid or overlong bytes, UTF-16 input) is
// refused, so nothing is silently altered; a byte-order mark is not JSON whitespace; nesting deeper
// than the limit is refused.
TEST(JsonConformance, ChoosesForTheOpenCases) {
    // An exponent of 320 digits, twenty copies of a 16-digit group, far beyond a 32-bit integer.
    // Unlike "[123e-10000000]", whose exponent fits and which reads as 0, this row must be
    // refused.
    const std::string hugeExponent = "[0.4e" + repeat("0066999999999999", 20) + "]";
    // Numbers too large become infinite and are written "[null]", which check then reparses to
    // itself. Large integers are rounded to the nearest double and printed as a script prints
    // them. 100000000000000000000 is below 1e21 and comes back digit for digit, while
    // -123123123123123123123123123123 comes back as -1.2312312312312312e+29. Lone, inverted or
    // unpaired surrogate escapes are refused, as are malformed UTF-8 bytes, UTF-16 input and a
    // byte-order mark before "{}". Five hundred levels exceed the depth limit.
    const Case cases[] = {
        {"number_double_huge_neg_exp", "[123.456e-789]", kAccept, "[0]"},
        {"number_real_underflow", "[123e-10000000]", kAccept, "[0]"},
        {"number_huge_exp_beyond_32_bits", hugeExponent, kRefuse},
        {"number_neg_int_huge_exp", "[-1e+9999]", kAccept, "[null]"},
        {"number_pos_double_huge_exp", "[1.5e+9999]", kAccept, "[null]"},
        {"number_real_pos_overflow", "[123123e100000]", kAccept, "[null]"},
        {"number_real_neg_overflow", "[-123123e100000]", kAccept, "[null]"},
        {"number_too_big_pos_int", "[100000000000000000000]", kAccept},
        {"number_too_big_neg_int", "[-123123123123123123123123123123]", kAccept,
         "[-1.2312312312312312e+29]"},
        {"number_very_big_negative_int", "[-237462374673276894279832749832423479823246327846]",
         kAccept, "[-2.374623746732769e+47]"},
        {"object_key_lone_2nd_surrogate", R"({"\uDFAA":0})", kRefuse},
        {"string_1st_surrogate_but_2nd_missing", R"(["\uDADA"])", kRefuse},
        {"string_1st_valid_surrogate_2nd_invalid", R"(["\uD888\u1234"])", kRefuse},
        {"string_incomplete_surrogate_and_escape_valid", R"(["\uD800\n"])", kRefuse},
        {"string_incomplete_surrogate_pair", R"(["\uDd1ea"])", kRefuse},
        {"string_incomplete_surrogates_escape_valid", R"(["\uD800\uD800\n"])", kRefuse},
        {"string_invalid_lonely_surrogate", R"(["\ud800"])", kRefuse},
        {"string_invalid_surrogate", R"(["\ud800abc"])", kRefuse},
        {"string_inverted_surrogates", R"(["\uDd1e\uD834"])", kRefuse},
        {"string_lone_second_surrogate", R"(["\uDFAA"])", kRefuse},
        {"string_utf8_invalid_sequence", "[\"日ш\xFA\"]", kRefuse},
        {"string_utf8_surrogate_u+d800", "[\"\xED\xA0\x80\"]", kRefuse},
        {"string_invalid_utf8", "[\"\xFF\"]", kRefuse},
        {"string_iso_latin_1", "[\"\xE9\"]", kRefuse},
        {"string_lone_utf8_continuation_byte", "[\"\x81\"]", kRefuse},
        {"string_not_in_unicode_range", "[\"\xF4\xBF\xBF\xBF\"]", kRefuse},
        {"string_overlong_sequence_2_bytes", "[\"\xC0\xAF\"]", kRefuse},
        {"string_overlong_sequence_6_bytes", "[\"\xFC\x83\xBF\xBF\xBF\xBF\"]", kRefuse},
        {"string_truncated_utf8", "[\"\xE0\xFF\"]", kRefuse},
        {"string_utf16be_no_bom", bytes("\0[\0\"\0\xE9\0\"\0]"), kRefuse},
        {"string_utf16le_with_bom", bytes("\xFF\xFE[\0\"\0\xE9\0\"\0]\0"), kRefuse},
        {"structure_utf8_bom_empty_object", "\xEF\xBB\xBF{}", kRefuse},
        {"structure_500_nested_arrays", repeat("[", 500) + repeat("]", 500), kRefuse},
    };
    // A refused row here must also leave null, so an out-of-range exponent or a bad byte cannot
    // leave a partly read array behind.
    for (const Case& c : cases) check(c);
}

// "null" is valid JSON, yet parse returns false for it and the document then holds null. Wrapping
// the null in an array makes the held value non-null, and the parse returns true.
TEST(JsonConformance, LonelyNullIsJsonButNoValue) {
    // "null" is a JSON text, but a document that holds null counts as not parsed.
    JsonDocument doc;
    EXPECT_FALSE(doc.parse("null"));
    // After the false return the text is "null" either way, so toText cannot tell a refused parse
    // from a parsed null.
    EXPECT_EQ(doc.toText(), "null");
    EXPECT_TRUE(doc.parse("[null]"));
    // The array's null element is written back as it was, so only a null at the top level counts
    // as not parsed.
    EXPECT_EQ(doc.toText(), "[null]");
}
