/*
 * Feeds log files, and the same bytes from memory, to one LogParser and checks the usage records
 * and the offset that each pass returns. A pass starts at a stored byte offset, and its new offset
 * is where the next one begins, so most tests check both: a wrong offset would count a line twice
 * or lose it. Three outcomes for a line run through the tests. It is counted, it is skipped and
 * consumed, or it ends the pass with a JsonFormatError naming the byte where the line starts. An
 * unfinished last line is a case of its own, since it stays unconsumed until the rest has been
 * written.
 */
#include "core/parsing/LogParser.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>

#include <gtest/gtest.h>
#include <fmt/format.h>
#include <utf8.h>

#include "core/Errors.hpp"
#include "tests/platform/json/JsonEdgeCases.hpp"
#include "tests/support/TempHome.hpp"

namespace ZentuTelemetry::Core::Parsing {
namespace {

using Models::DateTime;
using Models::DateTimeKind;
using Models::TokenUsage;
using Counts = std::array<std::int64_t, 4>;  // input, output, cache read, cache write

// The standard counting line, 216 bytes long. It has four different counts, so that a mix-up
// between them shows.
constexpr std::string_view Assistant =
    R"({"type":"assistant","message":{"id":"msg_1","role":"assistant","usage":{"input_tokens":10,)"
    R"("output_tokens":5,"cache_read_input_tokens":100,"cache_creation_input_tokens":20}},)"
    R"("timestamp":"2025-03-04T05:06:07.1234567Z"})";
// Carries counts but the wrong role, so a parser that ignored the role would return extra records.
constexpr std::string_view User =
    R"({"type":"user","message":{"role":"user","usage":{"input_tokens":1,"output_tokens":1}}})";
constexpr std::string_view Summary = R"({"type":"summary","summary":"Fix the build"})";
constexpr Counts AssistantCounts{10, 5, 100, 20};

Counts CountsOf(const TokenUsage& usage) {
    return {usage.InputTokens, usage.OutputTokens, usage.CacheReadTokens, usage.CacheWriteTokens};
}

std::string Repeat(std::string_view text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

// Offsets are signed byte positions, so lengths are converted once here instead of in every
// comparison.
std::int64_t Size(std::string_view text) { return static_cast<std::int64_t>(text.size()); }

class LogParserTest : public Testing::TempHomeTest {
protected:
    struct Pass {
        std::vector<TokenUsage> usages;
        // Starts at a value that no pass returns, so a parser that forgets to set the offset is
        // noticed.
        std::int64_t newOffset = -1;
    };

    std::string LogPath() const { return (Home() / ".claude/projects/-home-u-app/session.jsonl").string(); }

    // Reads the file as it stands, which lets a test append between two passes. ParseText replaces
    // the whole file first, so its offset refers to the new content.
    Pass Run(std::int64_t offset = 0, const std::optional<std::string>& agent = "claude-code") {
        Pass pass;
        pass.usages = parser_.Parse(LogPath(), offset, pass.newOffset, agent);
        return pass;
    }

    Pass ParseText(std::string_view content, std::int64_t offset = 0) {
        Testing::WriteFile(LogPath(), content);
        return Run(offset);
    }

    void Append(std::string_view text) {
        // Binary append leaves the bytes already there untouched, as a program that is still
        // writing its log would.
        std::ofstream out(LogPath(), std::ios::binary | std::ios::app);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }

    // The message of the JsonFormatError that a pass over content ends with.
    std::string ErrorOf(std::string_view content) {
        Testing::WriteFile(LogPath(), content);
        std::int64_t newOffset = 0;
        // Other exceptions are not caught and fail the test. The text returned without an error
        // makes the comparison in the caller fail readably.
        try {
            parser_.Parse(LogPath(), 0, newOffset, "claude-code");
        } catch (const JsonFormatError& error) {
            return error.what();
        }
        return "no error";
    }

    // Shared by the passes of a test, so anything a pass left behind in the parser would disturb
    // the next one.
    LogParser parser_;
};

TEST_F(LogParserTest, ReadsEveryKindOfLineEndAcrossManyReads) {
    struct Case {
        const char* name;
        // The ends of the user, assistant and summary line of a block, in that order. In the mixed
        // case the CR is followed directly by the next line's brace and must still end its line.
        const char* ends[3];
    };
    const Case cases[] = {
        {"LF", {"\n", "\n", "\n"}},
        {"CR LF", {"\r\n", "\r\n", "\r\n"}},
        {"CR", {"\r", "\r", "\r"}},
        {"mixed", {"\r", "\r\n", "\n"}},
    };
    for (const Case& c : cases) {
        // Enough lines that line ends, CR LF pairs included, fall on read and buffer boundaries.
        const std::string block = std::string(User) + c.ends[0] + std::string(Assistant) + c.ends[1] +
                                  std::string(Summary) + c.ends[2];
        // Only the assistant line of a block counts, so 400 blocks give 400 records.
        const std::string content = Repeat(block, 400);
        const Pass pass = ParseText(content);
        ASSERT_EQ(pass.usages.size(), 400u) << c.name;
        for (const TokenUsage& usage : pass.usages) EXPECT_EQ(CountsOf(usage), AssistantCounts) << c.name;
        // A CR at the end of the file stays for the next pass, which may find its LF.
        EXPECT_EQ(pass.newOffset, Size(content) - (content.back() == '\r' ? 1 : 0)) << c.name;
    }
}

TEST_F(LogParserTest, ACarriageReturnAtTheEndOfTheFileEndsTheLastLine) {
    // CR LF lines whose last LF is not written yet, at every file size on a 4 KB boundary up to
    // 256 KB, so that the read that meets the end of the file comes at every point of the buffer.
    const std::string line = std::string(Assistant) + "\r\n";
    for (std::size_t size = 4096; size <= 256 * 1024; size += 4096) {
        // Leaves room for the padding line that brings the file to exactly the wanted size. For
        // 4096 bytes and a line of 218: 4096 / 218 is 18, less 2 gives 16 lines, and the tail
        // takes 16 * 218 + 217 = 3705 bytes.
        const std::size_t lines = size / line.size() - 2;
        const std::string tail = Repeat(line, static_cast<int>(lines)) + std::string(Assistant) + "\r";
        // The 12 are the bytes around the padding: 8 before it, 4 after it with the line end. At
        // 4096 bytes that makes 4096 - 3705 - 12 = 379 times x. The line is valid JSON without
        // usage, so it adds no record.
        const std::string filler = R"({"pad":")" + std::string(size - tail.size() - 12, 'x') + "\"}\r\n";
        const std::string content = filler + tail;
        ASSERT_EQ(content.size(), size);
        const Pass pass = ParseText(content);
        EXPECT_EQ(pass.usages.size(), lines + 1) << size;
        // The CR stays for the next pass: an offset after it would lie between CR and LF.
        EXPECT_EQ(pass.newOffset, Size(content) - 1) << size;
    }
    // The next pass, once the LF and another line are written, counts that line alone.
    Append("\n" + std::string(Assistant) + "\r");
    const std::int64_t stored = Size(std::string(Assistant) + "\r");
    Testing::WriteFile(LogPath(), std::string(Assistant) + "\r");
    EXPECT_EQ(Run().newOffset, stored - 1);
    Append("\n" + std::string(Assistant) + "\n");
    // The first pass saw 217 bytes and stopped at 216, on the CR. This one starts there, takes CR
    // LF as the end of an empty line and counts the new line once. It ends at 2 * 217 + 1 = 435,
    // the size of the file.
    const Pass next = Run(stored - 1);
    EXPECT_EQ(next.usages.size(), 1u);
    EXPECT_EQ(next.newOffset, 2 * stored + 1);
}

TEST_F(LogParserTest, BuildsTheRecordOfACountingLine) {
    const std::string content = std::string(User) + "\n" + std::string(Assistant) + "\n" + std::string(Summary) + "\n";
    // The agent is passed through to the record as given, and its absence stays an absence rather
    // than becoming an empty name.
    for (const std::optional<std::string>& agent : {std::optional<std::string>("claude-code"), std::optional<std::string>()}) {
        Testing::WriteFile(LogPath(), content);
        const Pass pass = Run(0, agent);
        ASSERT_EQ(pass.usages.size(), 1u);
        const TokenUsage& usage = pass.usages[0];
        EXPECT_EQ(usage.Agent, agent);
        EXPECT_EQ(CountsOf(usage), AssistantCounts);
        EXPECT_EQ(usage.Timestamp.ToTimeText(), "2025-03-04T05:06:07.1234567Z");
        EXPECT_EQ(pass.newOffset, Size(content));
    }
}

TEST_F(LogParserTest, CountsOnlyTheLinesTheRulesName) {
    // A "deep" member that brings the line to exactly `levels` levels, the root counting as one.
    auto nested = [](int levels, std::string_view innermost) {
        // The root is one level and the brackets are the rest: nested(64, "") writes 63 arrays and
        // counts, nested(65, "") writes 64 and the whole line is skipped. A number inside the
        // innermost array adds no level.
        return R"({"usage":{"input_tokens":3},"deep":)" + Repeat("[", levels - 1) + std::string(innermost) +
               Repeat("]", levels - 1) + "}";
    };
    struct Case {
        std::string line;
        // Without a value the line gives no record, but it is still consumed and raises no error.
        std::optional<Counts> expected;
    };
    // A usage object inside the message decides alone: it counts when the role is exactly
    // "assistant", and otherwise the line gives nothing, even if the root has usage too. Without
    // usage in the message, the root's usage counts whatever the role is, so role 7 with a root
    // input count of 2 gives 2.
    const Case cases[] = {
        {R"({"message":{"role":"Assistant","usage":{"input_tokens":1}},"usage":{"input_tokens":2}})", std::nullopt},
        {R"({"message":{"role":"assistant ","usage":{"input_tokens":1}}})", std::nullopt},
        {R"({"message":{"role":null,"usage":{"input_tokens":1}},"usage":{"input_tokens":2}})", std::nullopt},
        {R"({"message":{"usage":{"input_tokens":1}},"usage":{"input_tokens":2}})", std::nullopt},
        {R"({"message":{"role":"user"},"usage":{"input_tokens":2}})", Counts{2, 0, 0, 0}},
        {R"({"message":{"role":7},"usage":{"input_tokens":2}})", Counts{2, 0, 0, 0}},
        {R"({"usage":{"output_tokens":4},"role":"user"})", Counts{0, 4, 0, 0}},
        {R"({"message":{"role":"assistant","content":[]}})", std::nullopt},
        {R"({"type":"summary","timestamp":"not a date","message":{"role":[]}})", std::nullopt},
        {R"({"message":{"role":"user","usage":{"input_tokens":"x"}},"timestamp":""})", std::nullopt},
        {R"({"usage":{}})", Counts{0, 0, 0, 0}},
        {R"({"usage":{"input_tokens":-5,"output_tokens":0}})", Counts{-5, 0, 0, 0}},
        {R"({"usage":{"input_tokens":9223372036854775807,"output_tokens":-9223372036854775808}})",
         Counts{INT64_MAX, INT64_MIN, 0, 0}},
        {R"({"usage":{"input_tokens":-0,"service_tier":"standard","cache_read_input_tokens":7}})", Counts{0, 0, 7, 0}},
        {R"({"message":{"role":"assistant","usage":{"input_tokens":1},"usage":{"input_tokens":2}}})", Counts{2, 0, 0, 0}},
        {R"({"message":{"role":"user"},"message":{"role":"assistant","usage":{"input_tokens":3}}})", Counts{3, 0, 0, 0}},
        {R"({"usage":{"input_tokens":1.5,"input_tokens":6}})", Counts{6, 0, 0, 0}},
        {R"({"message":{"r\u006fle":"assistant","usage":{"inp\u0075t_tokens":8}}})", Counts{8, 0, 0, 0}},
        {R"({"message":{"role":"assistant","usage":{"input_tokens":1}},"usage":null})", Counts{1, 0, 0, 0}},
        {R"({"Usage":{"input_tokens":1},"message":{"Role":"assistant","Usage":{}}})", std::nullopt},
        {nested(64, ""), Counts{3, 0, 0, 0}},
        {nested(64, "1"), Counts{3, 0, 0, 0}},
        {nested(65, ""), std::nullopt},
        {nested(65, "1"), std::nullopt},
    };
    // Among members of the same name the last one holds and earlier ones are not checked: 1.5
    // followed by 6 gives 6. Names are compared after their escapes are decoded, and with case. A
    // line that does not count is not examined further, so its bad time stamp or count raises no
    // error.
    for (const Case& c : cases) {
        const Pass pass = ParseText(c.line + "\n");
        if (c.expected) {
            ASSERT_EQ(pass.usages.size(), 1u) << c.line;
            EXPECT_EQ(CountsOf(pass.usages[0]), *c.expected) << c.line;
        } else {
            EXPECT_TRUE(pass.usages.empty()) << c.line;
        }
        // The one byte added is the LF; the offset moves past the line whether it was counted or
        // not.
        EXPECT_EQ(pass.newOffset, Size(c.line) + 1) << c.line;
    }
}

TEST_F(LogParserTest, FailsThePassAtAMemberOfTheWrongKind) {
    // One message covers both a wrong kind and a number out of range. The form of the number
    // matters as well: 1.0 and 1e2 are whole numbers but are refused.
    const std::string integer = R"("input_tokens" must be an integer within the signed 64-bit range)";
    struct Case {
        std::string line;
        std::string message;
    };
    // The order of the checks decides which message appears when a line has two faults. The time
    // stamp comes before the counts, and the cache write count before the cache read count, so the
    // line with both cache members wrong names cache_creation_input_tokens. A role of the wrong
    // kind matters only beside a usage object in the message.
    const Case cases[] = {
        {"[1]", "the line must be a JSON object"},
        {R"("text")", "the line must be a JSON object"},
        {"42", "the line must be a JSON object"},
        {"null", "the line must be a JSON object"},
        {"false", "the line must be a JSON object"},
        {R"({"message":"hello","usage":{}})", R"("message" must be a JSON object)"},
        {R"({"message":null})", R"("message" must be a JSON object)"},
        {R"({"message":{"role":5,"usage":{}}})", R"("role" must be a string or null)"},
        {R"({"message":{"role":"assistant","usage":null}})", R"("usage" must be a JSON object)"},
        {R"({"message":{"role":"assistant","usage":[]}})", R"("usage" must be a JSON object)"},
        {R"({"usage":"none"})", R"("usage" must be a JSON object)"},
        {R"({"usage":{},"timestamp":""})", R"("timestamp" must be an ISO 8601 date and time)"},
        {R"({"usage":{},"timestamp":"yesterday"})", R"("timestamp" must be an ISO 8601 date and time)"},
        {R"({"usage":{},"timestamp":"2025-02-30T00:00:00Z"})", R"("timestamp" must be an ISO 8601 date and time)"},
        // The time stamp is read before the counts, the usage object's kind with the counts.
        {R"({"usage":[],"timestamp":"x"})", R"("timestamp" must be an ISO 8601 date and time)"},
        {R"({"usage":{"input_tokens":9223372036854775808}})", integer},
        {R"({"usage":{"input_tokens":-9223372036854775809}})", integer},
        {R"({"usage":{"input_tokens":18446744073709551615}})", integer},
        {R"({"usage":{"input_tokens":18446744073709551616}})", integer},
        {R"({"usage":{"input_tokens":1e400}})", integer},
        {R"({"usage":{"input_tokens":1.5}})", integer},
        {R"({"usage":{"input_tokens":1.0}})", integer},
        {R"({"usage":{"input_tokens":1e2}})", integer},
        {R"({"usage":{"input_tokens":"5"}})", integer},
        {R"({"usage":{"input_tokens":true}})", integer},
        {R"({"usage":{"input_tokens":null}})", integer},
        {R"({"usage":{"input_tokens":{}}})", integer},
        {R"({"usage":{"input_tokens":6,"input_tokens":0.5}})", integer},
        {R"({"usage":{"output_tokens":2E1}})", R"("output_tokens" must be an integer within the signed 64-bit range)"},
        {R"({"usage":{"cache_read_input_tokens":1.5,"cache_creation_input_tokens":[]}})",
         R"("cache_creation_input_tokens" must be an integer within the signed 64-bit range)"},
        {R"({"usage":{"cache_read_input_tokens":false}})",
         R"("cache_read_input_tokens" must be an integer within the signed 64-bit range)"},
    };
    for (const Case& c : cases) {
        // The records before the line are lost with the pass; the position is the line's own.
        const std::string content = std::string(Assistant) + "\r\n" + c.line + "\n" + std::string(Assistant) + "\n";
        // The bad line starts after 216 bytes and CR LF, so the message must say byte 218.
        EXPECT_EQ(ErrorOf(content), fmt::format("{} (line at byte {})", c.message, Assistant.size() + 2)) << c.line;
    }
}

TEST_F(LogParserTest, SkipsBlankLinesAndLinesThatAreNotValidJson) {
    // Text that is not JSON at all is skipped, whereas valid JSON of the wrong shape ends the
    // pass. The last case has a byte order mark in front of a line in the middle of the file,
    // where it is not skipped and spoils the line.
    const std::string cases[] = {
        "",
        "  \t ",
        "plain text",
        R"({"usage":{"input_tokens":1})",
        R"({"usage":{"input_tokens":1},})",
        R"({"usage":{"input_tokens":1}} // note)",
        R"({"usage":{}} {"usage":{}})",
        R"({"usage":{"input_tokens":01}})",
        R"({'usage':{}})",
        R"({"usage":{"input_tokens":1}})" + std::string(3, '\0'),
        std::string(4, '\0'),
        R"({"message":{"role":"assis{"usage":{"input_tokens":1}})",
        "{\"usage\":{},\"note\":\"tab\there\"}",
        "\xEF\xBB\xBF{\"usage\":{}}",
    };
    for (const std::string& line : cases) {
        // The good lines on both sides show that a bad one neither stops the pass nor swallows its
        // neighbour. Since it has a line end, it is consumed for good.
        const std::string content = std::string(Assistant) + "\n" + line + "\n" + std::string(Assistant) + "\n";
        const Pass pass = ParseText(content);
        EXPECT_EQ(pass.usages.size(), 2u) << line;
        EXPECT_EQ(pass.newOffset, Size(content)) << line;
    }
}

TEST_F(LogParserTest, ReadsTextsThatNeedRepairOrASecondLook) {
    struct Case {
        std::string line;
        std::int64_t input;
    };
    // Broken UTF-8, lone surrogates and numbers too large for a double make a strict reader refuse
    // the line. Here they sit in members that are not counted, so the counts beside them must
    // still arrive.
    const Case cases[] = {
        {"{\"usage\":{\"input_tokens\":4},\"text\":\"caf\xE9 \xFF\xFE\"}", 4},
        {"{\"usage\":{\"input_tokens\":4},\"text\":\"\xF0\x9F\x98\"}", 4},
        {"{\"usage\":{\"input_tokens\":4},\"text\":\"line\xE2\x80\xA8separator\"}", 4},
        {R"({"usage":{"input_tokens":4},"text":"\ud800 lone"})", 4},
        {R"({"usage":{"input_tokens":4},"text":"\udc00\ud83d\ude00"})", 4},
        {R"({"usage":{"input_tokens":4},"huge":123456789012345678901234567890})", 4},
        {R"({"usage":{"input_tokens":4},"far":-1e999})", 4},
    };
    for (const Case& c : cases) {
        const Pass pass = ParseText(c.line + "\n");
        ASSERT_EQ(pass.usages.size(), 1u) << c.line;
        EXPECT_EQ(pass.usages[0].InputTokens, c.input) << c.line;
    }
}

TEST_F(LogParserTest, CountsALineExactlyWhenItIsValidJson) {
    for (const Testing::JsonEdgeCase& c : Testing::JsonEdgeCases()) {
        // A line end inside a value makes two lines of it.
        if (c.value.find_first_of("\r\n") != std::string::npos) continue;
        // The value under test sits in a member that the parser does not use, so its validity
        // alone decides whether the line counts.
        const std::string line = R"({"usage":{"input_tokens":3},"x":)" + c.value + "}";
        const Pass pass = ParseText(line + "\n" + std::string(Assistant) + "\n");
        // The assistant line after it always counts, which makes two records for a valid value and
        // one for an invalid one.
        EXPECT_EQ(pass.usages.size(), c.valid ? 2u : 1u) << c.value.substr(0, 80);
    }
    // The same lines from memory, each alone and unterminated, give the same answer.
    for (const Testing::JsonEdgeCase& c : Testing::JsonEdgeCases()) {
        if (c.value.find_first_of("\r\n") != std::string::npos) continue;
        const std::string line = R"({"usage":{"input_tokens":3},"x":)" + c.value + "}";
        std::int64_t newOffset = -1;
        EXPECT_EQ(parser_.ParseBytes(line, 0, newOffset, "a").size(), c.valid ? 1u : 0u) << c.value.substr(0, 80);
        // Without a line end an invalid line may simply be unfinished, so the offset stays at 0; a
        // valid one is taken as complete and consumed to its last byte.
        EXPECT_EQ(newOffset, c.valid ? Size(line) : 0) << c.value.substr(0, 80);
    }
}

TEST_F(LogParserTest, ReadsFromMemoryAsFromTheFile) {
    const std::string content = std::string(Assistant) + "\r\n" + std::string(User) + "\r" + std::string(Assistant) +
                                "\n{\"usage\":{\"input_t";
    Testing::WriteFile(LogPath(), content);
    // The offsets are the start, a point inside the first line, the start of the user line, the
    // end, and five bytes past the end. From offset 1 the rest of the first line is no valid JSON
    // and is skipped; past the end both ways start over.
    for (const std::int64_t offset : {std::int64_t{0}, std::int64_t{1}, Size(Assistant) + 2, Size(content), Size(content) + 5}) {
        std::int64_t fromFile = -1, fromMemory = -1;
        const auto expected = parser_.Parse(LogPath(), offset, fromFile, "a");
        const auto got = parser_.ParseBytes(content, offset, fromMemory, "a");
        EXPECT_EQ(fromMemory, fromFile) << offset;
        ASSERT_EQ(got.size(), expected.size()) << offset;
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(CountsOf(got[i]), CountsOf(expected[i]));
    }
    std::int64_t ignored = 0;
    // A negative offset is an error and is not treated as the start of the file.
    EXPECT_THROW(parser_.Parse(LogPath(), -1, ignored, "a"), FileError);
    EXPECT_THROW(parser_.ParseBytes(content, -1, ignored, "a"), FileError);
    // The sink sees each record as the pass reads it, in file order.
    std::vector<std::int64_t> inputs;
    std::int64_t newOffset = -1;
    parser_.ReadBytes(content, 0, newOffset, "a", [&](const TokenUsage& usage) { inputs.push_back(usage.InputTokens); });
    EXPECT_EQ(inputs, (std::vector<std::int64_t>{10, 10}));
}

TEST_F(LogParserTest, ReadsTimeStampsWithTheKindTheyGive) {
    // A fixed zone three hours east of UTC, without summer time.
    setenv("TZ", "XYZ-3", 1);
    tzset();
    struct Case {
        const char* text;
        const char* timeText;
        DateTimeKind kind;
    };
    // Z keeps the time in UTC, an explicit offset converts it to local time, and no zone leaves it
    // unspecified. For -02:30, 05:06:07 is 07:36:07 in UTC and 10:36:07 here. Digits past the
    // seventh are cut, not rounded: .123456789 becomes .1234567. Even +00:00 gives local time,
    // unlike Z.
    const Case cases[] = {
        {"2025-03-04T05:06:07.1234567Z", "2025-03-04T05:06:07.1234567Z", DateTimeKind::Utc},
        {"2025-03-04T05:06:07.123456789Z", "2025-03-04T05:06:07.1234567Z", DateTimeKind::Utc},
        {"2025-03-04T05:06:07.5+00:00", "2025-03-04T08:06:07.5000000+03:00", DateTimeKind::Local},
        {"2025-03-04T05:06:07-02:30", "2025-03-04T10:36:07.0000000+03:00", DateTimeKind::Local},
        {"2025-03-04T23:30:00+03:00", "2025-03-04T23:30:00.0000000+03:00", DateTimeKind::Local},
        {"2025-03-04T05:06:07", "2025-03-04T05:06:07.0000000", DateTimeKind::Unspecified},
        {"2025-03-04 05:06", "2025-03-04T05:06:00.0000000", DateTimeKind::Unspecified},
        {"2024-02-29", "2024-02-29T00:00:00.0000000", DateTimeKind::Unspecified},
    };
    for (const Case& c : cases) {
        const Pass pass = ParseText(fmt::format(R"({{"usage":{{}},"timestamp":"{}"}})", c.text) + "\n");
        ASSERT_EQ(pass.usages.size(), 1u) << c.text;
        EXPECT_EQ(pass.usages[0].Timestamp.Kind(), c.kind) << c.text;
        EXPECT_EQ(pass.usages[0].Timestamp.ToTimeText(), c.timeText) << c.text;
    }

    // A time stamp that is missing or not a string is replaced by the current time in UTC, which
    // has to lie between the two clock readings. A string that is no date fails the pass instead.
    for (const char* value : {"", R"(,"timestamp":1741064767)", R"(,"timestamp":null)", R"(,"timestamp":{"at":"2025-03-04"})"}) {
        const std::int64_t before = DateTime::UtcNow().Ticks();
        const Pass pass = ParseText(fmt::format(R"({{"usage":{{}}{}}})", value) + "\n");
        const std::int64_t after = DateTime::UtcNow().Ticks();
        ASSERT_EQ(pass.usages.size(), 1u) << value;
        EXPECT_EQ(pass.usages[0].Timestamp.Kind(), DateTimeKind::Utc) << value;
        EXPECT_GE(pass.usages[0].Timestamp.Ticks(), before) << value;
        EXPECT_LE(pass.usages[0].Timestamp.Ticks(), after) << value;
    }
    // The zone belongs to the whole process, and left set it could shift local times in tests that
    // run later.
    unsetenv("TZ");
    tzset();
}

TEST_F(LogParserTest, GivesNothingWithoutAFileOrPastItsEnd) {
    std::int64_t newOffset = 0;
    // A missing file is no error, and the offset comes back unchanged, so the stored position is
    // not lost. A folder at the path, or a path that leads through a plain file, is treated the
    // same way.
    EXPECT_TRUE(parser_.Parse(LogPath(), 17, newOffset, "claude-code").empty());
    EXPECT_EQ(newOffset, 17);
    std::filesystem::create_directories(LogPath());
    EXPECT_TRUE(parser_.Parse(LogPath(), 0, newOffset, "claude-code").empty());
    EXPECT_EQ(newOffset, 0);
    std::filesystem::remove(LogPath());
    Testing::WriteFile(LogPath(), std::string(Assistant) + "\n");
    EXPECT_TRUE(parser_.Parse(LogPath() + "/inside.jsonl", 3, newOffset, "claude-code").empty());
    EXPECT_EQ(newOffset, 3);

    const std::string content = std::string(Assistant) + "\n";
    const Pass pass = ParseText(content, Size(content));
    EXPECT_TRUE(pass.usages.empty());
    EXPECT_EQ(pass.newOffset, Size(content));
}

TEST_F(LogParserTest, ReadsAFileShorterThanItsOffsetFromTheStart) {
    const std::string content = "\xEF\xBB\xBF" + std::string(Assistant) + "\n" + std::string(Assistant) + "\n";
    // An offset one byte past the end means that the file has been shortened. The pass then starts
    // at 0, where the byte order mark is skipped, and counts both lines.
    const Pass pass = ParseText(content, Size(content) + 1);
    EXPECT_EQ(pass.usages.size(), 2u);
    EXPECT_EQ(pass.newOffset, Size(content));
}

TEST_F(LogParserTest, SaysWhenItReadFromTheStartBecauseTheFileWasShorter) {
    const std::string line = std::string(User) + "\n";
    struct Case {
        std::string content;
        std::int64_t offset;
        // True only when the offset lay beyond the end of an existing file. An offset equal to the
        // size is the normal case of nothing new and gives false.
        bool restarted;
        std::int64_t newOffset;
    };
    const Case cases[] = {
        {"", 0, false, 0},
        {"", Size(line), true, 0},
        {line, Size(line) + 1, true, Size(line)},
        {line, Size(line), false, Size(line)},
        {line + line, Size(line), false, 2 * Size(line)},
    };
    const auto ignore = [](const TokenUsage&) {};
    for (const Case& c : cases) {
        Testing::WriteFile(LogPath(), c.content);
        std::int64_t fromFile = -1, fromMemory = -1;
        EXPECT_EQ(parser_.Read(LogPath(), c.offset, fromFile, "a", ignore), c.restarted) << c.offset;
        EXPECT_EQ(parser_.ReadBytes(c.content, c.offset, fromMemory, "a", ignore), c.restarted) << c.offset;
        EXPECT_EQ(fromFile, c.newOffset) << c.offset;
        EXPECT_EQ(fromMemory, c.newOffset) << c.offset;
    }
    // Nothing there to have started over.
    std::filesystem::remove(LogPath());
    std::int64_t newOffset = -1;
    // A missing file has no size to compare with, so the pass reports no restart and hands back
    // the offset 5.
    EXPECT_FALSE(parser_.Read(LogPath(), 5, newOffset, "a", ignore));
    EXPECT_EQ(newOffset, 5);
    std::filesystem::create_directories(LogPath());
    EXPECT_FALSE(parser_.Read(LogPath(), 5, newOffset, "a", ignore));
}

TEST_F(LogParserTest, ReadsAShortenedFileFromTheStoredOffsetOnceItHasGrownPastIt) {
    const std::string head = R"({"a":1})";
    // The file has 3 bytes and the offset is 7, so this pass starts over; it finds an object
    // without usage and counts nothing.
    EXPECT_TRUE(ParseText("{}\n", Size(head)).usages.empty());

    // The offset now lies inside a line; the piece from there on is read as a line of its own.
    const std::string content = head + R"({"usage":{"input_tokens":7}})" + "\n";
    // By now the file is longer than 7 bytes, so its size no longer reveals that it was shortened,
    // and the pass goes on from the offset.
    const Pass pass = ParseText(content, Size(head));
    ASSERT_EQ(pass.usages.size(), 1u);
    EXPECT_EQ(pass.usages[0].InputTokens, 7);
    EXPECT_EQ(pass.newOffset, Size(content));
}

TEST_F(LogParserTest, LeavesAnUnfinishedLastLineForTheNextPass) {
    const std::string first = std::string(Assistant) + "\n";
    struct Case {
        std::string tail;
        std::size_t counted;
        bool consumed;
    };
    // A last line without a line end is taken when it is already complete JSON, and left when it
    // is cut short. Blanks alone stay as well, although a blank line that has its end is consumed.
    const Case cases[] = {
        {std::string(Assistant), 2, true},
        {std::string(Assistant) + "\r", 2, true},
        {std::string(Assistant.substr(0, 40)), 1, false},
        {std::string(Assistant.substr(0, Assistant.size() - 1)), 1, false},
        {"   ", 1, false},
        {"[", 1, false},
    };
    for (const Case& c : cases) {
        const Pass pass = ParseText(first + c.tail);
        EXPECT_EQ(pass.usages.size(), c.counted) << c.tail;
        // The first line takes 217 bytes. With the tail of 216 bytes and a CR the file has 434,
        // and the offset must be 433, on the CR.
        const std::int64_t keptCr = c.tail.ends_with('\r') ? 1 : 0;
        EXPECT_EQ(pass.newOffset, c.consumed ? Size(first + c.tail) - keptCr : Size(first)) << c.tail;
    }

    // Nothing but an unfinished line: the offset stays where it was.
    EXPECT_EQ(ParseText(Assistant.substr(0, 20), 0).newOffset, 0);
    // The two empty lines are complete and consumed, so the offset moves to 2, the start of the
    // unfinished line.
    const std::string lead = "\n\n";
    EXPECT_EQ(ParseText(lead + std::string(Assistant.substr(0, 20)), 0).newOffset, 2);
}

TEST_F(LogParserTest, CountsALineWrittenInTwoHalvesOnce) {
    const std::string second = R"({"message":{"role":"assistant","usage":{"input_tokens":3,"output_tokens":4}}})";
    // The cut falls right after the role, so the first half has no counts and is no valid JSON.
    const std::string head = std::string(Assistant) + "\n" + second.substr(0, 30);
    const Pass firstPass = ParseText(head);
    ASSERT_EQ(firstPass.usages.size(), 1u);
    EXPECT_EQ(firstPass.newOffset, Size(Assistant) + 1);

    Append(second.substr(30) + "\r");
    // Starts at 217, where the half line began, so the pass reads the line whole from the file;
    // the parser need not remember the first half.
    const Pass secondPass = Run(firstPass.newOffset);
    ASSERT_EQ(secondPass.usages.size(), 1u);
    EXPECT_EQ(CountsOf(secondPass.usages[0]), (Counts{3, 4, 0, 0}));
    // The CR that ends the file stays for the next pass, so no offset falls between CR and LF.
    EXPECT_EQ(secondPass.newOffset, Size(head) + Size(second) - 30);

    // With the LF that arrives after the pass, it is one line end.
    Append("\n");
    const Pass thirdPass = Run(secondPass.newOffset);
    EXPECT_TRUE(thirdPass.usages.empty());
    // CR and LF together are consumed as one empty line, from 294 to 296, and the line before them
    // is not counted again.
    EXPECT_EQ(thirdPass.newOffset, secondPass.newOffset + 2);
}

TEST_F(LogParserTest, ReadsLinesLongerThanTheBufferAndCountsPositionsInBytes) {
    auto withText = [](std::size_t size) {
        return R"({"usage":{"input_tokens":2},"text":")" + std::string(size, 'x') + "\"}";
    };
    // One line has 300 KB of text and one 5 MB, so the parser must join or grow its buffer many
    // times over. The last line holds one character of two bytes and one of three.
    const std::string lines = std::string(Assistant) + "\n" + withText(300 * 1024) + "\n" + withText(5 << 20) +
                              "\r\n" + "{\"usage\":{\"input_tokens\":3},\"text\":\"\xC3\xA9\xE2\x82\xAC\"}\n";
    const Pass pass = ParseText(lines);
    ASSERT_EQ(pass.usages.size(), 4u);
    EXPECT_EQ(pass.usages[2].InputTokens, 2);
    EXPECT_EQ(pass.usages[3].InputTokens, 3);
    EXPECT_EQ(pass.newOffset, Size(lines));
    // Counted in characters, the position would come out 3 too low because of those two.
    EXPECT_EQ(ErrorOf(lines + "7\n"), fmt::format("the line must be a JSON object (line at byte {})", lines.size()));
}

