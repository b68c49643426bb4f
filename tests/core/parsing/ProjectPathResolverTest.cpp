/*
 * Puts a table of paths through ProjectPathResolver::Resolve and expects the last non-empty
 * dash-separated piece of the name of the folder directly holding the file, or nullopt where there
 * is no such piece.
 */
#include "core/parsing/ProjectPathResolver.hpp"

#include <gtest/gtest.h>

namespace ZentuTelemetry::Core::Parsing {
namespace {

TEST(ProjectPathResolverTest, NamesTheProjectAfterTheLastComponentOfTheFolderName) {
    struct Case {
        const char* path;
        std::optional<std::string> expected;
    };
    // A dash inside a project name counts as a separator too, so my-app gives app. With subdir in
    // between, the answer is subdir: folders further up are not consulted.
    const Case cases[] = {
        {"/home/u/.claude/projects/-home-u-src-myapp/s.jsonl", "myapp"},
        {"/home/u/.claude/projects/-home-u-src-my-app/s.jsonl", "app"},
        {"/home/u/.claude/projects/-home-u-src-myapp-/s.jsonl", "myapp"},
        {"/home/u/.claude/projects/-home-u-src-myapp--/s.jsonl", "myapp"},
        {"/home/u/.claude/projects/myapp/s.jsonl", "myapp"},
        {"/home/u/.claude/projects/---/s.jsonl", std::nullopt},
        {"/home/u/.claude/projects/-home-u-src-myapp/subdir/s.jsonl", "subdir"},
        {"/home/u/.claude/projects/s.jsonl", "projects"},
        {"relative/-a-b/s.jsonl", "b"},
        {"-a-b/s.jsonl", "b"},
        {"/home/u/-a-b//s.jsonl", "b"},
        {"s.jsonl", std::nullopt},
        {"", std::nullopt},
        {"/s.jsonl", std::nullopt},
        {"//s.jsonl", std::nullopt},
        {"/-/s.jsonl", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ProjectPathResolver::Resolve(c.path), c.expected) << c.path;
    }
}

}  // namespace
}  // namespace ZentuTelemetry::Core::Parsing
