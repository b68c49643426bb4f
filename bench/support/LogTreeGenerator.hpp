#pragma once
// Writes synthetic Claude Code log trees that look like real ones to the reader: project folders
// named after paths, session files of summary, user and assistant lines. Two shapes of line: long
// tool results of 1 to 4 KB in few strings, or lines of 2 to 4 KB made of many short fields as
// real logs hold them, which cost the reader more per byte.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace ZentuTelemetry::Bench {

/// How the lines of a session look.
enum class LineShape {
    /// Prompts, assistant turns with usage, and tool results of 1 to 4 KB of text.
    ToolResults,
    /// Lines of 2 to 4 KB of many short fields: uuids, cwd, session id, version, git branch,
    /// message and request ids, model, content arrays of small items, tool-use results; every
    /// other line is an assistant line with usage.
    ManyShortFields,
};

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
    LineShape Shape = LineShape::ToolResults;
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

/// Writes one session file of about targetBytes whose assistant lines, countingLines of them,
/// are spread evenly among user lines that fill the rest: the backlog of a single long session.
/// Its figures are added to tree.
void GenerateLargeLog(const std::filesystem::path& path, std::int64_t targetBytes, std::int64_t countingLines,
                      GeneratedLogTree& tree, std::uint64_t seed = 1);

}  // namespace ZentuTelemetry::Bench