// Turns UTF-8 text into UTF-16 or UTF-32 bytes for the tests below; width is the size of a unit in
// bytes, 2 or 4. The input must be valid UTF-8, since the converters throw otherwise.
std::string Encode(std::string_view utf8Text, int width, bool littleEndian) {
    std::vector<std::uint32_t> units;
    if (width == 2) utf8::utf8to16(utf8Text.begin(), utf8Text.end(), std::back_inserter(units));
    else utf8::utf8to32(utf8Text.begin(), utf8Text.end(), std::back_inserter(units));
    std::string out;
    for (const std::uint32_t unit : units) {
        for (int k = 0; k < width; ++k) {
            // Picks which byte of the unit is written next. For the mark 0xFEFF at width 2, little
            // endian shifts by 0 and then 8 and writes FF FE; big endian shifts by 8 and then 0
            // and writes FE FF.
            const int shift = 8 * (littleEndian ? k : width - 1 - k);
            out += static_cast<char>((unit >> shift) & 0xFF);
        }
    }
    return out;
}

TEST_F(LogParserTest, SkipsAByteOrderMarkAtTheReadingPositionAndDecodesWhatItNames) {
    const std::string utf8Bom = "\xEF\xBB\xBF";
    const std::string lines = std::string(Assistant) + "\n";
    Pass pass = ParseText(utf8Bom + lines);
    ASSERT_EQ(pass.usages.size(), 1u);
    EXPECT_EQ(pass.newOffset, Size(utf8Bom + lines));
    // The mark is skipped wherever a pass begins, here at byte 217. The same bytes before a line
    // in the middle of a pass make that line invalid.
    pass = ParseText(lines + utf8Bom + lines, Size(lines));
    ASSERT_EQ(pass.usages.size(), 1u);
    EXPECT_EQ(pass.newOffset, Size(lines + utf8Bom + lines));

    // Text beyond the basic plane, so that offsets in bytes and in characters differ.
    const std::string text = std::string(User) + "\r\n" +
                             R"({"usage":{"input_tokens":5},"note":"caf)" "\xC3\xA9 \xF0\x9F\x98\x80\"}\r\n" +
                             std::string(Assistant) + "\r";
    const std::string unfinished = R"({"usage":{"input_tok)";
    struct Case {
        const char* name;
        int width;
        bool littleEndian;
    };
    const Case cases[] = {{"UTF-16 LE", 2, true}, {"UTF-16 BE", 2, false}, {"UTF-32 LE", 4, true}, {"UTF-32 BE", 4, false}};
    for (const Case& c : cases) {
        // The mark is encoded along with the text, so it comes out in the byte order and width
        // that the parser has to recognize from it.
        const std::string encoded = Encode("\xEF\xBB\xBF" + text, c.width, c.littleEndian);
        // The single byte at the end leaves the file with an incomplete unit, as if caught in the
        // middle of a write. It belongs to the unfinished line and must not cause an error.
        pass = ParseText(encoded + Encode(unfinished, c.width, c.littleEndian) + "\x01");
        ASSERT_EQ(pass.usages.size(), 2u) << c.name;
        EXPECT_EQ(pass.usages[0].InputTokens, 5) << c.name;
        EXPECT_EQ(CountsOf(pass.usages[1]), AssistantCounts) << c.name;
        // The offset is in bytes of the encoded file, mark included, and not in decoded text. The
        // CR after the assistant line is consumed this time, because more text follows it.
        EXPECT_EQ(pass.newOffset, Size(encoded)) << c.name;
    }
}

