/*
 * Builds new configurations and changed copies of existing ones; the With methods leave the object
 * they are called on as it was.
 */
#include "core/config/AppConfig.hpp"

#include <uuid/uuid.h>

#include "models/DateTime.hpp"

namespace ZentuTelemetry::Core::Config {
namespace {

std::string NewUserId() {
    uuid_t id;
    uuid_generate_random(id);
    // A UUID is written as 36 characters, and the last place is for the closing zero that
    // uuid_unparse_lower adds.
    char text[37];
    uuid_unparse_lower(id, text);
    return text;
}

}  // namespace

AppConfig AppConfig::New(bool shareGlobal, std::int32_t syncIntervalMinutes) {
    return AppConfig{
        .Version = 1,
        .UserId = NewUserId(),
        .ShareGlobal = shareGlobal,
        .ShareRepoName = false,
        .SyncIntervalMinutes = syncIntervalMinutes,
        .Agent = "claude-code",
        .BackendUrl = DefaultBackendUrl,
        .CreatedAt = Models::DateTime::UtcNow().ToTimeText(),
        .LastSyncAt = std::nullopt,
    };
}

AppConfig AppConfig::WithLastSyncAt(std::optional<std::string> lastSyncAt) const {
    AppConfig copy = *this;
    // The parameter is taken by value, so its text can be moved; nullopt sets the copy back to
    // never synced.
    copy.LastSyncAt = std::move(lastSyncAt);
    return copy;
}

AppConfig AppConfig::WithShareGlobal(bool shareGlobal) const {
    AppConfig copy = *this;
    copy.ShareGlobal = shareGlobal;
    return copy;
}

}  // namespace ZentuTelemetry::Core::Config
