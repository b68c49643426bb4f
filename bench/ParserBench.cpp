// Throughput of the log reader over a log tree of several hundred MB on one core, next to the time
// `cat` needs to read the same files, and the reader's peak memory.
//
//   ParserBench            generate a tree in a temporary folder, measure, remove it; once with
//                          lines of long tool results, once with lines of many short fields
//   ParserBench [--short-fields] FOLDER
//                          measure the *.jsonl files in FOLDER; an empty or missing FOLDER gets a
//                          generated tree first (of the shape asked for), which is kept

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/support/LogTreeGenerator.hpp"
#include "core/parsing/LogParser.hpp"

// Measures how fast LogParser gets through a set of logs and whether it finds the right totals.
// Run takes existing files or has a tree generated, times cat and then the parser with BestOf, and
// compares the parser's sums with what the generator counted while writing. An untimed cat pass
// comes first so that both timings read from the page cache, and the memory peak is reset just
// before parsing. Errors travel as exceptions to main, which turns them into exit status 1, the
// same status a mismatch gives.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using ZentuTelemetry::Bench::GeneratedLogTree;
using ZentuTelemetry::Core::Parsing::LogParser;
using Clock = std::chrono::steady_clock;

constexpr int Rounds = 5;
constexpr std::int64_t TreeBytes = 320'000'000;
// Bounds the argument list of one cat process, since the system limits its length. 2500 files
// become three processes, of 1000, 1000 and 500 files.
constexpr std::size_t FilesPerCat = 1000;
constexpr std::int64_t HugeLineBytes = 13'000'000;

double Seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }
double Megabytes(std::int64_t bytes) { return static_cast<double>(bytes) / 1e6; }

struct Sums {
    std::int64_t Usages = 0, InputTokens = 0, OutputTokens = 0, CacheReadTokens = 0, CacheWriteTokens = 0;
    bool operator==(const Sums&) const = default;
};

