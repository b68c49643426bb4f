// A log read in passes at arbitrary cut points, as the daemon reads a file that grows (each pass
// from the stored offset to the end of what is written so far; the offset stored only after a
// pass that found usage), gives the same sums as one pass over the whole file, and never stores an
// offset past what is written or between a CR and its LF. A line that fails the pass holds every
// later pass at its place: then the sums are those of one pass up to the last stored offset.
//
// From any offset the file read by its path, with fresh buffers or with ones kept from earlier
// reads, gives what its bytes read in memory give: the same records, new offset and failure. And
// a UTF-8 log written out as UTF-16 or UTF-32 with its mark reads to the same records as the
// UTF-8 form, its new offset at the same character.
//
// A filler of blanks before the log, chosen by the input, puts the 64 KB read edge anywhere in the
// first kilobyte of it without the input being that long.

#include <fuzzer/FuzzedDataProvider.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/Errors.hpp"
#include "core/parsing/LogParser.hpp"
#include "platform/json/JsonReader.hpp"
#include "platform/json/TextDecoding.hpp"

namespace {

using namespace ZentuTelemetry;
using Core::Parsing::LogParser;

struct Sums {
    std::int64_t Records = 0, Input = 0, Output = 0, CacheRead = 0, CacheWrite = 0;
    bool operator==(const Sums&) const = default;
};

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
}

// One pass as the daemon makes it; none when the pass failed on a line.
std::optional<std::vector<Models::TokenUsage>> Pass(const LogParser& parser, std::string_view written,
                                                    std::int64_t offset, std::int64_t& newOffset) {
    try {
        return parser.ParseBytes(written, offset, newOffset, "fuzz");
    } catch (const Core::JsonFormatError&) {
        return std::nullopt;
    }
}

void Add(Sums& sums, const std::vector<Models::TokenUsage>& usages) {
    for (const auto& usage : usages) {
        // Wrapping sums: the property compares them, and huge counts are valid input.
        auto add = [](std::int64_t& to, std::int64_t value) {
            to = static_cast<std::int64_t>(static_cast<std::uint64_t>(to) + static_cast<std::uint64_t>(value));
        };
        ++sums.Records;
        add(sums.Input, usage.InputTokens);
        add(sums.Output, usage.OutputTokens);
        add(sums.CacheRead, usage.CacheReadTokens);
        add(sums.CacheWrite, usage.CacheWriteTokens);
    }
}

bool IsLineEnd(char c) { return c == '\n' || c == '\r'; }

// A writer writes whole lines, so a pass may see the first part of one. When that part is a
// complete JSON text but the whole line is something else, the reader cannot tell it from a
// finished line: such cuts are outside what the property covers.
bool CutLeavesAJsonPrefix(std::string_view content, std::size_t cut, Platform::JsonReader& reader) {
    if (cut == 0 || cut >= content.size() || IsLineEnd(content[cut - 1])) return false;
    std::size_t start = content.find_last_of("\r\n", cut - 1);
    // The mark at the start of the file is not part of its first line.
    start = start != std::string_view::npos ? start + 1 : content.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    if (start > cut) return false;
    std::size_t end = content.find_first_of("\r\n", cut);
    if (end == std::string_view::npos) end = content.size();
    const std::string_view rest = content.substr(cut, end - cut);
    if (rest.find_first_not_of(" \t") == std::string_view::npos) return false;
    return reader.Parse(content.substr(start, cut - start)).has_value();
}

// Bytes of a read as big as the reader asks for at once: the filler moves this edge.
constexpr std::size_t ReadEdge = 64 * 1024;
constexpr std::size_t FillerReach = 1024;

