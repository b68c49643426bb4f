// What a user feels of the daemon: the catch-up over large log trees (wall time next to `cat` over
// the same files, warm page cache) on two shapes of line, its peak resident memory, the peak of one
// pass over a single large session, the idle daemon's resident memory afterwards, one appended
// line's way from the log to the queue, the idle daemon's CPU over 20,000 logs before and after a
// real overflow of the kernel's event queue, and the peak of an upload whose answer is 1 GB (a
// minute in, when the first upload comes).
//
//   DaemonBench [MEGABYTES]     default 320 MB in 200+ files of long tool results, next to a
//                               146 MB tree of lines with many short fields

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
#include "tests/support/RawHttpServer.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using ZentuTelemetry::Bench::GeneratedLogTree;
using ZentuTelemetry::Bench::LineShape;
using ZentuTelemetry::Core::Queue::SyncQueue;
using Clock = std::chrono::steady_clock;

constexpr int Rounds = 5;
// What the daemon may use, and how long a line may take to reach the queue.
constexpr double CatRatioGoal = 3.0;
constexpr double PeakGoalMb = 32.0;
constexpr double IdleGoalMb = 12.0;
constexpr double LineToQueueGoalMs = 600.0;
// One long session's backlog.
constexpr std::int64_t LargeLogBytes = 700'000'000;
constexpr std::int64_t LargeLogCountingLines = 3'000'000;
// The idle tree: many small logs, as a long-used machine has.
constexpr int IdleTreeFolders = 200;
constexpr int IdleTreeFilesPerFolder = 100;
constexpr auto IdleWindow = std::chrono::seconds(10);
constexpr double IdleCpuGoalMs = 100.0;
// The answer to an upload, and how long the daemon may take to post and be done with it.
constexpr std::uint64_t UploadAnswerBytes = 1ull << 30;
constexpr auto UploadWait = std::chrono::seconds(150);
constexpr const char* AssistantLine =
    R"({"type":"assistant","timestamp":"2026-12-21T12:00:00.000Z","message":{"role":"assistant","usage":{"input_tokens":1,"output_tokens":1}}})";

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

double Seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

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
    const int failed = posix_spawnp(&pid, "cat", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) return -1;
    waitpid(pid, nullptr, 0);
    return Seconds(Clock::now() - start);
}

// Fastest of a few rounds over a warm page cache.
double BestCatSeconds(const std::vector<std::string>& files) {
    CatSeconds(files);
    double best = 1e9;
    for (int i = 0; i < Rounds; ++i) best = std::min(best, CatSeconds(files));
    return best;
}

// A home folder of its own for each tree, its data folder set by XDG_DATA_HOME, so that each
// daemon run can start from a fresh queue.
class BenchHome {
public:
    explicit BenchHome(const fs::path& root, const std::string& name) : home_(root / name) {
        fs::create_directories(ProjectsDir());
    }
    fs::path ProjectsDir() const { return home_ / ".claude/projects"; }
    fs::path DataHome() const { return home_ / "data"; }
    fs::path QueuePath() const { return DataHome() / "zentu/queue.db"; }
    fs::path StderrPath() const { return home_ / "daemon.stderr"; }
    fs::path ConfigPath() const { return home_ / "config/zentu/config.json"; }
    const fs::path& Path() const { return home_; }
    void ForgetQueue() const { fs::remove_all(DataHome()); }

private:
    fs::path home_;
};

// A running daemon, started at construction; ends it with SIGTERM when it goes.
class Daemon {
public:
    explicit Daemon(const BenchHome& home) {
        setenv("HOME", home.Path().c_str(), 1);
        setenv("XDG_DATA_HOME", home.DataHome().c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home.Path() / "config").c_str(), 1);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, home.StderrPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::string binary = ZENTU_BINARY, flag = "--run-daemon";
        char* argv[] = {binary.data(), flag.data(), nullptr};
        const auto start = Clock::now();
        const int failed = posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        if (failed != 0) throw std::runtime_error("cannot start " + binary);
        while (ReadAll(home.StderrPath()).find("[zentu] daemon started") == std::string::npos) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = 0;
                throw std::runtime_error("the daemon ended early:\n" + ReadAll(home.StderrPath()));
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        catchUpSeconds_ = Seconds(Clock::now() - start);
        // Peak resident memory so far: the whole of start-up and the catch-up.
        peakKb_ = StatusKb(pid_, "VmHWM");
    }
    Daemon(const Daemon&) = delete;
    Daemon& operator=(const Daemon&) = delete;
    ~Daemon() {
        if (pid_ != 0) Stop();
    }

    double CatchUpSeconds() const { return catchUpSeconds_; }
    double PeakMb() const { return peakKb_ / 1024.0; }
    double PeakSoFarMb() const { return StatusKb(pid_, "VmHWM") / 1024.0; }
    double ResidentMb() const { return StatusKb(pid_, "VmRSS") / 1024.0; }
    /// User and system CPU time used so far.
    double CpuMs() const {
        std::istringstream stat(ReadAll("/proc/" + std::to_string(pid_) + "/stat"));
        std::string field;
        // The name in parentheses may hold spaces: count the fields after its closing one.
        std::getline(stat, field, ')');
        long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && stat >> field; ++i) {
            if (i == 14) utime = std::stol(field);
            if (i == 15) stime = std::stol(field);
        }
        return 1000.0 * static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
    void Pause() const { kill(pid_, SIGSTOP); }
    void Resume() const { kill(pid_, SIGCONT); }

    /// Ends the daemon; true when it stopped with exit code 0.
    bool Stop() {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = 0;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    pid_t pid_ = 0;
    double catchUpSeconds_ = 0;
    long peakKb_ = 0;
};

