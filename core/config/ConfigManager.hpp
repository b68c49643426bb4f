#pragma once

#include <optional>
#include <string>

#include "core/config/AppConfig.hpp"

namespace ZentuTelemetry::Core::Config {

/// Owns config.json. Holds only its two paths, so one instance serves several threads.
class ConfigManager {
public:
    /// The folder is configDir, or `ZentuPaths::ConfigDir` as it reads now.
    explicit ConfigManager(std::optional<std::string> configDir = std::nullopt);

    /// The full path of config.json.
    const std::string& ConfigPath() const { return configPath_; }

    /// The configuration in the file. When no file is there (a folder of that name counts as none),
    /// a new configuration is saved and returned; a file holding `null` gives a new configuration
    /// that is not saved. Throws JsonFormatError or FileError, leaving the file as it was.
    AppConfig LoadOrCreate() const;

    /// Replaces config.json in one step (a temporary file in the same folder, then one rename),
    /// keeping the permission bits of the file it replaces; a new file is for the owner alone
    /// (0600), and folders made for it 0700. Throws FileError.
    void Save(const AppConfig& config) const;

private:
    std::string configDir_;
    std::string configPath_;
};

}  // namespace ZentuTelemetry::Core::Config
