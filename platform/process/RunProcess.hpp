#pragma once
// Runs a helper program to its end and collects everything it wrote.

#include <string>
#include <vector>

namespace ZentuTelemetry::Platform {

/// What a finished child gave.
struct ProcessResult {
    /// Everything it wrote to standard output, then everything it wrote to standard error, with
    /// nothing between and nothing trimmed; invalid UTF-8 is replaced by U+FFFD.
    std::string Output;
    /// Its exit code, or 128 plus the signal number when a signal ended it.
    int ExitCode = 0;
};

/// Starts `program` through PATH without a shell, each of `arguments` one argument, reads its
/// standard output and standard error at the same time (so that neither pipe can fill up and stall
/// it) until both end, and waits for it without a time-out. Standard input, the environment and
/// the working folder are the caller's. The child is reaped on every path.
/// Throws ProcessError when the program cannot be started or its output cannot be read.
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& arguments);

}  // namespace ZentuTelemetry::Platform
