#include "cli/daemon/FilePass.hpp"

#include <vector>

#include <fmt/format.h>

#include "core/Errors.hpp"
#include "core/parsing/ProjectPathResolver.hpp"
#include "platform/ErrorLine.hpp"

namespace ZentuTelemetry::Cli::Daemon {
namespace {

using Core::OverflowError;
using Core::Queue::OffsetAndBatch;
using Models::SyncBatch;
using Models::TokenUsage;

// What a pass's batch needs, kept as its records are read instead of a list of every record: the
// four sums, each checked against overflow in the records' order, and the first and the last
// time stamp.
class PassSums {
public:
    void Add(const TokenUsage& usage) {
        if (!first_) first_ = usage.Timestamp;
        last_ = usage.Timestamp;
        if (overflowing_ != nullptr) return;
        if (Sum(input_, usage.InputTokens, "InputTokens") && Sum(output_, usage.OutputTokens, "OutputTokens") &&
            Sum(cacheRead_, usage.CacheReadTokens, "CacheReadTokens")) {
            Sum(cacheWrite_, usage.CacheWriteTokens, "CacheWriteTokens");
        }
    }

    /// No record was added.
    bool Empty() const { return !first_.has_value(); }

    /// The batch of a pass that found usage; throws OverflowError for the first sum that left the
    /// signed 64-bit range.
    SyncBatch ToBatch(const std::optional<std::string>& agent, const std::string& filePath) const {
        if (overflowing_ != nullptr) {
            throw OverflowError(fmt::format("the sum of {} is beyond the signed 64-bit range", overflowing_));
        }
        return SyncBatch{agent,
                         input_,
                         output_,
                         cacheRead_,
                         cacheWrite_,
                         first_->ToTimeText(),
                         last_->ToTimeText(),
                         Core::Parsing::ProjectPathResolver::Resolve(filePath)};
    }

private:
    // Adds value to sum; false, naming the field, once a sum has left the range.
    bool Sum(std::int64_t& sum, std::int64_t value, const char* field) {
        if (!__builtin_add_overflow(sum, value, &sum)) return true;
        overflowing_ = field;
        return false;
    }

    std::int64_t input_ = 0, output_ = 0, cacheRead_ = 0, cacheWrite_ = 0;
    const char* overflowing_ = nullptr;
    std::optional<Models::DateTime> first_, last_;
};

}  // namespace

// A file read from byte 0 stores its offset even without usage: the old offset points into
// another content, and a later pass seeking to it once the file has grown past it would pass over
// everything written before it. An overflowing sum stores its offset alone: those lines overflow
// again on every read, so they are passed over for good. Any other failure (a file that cannot be
// read, a bad line, and when storing a busy, full, read-only or failing database or a batch the
// table refuses) stores nothing, so the same lines are read again at the file's next change or
// the next start.
FilePass ReadFilePass(const std::string& filePath, std::int64_t offset, const std::optional<std::string>& agent,
                      const Core::Parsing::LogParser& parser, Core::Parsing::LogParser::Buffers& buffers) {
    FilePass pass{filePath, std::nullopt, std::nullopt};
    try {
        std::int64_t newOffset = offset;
        PassSums sums;
        const bool restarted = parser.Read(filePath, offset, newOffset, agent,
                                           [&sums](const TokenUsage& usage) { sums.Add(usage); }, buffers);
        if (sums.Empty() && !restarted) return pass;
        pass.Rows = Core::Queue::OffsetAndBatch{filePath, newOffset, std::nullopt};
        if (sums.Empty()) return pass;
        try {
            pass.Rows->Batch = sums.ToBatch(agent, filePath);
        } catch (const OverflowError& error) {
            pass.Error = error.what();
        }
    } catch (...) {
        pass.Rows.reset();
        pass.Error = Platform::CurrentErrorMessage();
    }
    return pass;
}

void StorePasses(std::span<FilePass> passes, Core::Queue::SyncQueue& queue) {
    std::vector<OffsetAndBatch> group;
    for (const FilePass& pass : passes) {
        if (pass.Rows) group.push_back(*pass.Rows);
    }
    try {
        if (!group.empty()) queue.StoreGroup(group);
    } catch (...) {
        // The whole group was rolled back: store each pass alone, so that only the one that fails
        // keeps its old offset. That failure is the one reported, also for an overflowing pass,
        // whose lines are then read again.
        for (FilePass& pass : passes) {
            if (!pass.Rows) continue;
            try {
                if (group.size() == 1) throw;
                queue.StoreGroup(std::span(&*pass.Rows, 1));
            } catch (...) {
                pass.Error = Platform::CurrentErrorMessage();
            }
        }
    }
    for (const FilePass& pass : passes) {
        if (pass.Error) Platform::WriteErrorLine(fmt::format("[zentu] error processing {}: {}", pass.FilePath, *pass.Error));
    }
}

}  // namespace ZentuTelemetry::Cli::Daemon
