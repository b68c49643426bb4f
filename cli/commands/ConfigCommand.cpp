/*
 * Looks up EDITOR and the path of config.json, then either prints that path on the console or
 * hands it to the editor. The file is not parsed on the way, so one with broken contents can still
 * be opened.
 */
#include "cli/commands/ConfigCommand.hpp"

#include <cstdlib>
#include <string>
#include <string_view>

#include "core/ZentuPaths.hpp"
#include "platform/process/RunInTerminal.hpp"

namespace ZentuTelemetry::Cli::Commands {

using Platform::Terminal::Console;

ConfigCommand::ConfigCommand(Console& console) : console_(console) {}

std::int32_t ConfigCommand::RunAsync() {
    const char* editor = std::getenv("EDITOR");
    const std::string path = Core::ZentuPaths::Join(Core::ZentuPaths::ConfigDir(), "config.json");

    // The null test has to come first: building a string_view from a null pointer is undefined
    // behaviour.
    if (editor == nullptr || std::string_view(editor).find_first_not_of(" \t\n\v\f\r") == std::string_view::npos) {
        console_.MarkupLine("Config path: [bold]" + Console::Escape(path) + "[/]");
        console_.MarkupLine("[dim]Set $EDITOR to open it automatically.[/]");
        return 0;
    }
    // The path stays one argument, blanks and quotes included, so the editor opens this very file.
    Platform::RunInTerminal(editor, {path});
    return 0;
}

}  // namespace ZentuTelemetry::Cli::Commands
