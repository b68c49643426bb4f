/*
 * Starts a program with posix_spawnp and connects its standard streams to files in a temporary
 * folder. With files instead of pipes the child cannot block on output nobody reads, and standard
 * error can be searched while it runs. The constructor starts the child, Wait collects its status
 * and output, and the destructor kills it if Wait was not called and removes the folder.
 */
#include "tests/support/Subprocess.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "tests/support/TempHome.hpp"

extern char** environ;

namespace ZentuTelemetry::Testing {

std::string ZentuBinary() { return ZENTU_BINARY; }

Subprocess::Subprocess(const std::string& program, const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& env, const std::vector<std::string>& unset,
                       const std::string& input) {
    // mkdtemp replaces the X characters in place, so it needs a writable string, which then holds
    // the real folder name.
    std::string pattern = (std::filesystem::temp_directory_path() / "zentu-proc-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    WriteFile(dir_ / "stdin", input);

    std::map<std::string, std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        // Splits at the first equals sign, so A=b=c gives A the value b=c.
        const auto equals = text.find('=');
        if (equals != std::string::npos) environment[text.substr(0, equals)] = text.substr(equals + 1);
    }
    // Removals come before additions, so a name in both unset and env ends up set.
    for (const auto& name : unset) environment.erase(name);
    for (const auto& [name, value] : env) environment[name] = value;
    std::vector<std::string> envTexts;
    for (const auto& [name, value] : environment) envTexts.push_back(name + "=" + value);
    // The pointers are taken only once envTexts is complete, because adding strings could move the
    // earlier ones. argTexts below follows the same rule.
    std::vector<char*> envp;
    for (auto& text : envTexts) envp.push_back(text.data());
    envp.push_back(nullptr);

    std::vector<std::string> argTexts{program};
    argTexts.insert(argTexts.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& text : argTexts) argv.push_back(text.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, (dir_ / "stdin").c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, (dir_ / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, (dir_ / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The child starts with default signal actions and nothing blocked, as from a shell.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    // Without these flags the mask and the default set above would be ignored.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // Returns an error number instead of setting errno. A program name without a slash is looked
    // up in PATH.
    const int error = posix_spawnp(&pid_, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) throw std::runtime_error("cannot start " + program);
}

Subprocess::~Subprocess() {
    // After Wait the system may give the process number to another process, so it must not be
    // signalled again. A pid of -1 would make kill address every process it may signal.
    if (!reaped_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

// Call it only before Wait, while pid_ still belongs to the child.
void Subprocess::Signal(int signal) const { ::kill(pid_, signal); }

std::string Subprocess::StderrSoFar() const { return ReadFile(dir_ / "stderr"); }

bool Subprocess::WaitForStderr(const std::string& text, std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (StderrSoFar().find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Looks once more after the deadline, to catch text written during the last sleep.
    return StderrSoFar().find(text) != std::string::npos;
}

// Polls every 10 ms. Call it once per process: a second waitpid would find no child and the loop
// would run until the limit.
ProcessResult Subprocess::Wait(std::chrono::milliseconds limit) {
    ProcessResult result;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
        // Checked before the deadline, so a child that has already ended is reported normally even
        // with a limit of 0.
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) break;
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    reaped_ = true;
    // Only one of the two cases applies, and the other field keeps its default. A child killed at
    // the limit normally shows SIGKILL in TermSignal and -1 in ExitCode.
    if (WIFEXITED(status)) result.ExitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.TermSignal = WTERMSIG(status);
    result.Stdout = ReadFile(dir_ / "stdout");
    result.Stderr = ReadFile(dir_ / "stderr");
    return result;
}

ProcessResult RunZentu(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                       const std::string& input) {
    // The temporary Subprocess lives until Wait has returned, so the output is read before its
    // folder is removed.
    return Subprocess(ZentuBinary(), args, env, {}, input).Wait();
}

}  // namespace ZentuTelemetry::Testing
