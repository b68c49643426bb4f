/*
 * Writes synthetic session logs, one JSON object per line, and counts their lines, bytes and
 * tokens on the way, so that a reader's results can be checked against them. GenerateLogTree
 * creates session after session until the tree is large enough: a SessionGenerator builds each
 * line in one buffer, with text cut from a shared TextPool, and a SessionWriter counts and writes
 * it. GenerateLargeLog fills a single file with simpler lines through the same writer. One seeded
 * random engine is passed by reference through everything, so an added or moved draw changes all
 * output after it. Failed writes throw.
 */
#include "bench/support/LogTreeGenerator.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <memory>
#include <random>
#include <stdexcept>
#include <string_view>

#include <fmt/format.h>

namespace ZentuTelemetry::Bench {
namespace {

// Lines are gathered up to 1 MiB and then handed over in one fwrite, which keeps the number of
// calls small for trees of hundreds of MB.
constexpr std::size_t FlushBytes = 1 << 20;
// Must stay well above the longest slice asked for, as Slice needs room for it behind a random
// start. The sessions ask for 4096 bytes at most.
constexpr std::size_t TextPoolBytes = 256 * 1024;

// Pieces of what tool results and replies hold: code, shell output, paths, prose, quotes,
// backslashes, tabs and text beyond ASCII, so that the reader meets escapes and multi-byte UTF-8.
constexpr std::string_view Fragments[] = {
    "    if (offset > size) {\n        return {};\n    }\n",
    "fn parse_line(line: &str) -> Result<Usage, Error> {\n",
    "\tprintf(\"%s: %d\\n\", name, count);\n",
    "src/core/parsing/LogParser.cpp:42:17: warning: unused variable 'x'\n",
    "$ git status\nOn branch main\nYour branch is up to date with 'origin/main'.\n",
    "const root = \"C:\\\\Users\\\\dev\\\\src\";\n",
    "// Café → naïve résumé: keep the “quoted” words ✓\n",
    "   Compiling zentu v0.1.0 (/home/dev/src/app)\n    Finished dev [unoptimized] target(s) in 3.21s\n",
    "test result: ok. 128 passed; 0 failed; 2 ignored; finished in 0.84s\n",
    "{\"name\": \"app\", \"version\": \"2.3.1\", \"private\": true}\n",
    "Deployed 🚀 to staging in 42 s — all checks green.\n",
    "SELECT id, created_at FROM events WHERE user_id = $1 ORDER BY created_at DESC;\n",
    "drwxr-xr-x  5 dev dev  4096 Jun  3 10:12 node_modules\n",
    "The function reads the file once and keeps only the counts, so memory stays flat.\n",
    "    <div className=\"card\">{props.title}</div>\n",
    "Traceback (most recent call last):\n  File \"main.py\", line 7, in <module>\n",
    "日本語のコメント: 設定ファイルを読み込む\n",
    "  - name: build\n    run: make -j8 && ctest --output-on-failure\n",
};

constexpr std::string_view ProjectWords[] = {"app", "api", "zentu", "web-client", "cli", "billing", "infra",
                                              "docs", "mobile", "search-service", "auth", "etl"};
constexpr std::string_view ParentFolders[] = {"src", "work", "code", "projects"};
constexpr std::string_view Tools[] = {"Bash", "Read", "Edit", "Grep", "Write", "Glob"};

using Random = std::mt19937_64;

// Both ends are included, hence the `size - 1` where an index is drawn. `low` must not exceed
// `high`.
std::int64_t Between(Random& random, std::int64_t low, std::int64_t high) {
    return std::uniform_int_distribution<std::int64_t>(low, high)(random);
}

void AppendEscaped(std::string& out, std::string_view text) {
    for (const char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default:
            // Where char is signed, the bytes of multi-byte characters are negative; without the
            // cast they would count as control characters and be escaped.
            if (static_cast<unsigned char>(c) < 0x20) {
                fmt::format_to(std::back_inserter(out), "\\u{:04x}", static_cast<unsigned>(c));
            } else {
                out += c;
            }
        }
    }
}

// Shapes 128 random bits as a version 4 UUID. The literal 4 is the version digit, and 0x8000 over
// 14 random bits sets the variant, so the fourth group begins with 8, 9, a or b: bits 0x3FFF give
// bfff.
std::string Uuid(Random& random) {
    const std::uint64_t high = random(), low = random();
    return fmt::format("{:08x}-{:04x}-4{:03x}-{:04x}-{:012x}", high >> 32, (high >> 16) & 0xFFFF, high & 0xFFF,
                       0x8000 | (low >> 48 & 0x3FFF), low & 0xFFFFFFFFFFFF);
}

// The alphabet holds letters and digits alone, so callers put tokens into JSON without escaping
// them.
std::string Token(Random& random, std::size_t length) {
    static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string out(length, ' ');
    for (char& c : out) c = alphabet[static_cast<std::size_t>(Between(random, 0, alphabet.size() - 1))];
    return out;
}

// Text is assembled once and then handed out as views, which spares building new text for each
// field. A view is valid as long as the pool lives. Slices are raw text and have to go through
// AppendEscaped before they enter a line.
class TextPool {
public:
    explicit TextPool(Random& random) {
        while (text_.size() < TextPoolBytes) {
            text_ += Fragments[static_cast<std::size_t>(Between(random, 0, std::size(Fragments) - 1))];
        }
    }