TEST_F(LogParserTest, GivesNothingForAPipeWithoutWaitingForAWriter) {
    std::filesystem::create_directories(std::filesystem::path(LogPath()).parent_path());
    // An ordinary open of a pipe for reading blocks until someone opens it for writing, so the
    // pass runs on another thread with a time limit.
    ASSERT_EQ(::mkfifo(LogPath().c_str(), 0600), 0);
    auto pass = std::async(std::launch::async, [this] { return Run(5); });
    // The future of std::async waits for its thread when it is destroyed, so returning early
    // without opening the pipe would hang the test here.
    if (pass.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        // Be the writer the pass waits for, so that the test ends.
        ::close(::open(LogPath().c_str(), O_WRONLY));
        FAIL() << "the pass waited for a writer";
    }
    const Pass result = pass.get();
    EXPECT_TRUE(result.usages.empty());
    // A pipe is treated like a missing file: no records and the offset handed back as it came.
    EXPECT_EQ(result.newOffset, 5);
}

TEST_F(LogParserTest, FailsWhenTheFileCannotBeOpened) {
    std::filesystem::create_directories(std::filesystem::path(LogPath()).parent_path());
    // The link points to its own name, so opening it fails with ELOOP for any user, root included.
    // Unlike a missing file, this must reach the caller as an error.
    std::filesystem::create_symlink("session.jsonl", LogPath());
    std::int64_t newOffset = 0;
    try {
        parser_.Parse(LogPath(), 0, newOffset, "claude-code");
        FAIL() << "no error";
    } catch (const FileError& error) {
        EXPECT_EQ(std::string(error.what()), LogPath() + ": cannot open the log file: " + std::strerror(ELOOP));
    }
}

}  // namespace
}  // namespace ZentuTelemetry::Core::Parsing
