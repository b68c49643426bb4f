#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ZentuTelemetry::Core::Parsing {

/// Names the project a Claude Code log belongs to from the folder that holds it. Claude Code names
/// that folder after the project's path with every "/" written as "-", so the name is the text
/// after the last hyphen, trailing hyphens aside.
class ProjectPathResolver {
public:
    ProjectPathResolver() = delete;

    /// The project name for the log file at logFilePath: "-home-u-src-myapp/x.jsonl" gives
    /// "myapp", "-home-u-src-my-app/x.jsonl" gives "app", a folder without hyphens gives its own
    /// name. None for a bare file name, a file in "/" and a folder name of hyphens only. Never
    /// throws.
    static std::optional<std::string> Resolve(std::string_view logFilePath);
};

}  // namespace ZentuTelemetry::Core::Parsing