    /// About `length` bytes from a random place, cut at character boundaries.
    std::string_view Slice(Random& random, std::size_t length) const {
        // `length` must be smaller than the pool, or the unsigned subtraction wraps. Both ends
        // then move forward past continuation bytes, so a slice can be up to three bytes shorter
        // or longer than asked, and even empty when a short one falls inside a single character.
        // The fragments end in a newline, which stops the search for the start within the text.
        std::size_t start = static_cast<std::size_t>(Between(random, 0, static_cast<std::int64_t>(text_.size() - length - 1)));
        std::size_t end = start + length;
        while (IsContinuation(text_[start])) ++start;
        while (end < text_.size() && IsContinuation(text_[end])) ++end;
        return std::string_view(text_).substr(start, end - start);
    }

private:
    // Continuation bytes have the top bits 10. In é, the bytes C3 A9, the mask leaves C0 for the
    // first and 80 for the second, so a cut may fall before C3 but not before A9.
    static bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }
    std::string text_;
};

// Buffers the lines of one file and adds their sizes to the shared tree, which must outlive the
// writer. Close has to be called at the end: destruction closes the file but does not write the
// lines still queued.
class SessionWriter {
public:
    SessionWriter(const std::string& path, GeneratedLogTree& tree) : path_(path), tree_(tree) {
        file_.reset(std::fopen(path.c_str(), "wb"));
        if (!file_) Fail("cannot create");
    }

    /// Writes what is queued and closes the file.
    void Close() {
        Flush();
        // release() gives up ownership first, because fclose may be called just once on a file,
        // even if it fails. Its result matters, since stdio may hand over its last bytes only here
        // and a full disk then shows.
        if (std::fclose(file_.release()) != 0) Fail("cannot write");
    }

    // Counts committed lines, including those still queued, so that loops can compare it with
    // their target before anything is flushed.
    std::int64_t Bytes() const { return bytes_; }

    /// Ends the line that `line` holds and queues it for writing.
    void Commit(std::string& line) {
        // The newline is added before the sizes are taken, so the totals match the bytes on disk.
        // Clearing the caller's string afterwards keeps its memory for the next line.
        line += '\n';
        chunk_ += line;
        bytes_ += static_cast<std::int64_t>(line.size());
        tree_.Bytes += static_cast<std::int64_t>(line.size());
        ++tree_.Lines;
        line.clear();
        if (chunk_.size() >= FlushBytes) Flush();
    }

private:
    // Serves the case where an exception ends the writer before Close; on the normal path
    // release() has left nothing to close.
    struct Closer {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };

    void Flush() {
        if (std::fwrite(chunk_.data(), 1, chunk_.size(), file_.get()) != chunk_.size()) Fail("cannot write");
        chunk_.clear();
    }

    // Reads errno, so it has to be called straight after the call that failed.
    [[noreturn]] void Fail(std::string_view what) const {
        throw std::runtime_error(fmt::format("{}: {}: {}", path_, what, std::strerror(errno)));
    }

    std::string path_;
    GeneratedLogTree& tree_;
    std::unique_ptr<std::FILE, Closer> file_;
    std::string chunk_;
    std::int64_t bytes_ = 0;
};

