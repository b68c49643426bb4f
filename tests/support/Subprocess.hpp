#pragma once
// Runs the built program as a user would: its own environment, standard input from a text,
// standard output and standard error captured, signals sent while it runs.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ZentuTelemetry::Testing {

/// The path of the built zentu executable.
std::string ZentuBinary();

struct ProcessResult {
    int ExitCode = -1;     // the exit code, or -1 when a signal ended the process
    int TermSignal = 0;    // the signal that ended it, 0 when it exited
    std::string Stdout;
    std::string Stderr;
};

class Subprocess {
public:
    /// Starts program with args; env holds the variables to set (an empty value is set as empty),
    /// unset lists the variables to remove; the rest of this process's environment is inherited.
    Subprocess(const std::string& program, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env = {}, const std::vector<std::string>& unset = {},
               const std::string& input = "");
    Subprocess(const Subprocess&) = delete;
    Subprocess& operator=(const Subprocess&) = delete;
    ~Subprocess();

    pid_t Pid() const { return pid_; }
    void Signal(int signal) const;

    /// What the process has written to standard error so far.
    std::string StderrSoFar() const;
    /// Waits until standard error holds text, or the time is up; true when it appeared.
    bool WaitForStderr(const std::string& text, std::chrono::milliseconds limit) const;

    /// Waits for the process to end (killing it after limit) and returns what it did.
    ProcessResult Wait(std::chrono::milliseconds limit = std::chrono::seconds(60));

private:
    pid_t pid_ = -1;
    std::filesystem::path dir_;
    bool reaped_ = false;
};

/// Runs the program to its end.
ProcessResult RunZentu(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {},
                       const std::string& input = "");

}  // namespace ZentuTelemetry::Testing
