#pragma once
// Reads the token usage of assistant messages from a Claude Code JSON-lines log, from a byte
// offset to the end of the file.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "models/TokenUsage.hpp"

namespace ZentuTelemetry::Platform {
class JsonReader;
}

namespace ZentuTelemetry::Core::Parsing {

namespace Detail {
class ByteSource;
}

/// Receives the records of a pass one at a time, in file order: a reference to any callable that
/// takes a `const TokenUsage&`, which must outlive the call it is handed to.
class UsageSink {
public:
    template <class F>
        requires(!std::is_same_v<std::remove_cvref_t<F>, UsageSink>)
    UsageSink(F&& receiver)  // NOLINT: made implicitly from the caller's lambda
        : receiver_(const_cast<void*>(static_cast<const void*>(&receiver))),
          call_([](void* r, const Models::TokenUsage& usage) { (*static_cast<std::remove_reference_t<F>*>(r))(usage); }) {}

    void operator()(const Models::TokenUsage& usage) const { call_(receiver_, usage); }

private:
    void* receiver_;
    void (*call_)(void*, const Models::TokenUsage&);
};

/// Holds no state: one instance serves any number of passes, on any threads at once.
class LogParser {
public:
    /// The buffers a pass reads with: the line buffer and the JSON reader. A thread that reads many
    /// files in a row keeps one, so that its passes allocate none of their own; what a huge line
    /// made them grow is still given back when its pass ends. Serves one pass at a time.
    class Buffers {
    public:
        Buffers();
        ~Buffers();
        Buffers(const Buffers&) = delete;
        Buffers& operator=(const Buffers&) = delete;

    private:
        friend class LogParser;
        struct Kept;
        std::unique_ptr<Kept> kept_;
    };

    /// Reads filePath from byte offset to the end of the file and returns one record per counting
    /// line, in file order, each labelled with agent. A file shorter than offset has been rewritten
    /// or made anew since that offset was stored, and is read from byte 0.
    ///
    /// Lines end at LF, CR or CR LF. A byte-order mark at offset is skipped (UTF-16 and UTF-32
    /// marks switch the decoding); invalid UTF-8 reads as U+FFFD. Blank lines and lines that are not
    /// valid JSON are skipped. A line counts when its "message" has "usage" and the "role"
    /// "assistant", or, when "message" has no "usage", when the root has "usage".
    ///
    /// newOffset is set to offset first and, on return, to the byte just past the last line
    /// consumed. A last line without a line end is consumed only when it is valid JSON: one that
    /// the writer is still writing is left for the next pass, which reads it whole. A CR that ends
    /// the file ends its line but is left for the next pass too, so that no offset falls between a
    /// CR and the LF that may follow it.
    ///
    /// No file at filePath, or a folder or anything else but a regular file there (a pipe, a
    /// device), gives an empty list. Throws FileError when the file
    /// cannot be opened or read, and JsonFormatError, naming the member and the line's byte
    /// position, for a valid JSON line with a member of the wrong kind; no records are returned
    /// then.
    std::vector<Models::TokenUsage> Parse(const std::string& filePath, std::int64_t offset,
                                          std::int64_t& newOffset,
                                          const std::optional<std::string>& agent) const;

    /// As Parse, over content: the whole of a file's bytes held in memory, read from byte offset
    /// (from byte 0 when content is shorter than offset, as for a file).
    std::vector<Models::TokenUsage> ParseBytes(std::string_view content, std::int64_t offset,
                                               std::int64_t& newOffset,
                                               const std::optional<std::string>& agent) const;

    /// The passes of Parse and ParseBytes, handing each record to sink as its line is read instead
    /// of collecting them. When a pass throws, the records it handed out belong to a failed pass.
    /// Returns true when the file was shorter than offset and so was read from byte 0: newOffset
    /// then replaces what was read before, even when the pass found no record.
    bool Read(const std::string& filePath, std::int64_t offset, std::int64_t& newOffset,
              const std::optional<std::string>& agent, UsageSink sink) const;
    /// As Read, with buffers kept by the caller.
    bool Read(const std::string& filePath, std::int64_t offset, std::int64_t& newOffset,
              const std::optional<std::string>& agent, UsageSink sink, Buffers& buffers) const;
    bool ReadBytes(std::string_view content, std::int64_t offset, std::int64_t& newOffset,
                   const std::optional<std::string>& agent, UsageSink sink) const;

private:
    static void ReadLines(Detail::ByteSource& source, std::int64_t offset, std::int64_t& newOffset,
                          const std::optional<std::string>& agent, UsageSink& sink, Buffers& buffers);

    /// Handles one line that starts at byte linePosition of the file: hands its record to sink
    /// when it counts. Returns false, reporting nothing, when the line is not valid JSON; throws
    /// JsonFormatError for a member of the wrong kind. line must be followed in memory by
    /// JsonReader::Padding readable bytes.
    static bool TryParseLine(Platform::JsonReader& reader, std::string_view line,
                             std::int64_t linePosition, const std::optional<std::string>& agent,
                             UsageSink& sink);
};

}  // namespace ZentuTelemetry::Core::Parsing