// One session: a conversation of prompts, assistant turns with usage, and tool results.
class SessionGenerator {
public:
    // The session's start is drawn from the 180 days after a fixed Unix time, not from the current
    // date, so that a seed gives the same timestamps on any day.
    SessionGenerator(Random& random, const TextPool& pool, std::string cwd, GeneratedLogTree& tree)
        : random_(random), pool_(pool), cwd_(std::move(cwd)), tree_(tree), sessionId_(Uuid(random)),
          clock_(1'746'000'000 + Between(random, 0, 180 * 86'400)) {}

    // Writes whole turns until the target is reached, so the file ends a little above it, by up to
    // the size of its last turn.
    void Write(const std::string& path, std::int64_t targetBytes, LineShape shape) {
        SessionWriter writer(path, tree_);
        if (shape == LineShape::ManyShortFields) {
            WriteShortFields(writer, targetBytes);
            return;
        }
        for (std::int64_t summaries = Between(random_, 0, 2); summaries > 0; --summaries) {
            // In text that goes through format_to, a JSON brace is written doubled, and {} marks a
            // value. Text appended with += has single braces. Moving a piece from one way to the
            // other means changing its braces.
            fmt::format_to(Out(), R"({{"type":"summary","summary":")");
            AppendEscaped(line_, pool_.Slice(random_, static_cast<std::size_t>(Between(random_, 20, 80))));
            fmt::format_to(Out(), R"(","leafUuid":"{}"}})", Uuid(random_));
            writer.Commit(line_);
        }
        while (writer.Bytes() < targetBytes) {
            // A prompt precedes about one turn in ten, and also the first turn of a file that is
            // still empty.
            if (Between(random_, 0, 9) == 0 || writer.Bytes() == 0) {
                Header("user", false);
                fmt::format_to(Out(), R"("message":{{"role":"user","content":")");
                AppendEscaped(line_, pool_.Slice(random_, static_cast<std::size_t>(Between(random_, 40, 400))));
                line_ += '"';
                Footer();
                writer.Commit(line_);
            }
            const bool usesTool = Between(random_, 0, 9) < 7;
            // The id links the tool call in the assistant's line to the result in the line after
            // it, so both get the same string.
            const std::string toolId = "toolu_" + Token(random_, 24);
            Assistant(usesTool, toolId);
            writer.Commit(line_);
            if (usesTool) {
                ToolResult(toolId);
                writer.Commit(line_);
            }
        }
        writer.Close();
    }