void PassesAtCuts(const LogParser& parser, const std::string& content, std::vector<std::size_t> cuts) {
    // A UTF-16 or UTF-32 mark is read only where a pass starts, so such files are read whole.
    const std::string_view start(content.data(), std::min<std::size_t>(content.size(), 2));
    if (start == "\xFF\xFE" || start == "\xFE\xFF" || content.starts_with(std::string_view("\0\0\xFE\xFF", 4))) return;
    // So is a mark where a later pass may start, after a line end: the pass takes it as the file's.
    // The UTF-32 big-endian mark begins with NULs, so the marks are views with their lengths.
    using namespace std::string_view_literals;
    for (const std::string_view mark : {"\xEF\xBB\xBF"sv, "\xFF\xFE"sv, "\xFE\xFF"sv, "\0\0\xFE\xFF"sv}) {
        for (const char end : {'\n', '\r'}) {
            if (content.find(std::string(1, end).append(mark)) != std::string::npos) return;
        }
    }
    static Platform::JsonReader reader;
    for (const std::size_t cut : cuts) {
        if (CutLeavesAJsonPrefix(content, cut, reader)) return;
    }

    // ZENTU_FUZZ_TRACE=1 shows the passes of an input that breaks the property.
    static const bool trace = std::getenv("ZENTU_FUZZ_TRACE") != nullptr;
    Sums passes;
    std::int64_t stored = 0;
    for (const std::size_t cut : cuts) {
        const std::string_view written(content.data(), cut);
        std::int64_t newOffset = -1;
        const auto usages = Pass(parser, written, stored, newOffset);
        if (trace) {
            std::fprintf(stderr, "pass from %lld to cut %zu: %s, %zu records, new offset %lld\n", static_cast<long long>(stored),
                         cut, usages ? "read" : "failed", usages ? usages->size() : 0, static_cast<long long>(newOffset));
        }
        if (!usages || usages->empty()) continue;
        if (newOffset < stored || newOffset > static_cast<std::int64_t>(cut)) Fail("an offset outside what was written");
        const auto at = static_cast<std::size_t>(newOffset);
        if (at > 0 && at < content.size() && content[at - 1] == '\r' && content[at] == '\n') {
            Fail("an offset between CR and LF");
        }
        Add(passes, *usages);
        stored = newOffset;
    }

    std::int64_t wholeOffset = -1;
    const auto whole = Pass(parser, content, 0, wholeOffset);
    Sums expected;
    if (whole) {
        Add(expected, *whole);
    } else {
        // The failing line holds the file: what was stored before it is all there is.
        std::int64_t upToOffset = -1;
        const auto upTo = Pass(parser, std::string_view(content.data(), static_cast<std::size_t>(stored)), 0, upToOffset);
        if (!upTo) Fail("a pass up to a stored offset fails");
        Add(expected, *upTo);
    }
    if (trace) {
        std::fprintf(stderr, "whole: %s, %lld records in passes, %lld expected\n", whole ? "read" : "failed",
                     static_cast<long long>(passes.Records), static_cast<long long>(expected.Records));
    }
    if (!(passes == expected)) Fail("passes at cut points give other sums than one pass");
}

// What one read gave.
struct Outcome {
    std::vector<Models::TokenUsage> Usages;
    std::int64_t NewOffset = -1;
    std::optional<std::string> Failure;
};

template <class Read>
Outcome Run(Read read) {
    Outcome outcome;
    try {
        read(outcome.NewOffset, [&](const Models::TokenUsage& usage) { outcome.Usages.push_back(usage); });
    } catch (const Core::JsonFormatError& error) {
        outcome.Usages.clear();
        outcome.Failure = error.what();
    }
    return outcome;
}

// A line without a time stamp takes the clock's time, which differs from read to read: two such
// records are the same when both times lie within the reads of this input, which begin after From.
struct Clock {
    std::int64_t From = Models::DateTime::UtcNow().Ticks();
    bool Reading(const Models::DateTime& time) const {
        return time.Kind() == Models::DateTimeKind::Utc && time.Ticks() >= From &&
               time.Ticks() <= Models::DateTime::UtcNow().Ticks();
    }
};

bool SameRecords(const std::vector<Models::TokenUsage>& a, const std::vector<Models::TokenUsage>& b, const Clock& clock) {
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k) {
        const Models::TokenUsage& x = a[k];
        const Models::TokenUsage& y = b[k];
        if (x.Agent != y.Agent || x.InputTokens != y.InputTokens || x.OutputTokens != y.OutputTokens ||
            x.CacheReadTokens != y.CacheReadTokens || x.CacheWriteTokens != y.CacheWriteTokens) {
            return false;
        }
        if (!(x.Timestamp == y.Timestamp) && !(clock.Reading(x.Timestamp) && clock.Reading(y.Timestamp))) return false;
    }
    return true;
}

const std::string& LogPath() {
    static const std::string path = [] {
        const char* folder = std::getenv("TMPDIR");
        std::string pattern = std::string(folder && *folder ? folder : "/tmp") + "/zentu-log-fuzz-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) Fail("no folder for the log file");
        return pattern + "/log.jsonl";
    }();
    // Gone when the run ends; an input that breaks a property leaves it for a look.
    static const bool removedAtExit = std::atexit([] {
        ::unlink(LogPath().c_str());
        ::rmdir(LogPath().substr(0, LogPath().rfind('/')).c_str());
    }) == 0;
    (void)removedAtExit;
    return path;
}