// The error_code forms make a missing folder yield an empty list instead of an exception, which
// Run takes as the sign to generate a tree. An error partway ends the walk with what was found so
// far.
std::vector<std::string> LogFilesIn(const fs::path& folder) {
    std::vector<std::string> files;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        // The name must be longer than the six characters of the suffix, so a file called just
        // ".jsonl" is left out.
        if (it->is_regular_file() && name.size() > 6 && name.ends_with(".jsonl")) files.push_back(it->path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// One pass over every file, as the daemon's catch-up makes it.
Sums ParseAll(const std::vector<std::string>& files) {
    const LogParser parser;
    const std::optional<std::string> agent = "claude-code";
    Sums sums;
    for (const std::string& file : files) {
        // The offset that comes back is dropped and the next call passes 0 again, so each round of
        // BestOf parses the whole files.
        std::int64_t newOffset = 0;
        for (const auto& usage : parser.Parse(file, 0, newOffset, agent)) {
            ++sums.Usages;
            sums.InputTokens += usage.InputTokens;
            sums.OutputTokens += usage.OutputTokens;
            sums.CacheReadTokens += usage.CacheReadTokens;
            sums.CacheWriteTokens += usage.CacheWriteTokens;
        }
    }
    return sums;
}

void CatAll(const std::vector<std::string>& files) {
    for (std::size_t first = 0; first < files.size(); first += FilesPerCat) {
        // The pointers lead into the strings of `files`, which outlive the child's start. The
        // casts are there because posix_spawnp takes pointers to non-const char, though it does
        // not change the text.
        std::vector<char*> argv{const_cast<char*>("cat")};
        for (std::size_t i = first; i < std::min(files.size(), first + FilesPerCat); ++i) {
            argv.push_back(const_cast<char*>(files[i].c_str()));
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        const int error = posix_spawnp(&pid, "cat", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        // posix_spawnp returns its error number, and the test on it comes first so that waitpid is
        // not called without a child. A cat that failed would have read too little and given a
        // time too short to compare with.
        if (error != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            throw std::runtime_error("cat failed");
        }
    }
}

// Takes the fastest round, because other load on the machine can add time but not remove it. The
// work runs Rounds times, so it must overwrite its results rather than add to them.
template <typename Work>
double BestOf(Work&& work) {
    double best = 1e300;
    for (int round = 0; round < Rounds; ++round) {
        const auto start = Clock::now();
        work();
        best = std::min(best, Seconds(Clock::now() - start));
    }
    return best;
}

// A line of /proc/self/status in MB ("VmHWM", "VmRSS"); nullopt where there is none.
std::optional<double> StatusMegabytes(std::string_view key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The colon has to follow the key directly, so that a key does not match a longer name
        // that begins with it.
        if (line.starts_with(key) && line.size() > key.size() && line[key.size()] == ':') {
            // strtod skips the padding and stops at the unit. The kernel's kB are 1024 bytes while
            // the output counts in millions: 10240 kB become 10240 * 1024 / 1e6, about 10.5 MB.
            return std::strtod(line.c_str() + key.size() + 1, nullptr) * 1024 / 1e6;
        }
    }
    return std::nullopt;
}

// Lets the next VmHWM reading show the peak from now on.
bool ResetPeakMemory() {
    std::ofstream clearRefs("/proc/self/clear_refs");
    clearRefs << "5";
    // Without the flush the text could still sit in the stream's buffer, and the state returned
    // below would not show whether the kernel took it.
    clearRefs.flush();
    return static_cast<bool>(clearRefs);
}

// Removes a file or folder of our own making, also when the run fails.
struct TemporaryPath {
    // Stays empty for a folder the user named, which is then kept.
    std::optional<fs::path> path;
    ~TemporaryPath() {
        std::error_code ignored;
        if (path) fs::remove_all(*path, ignored);
    }
};

// A pass over one line of 13 MB, as real logs hold them, and what stays resident after it.
void MeasureHugeLine() {
    std::string path = (fs::temp_directory_path() / "zentu-huge-line-XXXXXX").string();
    const int fd = mkstemp(path.data());
    // mkstemp has replaced the X's in `path` and created the file; the descriptor is not needed
    // further, as the stream below opens the file by name.
    if (fd < 0) throw std::runtime_error("cannot create a temporary file");
    ::close(fd);
    const TemporaryPath removal{path};
    {
        // The block closes the stream, so the line is completely written and the stream's buffer
        // released before memory is read and the parser opens the file.
        std::ofstream out(path, std::ios::binary);
        // The usage stands behind the long content, so the reader has to get past all 13 MB to
        // find it; the count of exactly one below proves that it did.
        out << R"({"type":"user","message":{"role":"user","content":")" << std::string(static_cast<std::size_t>(HugeLineBytes), 'x')
            << R"("},"usage":{"input_tokens":1}})" << '\n';
    }
    const std::optional<double> before = StatusMegabytes("VmRSS");
    ResetPeakMemory();
    std::int64_t newOffset = 0;
    const auto usages = LogParser().Parse(path, 0, newOffset, "claude-code");
    const std::optional<double> peak = StatusMegabytes("VmHWM");
    const std::optional<double> after = StatusMegabytes("VmRSS");
    if (usages.size() != 1) throw std::runtime_error("the huge line was not read");
    if (before && peak && after) {
        std::cout << fmt::format("huge line: {:.0f} MB line, peak RSS {:.1f} MB, RSS {:.1f} MB before and {:.1f} MB after",
                                 Megabytes(HugeLineBytes), *peak, *before, *after)
                  << '\n';
    }
}