private:
    std::back_insert_iterator<std::string> Out() { return std::back_inserter(line_); }

    // A user turn of tool results and an assistant turn with usage, in turns, each line 2 to 4 KB.
    void WriteShortFields(SessionWriter& writer, std::int64_t targetBytes) {
        while (writer.Bytes() < targetBytes) {
            ShortFieldsUser(static_cast<std::size_t>(Between(random_, 2048, 4096)));
            writer.Commit(line_);
            ShortFieldsAssistant(static_cast<std::size_t>(Between(random_, 2048, 4096)));
            writer.Commit(line_);
        }
        writer.Close();
    }

    std::string_view Short(std::int64_t low, std::int64_t high) {
        return pool_.Slice(random_, static_cast<std::size_t>(Between(random_, low, high)));
    }

    // Escapes the value but not the name, which therefore has to be a plain key.
    void EscapedField(std::string_view name, std::string_view text) {
        fmt::format_to(Out(), R"("{}":")", name);
        AppendEscaped(line_, text);
        line_ += '"';
    }

    std::string FilePath() {
        return fmt::format("{}/{}.ts", cwd_, Token(random_, static_cast<std::size_t>(Between(random_, 4, 12))));
    }

    void ShortFieldsUser(std::size_t size) {
        // The parent is empty only before the session's first line, which then gets null; later
        // lines point to the one before.
        Header("user", !parentUuid_.empty());
        line_ += R"("message":{"role":"user","content":[)";
        // About 400 bytes go to what follows the content array.
        const std::size_t contentEnd = line_.size() + size - 400;
        // The size is tested before an item is added, so there is at least one item, and the last
        // one may run past contentEnd.
        for (bool first = true; first || line_.size() < contentEnd; first = false) {
            if (!first) line_ += ',';
            fmt::format_to(Out(), R"({{"tool_use_id":"toolu_{}","type":"tool_result",)", Token(random_, 24));
            EscapedField("content", Short(2, 14));
            fmt::format_to(Out(), R"(,"is_error":false,"num_lines":{},"start_line":{},"total_lines":{},"truncated":null}})",
                           Between(random_, 1, 40), Between(random_, 1, 900), Between(random_, 40, 2000));
        }
        // Closes the content array and the message and opens toolUseResult. Footer begins by
        // closing one object, which is this one here and the message in the other kinds of line.
        line_ += R"(]},"toolUseResult":{)";
        EscapedField("stdout", Short(8, 40));
        line_ += R"(,"stderr":"","interrupted":false,"isImage":false,"todos":[)";
        for (int todo = 0; todo < 2; ++todo) {
            if (todo > 0) line_ += ',';
            line_ += '{';
            EscapedField("content", Short(8, 30));
            fmt::format_to(Out(), R"(,"status":"{}","id":"{}"}})", todo == 0 ? "completed" : "in_progress", todo + 1);
        }
        line_ += ']';
        Footer();
    }

    void ShortFieldsAssistant(std::size_t size) {
        Header("assistant", true);
        fmt::format_to(Out(), R"("requestId":"req_{}","message":{{"id":"msg_{}","type":"message","role":"assistant",)"
                              R"("model":"claude-sonnet-4-20250514","content":[)",
                       Token(random_, 24), Token(random_, 24));
        // Keeps about 600 bytes for the usage and the end of the line. Callers pass at least 2048,
        // so the subtraction cannot wrap.
        const std::size_t contentEnd = line_.size() + size - 600;
        for (int item = 0; item == 0 || line_.size() < contentEnd; ++item) {
            if (item > 0) line_ += ',';
            // The kinds take turns: items 0, 3 and 6 are thinking, 1, 4 and 7 text, 2, 5 and 8
            // tool calls.
            switch (item % 3) {
            case 0:
                line_ += R"({"type":"thinking",)";
                EscapedField("thinking", Short(4, 24));
                fmt::format_to(Out(), R"(,"signature":"{}","index":{},"cached":false}})", Token(random_, 16), item);
                break;
            case 1:
                line_ += R"({"type":"text",)";
                EscapedField("text", Short(4, 24));
                fmt::format_to(Out(), R"(,"index":{},"citations":null}})", item);
                break;
            default:
                fmt::format_to(Out(), R"({{"type":"tool_use","id":"toolu_{}","name":"Edit","input":{{"file_path":"{}",)",
                               Token(random_, 24), FilePath());
                EscapedField("old_string", Short(2, 16));
                line_ += ',';
                EscapedField("new_string", Short(2, 16));
                fmt::format_to(Out(), R"(,"replace_all":false,"offset":{},"limit":{}}}}})", Between(random_, 0, 900),
                               Between(random_, 1, 200));
            }
        }
        const std::int64_t input = Between(random_, 1, 60);
        const std::int64_t cacheWrite = Between(random_, 0, 6'000);
        const std::int64_t cacheRead = Between(random_, 0, 90'000);
        const std::int64_t output = Between(random_, 1, 1'500);
        // cacheWrite is written twice, as the total and again inside cache_creation, but counted
        // once. With 4000 in both places the tree grows by 4000, so a reader that added the two
        // would miss the expected sum.
        fmt::format_to(Out(),
                       R"(],"stop_reason":"tool_use","stop_sequence":null,"usage":{{"input_tokens":{},)"
                       R"("cache_creation_input_tokens":{},"cache_read_input_tokens":{},)"
                       R"("cache_creation":{{"ephemeral_5m_input_tokens":{},"ephemeral_1h_input_tokens":0}},)"
                       R"("output_tokens":{},"service_tier":"standard","server_tool_use":{{"web_search_requests":0}}}})",
                       input, cacheWrite, cacheRead, cacheWrite, output);
        Footer();
        Count(input, output, cacheRead, cacheWrite);
    }

    // Has to be called once for each line with usage, with the same values that were written, as
    // the benchmarks take these totals for the truth. The order of the parameters differs from
    // that of the fields in the lines.
    void Count(std::int64_t input, std::int64_t output, std::int64_t cacheRead, std::int64_t cacheWrite) {
        ++tree_.Usages;
        tree_.InputTokens += input;
        tree_.OutputTokens += output;
        tree_.CacheReadTokens += cacheRead;
        tree_.CacheWriteTokens += cacheWrite;
    }

    // Opens the line's outer object and stops after a comma, so the caller goes on with its own
    // fields and Footer closes the object. The old parent is written before it is replaced by this
    // line's uuid, which makes the next line its child.
    void Header(std::string_view type, bool hasParent) {
        const std::string uuid = Uuid(random_);
        if (hasParent) {
            fmt::format_to(Out(), R"({{"parentUuid":"{}",)", parentUuid_);
        } else {
            fmt::format_to(Out(), R"({{"parentUuid":null,)");
        }
        fmt::format_to(Out(),
                       R"("isSidechain":false,"userType":"external","cwd":"{}","sessionId":"{}",)"
                       R"("version":"1.0.51","gitBranch":"main","type":"{}","uuid":"{}",)",
                       cwd_, sessionId_, type, uuid);
        parentUuid_ = uuid;
    }

    void Footer() {
        // The clock moves on by at least a second per line, so timestamps rise through the file
        // whatever milliseconds are drawn below.
        clock_ += Between(random_, 1, 40);
        std::tm tm{};
        const std::time_t seconds = static_cast<std::time_t>(clock_);
        gmtime_r(&seconds, &tm);
        // gmtime_r gives UTC, as the Z says. tm_year counts from 1900 and tm_mon from 0, hence the
        // additions.
        fmt::format_to(Out(), R"(}},"timestamp":"{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z"}})", tm.tm_year + 1900,
                       tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, Between(random_, 0, 999));
    }

    void Assistant(bool usesTool, const std::string& toolId) {
        Header("assistant", true);
        fmt::format_to(Out(), R"("requestId":"req_{}","message":{{"id":"msg_{}","type":"message","role":"assistant",)"
                              R"("model":"claude-sonnet-4-20250514","content":[)",
                       Token(random_, 24), Token(random_, 24));
        if (usesTool) {
            const std::string_view tool = Tools[static_cast<std::size_t>(Between(random_, 0, std::size(Tools) - 1))];
            fmt::format_to(Out(), R"({{"type":"tool_use","id":"{}","name":"{}","input":{{"command":")", toolId, tool);
            AppendEscaped(line_, pool_.Slice(random_, static_cast<std::size_t>(Between(random_, 20, 160))));
            // Closes the input, the tool call and the content array, and leaves the message open
            // for the usage. Both branches end without a comma, since the shared text below begins
            // with one.
            fmt::format_to(Out(), R"(","description":"Run the step"}}}}],"stop_reason":"tool_use")");
        } else {
            fmt::format_to(Out(), R"({{"type":"text","text":")");
            AppendEscaped(line_, pool_.Slice(random_, static_cast<std::size_t>(Between(random_, 80, 900))));
            fmt::format_to(Out(), R"("}}],"stop_reason":"end_turn")");
        }
        const std::int64_t input = Between(random_, 1, 60);
        const std::int64_t cacheWrite = Between(random_, 0, 6'000);
        const std::int64_t cacheRead = Between(random_, 0, 90'000);
        const std::int64_t output = Between(random_, 1, 1'500);
        fmt::format_to(Out(),
                       R"(,"stop_sequence":null,"usage":{{"input_tokens":{},"cache_creation_input_tokens":{},)"
                       R"("cache_read_input_tokens":{},"output_tokens":{},"service_tier":"standard"}})",
                       input, cacheWrite, cacheRead, output);
        Footer();
        Count(input, output, cacheRead, cacheWrite);
    }

    void ToolResult(const std::string& toolId) {
        Header("user", true);
        fmt::format_to(Out(), R"("message":{{"role":"user","content":[{{"tool_use_id":"{}","type":"tool_result","content":")",
                       toolId);
        // The 1 to 4 KB are measured before escaping, so quotes, backslashes and newlines make the
        // line longer than that.
        AppendEscaped(line_, pool_.Slice(random_, static_cast<std::size_t>(Between(random_, 1024, 4096))));
        fmt::format_to(Out(), R"(","is_error":false}}])");
        Footer();
    }

    Random& random_;
    const TextPool& pool_;
    std::string cwd_;
    GeneratedLogTree& tree_;
    std::string sessionId_;
    std::string parentUuid_;
    std::int64_t clock_;
    // Shared by the methods that build a line, and empty between lines because Commit clears it.
    // Each line must be committed before the next Header.
    std::string line_;
};

}  // namespace

