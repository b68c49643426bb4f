// What a user feels of the daemon: the catch-up over a large log tree (wall time next to `cat` over
// the same files), its peak resident memory, the idle daemon's resident memory afterwards, and one
// appended line's way from the log to the queue.
//
//   DaemonBench [MEGABYTES]     default 320 MB in 200+ files

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench/support/LogTreeGenerator.hpp"
#include "core/queue/SyncQueue.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A field of /proc/PID/status in kB.
long StatusKb(pid_t pid, const std::string& field) {
    std::ifstream in(fmt::format("/proc/{}/status", pid));
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    }
    return -1;
}

double CatSeconds(const std::vector<std::string>& files) {
    std::vector<std::string> args{"cat"};
    args.insert(args.end(), files.begin(), files.end());
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "cat", &actions, nullptr, argv.data(), environ) != 0) return -1;
    waitpid(pid, nullptr, 0);
    posix_spawn_file_actions_destroy(&actions);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const std::int64_t megabytes = argc > 1 ? std::atoll(argv[1]) : 320;
    std::string pattern = (fs::temp_directory_path() / "zentu-daemon-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return 1;
    const fs::path home = pattern;
    setenv("HOME", home.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_DATA_HOME");

    ZentuTelemetry::Bench::LogTreeOptions options;
    options.ProjectsDir = home / ".claude/projects";
    options.ProjectCount = 24;
    options.TargetBytes = megabytes * 1'000'000;
    options.SmallestSessionBytes = 64 * 1024;
    options.LargestSessionBytes = std::max<std::int64_t>(options.TargetBytes / 100, 256 * 1024);
    const auto tree = ZentuTelemetry::Bench::GenerateLogTree(options);

    // Warm the page cache, then time cat over the same files.
    CatSeconds(tree.Files);
    double cat = 1e9;
    for (int i = 0; i < 3; ++i) cat = std::min(cat, CatSeconds(tree.Files));

    const fs::path stderrPath = home / "daemon.stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string binary = ZENTU_BINARY, flag = "--run-daemon";
    char* daemonArgv[] = {binary.data(), flag.data(), nullptr};
    const auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, binary.c_str(), &actions, nullptr, daemonArgv, environ) != 0) {
        std::fprintf(stderr, "cannot start %s\n", binary.c_str());
        return 1;
    }
    posix_spawn_file_actions_destroy(&actions);
    while (ReadAll(stderrPath).find("[zentu] daemon started") == std::string::npos) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            std::fprintf(stderr, "the daemon ended early:\n%s", ReadAll(stderrPath).c_str());
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const double catchUp = std::chrono::duration<double>(Clock::now() - start).count();
    const long peakKb = StatusKb(pid, "VmHWM");
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const long idleKb = StatusKb(pid, "VmRSS");

    // One appended line's way from the log to the queue: the quiet period plus the pass.
    const auto queued = [] { return ZentuTelemetry::Core::Queue::SyncQueue().Dequeue(1'000'000).size(); };
    const std::size_t before = queued();
    const auto appended = Clock::now();
    {
        std::ofstream log(tree.Files.front(), std::ios::binary | std::ios::app);
        log << R"({"type":"assistant","timestamp":"2026-12-21T12:00:00.000Z","message":{"role":"assistant","usage":{"input_tokens":1,"output_tokens":1}}})"
            << '\n';
    }
    while (queued() == before && Clock::now() - appended < std::chrono::seconds(10)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const double lineToQueue = std::chrono::duration<double>(Clock::now() - appended).count();
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);

    std::int64_t input = 0, batches = 0;
    for (const auto& batch : ZentuTelemetry::Core::Queue::SyncQueue().Dequeue(1'000'000)) {
        input += batch.Batch.InputTokens;
        ++batches;
    }
    // The appended line's batch is not part of the generated tree.
    input -= 1;
    --batches;
    const double mb = static_cast<double>(tree.Bytes) / 1e6;
    fmt::print("daemon catch-up over {:.0f} MB in {} files\n", mb, tree.Files.size());
    fmt::print("  catch-up     {:7.3f} s  {:7.0f} MB/s\n", catchUp, mb / catchUp);
    fmt::print("  cat          {:7.3f} s  {:7.0f} MB/s   catch-up = {:.1f} x cat\n", cat, mb / cat, catchUp / cat);
    fmt::print("  peak memory  {:7.1f} MB (VmHWM)\n", peakKb / 1024.0);
    fmt::print("  idle memory  {:7.1f} MB (VmRSS, 3 s after the catch-up)\n", idleKb / 1024.0);
    fmt::print("  appended line to queue {:5.0f} ms (500 ms of it the quiet period)\n", lineToQueue * 1000);
    fmt::print("  batches {}, input tokens {} (tree holds {}): {}\n", batches, input, tree.InputTokens,
               input == tree.InputTokens ? "match" : "MISMATCH");
    std::error_code ignored;
    fs::remove_all(home, ignored);
    return input == tree.InputTokens && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
