#include "core/config/ConfigManager.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <random>

#include <fmt/format.h>

#include "core/Errors.hpp"
#include "core/ZentuPaths.hpp"
#include "core/config/ConfigJsonContext.hpp"
#include "platform/Folders.hpp"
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

// A file next to the target that takes its place only on Commit; otherwise it is removed.
class TemporaryFile {
public:
    explicit TemporaryFile(const std::string& target) : target_(target) {
        std::random_device random;
        for (int attempt = 0; !fd_; ++attempt) {
            path_ = fmt::format("{}.tmp-{:08x}", target, random());
            // The file names the user to the backend: the owner alone may read it. A replacement
            // takes the bits of the file it replaces below.
            fd_.reset(::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, Platform::OwnerOnlyFile));
            if (!fd_ && (errno != EEXIST || attempt > 100)) {
                ThrowFileError(target, "cannot save the configuration file", errno);
            }
        }
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() {
        fd_.reset();
        if (!committed_) ::unlink(path_.c_str());
    }

    void Write(std::string_view text) {
        if (!Platform::WriteAll(fd_.get(), text)) ThrowFileError(target_, "cannot write the configuration file", errno);
    }

    void KeepModeOf(const std::string& existing) {
        struct stat info{};
        if (::stat(existing.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
            if (::fchmod(fd_.get(), info.st_mode & 07777) != 0) {
                ThrowFileError(target_, "cannot set the permissions of the configuration file", errno);
            }
        }
    }

    void Commit() {
        // Flushed before the rename, so a power cut cannot leave an empty file under the real name.
        if (::fsync(fd_.get()) != 0) ThrowFileError(target_, "cannot write the configuration file", errno);
        if (::close(fd_.release()) != 0) ThrowFileError(target_, "cannot write the configuration file", errno);
        if (::rename(path_.c_str(), target_.c_str()) != 0) {
            ThrowFileError(target_, "cannot replace the configuration file", errno);
        }
        committed_ = true;
    }

private:
    std::string target_;
    std::string path_;
    Platform::UniqueFd fd_;
    bool committed_ = false;
};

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
    TemporaryFile file(configPath_);
    file.Write(text);
    file.KeepModeOf(configPath_);
    file.Commit();
}

}  // namespace ZentuTelemetry::Core::Config
