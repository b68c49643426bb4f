#pragma once
// Where zentu keeps its files: the user's home folder and the XDG folder rules.

#include <string>
#include <string_view>

namespace ZentuTelemetry::Core {

class ZentuPaths {
public:
    ZentuPaths() = delete;

    /// The user's home folder, found once per process: `HOME` when set and not empty, else the
    /// account's entry, else "/"; the empty text when that folder cannot be read, so that derived
    /// paths become relative to the working folder.
    static const std::string& HomeDir();

    /// "zentu" in `XDG_CONFIG_HOME` when it holds an absolute path, else in `HomeDir`/.config.
    /// Computed afresh on every call; creates nothing.
    static std::string ConfigDir();

    /// "zentu" in `XDG_DATA_HOME` when it holds an absolute path, else in `HomeDir`/.local/share.
    /// Computed afresh on every call; creates nothing.
    static std::string DataDir();

    /// The platform's one joining rule: one "/" between the parts unless `first` already ends in
    /// one; `second` alone when `first` is empty. Nothing is normalised.
    static std::string Join(std::string_view first, std::string_view second);
};

}  // namespace ZentuTelemetry::Core
