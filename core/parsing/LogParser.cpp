#include "core/parsing/LogParser.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "core/Errors.hpp"
#include "platform/Text.hpp"
#include "platform/UniqueFd.hpp"
#include "platform/json/JsonReader.hpp"
#include "platform/json/TextDecoding.hpp"

namespace ZentuTelemetry::Core::Parsing {
namespace {

using Models::DateTime;
using Platform::JsonObject;
using Platform::JsonReader;
using Platform::JsonValue;
using Platform::TextEncoding;

constexpr std::size_t npos = static_cast<std::size_t>(-1);

// Bytes asked of each read(). Measured over a warm page cache, 4 KB reads spend a quarter of a
// pass in system calls; 64 KB reads find the same lines and read about 20% faster. The buffer
// grows beyond this to hold the longest line.
constexpr std::size_t ReadSize = 64 * 1024;
constexpr std::size_t InitialBufferSize = 2 * ReadSize;
// Enough look-ahead to tell UTF-32 little endian from UTF-16 little endian.
constexpr std::size_t LongestByteOrderMark = 4;

struct Line {
    /// Followed in memory by JsonReader::Padding readable bytes.
    std::string_view Text;
    /// File positions of its first byte and of the byte after its line end.
    std::int64_t Start = 0;
    std::int64_t End = 0;
    /// False for a last line that met the end of the file before a line end.
    bool Terminated = false;
};

// Finds one byte value, remembering how far it has looked so that each byte of the buffer is
// searched once however many lines it takes to reach it.
class ByteSearch {
public:
    explicit ByteSearch(char byte) : byte_(byte) {}

    /// Index of the first byte value in [from, end) of data; from never decreases between calls.
    std::size_t Find(const char* data, std::size_t from, std::size_t end) {
        if (found_ != npos && found_ >= from) return found_;
        from = std::max(from, clearTo_);
        const void* hit = from < end ? std::memchr(data + from, byte_, end - from) : nullptr;
        if (hit == nullptr) {
            found_ = npos;
            clearTo_ = end;
        } else {
            found_ = static_cast<std::size_t>(static_cast<const char*>(hit) - data);
            clearTo_ = found_ + 1;
        }
        return found_;
    }

    /// The buffer's content moved `by` bytes towards its start.
    void Shift(std::size_t by) {
        found_ = found_ != npos && found_ >= by ? found_ - by : npos;
        clearTo_ = clearTo_ > by ? clearTo_ - by : 0;
    }

private:
    char byte_;
    std::size_t found_ = npos;
    std::size_t clearTo_ = 0;
};

}  // namespace

namespace Detail {

// Where a pass reads its bytes: an open file at its read position, or a file's content in memory.
class ByteSource {
public:
    ByteSource(int fd, const std::string& path) : fd_(fd), path_(&path) {}
    ByteSource(std::string_view content, std::int64_t position)
        : content_(content), position_(std::min(static_cast<std::size_t>(position), content.size())) {}

    /// Reads at most size bytes into into; 0 at the end.
    std::size_t Read(char* into, std::size_t size) {
        if (path_ == nullptr) {
            const std::size_t got = std::min(size, content_.size() - position_);
            std::memcpy(into, content_.data() + position_, got);
            position_ += got;
            return got;
        }
        for (;;) {
            const ssize_t got = ::read(fd_, into, size);
            if (got >= 0) return static_cast<std::size_t>(got);
            if (errno != EINTR) ThrowFileError(*path_, "cannot read the log file", errno);
        }
    }

private:
    int fd_ = -1;
    const std::string* path_ = nullptr;
    std::string_view content_;
    std::size_t position_ = 0;
};

}  // namespace Detail

namespace {

using Detail::ByteSource;

// Splits the bytes of a file from a start position into lines, reading until a read meets the end
// of the file, so that lines appended meanwhile are read too.
class LineReader {
public:
    /// buffer is kept from pass to pass; its content is not looked at.
    LineReader(ByteSource& source, std::int64_t position, std::vector<char>& buffer)
        : source_(source), bufferPosition_(position), buffer_(buffer) {
        if (buffer_.size() < InitialBufferSize) buffer_.resize(InitialBufferSize);
    }