struct QueueSums {
    std::int64_t Batches = 0, InputTokens = 0, OutputTokens = 0, CacheReadTokens = 0, CacheWriteTokens = 0;
};

QueueSums SumQueue(const BenchHome& home) {
    QueueSums sums;
    for (const auto& queued : SyncQueue(home.QueuePath().string()).Dequeue(1'000'000'000)) {
        ++sums.Batches;
        sums.InputTokens += queued.Batch.InputTokens;
        sums.OutputTokens += queued.Batch.OutputTokens;
        sums.CacheReadTokens += queued.Batch.CacheReadTokens;
        sums.CacheWriteTokens += queued.Batch.CacheWriteTokens;
    }
    return sums;
}

bool Matches(const QueueSums& sums, const GeneratedLogTree& tree) {
    return sums.InputTokens == tree.InputTokens && sums.OutputTokens == tree.OutputTokens &&
           sums.CacheReadTokens == tree.CacheReadTokens && sums.CacheWriteTokens == tree.CacheWriteTokens;
}

const char* Verdict(bool met) { return met ? "ok" : "ABOVE GOAL"; }

struct CatchUpFigures {
    double CatSeconds = 0, CatchUpSeconds = 1e9, PeakMb = 0;
    bool QueueMatches = true;
};

// The fastest of a few catch-ups, each from a fresh queue, next to the fastest cat.
CatchUpFigures MeasureCatchUp(const BenchHome& home, const GeneratedLogTree& tree) {
    CatchUpFigures figures;
    figures.CatSeconds = BestCatSeconds(tree.Files);
    for (int i = 0; i < Rounds; ++i) {
        home.ForgetQueue();
        Daemon daemon(home);
        figures.CatchUpSeconds = std::min(figures.CatchUpSeconds, daemon.CatchUpSeconds());
        figures.PeakMb = std::max(figures.PeakMb, daemon.PeakMb());
        figures.QueueMatches = daemon.Stop() && figures.QueueMatches;
        const QueueSums sums = SumQueue(home);
        figures.QueueMatches = figures.QueueMatches && Matches(sums, tree) &&
                               sums.Batches == static_cast<std::int64_t>(tree.Files.size());
    }
    return figures;
}

void PrintCatchUp(const std::string& title, const GeneratedLogTree& tree, const CatchUpFigures& figures) {
    const double mb = static_cast<double>(tree.Bytes) / 1e6;
    const double ratio = figures.CatchUpSeconds / figures.CatSeconds;
    fmt::print("{}: {:.0f} MB in {} files, {} lines\n", title, mb, tree.Files.size(), tree.Lines);
    fmt::print("  catch-up     {:7.3f} s  {:7.0f} MB/s\n", figures.CatchUpSeconds, mb / figures.CatchUpSeconds);
    fmt::print("  cat          {:7.3f} s  {:7.0f} MB/s\n", figures.CatSeconds, mb / figures.CatSeconds);
    fmt::print("  ratio to cat {:7.2f} x                 (goal {:.0f} x): {}\n", ratio, CatRatioGoal,
               Verdict(ratio <= CatRatioGoal));
    fmt::print("  peak memory  {:7.1f} MB (VmHWM)        (goal {:.0f} MB): {}\n", figures.PeakMb, PeakGoalMb,
               Verdict(figures.PeakMb < PeakGoalMb));
    fmt::print("  queue        {}\n", figures.QueueMatches ? "sums match the tree, one batch per file" : "MISMATCH");
}

ZentuTelemetry::Bench::LogTreeOptions TreeOptions(const BenchHome& home, std::int64_t bytes, std::int64_t smallest,
                                                  std::int64_t largest, LineShape shape) {
    ZentuTelemetry::Bench::LogTreeOptions options;
    options.ProjectsDir = home.ProjectsDir();
    options.ProjectCount = 24;
    options.TargetBytes = bytes;
    options.SmallestSessionBytes = smallest;
    options.LargestSessionBytes = largest;
    options.Shape = shape;
    return options;
}

}  // namespace

