#include "cli/daemon/CatchUp.hpp"

#include <algorithm>
#include <exception>
#include <system_error>

#include <fmt/format.h>

#include "platform/ErrorLine.hpp"

namespace ZentuTelemetry::Cli::Daemon {
namespace {

using Core::Queue::OffsetAndBatch;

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

void StorePasses(std::span<FilePass> passes, Core::Queue::SyncQueue& queue) {
    std::vector<OffsetAndBatch> group;
    for (const FilePass& pass : passes) {
        if (pass.Store) group.push_back(*pass.Store);
    }
    try {
        if (!group.empty()) queue.StoreGroup(group);
    } catch (...) {
        // The whole group was rolled back: store each pass alone, so that only the one that fails
        // keeps its old offset. That failure is the one reported, also for an overflowing pass,
        // whose lines are then read again.
        for (FilePass& pass : passes) {
            if (!pass.Store) continue;
            try {
                if (group.size() == 1) throw;
                queue.StoreGroup(std::span(&*pass.Store, 1));
            } catch (const std::exception& error) {
                pass.Error = error.what();
            } catch (...) {
                pass.Error = "unknown error";
            }
        }
    }
    for (const FilePass& pass : passes) {
        if (pass.Error) Platform::WriteErrorLine(fmt::format("[zentu] error processing {}: {}", pass.FilePath, *pass.Error));
    }
}

CatchUp::CatchUp(ReadPass read, Core::Queue::SyncQueue& queue) : read_(std::move(read)), queue_(queue) {}

CatchUp::~CatchUp() {
    try {
        Finish();
    } catch (...) {
        // Only running out of memory gets here; the passes not stored are read again next time.
    }
}

void CatchUp::Add(std::string filePath) {
    // Only this thread uses the queue during the catch-up, so the readers need not wait for it.
    Slot slot{std::move(filePath), 0, std::nullopt, std::nullopt};
    try {
        slot.Offset = queue_.GetOffset(slot.FilePath);
    } catch (const std::exception& error) {
        slot.OffsetError = error.what();
    } catch (...) {
        slot.OffsetError = "unknown error";
    }

    std::unique_lock lock(mutex_);
    if (!started_) {
        started_ = true;
        try {
            for (unsigned i = ReaderCount(); i > 0; --i) readers_.emplace_back([this] { Read(); });
        } catch (const std::system_error&) {
            // Fewer threads than asked for, maybe none: the passes are read all the same.
        }
    }
    while (slots_.size() >= Window) {
        if (ReadyAtFront() < Group || !StoreReady(lock)) settled_.wait(lock);
    }
    if (readers_.empty()) {
        // Without a thread of its own, each pass is read here, one after the other.
        lock.unlock();
        slot.Pass = ReadOne(slot);
        lock.lock();
        slots_.push_back(std::move(slot));
        ++unread_;
        return;
    }
    slots_.push_back(std::move(slot));
    readable_.notify_one();
}

void CatchUp::Finish() {
    std::unique_lock lock(mutex_);
    // What is still in flight is stored in as few groups as it fills once it has all been read.
    settled_.wait(lock, [this] { return ReadyAtFront() == slots_.size(); });
    while (!slots_.empty()) StoreReady(lock);
    finishing_ = true;
    readable_.notify_all();
    lock.unlock();
    // Joined here, before the watcher starts: the idle daemon keeps no reading threads.
    readers_.clear();
}

void CatchUp::Read() {
    std::unique_lock lock(mutex_);
    for (;;) {
        readable_.wait(lock, [this] { return finishing_ || unread_ < slots_.size(); });
        if (unread_ >= slots_.size()) return;
        // Counted from the front, which moves only past passes that are done, never this one.
        const std::size_t taken = unread_++;
        const std::size_t before = stored_;
        const Slot slot = slots_[taken];
        lock.unlock();
        FilePass pass = ReadOne(slot);
        lock.lock();
        slots_[taken + before - stored_].Pass = std::move(pass);
        settled_.notify_one();
    }
}

FilePass CatchUp::ReadOne(const Slot& slot) const {
    // A file whose offset could not be read is not read either: its pass fails with that error.
    if (slot.OffsetError) return FilePass{slot.FilePath, std::nullopt, slot.OffsetError};
    try {
        return read_(slot.FilePath, slot.Offset);
    } catch (...) {
        // The reader catches what a pass may throw; nothing is stored for this one either way.
        return FilePass{slot.FilePath, std::nullopt, "unknown error"};
    }
}

std::size_t CatchUp::ReadyAtFront() const {
    const auto end = std::find_if(slots_.begin(), slots_.end(), [](const Slot& slot) { return !slot.Pass; });
    return static_cast<std::size_t>(end - slots_.begin());
}

bool CatchUp::StoreReady(std::unique_lock<std::mutex>& lock) {
    std::vector<FilePass> group;
    while (!slots_.empty() && slots_.front().Pass && group.size() < Group) {
        group.push_back(std::move(*slots_.front().Pass));
        slots_.pop_front();
        --unread_;
        ++stored_;
    }
    if (group.empty()) return false;
    lock.unlock();
    StorePasses(group, queue_);
    lock.lock();
    return true;
}

}  // namespace ZentuTelemetry::Cli::Daemon
