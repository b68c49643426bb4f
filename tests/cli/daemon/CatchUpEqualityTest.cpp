// The catch-up leaves the queue that one pass per listed file, one after the other in the
// listing's order, leaves: the same offsets, the same batches in the same order, the same error
// lines.

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "bench/support/LogTreeGenerator.hpp"
#include "cli/daemon/DaemonRunner.hpp"
#include "core/parsing/LogParser.hpp"
#include "core/queue/SyncQueue.hpp"
#include "platform/sqlite/Connection.hpp"
#include "tests/support/TempHome.hpp"

namespace ZentuTelemetry::Cli::Daemon {
namespace {

namespace fs = std::filesystem;
using Testing::WriteFile;

std::string UsageLine(std::int64_t input, const std::string& timestamp = "2026-12-20T10:00:00.000Z") {
    return fmt::format(R"({{"type":"assistant","timestamp":"{}","message":{{"role":"assistant","usage":)"
                       R"({{"input_tokens":{},"output_tokens":3,"cache_read_input_tokens":5,"cache_creation_input_tokens":7}}}}}})",
                       timestamp, input) + "\n";
}

void Append(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << text;
}

// The log files as the catch-up lists them: breadth first in each folder's own listing order,
// each folder's files before its subfolders'.
std::vector<std::string> ListLogFiles(const fs::path& root) {
    std::vector<std::string> files;
    std::deque<std::string> folders{root.string()};
    while (!folders.empty()) {
        const std::string folder = folders.front();
        folders.pop_front();
        DIR* dir = ::opendir(folder.c_str());
        if (dir == nullptr) continue;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            const std::string path = folder + "/" + name;
            if (entry->d_type == DT_DIR) folders.push_back(path);
            else if (name.ends_with(".jsonl")) files.push_back(path);
        }
        ::closedir(dir);
    }
    return files;
}

// Every row of both tables, in key order. Of the columns SQLite fills in itself, the row ids are
// compared (both queues start empty, so the same inserts in the same order give the same ids);
// next_retry_at is not, as it is the second at which a row was written.
std::vector<std::string> DumpQueue(const fs::path& dbPath) {
    Platform::Sqlite::Connection connection(dbPath.string());
    std::vector<std::string> rows;
    auto offsets = connection.Prepare("SELECT file_path, byte_offset FROM file_offsets ORDER BY file_path");
    while (offsets.Step()) rows.push_back(fmt::format("offset {} {}", offsets.ColumnText(0), offsets.ColumnInt64(1)));
    auto batches = connection.Prepare(
        "SELECT id, agent, input_tokens, output_tokens, cache_read_tokens, cache_write_tokens, period_start, "
        "period_end, retry_count, repo_name FROM pending_batches ORDER BY id");
    while (batches.Step()) {
        rows.push_back(fmt::format("batch {} {} {} {} {} {} {} {} {} {}", batches.ColumnInt64(0),
                                   batches.ColumnOptionalText(1).value_or("NULL"), batches.ColumnInt64(2),
                                   batches.ColumnInt64(3), batches.ColumnInt64(4), batches.ColumnInt64(5),
                                   batches.ColumnText(6), batches.ColumnText(7), batches.ColumnInt64(8),
                                   batches.ColumnOptionalText(9).value_or("NULL")));
    }
    return rows;
}

// The rows where two dumps part, for a readable failure; empty when they are the same.
std::string Difference(const std::vector<std::string>& actual, const std::vector<std::string>& expected) {
    std::string text;
    int shown = 0;
    for (std::size_t i = 0; i < std::max(actual.size(), expected.size()) && shown < 6; ++i) {
        const std::string left = i < actual.size() ? actual[i] : "(none)";
        const std::string right = i < expected.size() ? expected[i] : "(none)";
        if (left == right) continue;
        text += fmt::format("row {}:\n  catch-up:    {}\n  one by one:  {}\n", i, left, right);
        ++shown;
    }
    return text;
}

// Standard error goes to a file while the object lives.
class CapturedStderr {
public:
    explicit CapturedStderr(const fs::path& path) : path_(path) {
        std::fflush(stderr);
        saved_ = ::dup(2);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 2);
        ::close(fd);
    }
    CapturedStderr(const CapturedStderr&) = delete;
    CapturedStderr& operator=(const CapturedStderr&) = delete;
    ~CapturedStderr() { Restore(); }

    /// Ends the capture and returns the lines that start with prefix.
    std::vector<std::string> Lines(std::string_view prefix) {
        Restore();
        std::vector<std::string> lines;
        std::ifstream in(path_);
        for (std::string line; std::getline(in, line);) {
            if (line.starts_with(prefix)) lines.push_back(line);
        }
        return lines;
    }

private:
    void Restore() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        saved_ = -1;
    }
    fs::path path_;
    int saved_ = -1;
};

