/*
 * Maps the command line to one of a fixed set of callbacks and records the outcome in a
 * process-wide exit code. RunAsync matches the first argument against the command names and hands
 * the slot to RunCommandAsync, which looks for a lone help or version option before calling the
 * callback. An exception from the callback becomes exit code 1 and a text that follows the chain
 * of nested errors. All output goes through the Log callback, which flushes after every text.
 */
#include "cli/ConsoleApp.hpp"

#include <cxxabi.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <typeinfo>

#include "cli/BuildInfo.hpp"

namespace ZentuTelemetry::Cli {
namespace {

// Shared by the whole process and written only by RunCommandAsync; help and version output leave
// it as it is.
std::int32_t processExitCode = 0;

// A separate list from CommandNames, so a new command must be added to both. It has no final line
// feed because Log appends one.
constexpr const char* RootHelp =
    "Usage: [command] [-h|--help] [--version]\n"
    "\n"
    "Commands:\n"
    "  config\n"
    "  leaderboard\n"
    "  start\n"
    "  stats\n"
    "  status\n"
    "  stop\n"
    "  uninstall\n"
    "  unlink";

std::string Demangle(const char* name) {
    int status = 0;
    // __cxa_demangle returns memory from malloc, so the owner must release it with free. If
    // demangling fails, the raw name is used.
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    std::string text = status == 0 && demangled ? std::string(demangled.get()) : std::string(name);
    // std::throw_with_nested wraps the thrown type; the kind is the type that was thrown.
    constexpr std::string_view wrapper = "std::_Nested_exception<";
    if (text.starts_with(wrapper) && text.ends_with('>')) {
        // "std::_Nested_exception<std::runtime_error>" has 42 characters; without the 23 of the
        // wrapper and the final '>', the 18 of "std::runtime_error" remain.
        text = text.substr(wrapper.size(), text.size() - wrapper.size() - 1);
    }
    return text;
}

// Rethrows the error to learn its type, then calls itself for the nested one. An outer error A
// holding B reads "A: message", then " ---> B: message" on the next line.
void Describe(const std::exception_ptr& error, std::string& text, int depth) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& exception) {
        if (depth > 0) text += "\n ---> ";
        text += Demangle(typeid(exception).name());
        text += ": ";
        text += exception.what();
        if (const auto* nested = dynamic_cast<const std::nested_exception*>(&exception);
            nested != nullptr && nested->nested_ptr()) {
            Describe(nested->nested_ptr(), text, depth + 1);
        }
    } catch (...) {
        if (depth > 0) text += "\n ---> ";
        // Works only inside a handler, where the exception is still current; this is how a thrown
        // int, say, still gets a type name.
        const std::type_info* type = abi::__cxa_current_exception_type();
        text += type != nullptr ? Demangle(type->name()) : "unknown error";
    }
}

}  // namespace

const ConsoleApp::LogCallback& ConsoleApp::Log() {
    static const LogCallback log = [](const std::string& text) {
        std::string line = text + '\n';
        // Flushing here makes a failed write show up now, as an exception, rather than go
        // unnoticed at exit.
        if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() || std::fflush(stdout) != 0) {
            throw std::runtime_error("cannot write to standard output");
        }
    };
    return log;
}

const ConsoleApp::LogCallback& ConsoleApp::LogError() {
    static const LogCallback logError = [](const std::string& text) { Log()(text); };
    return logError;
}

void ConsoleApp::ShowVersion() {
    const std::string version = FullVersionText();
    // "1.0.0+abc" is cut to "1.0.0"; without a '+', find gives npos and the whole text is kept.
    Log()(version.empty() ? "1.0.0" : version.substr(0, version.find('+')));
}

std::int32_t ConsoleApp::ExitCode() { return processExitCode; }

std::string ConsoleApp::DescribeError(const std::exception_ptr& error) {
    std::string text;
    Describe(error, text, 0);
    return text;
}

// The position is the slot: commands handed to the constructor must come in this same order.
const std::array<const char*, ConsoleApp::ConsoleAppBuilder::CommandCount> ConsoleApp::ConsoleAppBuilder::CommandNames = {
    "start", "stop", "status", "config", "stats", "leaderboard", "unlink", "uninstall"};

ConsoleApp::ConsoleAppBuilder::ConsoleAppBuilder(std::array<Command, CommandCount> commands)
    : commands_(std::move(commands)) {}

void ConsoleApp::ConsoleAppBuilder::RunAsync(const std::vector<std::string>& args) const {
    if (args.empty()) {
        ShowHelp(-1);
        return;
    }
    for (std::size_t index = 0; index < CommandCount; ++index) {
        if (args[0] == CommandNames[index]) {
            RunCommandAsync(static_cast<std::int32_t>(index), args, 1);
            return;
        }
    }
    if (args.size() == 1 && args[0] == "--version") {
        ShowVersion();
    } else {
        ShowHelp(-1);
    }
}

void ConsoleApp::ConsoleAppBuilder::RunCommandAsync(std::int32_t index, const std::vector<std::string>& args,
                                                    std::size_t start) const {
    try {
        // Everything from the first "--" on belongs to nobody and is not looked at.
        const auto end = std::find(args.begin() + static_cast<std::ptrdiff_t>(start), args.end(), "--");
        // For "stop -- --help" this list is empty, so the stop command runs instead of showing its
        // usage.
        const std::vector<std::string> own(args.begin() + static_cast<std::ptrdiff_t>(start), end);
        if (own.size() == 1 && own[0] == "--version") {
            ShowVersion();
            return;
        }
        if (own.size() == 1 && (own[0] == "-h" || own[0] == "--help")) {
            ShowHelp(index);
            return;
        }
        processExitCode = commands_[static_cast<std::size_t>(index)]();
    } catch (...) {
        // Set before logging, so the code is already 1 if writing the error text throws as well.
        processExitCode = 1;
        LogError()(DescribeError(std::current_exception()));
    }
}

void ConsoleApp::ConsoleAppBuilder::ShowHelp(std::int32_t index) {
    if (index >= 0 && static_cast<std::size_t>(index) < CommandCount) {
        Log()(std::string("Usage: ") + CommandNames[static_cast<std::size_t>(index)] + " [-h|--help] [--version]");
    } else {
        Log()(RootHelp);
    }
}

}  // namespace ZentuTelemetry::Cli
