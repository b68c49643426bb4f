#include "core/sync/SyncService.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/config/ConfigJsonContext.hpp"
#include "models/DateTime.hpp"
#include "models/SubmitPayload.hpp"
#include "platform/ErrorLine.hpp"

namespace ZentuTelemetry::Core::Sync {
namespace {

void ReportSyncError(const std::exception& error) {
    Platform::WriteErrorLine(std::string("[zentu] sync error: ") + error.what());
}

}  // namespace

SyncService::SyncService(const Config::ConfigManager& configManager, Queue::SyncQueue& queue,
                         Platform::HttpClient& httpClient, std::string clientVersion, std::chrono::milliseconds minute)
    : configManager_(configManager),
      queue_(queue),
      httpClient_(httpClient),
      clientVersion_(std::move(clientVersion)),
      minute_(minute) {}

SyncService::~SyncService() {
    // The loop uses every member: it must have ended before any of them goes.
    if (loop_.joinable()) {
        loop_.request_stop();
        loop_.join();
    }
}

std::int32_t SyncService::WaitMinutes(std::int32_t syncIntervalMinutes) {
    return std::clamp(syncIntervalMinutes, 1, MaxIntervalMinutes);
}

void SyncService::Start() {
    if (loop_.joinable()) throw std::logic_error("the upload loop has already been started");
    loop_ = std::jthread([this](std::stop_token stop) {
        try {
            RunLoop(std::move(stop));
        } catch (...) {
            failure_ = std::current_exception();
        }
    });
}

void SyncService::StopAsync() {
    if (!loop_.joinable()) return;
    loop_.request_stop();
    loop_.join();
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

void SyncService::RunLoop(std::stop_token stop) {
    std::mutex waitLock;
    std::condition_variable_any waken;
    while (!stop.stop_requested()) {
        // A failure here ends the loop: it is rethrown by StopAsync.
        const Config::AppConfig snapshot = configManager_.LoadOrCreate();
        {
            std::unique_lock guard(waitLock);
            waken.wait_for(guard, stop, minute_ * WaitMinutes(snapshot.SyncIntervalMinutes), [] { return false; });
        }
        if (stop.stop_requested()) return;
        if (snapshot.ShareGlobal) TrySyncAsync(snapshot, stop);
    }
}

bool SyncService::Upload(const Config::AppConfig& snapshot, const Models::SyncBatch& batch, std::stop_token stop) {
    try {
        if (!snapshot.BackendUrl) return false;
        const Models::SubmitPayload payload{
            .UserId = snapshot.UserId,
            .Agent = batch.Agent,
            .InputTokens = batch.InputTokens,
            .OutputTokens = batch.OutputTokens,
            .CacheReadTokens = batch.CacheReadTokens,
            .CacheWriteTokens = batch.CacheWriteTokens,
            .PeriodStart = batch.PeriodStart,
            .PeriodEnd = batch.PeriodEnd,
            .ClientVersion = clientVersion_,
            .RepoName = snapshot.ShareRepoName ? batch.RepoName : std::nullopt,
        };
        const Platform::HttpResponse response =
            httpClient_.Post(*snapshot.BackendUrl + "/v1/submit", Config::ConfigJsonContext::SubmitPayload(payload),
                             UploadContentType, std::move(stop));
        return response.StatusCode >= 200 && response.StatusCode <= 299;
    } catch (const std::exception&) {
        // No answer (no connection, TLS, time-out, stop, a BackendUrl that is no URL): the batch
        // waits for its retry like a rejected one.
        return false;
    }
}

void SyncService::TrySyncAsync(const Config::AppConfig& snapshot, std::stop_token stop) {
    std::vector<Queue::QueuedBatch> due;
    try {
        due = queue_.Dequeue(BatchesPerPass);
    } catch (const std::exception& error) {
        ReportSyncError(error);
        return;
    }

    bool anyAccepted = false;
    bool removalFailed = false;
    std::vector<std::int64_t> failed;
    try {
        for (const auto& [id, batch] : due) {
            if (stop.stop_requested()) break;
            if (Upload(snapshot, batch, stop)) {
                // Removed at once, so that a daemon killed later in the pass does not post it again.
                // Should the removal fail, the pass ends here: posting more would only add batches
                // that are posted twice.
                queue_.MarkSent(std::span(&id, 1));
                anyAccepted = true;
            } else {
                failed.push_back(id);
            }
        }
    } catch (const std::exception& error) {
        ReportSyncError(error);
        removalFailed = true;
    }
    try {
        // Also after a failed removal: the batches removed before it were uploaded all the same.
        if (anyAccepted) {
            // Read afresh and change LastSyncAt alone, so that a change saved meanwhile (unlink) stays.
            const Config::AppConfig current = configManager_.LoadOrCreate();
            configManager_.Save(current.WithLastSyncAt(Models::DateTime::UtcNow().ToTimeText()));
        }
        if (!removalFailed) {
            for (const std::int64_t id : failed) queue_.MarkFailed(id);
        }
    } catch (const std::exception& error) {
        ReportSyncError(error);
    }
}

}  // namespace ZentuTelemetry::Core::Sync
