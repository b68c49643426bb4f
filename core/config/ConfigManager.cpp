#include "core/config/ConfigManager.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <filesystem>
#include <random>

#include <fmt/format.h>

#include "core/Errors.hpp"
#include "core/ZentuPaths.hpp"
#include "core/config/ConfigJsonContext.hpp"

namespace ZentuTelemetry::Core::Config {
namespace fs = std::filesystem;
namespace {

[[noreturn]] void ThrowErrno(const std::string& path, std::string_view what, int error) {
    throw FileError(fmt::format("{}: {}: {}", path, what, std::strerror(error)));
}

std::string ReadWholeFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) ThrowErrno(path, "cannot open the configuration file", errno);
    std::string content;
    char buffer[8192];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(fd);
            ThrowErrno(path, "cannot read the configuration file", error);
        }
        if (got == 0) break;
        content.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return content;
}

// A file next to the target that takes its place only on Commit; otherwise it is removed.
class TemporaryFile {
public:
    explicit TemporaryFile(const std::string& target) : target_(target) {
        std::random_device random;
        for (int attempt = 0; fd_ < 0; ++attempt) {
            path_ = fmt::format("{}.tmp-{:08x}", target, random());
            // 0666 less the user's mask, as any new file; kept bits are set below for a replacement.
            fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd_ < 0 && (errno != EEXIST || attempt > 100)) {
                ThrowErrno(target, "cannot save the configuration file", errno);
            }
        }
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!committed_) ::unlink(path_.c_str());
    }

    void Write(std::string_view text) {
        while (!text.empty()) {
            const ssize_t put = ::write(fd_, text.data(), text.size());
            if (put < 0) {
                if (errno == EINTR) continue;
                ThrowErrno(target_, "cannot write the configuration file", errno);
            }
            text.remove_prefix(static_cast<std::size_t>(put));
        }
    }

    void KeepModeOf(const std::string& existing) {
        struct stat info{};
        if (::stat(existing.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
            if (::fchmod(fd_, info.st_mode & 07777) != 0) {
                ThrowErrno(target_, "cannot set the permissions of the configuration file", errno);
            }
        }
    }

    void Commit() {
        // Flushed before the rename, so a power cut cannot leave an empty file under the real name.
        if (::fsync(fd_) != 0) ThrowErrno(target_, "cannot write the configuration file", errno);
        const int fd = std::exchange(fd_, -1);
        if (::close(fd) != 0) ThrowErrno(target_, "cannot write the configuration file", errno);
        if (::rename(path_.c_str(), target_.c_str()) != 0) {
            ThrowErrno(target_, "cannot replace the configuration file", errno);
        }
        committed_ = true;
    }

private:
    std::string target_;
    std::string path_;
    int fd_ = -1;
    bool committed_ = false;
};

}  // namespace

ConfigManager::ConfigManager(std::optional<std::string> configDir)
    : configDir_(configDir ? std::move(*configDir) : ZentuPaths::ConfigDir()),
      configPath_(ZentuPaths::Join(configDir_, "config.json")) {}

AppConfig ConfigManager::LoadOrCreate() const {
    std::error_code ignored;
    if (!fs::is_regular_file(configPath_, ignored)) {
        AppConfig config = AppConfig::New();
        Save(config);
        return config;
    }
    const std::string bytes = ReadWholeFile(configPath_);
    std::optional<AppConfig> config;
    try {
        config = ConfigJsonContext::ReadAppConfig(bytes);
    } catch (const JsonFormatError& error) {
        throw JsonFormatError(fmt::format("{}: {}", configPath_, error.what()));
    }
    return config ? *config : AppConfig::New();
}

void ConfigManager::Save(const AppConfig& config) const {
    std::error_code error;
    fs::create_directories(configDir_, error);
    if (error) {
        throw FileError(fmt::format("{}: cannot create the configuration folder: {}", configDir_, error.message()));
    }
    const std::string text = ConfigJsonContext::AppConfig(config);
    TemporaryFile file(configPath_);
    file.Write(text);
    file.KeepModeOf(configPath_);
    file.Commit();
}

}  // namespace ZentuTelemetry::Core::Config
