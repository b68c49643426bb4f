#pragma once
// A child process started by name without a shell, owned until it has been reaped.

#include <sys/types.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace ZentuTelemetry::Platform {

/// A program that could not be started (not found through PATH, not executable, out of
/// resources) or whose output could not be collected. The message names the program.
struct ProcessError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

/// A running child. Move-only; the destructor reaps a child that `Wait` has not, so no zombie is
/// ever left behind. It never kills: a caller that holds pipes to the child closes them first.
class ChildProcess {
public:
    /// Starts `program`, looked up through PATH the way a shell looks up a command name (a name
    /// with a "/" is used as it stands), with `arguments` after it, each reaching the child as one
    /// argument. Standard input, the environment and the working folder are the caller's; the child
    /// starts with an empty signal mask and default Ctrl-C, Ctrl-\ and broken-pipe handling.
    /// `outputFd` and `errorFd`, when not negative, become the child's standard output and error.
    /// Throws ProcessError when the program cannot be started.
    static ChildProcess Start(const std::string& program, const std::vector<std::string>& arguments,
                              int outputFd = -1, int errorFd = -1);

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    /// Waits for the child to end, without a time-out, and reaps it. Returns its exit code, or
    /// 128 plus the signal number when a signal ended it (the shells' convention).
    int Wait();

private:
    ChildProcess(std::string program, pid_t pid) : program_(std::move(program)), pid_(pid) {}

    std::string program_;
    pid_t pid_ = -1;
};

}  // namespace ZentuTelemetry::Platform