// Needs at least one project to choose from and a smallest size above zero, as its logarithm is
// taken. Every session adds to the same tree, whose byte count decides when to stop.
GeneratedLogTree GenerateLogTree(const LogTreeOptions& options) {
    Random random(options.Seed);
    const TextPool pool(random);

    std::vector<std::filesystem::path> projects;
    for (int i = 0; i < options.ProjectCount; ++i) {
        const std::string_view parent = ParentFolders[static_cast<std::size_t>(i) % std::size(ParentFolders)];
        const std::string_view word = ProjectWords[static_cast<std::size_t>(i) % std::size(ProjectWords)];
        // Beyond the word list, the same words under other parent folders.
        const std::size_t round = static_cast<std::size_t>(i) / std::size(ProjectWords);
        // From the thirteenth project on the words repeat, and a number behind the parent folder
        // keeps the names apart: project 0 is -home-dev-src-app, project 12 is -home-dev-src2-app.
        const std::string name = round == 0 ? fmt::format("-home-dev-{}-{}", parent, word)
                                            : fmt::format("-home-dev-{}{}-{}", parent, round + 1, word);
        projects.push_back(options.ProjectsDir / name);
        std::filesystem::create_directories(projects.back());
    }

    GeneratedLogTree tree;
    const double smallest = std::log(static_cast<double>(options.SmallestSessionBytes));
    const double largest = std::log(static_cast<double>(options.LargestSessionBytes));
    while (tree.Bytes < options.TargetBytes) {
        const std::filesystem::path& project = projects[static_cast<std::size_t>(Between(random, 0, options.ProjectCount - 1))];
        std::string cwd = project.filename().string();
        // Turns the folder's name into the working directory named in the lines: -home-dev-src-app
        // becomes /home/dev/src/app. A hyphen within a word becomes a slash as well.
        for (char& c : cwd) c = c == '-' ? '/' : c;
        // Drawing the logarithm makes each doubling of size equally likely, which gives many small
        // sessions and a few large ones. Between 64 KiB and 4 MiB, half of them are expected below
        // 512 KiB.
        const double drawn = std::uniform_real_distribution<double>(smallest, largest)(random);
        // The last session gets no more than what is missing, so the tree ends close to its
        // target.
        const std::int64_t target = std::min(static_cast<std::int64_t>(std::exp(drawn)), options.TargetBytes - tree.Bytes);
        const std::string path = (project / (Uuid(random) + ".jsonl")).string();
        SessionGenerator(random, pool, cwd, tree).Write(path, target, options.Shape);
        tree.Files.push_back(path);
    }
    return tree;
}

