#pragma once
// Runs an interactive program, such as the user's editor, in the caller's terminal.

#include <string>
#include <vector>

namespace ZentuTelemetry::Platform {

/// Starts `program` through PATH without a shell, each of `arguments` one argument, with the
/// caller's standard input, output and error, and waits for it without a time-out. While it runs,
/// Ctrl-C and Ctrl-\ reach the child alone: this process ignores them, as system(3) does, and
/// takes its own handling back afterwards. Returns the exit code, or 128 plus the signal number
/// when a signal ended the child. Throws ProcessError when the program cannot be started.
int RunInTerminal(const std::string& program, const std::vector<std::string>& arguments);

}  // namespace ZentuTelemetry::Platform
