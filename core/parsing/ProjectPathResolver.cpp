#include "core/parsing/ProjectPathResolver.hpp"

namespace ZentuTelemetry::Core::Parsing {

std::optional<std::string> ProjectPathResolver::Resolve(std::string_view logFilePath) {
    const std::size_t fileSlash = logFilePath.rfind('/');
    if (fileSlash == std::string_view::npos) return std::nullopt;

    // The folder's own name; "a//x.jsonl" names the folder "a", as "a/x.jsonl" does.
    std::string_view folder = logFilePath.substr(0, fileSlash);
    while (!folder.empty() && folder.back() == '/') folder.remove_suffix(1);
    const std::size_t folderSlash = folder.rfind('/');
    std::string_view name = folderSlash == std::string_view::npos ? folder : folder.substr(folderSlash + 1);

    // Read as a path with every "-" standing for "/": drop the separators at its end, keep its
    // last component.
    while (!name.empty() && name.back() == '-') name.remove_suffix(1);
    const std::size_t lastHyphen = name.rfind('-');
    if (lastHyphen != std::string_view::npos) name.remove_prefix(lastHyphen + 1);
    if (name.empty()) return std::nullopt;
    return std::string(name);
}

}  // namespace ZentuTelemetry::Core::Parsing