void WriteLog(const std::string& content) {
    const int fd = ::open(LogPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) Fail("the log file cannot be written");
    for (std::size_t done = 0; done < content.size();) {
        const ssize_t wrote = ::write(fd, content.data() + done, content.size() - done);
        if (wrote <= 0) Fail("the log file cannot be written");
        done += static_cast<std::size_t>(wrote);
    }
    ::close(fd);
}

// Returns the read of the whole content in memory.
Outcome ReadersAgree(const LogParser& parser, const std::string& content, std::size_t cut, const Clock& clock) {
    WriteLog(content);
    // Buffers that every read of the run goes through, whatever lines earlier inputs had.
    static LogParser::Buffers kept;
    const std::optional<std::string> agent = "fuzz";
    Outcome whole;
    // From a cut, and from past the end: the file was made anew, and every form reads it from its start.
    for (const std::int64_t offset : {static_cast<std::int64_t>(cut), static_cast<std::int64_t>(content.size()) + 1}) {
        const Outcome inMemory = Run([&](std::int64_t& newOffset, auto sink) { parser.ReadBytes(content, offset, newOffset, agent, sink); });
        const Outcome reused = Run([&](std::int64_t& newOffset, auto sink) { parser.Read(LogPath(), offset, newOffset, agent, sink, kept); });
        std::vector<const Outcome*> files{&reused};
        // Fresh buffers once: they are the reused ones' first pass.
        Outcome fresh;
        if (offset == static_cast<std::int64_t>(cut)) {
            fresh = Run([&](std::int64_t& newOffset, auto sink) { parser.Read(LogPath(), offset, newOffset, agent, sink); });
            files.push_back(&fresh);
        }
        for (const Outcome* file : files) {
            if (file->Failure != inMemory.Failure) Fail("the file and its bytes in memory fail otherwise");
            if (file->NewOffset != inMemory.NewOffset) Fail("the file and its bytes in memory give other new offsets");
            if (!SameRecords(file->Usages, inMemory.Usages, clock)) Fail("the file and its bytes in memory give other records");
        }
        whole = inMemory;
    }
    return whole;
}

struct Encoding {
    Platform::TextEncoding Form;
    std::string_view Mark;
    std::size_t Width;
    bool LittleEndian;
};

// UTF-8 text in the given form, without the mark, appended to out (when given); returns the
// bytes it takes. A sequence that is no character, by the Unicode table of well-formed ones,
// becomes U+FFFD, one for each longest start of a character. The JSON reader may count them
// otherwise, but a log line holds the same records whatever the count: replaced characters only
// stand in strings, and no name or role that counts has one. Kept out of the coverage map: the
// harness's own loops would swamp it and take most of each run.
__attribute__((no_sanitize("coverage"))) std::size_t Encode(std::string_view text, const Encoding& encoding,
                                                             std::string* out) {
    // Written through a pointer into room made first: appending byte by byte took most of the time.
    const std::size_t start = out ? out->size() : 0;
    if (out) out->resize(start + text.size() * 4);
    char* to = out ? out->data() + start : nullptr;
    std::size_t bytes = 0;
    const auto unit = [&](std::uint32_t value) __attribute__((no_sanitize("coverage"))) {
        if (to) {
            for (std::size_t k = 0; k < encoding.Width; ++k) {
                const std::size_t shift = 8 * (encoding.LittleEndian ? k : encoding.Width - 1 - k);
                to[bytes + k] = static_cast<char>((value >> shift) & 0xFF);
            }
        }
        bytes += encoding.Width;
    };
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    for (std::size_t at = 0; at < text.size();) {
        const unsigned char lead = byte(at);
        if (lead < 0x80) {
            unit(lead);
            ++at;
            continue;
        }
        const std::size_t length = lead >= 0xC2 && lead <= 0xDF ? 2
                                   : lead >= 0xE0 && lead <= 0xEF ? 3
                                   : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                                  : 0;
        const unsigned char low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
        const unsigned char high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
        std::uint32_t code = lead & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
        std::size_t k = 1;
        for (; k < length && at + k < text.size(); ++k) {
            const unsigned char next = byte(at + k);
            if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) break;
            code = (code << 6) | (next & 0x3F);
        }
        if (length == 0 || k < length) {
            unit(0xFFFD);
            at += length == 0 ? 1 : k;
            continue;
        }
        at += length;
        if (encoding.Width == 2 && code > 0xFFFF) {
            unit(0xD800 + ((code - 0x10000) >> 10));
            unit(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            unit(code);
        }
    }
    if (out) out->resize(start + bytes);
    return bytes;
}

