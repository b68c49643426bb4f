/*
 * Starts a program with posix_spawnp and keeps its pid until waitpid has been called for it. Start
 * builds the argument list and signal settings, then hands the pid to a ChildProcess. A positive
 * pid_ means a wait is still owed; Wait, the destructor and move assignment each settle it through
 * WaitFor, which blocks until the child ends.
 */
#include "platform/process/ChildProcess.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "platform/ErrorText.hpp"

extern char** environ;

namespace ZentuTelemetry::Platform {
namespace {

// The spawn attributes and file actions are C objects that must be destroyed on every path.
class SpawnSetup {
public:
    SpawnSetup() {
        posix_spawnattr_init(&attributes_);
        posix_spawn_file_actions_init(&actions_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions_);
        posix_spawnattr_destroy(&attributes_);
    }

    posix_spawnattr_t attributes_;
    posix_spawn_file_actions_t actions_;
};

// A signal handler can interrupt waitpid, so EINTR starts it again. Any other failure returns -1
// with errno still set, which Wait puts in its message.
pid_t WaitFor(pid_t pid, int& status) {
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, 0);
        if (done >= 0 || errno != EINTR) return done;
    }
}

}  // namespace

ChildProcess ChildProcess::Start(const std::string& program, const std::vector<std::string>& arguments,
                                 int outputFd, int errorFd) {
    std::vector<char*> argv;
    // Two extra slots hold the program name in front and the closing null pointer: three arguments
    // make five entries. The pointers borrow the callers' strings, which outlive the spawn call.
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    SpawnSetup setup;
    // A caller that ignores or blocks signals (a daemon, the editor launch) must not pass that on:
    // the child would outlive Ctrl-C or a stop request.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGQUIT);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&setup.attributes_, &none);
    posix_spawnattr_setsigdefault(&setup.attributes_, &defaults);
    // Without these flags the spawn ignores the mask and default set stored above.
    posix_spawnattr_setflags(&setup.attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (outputFd >= 0) posix_spawn_file_actions_adddup2(&setup.actions_, outputFd, STDOUT_FILENO);
    if (errorFd >= 0) posix_spawn_file_actions_adddup2(&setup.actions_, errorFd, STDERR_FILENO);

    pid_t pid = -1;
    const int error = ::posix_spawnp(&pid, program.c_str(), &setup.actions_, &setup.attributes_, argv.data(), environ);
    // posix_spawnp returns its error number, so errno is not consulted here.
    if (error != 0) throw ProcessError(ErrorText(program, "cannot start", error));
    return ChildProcess(program, pid);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : program_(std::move(other.program_)), pid_(std::exchange(other.pid_, -1)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        // The old child must be reaped before its pid is overwritten, since nothing else remembers
        // it.
        if (pid_ > 0) {
            int status = 0;
            WaitFor(pid_, status);
        }
        program_ = std::move(other.program_);
        pid_ = std::exchange(other.pid_, -1);
    }
    return *this;
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0) {
        int status = 0;
        WaitFor(pid_, status);
    }
}

int ChildProcess::Wait() {
    // waitpid with -1 would reap some other child of this process.
    if (pid_ <= 0) throw ProcessError(fmt::format("{}: the process has already been waited for", program_));
    int status = 0;
    // Cleared before waiting, so that even if the wait throws, the destructor does not wait for
    // this pid again.
    const pid_t pid = std::exchange(pid_, -1);
    if (WaitFor(pid, status) < 0) {
        throw ProcessError(ErrorText(program_, "cannot wait for the process", errno));
    }
    // WEXITSTATUS has meaning only after a normal exit, so signals are checked first: SIGKILL (9)
    // gives 137, while exit code 3 stays 3.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

}  // namespace ZentuTelemetry::Platform
