#pragma once
// The daemon's periodic upload: each cycle reads config.json, waits the configured interval and,
// when the user shares, posts the due batches one request at a time.

#include <chrono>
#include <cstdint>
#include <exception>
#include <stop_token>
#include <string>
#include <thread>

#include "core/config/AppConfig.hpp"
#include "core/config/ConfigManager.hpp"
#include "core/queue/SyncQueue.hpp"
#include "platform/http/HttpClient.hpp"

namespace ZentuTelemetry::Core::Sync {

class SyncService final {
public:
    /// At most this many batches are posted in one pass.
    static constexpr std::int32_t BatchesPerPass = 50;
    /// The longest wait: 71582 minutes in milliseconds is the last that fits 4,294,967,294.
    static constexpr std::int32_t MaxIntervalMinutes = 71582;
    /// The content type of every upload.
    static constexpr const char* UploadContentType = "application/json; charset=utf-8";

    /// Keeps the three references (they must outlive the service) and the text sent as
    /// ClientVersion. minute is the length of one minute of the interval; only tests shorten it.
    /// Nothing starts yet.
    SyncService(const Config::ConfigManager& configManager, Queue::SyncQueue& queue, Platform::HttpClient& httpClient,
                std::string clientVersion, std::chrono::milliseconds minute = std::chrono::minutes(1));
    /// Stops a loop still running and waits for it; its failure, if any, is dropped.
    ~SyncService();
    SyncService(const SyncService&) = delete;
    SyncService& operator=(const SyncService&) = delete;

    /// Starts the loop on a thread of its own and returns at once; the first upload comes one
    /// interval later. Called once.
    void Start();

    /// Asks the loop to stop, aborting a request under way, and waits until it has ended (the
    /// pass under way still records what it did). Rethrows the failure that ended the loop, such
    /// as a config.json that could not be read at the head of a cycle. Returns at once when the
    /// loop was never started.
    void StopAsync();

    /// One upload pass with a configuration snapshot: up to 50 due batches, oldest first, posted
    /// one after the other to BackendUrl + "/v1/submit". Each batch answered 2xx leaves the
    /// queue right after its answer; once the posts are done, LastSyncAt is recorded when any was
    /// accepted and removed, and every other answer or failure is rescheduled. A failure of the
    /// queue or of config.json is written to standard error as "[zentu] sync error: MESSAGE" and
    /// ends the pass; it does not throw for them. A failed removal ends the posts: that batch
    /// stays queued, the rejected ones stay due, and LastSyncAt is still recorded for the batches
    /// removed before it. A stop skips the batches not yet posted.
    void TrySyncAsync(const Config::AppConfig& snapshot, std::stop_token stop);

    /// The minutes waited for a SyncIntervalMinutes value: below 1 waits 1, above
    /// MaxIntervalMinutes waits MaxIntervalMinutes, so a hand-edited value cannot spin the loop.
    static std::int32_t WaitMinutes(std::int32_t syncIntervalMinutes);

private:
    void RunLoop(std::stop_token stop);
    // True when the backend accepted the batch; any failure counts as not accepted.
    bool Upload(const Config::AppConfig& snapshot, const Models::SyncBatch& batch, std::stop_token stop);

    const Config::ConfigManager& configManager_;
    Queue::SyncQueue& queue_;
    Platform::HttpClient& httpClient_;
    std::string clientVersion_;
    std::chrono::milliseconds minute_;
    // Written by the loop thread before it ends, read after the join.
    std::exception_ptr failure_;
    std::jthread loop_;
};

}  // namespace ZentuTelemetry::Core::Sync