double IdleCpuMs(const Daemon& daemon) {
    const double before = daemon.CpuMs();
    std::this_thread::sleep_for(IdleWindow);
    return daemon.CpuMs() - before;
}

// The idle daemon over many logs, before and after the kernel's event queue overflows: the daemon
// is held while more events than the queue takes are made (writes to two files that are not logs,
// in turn, so that the kernel cannot fold them), then let go.
bool MeasureIdleAfterOverflow(const fs::path& root) {
    const BenchHome home(root, "idle");
    const std::string line = std::string(AssistantLine) + "\n";
    for (int folder = 0; folder < IdleTreeFolders; ++folder) {
        const fs::path project = home.ProjectsDir() / fmt::format("-home-dev-src-p{}", folder);
        fs::create_directories(project);
        for (int file = 0; file < IdleTreeFilesPerFolder; ++file) {
            std::ofstream(project / fmt::format("s{}.jsonl", file), std::ios::binary) << line;
        }
    }
    const int queueSize = std::stoi(ReadAll("/proc/sys/fs/inotify/max_queued_events"));
    Daemon daemon(home);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double beforeMs = IdleCpuMs(daemon);

    daemon.Pause();
    const fs::path project = home.ProjectsDir() / "-home-dev-src-p0";
    {
        std::ofstream first(project / "a.txt", std::ios::binary), second(project / "b.txt", std::ios::binary);
        for (int i = 0; i < 2 * queueSize; ++i) {
            (i % 2 == 0 ? first : second) << 'x' << std::flush;
        }
    }
    daemon.Resume();
    const auto resumed = Clock::now();
    while (ReadAll(home.StderrPath()).find("overflowed") == std::string::npos &&
           Clock::now() - resumed < std::chrono::seconds(10)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const bool overflowed = ReadAll(home.StderrPath()).find("overflowed") != std::string::npos;
    // The passes over every log that the loss gives are done within a few seconds.
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const double afterMs = IdleCpuMs(daemon);
    const bool stopped = daemon.Stop();
    const bool once = SumQueue(home).InputTokens == IdleTreeFolders * IdleTreeFilesPerFolder;

    const int files = IdleTreeFolders * IdleTreeFilesPerFolder;
    fmt::print("idle daemon over {} log files, CPU in {} s\n", files, IdleWindow.count());
    fmt::print("  before an overflow {:7.0f} ms (goal {:.0f} ms): {}\n", beforeMs, IdleCpuGoalMs,
               Verdict(beforeMs < IdleCpuGoalMs));
    fmt::print("  after an overflow  {:7.0f} ms (goal {:.0f} ms): {}{}\n", afterMs, IdleCpuGoalMs,
               Verdict(afterMs < IdleCpuGoalMs), overflowed ? "" : " (NO OVERFLOW SEEN)");
    fmt::print("  queue        {}\n", once ? "each log counted once" : "MISMATCH");
    fs::remove_all(home.Path());
    return stopped && overflowed && once;
}

int main(int argc, char** argv) {
    const std::int64_t megabytes = argc > 1 ? std::atoll(argv[1]) : 320;
    std::string pattern = (fs::temp_directory_path() / "zentu-daemon-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return 1;
    const fs::path root = pattern;
    bool ok = true;
    try {
        fmt::print("cores: {}\n", std::thread::hardware_concurrency());

        // The generated tree of long tool results, and one of the size and shape of a real one:
        // 100 files of about 1.5 MB whose lines of 2 to 4 KB hold many short fields.
        const BenchHome toolResults(root, "tool-results");
        const std::int64_t bytes = megabytes * 1'000'000;
        const GeneratedLogTree toolTree = ZentuTelemetry::Bench::GenerateLogTree(
            TreeOptions(toolResults, bytes, 64 * 1024, std::max<std::int64_t>(bytes / 100, 256 * 1024), LineShape::ToolResults));
        const BenchHome shortFields(root, "short-fields");
        const GeneratedLogTree shortTree = ZentuTelemetry::Bench::GenerateLogTree(
            TreeOptions(shortFields, 146'000'000, 1'300'000, 1'650'000, LineShape::ManyShortFields));

        const CatchUpFigures toolFigures = MeasureCatchUp(toolResults, toolTree);
        PrintCatchUp("catch-up, lines of long tool results", toolTree, toolFigures);
        const CatchUpFigures shortFigures = MeasureCatchUp(shortFields, shortTree);
        PrintCatchUp("catch-up, lines of many short fields", shortTree, shortFigures);
        ok = toolFigures.QueueMatches && shortFigures.QueueMatches;

        // The idle daemon, and one appended line's way to the queue: the quiet period plus the pass.
        {
            toolResults.ForgetQueue();
            Daemon daemon(toolResults);
            std::this_thread::sleep_for(std::chrono::seconds(3));
            const double idleMb = daemon.ResidentMb();
            SyncQueue queue(toolResults.QueuePath().string());
            const auto queued = [&queue] { return queue.Dequeue(1'000'000'000).size(); };
            const std::size_t before = queued();
            const auto appended = Clock::now();
            {
                std::ofstream log(toolTree.Files.front(), std::ios::binary | std::ios::app);
                log << AssistantLine << '\n';
            }
            while (queued() == before && Clock::now() - appended < std::chrono::seconds(10)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            const double lineToQueueMs = Seconds(Clock::now() - appended) * 1000;
            ok = daemon.Stop() && ok;
            fmt::print("idle daemon\n");
            fmt::print("  idle memory  {:7.1f} MB (VmRSS, 3 s after the catch-up) (goal {:.0f} MB): {}\n", idleMb,
                       IdleGoalMb, Verdict(idleMb < IdleGoalMb));
            fmt::print("  appended line to queue {:5.0f} ms (500 ms of it the quiet period) (goal {:.0f} ms): {}\n",
                       lineToQueueMs, LineToQueueGoalMs, Verdict(lineToQueueMs < LineToQueueGoalMs));
        }
        fs::remove_all(toolResults.Path());
        fs::remove_all(shortFields.Path());
        ok = MeasureIdleAfterOverflow(root) && ok;

        // One pass over a single long session's backlog.
        {
            const BenchHome large(root, "large");
            GeneratedLogTree largeTree;
            const fs::path file = large.ProjectsDir() / "-home-dev-src-app" / "session.jsonl";
            ZentuTelemetry::Bench::GenerateLargeLog(file, LargeLogBytes, LargeLogCountingLines, largeTree);
            largeTree.Files.push_back(file.string());
            Daemon daemon(large);
            const double peakMb = daemon.PeakMb();
            ok = daemon.Stop() && ok;
            const QueueSums sums = SumQueue(large);
            const bool matches = Matches(sums, largeTree) && sums.Batches == 1;
            ok = ok && matches;
            fmt::print("one pass over a single file: {:.0f} MB, {} counting lines\n", largeTree.Bytes / 1e6,
                       largeTree.Usages);
            fmt::print("  pass         {:7.3f} s\n", daemon.CatchUpSeconds());
            fmt::print("  peak memory  {:7.1f} MB (VmHWM)        (goal {:.0f} MB): {}\n", peakMb, PeakGoalMb,
                       Verdict(peakMb < PeakGoalMb));
            fmt::print("  queue        {}\n", matches ? "sums match the file, one batch" : "MISMATCH");
        }

        // One batch posted to a backend whose answer is 1 GB: the daemon drops the body as it comes.
        {
            const BenchHome upload(root, "upload");
            const ZentuTelemetry::Testing::RawHttpServer backend(
                {.Head = fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n", UploadAnswerBytes),
                 .PaddingBytes = UploadAnswerBytes,
                 .HoldOpen = false});
            fs::create_directories(upload.ConfigPath().parent_path());
            std::ofstream(upload.ConfigPath()) << fmt::format(
                R"({{"Version": 1, "UserId": "0f8fad5b-d9cb-469f-a165-70867728950e", "ShareGlobal": true,)"
                R"( "ShareRepoName": false, "SyncIntervalMinutes": 1, "Agent": "claude-code", "BackendUrl": "{}",)"
                R"( "CreatedAt": "2026-12-01T00:00:00.0000000Z", "LastSyncAt": null}})",
                backend.BaseUrl());
            fs::create_directories(upload.ProjectsDir() / "-home-dev-src-app");
            std::ofstream(upload.ProjectsDir() / "-home-dev-src-app" / "session.jsonl") << AssistantLine << '\n';
            Daemon daemon(upload);
            const auto started = Clock::now();
            while (SumQueue(upload).Batches > 0 && Clock::now() - started < UploadWait) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            const double peakMb = daemon.PeakSoFarMb();
            const bool postedOnce = SumQueue(upload).Batches == 0 && backend.RequestBodies().size() == 1;
            ok = daemon.Stop() && postedOnce && ok;
            fmt::print("upload answered with a {:.0f} MB body\n", UploadAnswerBytes / 1e6);
            fmt::print("  peak memory  {:7.1f} MB (VmHWM)        (goal {:.0f} MB): {}\n", peakMb, PeakGoalMb,
                       Verdict(peakMb < PeakGoalMb));
            fmt::print("  queue        {}\n", postedOnce ? "the batch left the queue after one post" : "MISMATCH");
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "DaemonBench: %s\n", error.what());
        ok = false;
    }
    std::error_code ignored;
    fs::remove_all(root, ignored);
    return ok ? 0 : 1;
}
