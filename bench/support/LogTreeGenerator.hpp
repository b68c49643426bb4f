#pragma once
// Writes synthetic Claude Code log trees that look like real ones to the reader: project folders
// named after paths, session files of summary, user and assistant lines, tool results of 1 to 4 KB.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace ZentuTelemetry::Bench {

struct LogTreeOptions {
    /// The projects folder to fill; created when missing. Files already there are left alone.
    std::filesystem::path ProjectsDir;
    /// Project folders, named like "-home-dev-src-app".
    int ProjectCount = 12;
    /// Writing stops at the first line end at or past this many bytes in all.
    std::int64_t TargetBytes = 320'000'000;
    /// Session file sizes are drawn between these two, evenly on a log scale.
    std::int64_t SmallestSessionBytes = 64 * 1024;
    std::int64_t LargestSessionBytes = 24'000'000;
    /// The same seed writes the same tree.
    std::uint64_t Seed = 1;
};

/// What a generated tree holds: every assistant line carries message.usage with all four counts.
struct GeneratedLogTree {
    /// Full paths of the session files, in the order written.
    std::vector<std::string> Files;
    std::int64_t Bytes = 0;
    std::int64_t Lines = 0;
    std::int64_t Usages = 0;
    std::int64_t InputTokens = 0;
    std::int64_t OutputTokens = 0;
    std::int64_t CacheReadTokens = 0;
    std::int64_t CacheWriteTokens = 0;
};

/// Writes the tree; throws std::runtime_error when a file cannot be written.
GeneratedLogTree GenerateLogTree(const LogTreeOptions& options);

}  // namespace ZentuTelemetry::Bench
