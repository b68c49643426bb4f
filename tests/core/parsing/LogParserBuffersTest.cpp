// Buffers kept from pass to pass read every file as fresh ones do.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/Errors.hpp"
#include "core/parsing/LogParser.hpp"
#include "tests/support/TempHome.hpp"

namespace ZentuTelemetry::Core::Parsing {
namespace {

namespace fs = std::filesystem;

constexpr const char* Usage =
    R"({"type":"assistant","timestamp":"2025-03-04T05:06:07.1234567Z","message":{"role":"assistant",)"
    R"("usage":{"input_tokens":10,"output_tokens":5,"cache_read_input_tokens":100,"cache_creation_input_tokens":20}}})";

// The defaulted equality compares the records in order, the offset and the error text, so two
// readings match only if they also fail alike.
struct Result {
    std::vector<std::string> Records;
    std::int64_t NewOffset = -1;
    std::string Error;
    bool operator==(const Result&) const = default;
};

// Picks the overload by whether buffers is null and turns a thrown error into text, so that
// failing passes can be compared as well. Records that reached the sink before the throw stay in
// the result.
Result Read(const LogParser& parser, const fs::path& path, std::int64_t offset, LogParser::Buffers* buffers) {
    Result result;
    const auto sink = [&result](const Models::TokenUsage& usage) {
        result.Records.push_back(std::to_string(usage.InputTokens) + " " + usage.Timestamp.ToTimeText());
    };
    try {
        if (buffers != nullptr) {
            parser.Read(path.string(), offset, result.NewOffset, "claude-code", sink, *buffers);
        } else {
            parser.Read(path.string(), offset, result.NewOffset, "claude-code", sink);
        }
    } catch (const std::exception& error) {
        result.Error = error.what();
    }
    return result;
}

using LogParserBuffersTest = Testing::TempHomeTest;

TEST_F(LogParserBuffersTest, KeptBuffersReadEachFileAsFreshOnesDo) {
    const std::string usage = Usage;
    // A line of about 3 MB, so that kept buffers have held far more than the short files read
    // after it need.
    const std::string huge = R"({"type":"user","message":{"role":"user","content":")" + std::string(3'000'000, 'x') + R"("}})";
    // UTF-16 little endian with its byte-order mark.
    std::string wide = "\xFF\xFE";
    // A NUL after each ASCII byte makes it one little-endian UTF-16 unit.
    for (const char c : usage + "\n") wide += std::string{c, '\0'};
    // The order matters, because each file is read with buffers the one before has used: short
    // lines follow the huge one, UTF-8 follows UTF-16, and a good file follows a pass that throws.
    const std::vector<std::pair<std::string, std::string>> files{
        {"lf.jsonl", usage + "\n" + usage + "\n"},
        {"huge-line.jsonl", usage + "\n" + huge + "\n" + usage + "\n"},
        {"crlf.jsonl", usage + "\r\n\r\n" + usage + "\r\n"},
        {"utf16.jsonl", wide},
        {"unfinished.jsonl", usage + "\n" + R"({"type":"assi)"},
        {"typed-failure.jsonl", usage + "\n[1]\n"},
        {"after-failure.jsonl", usage + "\n"},
    };
    const LogParser parser;
    LogParser::Buffers buffers;
    for (int round = 0; round < 2; ++round) {
        for (const auto& [name, content] : files) {
            const fs::path path = Home() / name;
            Testing::WriteFile(path, content);
            const Result fresh = Read(parser, path, 0, nullptr);
            EXPECT_EQ(Read(parser, path, 0, &buffers), fresh) << name;
            // This offset is the start of the second line in the LF files, falls between CR and LF
            // in crlf.jsonl, and cuts into the only line of utf16.jsonl.
            EXPECT_EQ(Read(parser, path, static_cast<std::int64_t>(usage.size()) + 1, &buffers),
                      Read(parser, path, static_cast<std::int64_t>(usage.size()) + 1, nullptr))
                << name;
        }
    }
    // The comparisons above would also hold if both readings gave nothing, so these two lines pin
    // real results.
    EXPECT_EQ(Read(parser, Home() / "huge-line.jsonl", 0, &buffers).Records.size(), 2u);
    EXPECT_NE(Read(parser, Home() / "typed-failure.jsonl", 0, &buffers).Error, "");
}

}  // namespace
}  // namespace ZentuTelemetry::Core::Parsing
