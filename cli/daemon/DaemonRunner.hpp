#pragma once
// The background mode: catch up on the existing logs, turn every change into at most one queued
// batch, keep the upload loop running until the stop is requested, then stop in order.

#include <optional>
#include <stop_token>
#include <string>

namespace ZentuTelemetry::Core::Parsing {
class LogParser;
}
namespace ZentuTelemetry::Core::Queue {
class SyncQueue;
}

namespace ZentuTelemetry::Cli::Daemon {

class DaemonRunner {
public:
    DaemonRunner() = delete;

    /// The client version sent with every upload; not the program's own version text.
    static constexpr const char* ClientVersion = "0.1.0";

    /// Runs the background mode until cancellation is requested, writing its "[zentu] ..." lines
    /// to standard error. A stop requested during start-up takes effect once start-up is done.
    /// Throws what ended the run: a start-up failure (configuration, queue, another daemon
    /// holding the data folder's lock, projects folder, watcher) or the upload loop's own failure, rethrown at the stop; everything made is
    /// released either way.
    static void RunAsync(std::stop_token cancellation);

    /// The Claude Code projects folder, `HomeDir`/.claude/projects.
    static const std::string& ProjectsDir();

    /// One pass over a log file: reads beyond its stored offset and, when usage was found, stores
    /// the new offset and queues one batch in one transaction. A file shorter than its stored
    /// offset is read from byte 0 and its new offset stored even without usage, so that the old
    /// offset is never sought in the new content. Never throws: a failure is written
    /// as "[zentu] error processing PATH: MESSAGE". Only when a sum overflows is the new offset
    /// stored alone, so those lines are not read again; every other failure leaves the stored
    /// offset as it was, and the next pass reads the same lines again.
    static void ProcessFile(const std::string& filePath, const std::optional<std::string>& agent,
                            const Core::Parsing::LogParser& parser, Core::Queue::SyncQueue& queue);

private:
    static void BackfillExistingFiles(const std::optional<std::string>& agent, const Core::Parsing::LogParser& parser,
                                      Core::Queue::SyncQueue& queue);
};

}  // namespace ZentuTelemetry::Cli::Daemon
