#include "cli/daemon/CatchUp.hpp"

#include <algorithm>
#include <thread>
#include <vector>

#include "platform/ErrorLine.hpp"

namespace ZentuTelemetry::Cli::Daemon {
namespace {

// Reading threads: parsing is what the catch-up waits for, and it spreads over files. Measured on
// 15 cores, 6 threads read about 15% faster than 4, and 8 no faster than 6.
constexpr unsigned MaxReaders = 6;
// Files in flight, read or waiting to be read and stored; bounds what waits behind a long file.
constexpr std::size_t Window = 512;
// Passes stored in one transaction while the listing goes on: one sync for each so many files.
// Below the window, so that the readers always have files to read while a group fills.
constexpr std::size_t Group = 256;

unsigned ReaderCount() { return std::clamp(std::thread::hardware_concurrency(), 1u, MaxReaders); }

}  // namespace

CatchUp::CatchUp(PassReader read, Core::Queue::SyncQueue& queue) : read_(std::move(read)), queue_(queue) {}

CatchUp::~CatchUp() {
    try {
        Finish();
    } catch (...) {
        // Only running out of memory gets here; the passes not stored are read again next time.
    }
}

void CatchUp::Add(std::string filePath) {
    // Only this thread uses the queue during the catch-up, so the readers need not wait for it.
    std::int64_t offset = 0;
    std::optional<std::string> offsetError;
    try {
        offset = queue_.GetOffset(filePath);
    } catch (...) {
        offsetError = Platform::CurrentErrorMessage();
    }

    if (!readers_) readers_.emplace(ReaderCount());
    // A full window makes room by a whole group at once, so that a sync is shared by many files
    // while the readers go on with the rest of the window.
    if (inFlight_.size() >= Window) StoreFront();
    inFlight_.push_back(
        readers_->Enqueue([this, filePath = std::move(filePath), offset, offsetError = std::move(offsetError)] {
            return ReadOne(filePath, offset, offsetError);
        }));
}

void CatchUp::Finish() {
    while (!inFlight_.empty()) StoreFront();
    // Joined here, before the watcher starts: the idle daemon keeps no reading threads.
    readers_.reset();
}

FilePass CatchUp::ReadOne(const std::string& filePath, std::int64_t offset,
                          const std::optional<std::string>& offsetError) const {
    // A file whose offset could not be read is not read either: its pass fails with that error.
    if (offsetError) return FilePass{filePath, std::nullopt, offsetError};
    try {
        return read_(filePath, offset);
    } catch (...) {
        // The reader catches what a pass may throw; nothing is stored for this one either way.
        return FilePass{filePath, std::nullopt, Platform::CurrentErrorMessage()};
    }
}

void CatchUp::StoreFront() {
    std::vector<FilePass> group;
    while (!inFlight_.empty() && group.size() < Group) {
        group.push_back(inFlight_.front().get());
        inFlight_.pop_front();
    }
    StorePasses(group, queue_);
}

}  // namespace ZentuTelemetry::Cli::Daemon