// utf8Read: the whole content read in memory.
void EncodingAgrees(const LogParser& parser, const std::string& content, const Outcome& utf8Read, std::size_t form,
                    const Clock& clock) {
    std::size_t utf8Mark = 0;
    if (Platform::DetectByteOrderMark(content, utf8Mark) != Platform::TextEncoding::Utf8) return;
    using namespace std::string_view_literals;
    static const Encoding encodings[] = {
        {Platform::TextEncoding::Utf16LittleEndian, "\xFF\xFE"sv, 2, true},
        {Platform::TextEncoding::Utf16BigEndian, "\xFE\xFF"sv, 2, false},
        {Platform::TextEncoding::Utf32LittleEndian, "\xFF\xFE\0\0"sv, 4, true},
        {Platform::TextEncoding::Utf32BigEndian, "\0\0\xFE\xFF"sv, 4, false},
    };
    const Encoding& encoding = encodings[form % std::size(encodings)];
    // No line end is part of an invalid sequence, so each line encodes to the same line.
    const std::string_view characters = std::string_view(content).substr(utf8Mark);
    // The UTF-16 little-endian mark before a NUL character is the UTF-32 one.
    if (encoding.Form == Platform::TextEncoding::Utf16LittleEndian && characters.starts_with('\0')) return;
    std::string encoded(encoding.Mark);
    Encode(characters, encoding, &encoded);

    const std::optional<std::string> agent = "fuzz";
    const Outcome read = Run([&](std::int64_t& newOffset, auto sink) { parser.ReadBytes(encoded, 0, newOffset, agent, sink); });
    if (read.Failure.has_value() != utf8Read.Failure.has_value()) Fail("a UTF-16 or UTF-32 form fails otherwise than UTF-8");
    if (!SameRecords(read.Usages, utf8Read.Usages, clock)) Fail("a UTF-16 or UTF-32 form gives other records than UTF-8");
    if (read.Failure) return;
    // The offset of the same character: nothing read stays at 0, else the mark and the units before it.
    // A CR that ends the file stays for the next pass, so a log of that one CR stops before it: at 0
    // without a mark, behind the mark with one.
    std::int64_t expected = 0;
    if (utf8Read.NewOffset == 0 && characters.starts_with('\r')) {
        expected = static_cast<std::int64_t>(encoding.Mark.size());
    } else if (utf8Read.NewOffset > 0) {
        const auto before = static_cast<std::size_t>(utf8Read.NewOffset) - utf8Mark;
        expected = static_cast<std::int64_t>(encoding.Mark.size() + Encode(characters.substr(0, before), encoding, nullptr));
    }
    if (read.NewOffset != expected) Fail("a UTF-16 or UTF-32 form stops at another character than UTF-8");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider provider(data, size);
    const std::size_t cutCount = provider.ConsumeIntegralInRange<std::size_t>(0, 6);
    std::vector<std::size_t> cuts;
    for (std::size_t i = 0; i < cutCount; ++i) cuts.push_back(provider.ConsumeIntegral<std::uint32_t>());
    // Rarely, as a log past the edge takes many times longer to read: a blank line before the log,
    // or blanks that begin its first line.
    const int filler = provider.ConsumeIntegralInRange(0, 63);
    const auto edgeAt = provider.ConsumeIntegralInRange<std::size_t>(0, FillerReach - 1);
    const auto form = provider.ConsumeIntegral<std::uint8_t>();
    std::string content;
    if (filler >= 62) {
        content.assign(ReadEdge - edgeAt, ' ');
        if (filler == 62) content.back() = '\n';
    }
    content += provider.ConsumeRemainingBytesAsString();
    for (std::size_t& cut : cuts) cut %= content.size() + 1;
    std::sort(cuts.begin(), cuts.end());
    cuts.push_back(content.size());

    const LogParser parser;
    PassesAtCuts(parser, content, cuts);
    const Clock clock;
    const Outcome whole = ReadersAgree(parser, content, cuts.front(), clock);
    EncodingAgrees(parser, content, whole, form, clock);
    return 0;
}
