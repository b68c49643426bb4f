#include "cli/StopSignals.hpp"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <thread>

namespace ZentuTelemetry::Cli {
namespace {

std::atomic<bool> terminationRemoved = false;
pthread_t mainThread;

sigset_t StopSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGQUIT);
    sigaddset(&set, SIGTERM);
    return set;
}

}  // namespace

void StopSignals::Install(std::stop_source source) {
    mainThread = pthread_self();
    const sigset_t set = StopSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([source, set]() mutable {
        for (;;) {
            int received = 0;
            if (sigwait(&set, &received) != 0) continue;
            if (received == SIGTERM && terminationRemoved) {
                // Its reaction is gone: hand it to the main thread, which no longer blocks it,
                // so its default effect ends the process.
                pthread_kill(mainThread, SIGTERM);
                continue;
            }
            source.request_stop();
        }
    }).detach();
}

void StopSignals::RemoveTermination() {
    terminationRemoved = true;
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    pthread_sigmask(SIG_UNBLOCK, &term, nullptr);
}

}  // namespace ZentuTelemetry::Cli
