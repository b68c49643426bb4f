#pragma once
// Reads the token usage of assistant messages from a Claude Code JSON-lines log, from a byte
// offset to the end of the file.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/TokenUsage.hpp"

namespace ZentuTelemetry::Platform {
class JsonReader;
}

namespace ZentuTelemetry::Core::Parsing {

/// Holds no state: one instance serves any number of passes, on any threads at once.
class LogParser {
public:
    /// Reads filePath from byte offset to the end of the file and returns one record per counting
    /// line, in file order, each labelled with agent.
    ///
    /// Lines end at LF, CR or CR LF. A byte-order mark at offset is skipped (UTF-16 and UTF-32
    /// marks switch the decoding); invalid UTF-8 reads as U+FFFD. Blank lines and lines that are not
    /// valid JSON are skipped. A line counts when its "message" has "usage" and the "role"
    /// "assistant", or, when "message" has no "usage", when the root has "usage".
    ///
    /// newOffset is set to offset first and, on return, to the byte just past the last line
    /// consumed. A last line without a line end is consumed only when it is valid JSON: one that
    /// the writer is still writing is left for the next pass, which reads it whole.
    ///
    /// No file at filePath, or a folder or anything else but a regular file there (a pipe, a
    /// device), gives an empty list. Throws FileError when the file
    /// cannot be opened or read, and JsonFormatError, naming the member and the line's byte
    /// position, for a valid JSON line with a member of the wrong kind; no records are returned
    /// then.
    std::vector<Models::TokenUsage> Parse(const std::string& filePath, std::int64_t offset,
                                          std::int64_t& newOffset,
                                          const std::optional<std::string>& agent) const;

private:
    /// Handles one line that starts at byte linePosition of the file: appends its record to
    /// usages when it counts. Returns false, reporting nothing, when the line is not valid JSON;
    /// throws JsonFormatError for a member of the wrong kind. line must be followed in memory by
    /// JsonReader::Padding readable bytes.
    static bool TryParseLine(Platform::JsonReader& reader, std::string_view line,
                             std::int64_t linePosition, const std::optional<std::string>& agent,
                             std::vector<Models::TokenUsage>& usages);
};

}  // namespace ZentuTelemetry::Core::Parsing
