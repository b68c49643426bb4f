#include "platform/process/RunInTerminal.hpp"

#include <signal.h>

#include "platform/process/ChildProcess.hpp"

namespace ZentuTelemetry::Platform {
namespace {

// Ignores the terminal's interrupt and quit signals in this process for its lifetime.
class TerminalSignalsIgnored {
public:
    TerminalSignalsIgnored() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGINT, &ignore, &interrupt_);
        sigaction(SIGQUIT, &ignore, &quit_);
    }
    TerminalSignalsIgnored(const TerminalSignalsIgnored&) = delete;
    TerminalSignalsIgnored& operator=(const TerminalSignalsIgnored&) = delete;
    ~TerminalSignalsIgnored() {
        sigaction(SIGINT, &interrupt_, nullptr);
        sigaction(SIGQUIT, &quit_, nullptr);
    }

private:
    struct sigaction interrupt_ {};
    struct sigaction quit_ {};
};

}  // namespace

int RunInTerminal(const std::string& program, const std::vector<std::string>& arguments) {
    // Ignored before the start, so that no Ctrl-C can end this process while the child exists; the
    // child gets the default handling back (ChildProcess::Start).
    const TerminalSignalsIgnored ignored;
    ChildProcess child = ChildProcess::Start(program, arguments);
    return child.Wait();
}

}  // namespace ZentuTelemetry::Platform
