#pragma once
// SIGINT, SIGQUIT and SIGTERM of the background mode, turned into a stop request on an ordinary
// thread instead of ending the process.

#include <stop_token>

namespace ZentuTelemetry::Cli {

class StopSignals {
public:
    StopSignals() = delete;

    /// Blocks the three signals in the calling thread, which must be the main thread before it
    /// starts any other (threads inherit the mask), and starts the thread that waits for them.
    /// Each of them then only requests a stop of source. The reaction stays until the process ends.
    static void Install(std::stop_source source);

    /// Gives SIGTERM its default effect again (ending the process); SIGINT and SIGQUIT keep their
    /// reaction. Called by the main thread.
    static void RemoveTermination();
};

}  // namespace ZentuTelemetry::Cli
