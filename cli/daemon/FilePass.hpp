#pragma once
// One pass over a log file, read apart from being stored, so that the catch-up can read many at
// once and store them in the listing's order; the watcher's passes are read and stored alike.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/parsing/LogParser.hpp"
#include "core/queue/SyncQueue.hpp"

namespace ZentuTelemetry::Cli::Daemon {

/// What one pass over a log file came to, before anything of it is stored.
struct FilePass {
    std::string FilePath;
    /// The offset and batch to store (the offset alone for an overflowing sum, or for a file read
    /// from byte 0 that held no usage); none when the pass found no usage or failed, so that the
    /// stored offset stays where it was.
    std::optional<Core::Queue::OffsetAndBatch> Rows;
    /// The message of the pass's "[zentu] error processing" line, if it has one.
    std::optional<std::string> Error;
};

/// Reads filePath from offset, labelling its usage with agent, into a pass; never throws. A pass
/// that found no usage stores nothing unless the file was shorter than its offset and read from
/// byte 0. An overflowing sum stores the offset alone, with an error; any other failure stores
/// nothing, so that the same lines are read again.
FilePass ReadFilePass(const std::string& filePath, std::int64_t offset, const std::optional<std::string>& agent,
                      const Core::Parsing::LogParser& parser, Core::Parsing::LogParser::Buffers& buffers);

/// Stores the passes in their order, all in one transaction. When that fails, each pass is stored
/// on its own, so that one pass the queue refuses costs no other pass its data, and none is
/// stored twice. Then writes the error line of each pass that has one. Never throws.
void StorePasses(std::span<FilePass> passes, Core::Queue::SyncQueue& queue);

}  // namespace ZentuTelemetry::Cli::Daemon