    /// The next line, or false when every byte up to the end of the file has been handed out.
    bool Next(Line& line) {
        if (!encodingKnown_) DetectEncoding();
        for (;;) {
            const std::size_t lineEnd = FindLineEnd();
            if (lineEnd != npos) {
                std::size_t after = lineEnd + width_;
                if (UnitAt(lineEnd) == '\r') {
                    // A CR at the end of what has been read may be the first half of CR LF. The
                    // read may move the buffer's content whether or not it finds more, so look
                    // for the line end afresh after it.
                    if (end_ - after < width_ && !eof_) {
                        Fill();
                        continue;
                    }
                    if (end_ - after >= width_ && UnitAt(after) == '\n') {
                        after += width_;
                    } else if (end_ - after < width_) {
                        // A CR that ends the file ends its line, but stays for the next pass: an
                        // offset stored after it would fall between CR and LF once the LF comes.
                        Emit(line, lineEnd, after, true);
                        line.End = bufferPosition_ + static_cast<std::int64_t>(lineEnd);
                        return true;
                    }
                }
                Emit(line, lineEnd, after, true);
                return true;
            }
            if (!eof_ && Fill()) continue;
            if (start_ == end_) return false;
            Emit(line, end_, end_, false);
            return true;
        }
    }

private:
    void DetectEncoding() {
        while (end_ - start_ < LongestByteOrderMark && !eof_ && Fill()) {
        }
        std::size_t markLength = 0;
        encoding_ = Platform::DetectByteOrderMark(std::string_view(buffer_.data() + start_, end_ - start_), markLength);
        start_ += markLength;
        switch (encoding_) {
        case TextEncoding::Utf8: width_ = 1; break;
        case TextEncoding::Utf16LittleEndian:
        case TextEncoding::Utf16BigEndian: width_ = 2; break;
        case TextEncoding::Utf32LittleEndian:
        case TextEncoding::Utf32BigEndian: width_ = 4; break;
        }
        littleEndian_ = encoding_ == TextEncoding::Utf16LittleEndian || encoding_ == TextEncoding::Utf32LittleEndian;
        encodingKnown_ = true;
    }

    // Reads once more into the buffer; false when the read met the end of the file.
    bool Fill() {
        if (buffer_.size() - JsonReader::Padding - end_ < ReadSize) MakeRoom();
        const std::size_t got = source_.Read(buffer_.data() + end_, ReadSize);
        if (got == 0) {
            eof_ = true;
            return false;
        }
        end_ += got;
        return true;
    }

    void MakeRoom() {
        if (start_ > 0) {
            std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
            lineFeeds_.Shift(start_);
            carriageReturns_.Shift(start_);
            unitScan_ = unitScan_ > start_ ? unitScan_ - start_ : 0;
            bufferPosition_ += static_cast<std::int64_t>(start_);
            end_ -= start_;
            start_ = 0;
        }
        while (buffer_.size() - JsonReader::Padding - end_ < ReadSize) buffer_.resize(buffer_.size() * 2);
    }

    std::uint32_t UnitAt(std::size_t index) const {
        std::uint32_t unit = 0;
        for (std::size_t k = 0; k < width_; ++k) {
            const auto byte = static_cast<unsigned char>(buffer_[index + (littleEndian_ ? width_ - 1 - k : k)]);
            unit = (unit << 8) | byte;
        }
        return unit;
    }

    // Index of the first LF or CR at or after start_, or npos when the buffer holds none.
    std::size_t FindLineEnd() {
        if (width_ == 1) {
            return std::min(lineFeeds_.Find(buffer_.data(), start_, end_),
                            carriageReturns_.Find(buffer_.data(), start_, end_));
        }
        std::size_t at = std::max(start_, unitScan_);
        for (; end_ - at >= width_; at += width_) {
            const std::uint32_t unit = UnitAt(at);
            if (unit == '\n' || unit == '\r') {
                unitScan_ = at;
                return at;
            }
        }
        unitScan_ = at;
        return npos;
    }

    void Emit(Line& line, std::size_t lineEnd, std::size_t after, bool terminated) {
        const std::string_view bytes(buffer_.data() + start_, lineEnd - start_);
        line.Start = bufferPosition_ + static_cast<std::int64_t>(start_);
        line.End = bufferPosition_ + static_cast<std::int64_t>(after);
        line.Terminated = terminated;
        if (width_ == 1) {
            line.Text = bytes;
        } else {
            decoded_.clear();
            const std::size_t used = Platform::AppendAsUtf8(decoded_, bytes, encoding_);
            if (used < bytes.size()) decoded_ += Platform::ReplacementCharacter;
            const std::size_t size = decoded_.size();
            decoded_.append(JsonReader::Padding, ' ');
            line.Text = std::string_view(decoded_.data(), size);
        }
        start_ = after;
    }

    ByteSource& source_;
    // File position of buffer_[0]; the bytes not yet handed out are [start_, end_).
    std::int64_t bufferPosition_;
    std::vector<char>& buffer_;
    std::size_t start_ = 0;
    std::size_t end_ = 0;
    bool eof_ = false;