// Writes exactly `countingLines` lines with usage, even if they alone exceed `targetBytes`; user
// lines merely fill up what is left. Totals are added to the tree, but the path is not put into
// its Files, which is left to the caller.
void GenerateLargeLog(const std::filesystem::path& path, std::int64_t targetBytes, std::int64_t countingLines,
                      GeneratedLogTree& tree, std::uint64_t seed) {
    Random random(seed);
    const TextPool pool(random);
    std::filesystem::create_directories(path.parent_path());
    SessionWriter writer(path.string(), tree);
    std::string line;
    std::time_t clock = 1'746'000'000;
    for (std::int64_t left = countingLines; left > 0; --left) {
        // The bytes still to write, shared out evenly: what a counting line leaves of its share
        // becomes a user line.
        const std::int64_t share = (targetBytes - writer.Bytes()) / left;
        const std::int64_t input = Between(random, 1, 60), output = Between(random, 1, 1'500);
        const std::int64_t cacheRead = Between(random, 0, 90'000), cacheWrite = Between(random, 0, 6'000);
        // The clock may stand still but does not go back, so neighbouring lines can share a
        // timestamp.
        clock += static_cast<std::time_t>(Between(random, 0, 3));
        std::tm tm{};
        gmtime_r(&clock, &tm);
        fmt::format_to(std::back_inserter(line),
                       R"({{"type":"assistant","timestamp":"{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.000Z","message":)"
                       R"({{"role":"assistant","usage":{{"input_tokens":{},"output_tokens":{},)"
                       R"("cache_read_input_tokens":{},"cache_creation_input_tokens":{}}}}}}})",
                       tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, input, output,
                       cacheRead, cacheWrite);
        // Taken before Commit empties the line; the 1 is its newline. A share of 233 bytes and a
        // line of 205 leave 27, too few for a user line. Those bytes stay unwritten and raise the
        // later shares, until one has room.
        const std::int64_t rest = share - static_cast<std::int64_t>(line.size()) - 1;
        writer.Commit(line);
        ++tree.Usages;
        tree.InputTokens += input;
        tree.OutputTokens += output;
        tree.CacheReadTokens += cacheRead;
        tree.CacheWriteTokens += cacheWrite;
        if (rest > 96) {
            line += R"({"type":"user","message":{"role":"user","content":")";
            // The frame of a user line takes 54 bytes and its newline one, so taking off 72 leaves
            // 17 for characters that escaping lengthens. If they need more, the next share
            // shrinks, as it is worked out from the bytes really written.
            AppendEscaped(line, pool.Slice(random, static_cast<std::size_t>(rest - 72)));
            line += R"("}})";
            writer.Commit(line);
        }
    }
    writer.Close();
}

}  // namespace ZentuTelemetry::Bench