// Returns 1 when the sums differ from a tree generated in this call, otherwise 0. Files that were
// already in the folder have no known totals, so they are measured without a check.
int Run(std::optional<fs::path> given, ZentuTelemetry::Bench::LineShape shape) {
    // Declared ahead of the work so that its destructor removes the generated folder on a normal
    // return and on an exception alike.
    TemporaryPath temporary;
    fs::path folder;
    if (given) {
        folder = *given;
    } else {
        std::string pattern = (fs::temp_directory_path() / "zentu-parser-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a temporary folder");
        folder = pattern;
        temporary.path = folder;
    }

    std::vector<std::string> files = LogFilesIn(folder);
    std::optional<Sums> expected;
    if (files.empty()) {
        const bool shortFields = shape == ZentuTelemetry::Bench::LineShape::ManyShortFields;
        std::cout << fmt::format("generating {:.0f} MB of logs with lines of {} in {} ...", Megabytes(TreeBytes),
                                 shortFields ? "many short fields" : "long tool results", folder.string())
                  << std::endl;
        const auto start = Clock::now();
        const GeneratedLogTree tree =
            ZentuTelemetry::Bench::GenerateLogTree({.ProjectsDir = folder, .TargetBytes = TreeBytes, .Shape = shape});
        std::cout << fmt::format("generated in {:.2f} s", Seconds(Clock::now() - start)) << std::endl;
        // The values must stand in the order of the fields of Sums: they share one type, so a
        // swapped pair would compile and show up as a false mismatch.
        expected = Sums{tree.Usages, tree.InputTokens, tree.OutputTokens, tree.CacheReadTokens, tree.CacheWriteTokens};
        files = tree.Files;
        std::sort(files.begin(), files.end());
    }

    std::int64_t bytes = 0, largest = 0;
    for (const std::string& file : files) {
        const auto size = static_cast<std::int64_t>(fs::file_size(file));
        bytes += size;
        largest = std::max(largest, size);
    }
    std::cout << fmt::format("tree: {} files, {:.1f} MB, largest file {:.1f} MB", files.size(), Megabytes(bytes),
                             Megabytes(largest))
              << std::endl;

    CatAll(files);  // warms the page cache
    const double catSeconds = BestOf([&] { CatAll(files); });

    const std::optional<double> rssBefore = StatusMegabytes("VmRSS");
    // Generation ran in this same process, and its buffers would otherwise count in the parser's
    // peak. The cat children are processes of their own and do not matter here.
    const bool peakReset = ResetPeakMemory();
    Sums sums;
    // `sums` is assigned anew in each round, so it holds the totals of one pass and not of five.
    const double parseSeconds = BestOf([&] { sums = ParseAll(files); });
    const std::optional<double> peak = StatusMegabytes("VmHWM");

    std::cout << fmt::format("cat:   {:7.3f} s  {:8.0f} MB/s", catSeconds, Megabytes(bytes) / catSeconds) << '\n'
              << fmt::format("parse: {:7.3f} s  {:8.0f} MB/s on one core, {:.1f}x the time of cat (best of {})",
                             parseSeconds, Megabytes(bytes) / parseSeconds, parseSeconds / catSeconds, Rounds)
              << '\n';
    if (peak && rssBefore) {
        std::cout << fmt::format("memory: peak RSS {:.1f} MB while parsing{} (RSS before: {:.1f} MB)", *peak,
                                 peakReset ? "" : " or earlier", *rssBefore)
                  << '\n';
    }
    std::cout << fmt::format("usages: {}, tokens in {} out {} cache read {} cache write {}", sums.Usages,
                             sums.InputTokens, sums.OutputTokens, sums.CacheReadTokens, sums.CacheWriteTokens)
              << '\n';

    int status = 0;
    if (expected && !(sums == *expected)) {
        std::cout << fmt::format("MISMATCH: the generator wrote {} usages", expected->Usages) << '\n';
        status = 1;
    } else if (expected) {
        std::cout << "check: usages and sums equal what the generator wrote\n";
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    using ZentuTelemetry::Bench::LineShape;
    try {
        std::vector<std::string> args(argv + 1, argv + argc);
        // The flag may stand before or after the folder; once it is erased, the first argument
        // left is the folder.
        const auto flag = std::find(args.begin(), args.end(), "--short-fields");
        const bool shortFields = flag != args.end();
        if (shortFields) args.erase(flag);
        if (!args.empty()) return Run(fs::path(args.front()), shortFields ? LineShape::ManyShortFields : LineShape::ToolResults);
        // The single | evaluates both runs, where || would skip the second after a mismatch in the
        // first. The status is 1 if either returned 1.
        const int status = Run(std::nullopt, LineShape::ToolResults) | Run(std::nullopt, LineShape::ManyShortFields);
        MeasureHugeLine();
        return status;
    } catch (const std::exception& error) {
        std::cerr << "ParserBench: " << error.what() << '\n';
        return 1;
    }
}