    bool encodingKnown_ = false;
    TextEncoding encoding_ = TextEncoding::Utf8;
    std::size_t width_ = 1;
    bool littleEndian_ = false;

    ByteSearch lineFeeds_{'\n'};
    ByteSearch carriageReturns_{'\r'};
    std::size_t unitScan_ = 0;
    std::string decoded_;
};

// A line buffer grown past this for a huge line is given back when its pass ends.
constexpr std::size_t KeptLineBufferSize = 4 * InitialBufferSize;

// Hands the memory of a pass with huge lines back to the system when the pass ends, however it
// ends: the line buffer first, so that it is gone when the reader gives memory back.
class MemoryRelease {
public:
    MemoryRelease(JsonReader& reader, std::vector<char>& lineBuffer) : reader_(reader), lineBuffer_(lineBuffer) {}
    MemoryRelease(const MemoryRelease&) = delete;
    MemoryRelease& operator=(const MemoryRelease&) = delete;
    ~MemoryRelease() {
        if (lineBuffer_.size() > KeptLineBufferSize) std::vector<char>().swap(lineBuffer_);
        reader_.ReleaseMemory();
    }

private:
    JsonReader& reader_;
    std::vector<char>& lineBuffer_;
};

bool IsBlank(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t'; });
}

[[noreturn]] void ThrowMemberError(std::string_view what, std::int64_t linePosition) {
    throw JsonFormatError(fmt::format("{} (line at byte {})", what, linePosition));
}

std::int64_t ReadCount(const JsonValue* value, std::string_view name, std::int64_t linePosition) {
    if (!value) return 0;
    const std::optional<std::int64_t> count = value->Integer();
    if (!count) {
        ThrowMemberError(fmt::format("\"{}\" must be an integer within the signed 64-bit range", name), linePosition);
    }
    return *count;
}

using namespace std::string_view_literals;
constexpr Platform::JsonKeys RootKeys{std::array{"message"sv, "usage"sv, "timestamp"sv}};
constexpr Platform::JsonKeys MessageKeys{std::array{"usage"sv, "role"sv}};
constexpr Platform::JsonKeys UsageKeys{std::array{"input_tokens"sv, "output_tokens"sv, "cache_read_input_tokens"sv,
                               "cache_creation_input_tokens"sv}};

}  // namespace

std::vector<Models::TokenUsage> LogParser::Parse(const std::string& filePath, std::int64_t offset,
                                                 std::int64_t& newOffset,
                                                 const std::optional<std::string>& agent) const {
    std::vector<Models::TokenUsage> usages;
    Read(filePath, offset, newOffset, agent, [&](const Models::TokenUsage& usage) { usages.push_back(usage); });
    return usages;
}

std::vector<Models::TokenUsage> LogParser::ParseBytes(std::string_view content, std::int64_t offset,
                                                      std::int64_t& newOffset,
                                                      const std::optional<std::string>& agent) const {
    std::vector<Models::TokenUsage> usages;
    ReadBytes(content, offset, newOffset, agent, [&](const Models::TokenUsage& usage) { usages.push_back(usage); });
    return usages;
}

struct LogParser::Buffers::Kept {
    JsonReader Reader;
    std::vector<char> Lines;
};

LogParser::Buffers::Buffers() : kept_(std::make_unique<Kept>()) {}

LogParser::Buffers::~Buffers() = default;

bool LogParser::Read(const std::string& filePath, std::int64_t offset, std::int64_t& newOffset,
                     const std::optional<std::string>& agent, UsageSink sink) const {
    Buffers buffers;
    return Read(filePath, offset, newOffset, agent, sink, buffers);
}

bool LogParser::Read(const std::string& filePath, std::int64_t offset, std::int64_t& newOffset,
                     const std::optional<std::string>& agent, UsageSink sink, Buffers& buffers) const {
    newOffset = offset;

    // Without O_NONBLOCK a pipe of that name would hold the pass until someone writes to it.
    const int fd = ::open(filePath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return false;
        ThrowFileError(filePath, "cannot open the log file", errno);
    }
    const Platform::UniqueFd file(fd);
    struct stat status {};
    if (::fstat(fd, &status) != 0) ThrowFileError(filePath, "cannot read the log file", errno);
    if (!S_ISREG(status.st_mode)) return false;
    // Shorter than what was read of it: the file was rewritten or made anew, so all of it is new.
    const bool restarted = status.st_size < offset;
    if (restarted) offset = 0;
    if (::lseek(fd, offset, SEEK_SET) < 0) {
        ThrowFileError(filePath, fmt::format("cannot move to byte {} of the log file", offset), errno);
    }

    ByteSource source(fd, filePath);
    ReadLines(source, offset, newOffset, agent, sink, buffers);
    return restarted;
}

bool LogParser::ReadBytes(std::string_view content, std::int64_t offset, std::int64_t& newOffset,
                          const std::optional<std::string>& agent, UsageSink sink) const {
    newOffset = offset;
    // As lseek refuses it for a file.
    if (offset < 0) throw FileError(fmt::format("cannot move to byte {} of the log", offset));
    const bool restarted = static_cast<std::uint64_t>(offset) > content.size();
    if (restarted) offset = 0;
    ByteSource source(content, offset);
    Buffers buffers;
    ReadLines(source, offset, newOffset, agent, sink, buffers);
    return restarted;
}

void LogParser::ReadLines(ByteSource& source, std::int64_t offset, std::int64_t& newOffset,
                          const std::optional<std::string>& agent, UsageSink& sink, Buffers& buffers) {
    JsonReader& reader = buffers.kept_->Reader;
    const MemoryRelease release(reader, buffers.kept_->Lines);
    LineReader lines(source, offset, buffers.kept_->Lines);
    std::int64_t consumed = offset;
    Line line;
    while (lines.Next(line)) {
        if (line.Terminated) {
            consumed = line.End;
            if (!IsBlank(line.Text)) TryParseLine(reader, line.Text, line.Start, agent, sink);
        } else if (!IsBlank(line.Text) && TryParseLine(reader, line.Text, line.Start, agent, sink)) {
            // Without a line end only a complete JSON text is taken: anything else may be a line
            // the writer has not finished, and the next pass reads it again from its start.
            consumed = line.End;
        }
    }
    newOffset = consumed;
}

bool LogParser::TryParseLine(JsonReader& reader, std::string_view line, std::int64_t linePosition,
                             const std::optional<std::string>& agent, UsageSink& sink) {
    const std::optional<JsonValue> root = reader.ParseInPlace(line);
    if (!root) return false;

    // Of two members with one name the later counts.
    const std::optional<JsonObject> rootObject = root->Object();
    if (!rootObject) ThrowMemberError("the line must be a JSON object", linePosition);
    const auto rootMembers = rootObject->Members(RootKeys);
    const JsonValue* message = rootMembers[0];
    std::optional<JsonObject> messageObject;
    if (message) {
        messageObject = message->Object();
        if (!messageObject) ThrowMemberError("\"message\" must be a JSON object", linePosition);
    }
    // Kept for the whole line: usage may point into it.
    const auto messageMembers = messageObject ? messageObject->Members(MessageKeys) : Platform::JsonMembers<2>{};
    const JsonValue* usage = messageMembers[0];
    if (usage) {
        // Usage inside a message counts for assistant messages only, whatever the root holds.
        const JsonValue* role = messageMembers[1];
        if (!role || role->IsNull()) return true;
        const std::optional<std::string_view> roleText = role->Text();
        if (!roleText) ThrowMemberError("\"role\" must be a string or null", linePosition);
        if (*roleText != "assistant") return true;
    } else {
        usage = rootMembers[1];
        if (!usage) return true;
    }

    std::optional<DateTime> stamp;
    const JsonValue* timestamp = rootMembers[2];
    if (const std::optional<std::string_view> stampText = timestamp ? timestamp->Text() : std::nullopt) {
        stamp = DateTime::ParseIso8601(*stampText);
        if (!stamp) ThrowMemberError("\"timestamp\" must be an ISO 8601 date and time", linePosition);
    }

    const std::optional<JsonObject> usageObject = usage->Object();
    if (!usageObject) ThrowMemberError("\"usage\" must be a JSON object", linePosition);
    const auto counts = usageObject->Members(UsageKeys);
    const std::int64_t inputTokens = ReadCount(counts[0], "input_tokens", linePosition);
    const std::int64_t outputTokens = ReadCount(counts[1], "output_tokens", linePosition);
    const std::int64_t cacheWriteTokens = ReadCount(counts[3], "cache_creation_input_tokens", linePosition);
    const std::int64_t cacheReadTokens = ReadCount(counts[2], "cache_read_input_tokens", linePosition);

    sink(Models::TokenUsage{agent, inputTokens, outputTokens, cacheReadTokens, cacheWriteTokens,
                            stamp ? *stamp : DateTime::UtcNow()});
    return true;
}

}  // namespace ZentuTelemetry::Core::Parsing