class CatchUpEqualityTest : public Testing::TempHomeTest {
protected:
    void SetUp() override {
        TempHomeTest::SetUp();
        projects_ = Home() / ".claude/projects";
        // A few MB of both shapes of generated line, spread over folders and files of many sizes,
        // and some hundreds of small files: more than the catch-up keeps in flight at once.
        const auto generate = [this](Bench::LineShape shape, std::int64_t bytes, std::int64_t smallest,
                                     std::int64_t largest, std::uint64_t seed) {
            Bench::LogTreeOptions options;
            options.ProjectsDir = projects_;
            options.ProjectCount = 8;
            options.TargetBytes = bytes;
            options.SmallestSessionBytes = smallest;
            options.LargestSessionBytes = largest;
            options.Shape = shape;
            options.Seed = seed;
            Bench::GenerateLogTree(options);
        };
        generate(Bench::LineShape::ToolResults, 1'500'000, 4 * 1024, 300 * 1024, 1);
        generate(Bench::LineShape::ManyShortFields, 1'500'000, 4 * 1024, 300 * 1024, 2);
        generate(Bench::LineShape::ToolResults, 2'000'000, 1024, 2048, 3);
        // Files whose passes end in every way a pass can end.
        WriteFile(projects_ / "-home-dev-src-app/subagents/deeper/agent.jsonl", UsageLine(11) + UsageLine(12));
        WriteFile(projects_ / "-home-dev-src-app/no-usage.jsonl", R"({"type":"user","message":{"role":"user"}})" "\n");
        WriteFile(projects_ / "-home-dev-src-app/empty.jsonl", "");
        WriteFile(projects_ / "-home-dev-src-api/typed-failure.jsonl", UsageLine(1) + "[1]\n" + UsageLine(2));
        const std::int64_t largest = std::numeric_limits<std::int64_t>::max();
        WriteFile(projects_ / "-home-dev-src-api/overflow.jsonl", UsageLine(largest) + UsageLine(largest));
        WriteFile(projects_ / "-home-dev-src-api/unfinished.jsonl", UsageLine(4) + R"({"type":"assistant","mess)");
        WriteFile(projects_ / "-home-dev-src-api/out-of-order.jsonl",
                  UsageLine(5, "2026-12-20T10:00:00.000+02:00") + UsageLine(6, "2026-12-19T10:00:00.000"));
        WriteFile(projects_ / "-home-dev-src-broken/refused.jsonl", UsageLine(9));
    }

    fs::path ReferencePath() const { return Home() / "reference.db"; }
    fs::path QueuePath() const { return Home() / ".local/share/zentu/queue.db"; }

    // A queue that refuses the batches of one project, as a database can fail a single row.
    static void RefuseBrokenProject(const fs::path& dbPath) {
        { Core::Queue::SyncQueue created(dbPath.string()); }
        Platform::Sqlite::Connection(dbPath.string())
            .Execute("CREATE TRIGGER refuse BEFORE INSERT ON pending_batches WHEN NEW.repo_name = 'broken' "
                     "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    }

    // The catch-up of a daemon whose stop was asked for before it started; its error lines.
    std::vector<std::string> CatchUp() {
        CapturedStderr captured(Home() / "catch-up.stderr");
        std::stop_source stop;
        stop.request_stop();
        DaemonRunner::RunAsync(stop.get_token());
        return captured.Lines("[zentu] error processing ");
    }

    // One pass per listed file, in the listing's order, into the reference queue; its error lines.
    std::vector<std::string> PassesOneByOne() {
        CapturedStderr captured(Home() / "reference.stderr");
        Core::Queue::SyncQueue queue(ReferencePath().string());
        const Core::Parsing::LogParser parser;
        for (const std::string& file : ListLogFiles(projects_)) DaemonRunner::ProcessFile(file, "claude-code", parser, queue);
        return captured.Lines("[zentu] error processing ");
    }

    fs::path projects_;
};

TEST_F(CatchUpEqualityTest, LeavesTheQueueOfOnePassPerFileInListingOrder) {
    RefuseBrokenProject(QueuePath());
    RefuseBrokenProject(ReferencePath());

    const std::vector<std::string> errors = CatchUp();
    EXPECT_EQ(errors, PassesOneByOne());
    EXPECT_EQ(errors.size(), 3u);
    const std::vector<std::string> rows = DumpQueue(QueuePath());
    ASSERT_GT(rows.size(), 2 * 520u);
    EXPECT_EQ(Difference(rows, DumpQueue(ReferencePath())), "");

    // A restart after appends and a new file reads only what is new, the same way.
    Append(projects_ / "-home-dev-src-app/subagents/deeper/agent.jsonl", UsageLine(13));
    Append(projects_ / "-home-dev-src-app/no-usage.jsonl", UsageLine(14));
    Append(projects_ / "-home-dev-src-api/unfinished.jsonl", R"(age":{"role":"assistant","usage":{}},"timestamp":"2026-12-21"})" "\n" + UsageLine(15));
    WriteFile(projects_ / "-home-dev-src-app/new.jsonl", UsageLine(16));
    for (const std::string& file : ListLogFiles(projects_)) {
        if (file.find("web-client") != std::string::npos) Append(file, UsageLine(17));
    }
    EXPECT_EQ(CatchUp(), PassesOneByOne());
    const std::vector<std::string> again = DumpQueue(QueuePath());
    EXPECT_GT(again.size(), rows.size());
    EXPECT_EQ(Difference(again, DumpQueue(ReferencePath())), "");
}

}  // namespace
}  // namespace ZentuTelemetry::Cli::Daemon
