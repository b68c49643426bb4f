#include "core/config/ConfigManager.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "core/Errors.hpp"
#include "core/ZentuPaths.hpp"
#include "core/config/ConfigJsonContext.hpp"
#include "platform/Folders.hpp"
#include "platform/StagedFile.hpp"
#include "platform/UniqueFd.hpp"

namespace ZentuTelemetry::Core::Config {
namespace {

// The whole file, or nullopt when there is none at path (a folder there counts as none). Opening
// first, rather than testing and then opening, means a file removed meanwhile counts as missing.
std::optional<std::string> ReadFileIfPresent(const std::string& path) {
    Platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
        ThrowFileError(path, "cannot open the configuration file", errno);
    }
    struct stat info{};
    if (::fstat(fd.get(), &info) != 0) ThrowFileError(path, "cannot read the configuration file", errno);
    if (S_ISDIR(info.st_mode)) return std::nullopt;
    std::string content;
    char buffer[8192];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            ThrowFileError(path, "cannot read the configuration file", errno);
        }
        if (got == 0) return content;
        content.append(buffer, static_cast<std::size_t>(got));
    }
}

// A new file takes the bits of the file it replaces.
void KeepModeOf(const std::string& existing, int fd) {
    struct stat info{};
    if (::stat(existing.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
        if (::fchmod(fd, info.st_mode & 07777) != 0) {
            ThrowFileError(existing, "cannot set the permissions of the configuration file", errno);
        }
    }
}

}  // namespace

ConfigManager::ConfigManager(std::optional<std::string> configDir)
    : configDir_(configDir ? std::move(*configDir) : ZentuPaths::ConfigDir()),
      configPath_(ZentuPaths::Join(configDir_, "config.json")) {}

AppConfig ConfigManager::LoadOrCreate() const {
    const std::optional<std::string> bytes = ReadFileIfPresent(configPath_);
    if (!bytes) {
        AppConfig config = AppConfig::New();
        Save(config);
        return config;
    }
    std::optional<AppConfig> config;
    try {
        config = ConfigJsonContext::ReadAppConfig(*bytes);
    } catch (const JsonFormatError& error) {
        throw JsonFormatError(fmt::format("{}: {}", configPath_, error.what()));
    }
    return config ? *config : AppConfig::New();
}

void ConfigManager::Save(const AppConfig& config) const {
    CreateFoldersOrThrow(configDir_, Platform::OwnerOnlyFolder);
    const std::string text = ConfigJsonContext::AppConfig(config);
    Platform::StagedFile file(configPath_);
    // The file names the user to the backend: the owner alone may read it, unless the file it
    // replaces says otherwise.
    if (const std::error_code error = file.Create(".tmp-", Platform::OwnerOnlyFile)) {
        ThrowFileError(configPath_, "cannot save the configuration file", error);
    }
    if (const std::error_code error = file.Write(text)) {
        ThrowFileError(configPath_, "cannot write the configuration file", error);
    }
    KeepModeOf(configPath_, file.Fd());
    if (const std::error_code error = file.Sync()) {
        ThrowFileError(configPath_, "cannot write the configuration file", error);
    }
    if (const std::error_code error = file.CommitReplacing()) {
        ThrowFileError(configPath_, "cannot replace the configuration file", error);
    }
}

}  // namespace ZentuTelemetry::Core::Config
