#pragma once
// The edges of JSON validity, from both sides, for every reader of JSON texts to run through. Each
// case is a value that a reader's test puts as an extra member into an otherwise valid text, so a
// case's nesting counts one level more than it shows.

#include <string>
#include <vector>

namespace ZentuTelemetry::Testing {

struct JsonEdgeCase {
    std::string value;
    bool valid;
};

inline std::string NestedArrays(int levels, const std::string& inner) {
    std::string text = inner;
    for (int i = 0; i < levels; ++i) text = "[" + text + "]";
    return text;
}

inline const std::vector<JsonEdgeCase>& JsonEdgeCases() {
    static const std::vector<JsonEdgeCase> cases = {
        // Signs, leading zeros, fraction and exponent.
        {"0", true}, {"-0", true}, {"-0.0", true}, {"-0e0", true}, {"-", false}, {"--1", false}, {"+1", false},
        // Doubled signs before each kind of number: each kind goes through its own repair.
        {"--1.5", false}, {"--1e5", false}, {"-+1", false}, {"+-1.5", false}, {"--99999999999999999999", false},
        {"[--1.5]", false}, {"[1,--1e400]", false},
        {"01", false}, {"-01", false}, {"00", false}, {"1.", false}, {".5", false}, {"-.5", false},
        {"1e", false}, {"1e+", false}, {"1e-", false}, {"1E+2", true}, {"1e-2", true}, {"1.5e3", true},
        {"1.5.5", false}, {"1e2e3", false}, {"1e2.5", false}, {"0x10", false}, {"Infinity", false}, {"NaN", false},
        // Huge exponents and numbers beyond 64 bits are valid numbers.
        {"1e400", true}, {"-1e400", true}, {"1e-400", true}, {"1e99999999999999999999", true},
        {"0e99999999999999999999", true}, {"0.0000000000000000000001e999", true}, {"1e400e5", false},
        {"1e400.5", false}, {"-1E400E+5", false}, {"1e400-", false},
        // Found by the fuzz harness once the repair ignored token boundaries.
        {"1e4009999999999991999999e40", false}, {"[1e4009999999999991999999e40]", false},
        // The 64-bit boundaries.
        {"9223372036854775807", true}, {"9223372036854775808", true}, {"-9223372036854775808", true},
        {"-9223372036854775809", true}, {"18446744073709551615", true}, {"18446744073709551616", true},
        {"-18446744073709551616", true}, {"123456789012345678901234567890", true},
        {"123456789012345678901234567890e5e5", false}, {"012345678901234567890123", false},
        // Numbers glued to the token before or after them.
        {"[9-99999999999999999999]", false}, {"[--99999999999999999999]", false}, {"[-99999999999999999999-]", false},
        {"[1-1]", false}, {"[true99999999999999999999]", false}, {"[99999999999999999999true]", false},
        {"[\"a\"99999999999999999999]", false}, {"[99999999999999999999\"a\"]", false},
        {"[99999999999999999999 1]", false}, {"[99999999999999999999,1]", true}, {"[1,99999999999999999999]", true},
        {"{\"a\"99999999999999999999}", false}, {"{\"a\":99999999999999999999}", true},
        {"{99999999999999999999:1}", false}, {"[1e400 1]", false}, {"[99999999999999999999.]", false},
        {"[99999999999999999999e]", false}, {"[99999999999999999999]]", false}, {"[null1e400]", false},
        {"[1e400null]", false}, {"[\"\\ud800\",1e400]", true}, {"[\"\\ud800\",01]", false},
        {"[\"\\ud800\"1]", false},
        // Escapes and surrogates.
        {"\"\\ud800\"", true}, {"\"\\uD800\"", true}, {"\"\\udc00x\"", true}, {"\"\\ud83d\\ude00\"", true},
        {"\"\\ud800\\ud800\"", true}, {"\"\\ude00\\ud83d\"", true}, {"\"\\ud800\\u0041\"", true},
        {"\"\\\\ud800\"", true}, {"\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"", true}, {"\"\\uZZZZ\"", false},
        {"\"\\u12\"", false}, {"\"\\ud80\"", false}, {"\"\\x\"", false}, {"\"\\ud800", false},
        {"\"\\ud800\\\"", false}, {"\"\\ud800\\\"1e400", false}, {"\"a\x01\"", false}, {"\"tab\there\"", false},
        {"\"caf\xE9\"", true}, {"\"\xF0\x9F\x98\"", true}, {"'a'", false},
        // Literals, white space and structure.
        {"true", true}, {"tru", false}, {"True", false}, {"null1", false}, {" \t\r\n1", true}, {"\x0c" "1", false},
        {"[1,]", false}, {"{\"a\":1,}", false}, {"[] []", false}, {"/*c*/1", false}, {"[1]//c", false},
        {"{\"a\"}", false}, {"{\"a\":}", false}, {"[,1]", false}, {"", false},
        // Depth: one level for the text around the value.
        {NestedArrays(63, "1"), true}, {NestedArrays(64, "1"), false}, {NestedArrays(62, "[]"), true},
        {NestedArrays(63, "[]"), false}, {NestedArrays(63, "{}"), false}, {NestedArrays(62, "{}"), true},
        {NestedArrays(63, "1e400"), true}, {NestedArrays(64, "1e400"), false},
        {NestedArrays(63, "\"\\ud800\""), true}, {NestedArrays(64, "\"\\ud800\""), false},
    };
    return cases;
}

}  // namespace ZentuTelemetry::Testing
