#pragma once
// The command parser: picks one of the eight commands, the version text, a usage line or the root
// help, and turns the command's result or error into the process exit code.

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

namespace ZentuTelemetry::Cli {

class ConsoleApp {
public:
    using LogCallback = std::function<void(const std::string&)>;

    ConsoleApp() = delete;

    /// Writes one text and a line feed to standard output, plain (no markup).
    static const LogCallback& Log();
    /// Writes error texts through Log, so they go to standard output too.
    static const LogCallback& LogError();

    /// Writes the version text: the build's version up to its first "+", "1.0.0".
    static void ShowVersion();

    /// The process exit code that the command runner set; 0 until then.
    static std::int32_t ExitCode();

    /// The error's kind (its type name), message and inner errors, one per line.
    static std::string DescribeError(const std::exception_ptr& error);

    class ConsoleAppBuilder {
    public:
        /// A command: takes nothing and yields its exit code.
        using Command = std::function<std::int32_t()>;
        static constexpr std::size_t CommandCount = 8;
        /// The command names by slot: start, stop, status, config, stats, leaderboard, unlink, uninstall.
        static const std::array<const char*, CommandCount> CommandNames;

        explicit ConsoleAppBuilder(std::array<Command, CommandCount> commands);

        /// Dispatches the arguments (without the program's name) and runs at most one command.
        void RunAsync(const std::vector<std::string>& args) const;

        /// Writes the usage line of a command slot (0 to 7), or the root help for any other index.
        static void ShowHelp(std::int32_t index);

    private:
        void RunCommandAsync(std::int32_t index, const std::vector<std::string>& args, std::size_t start) const;

        std::array<Command, CommandCount> commands_;
    };
};

}  // namespace ZentuTelemetry::Cli
