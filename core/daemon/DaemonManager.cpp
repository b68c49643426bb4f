#include "core/daemon/DaemonManager.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <filesystem>
#include <initializer_list>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/Errors.hpp"
#include "core/ZentuPaths.hpp"
#include "core/daemon/EmbeddedTemplates.hpp"
#include "platform/Folders.hpp"
#include "platform/Text.hpp"
#include "platform/UniqueFd.hpp"
#include "platform/json/TextDecoding.hpp"
#include "platform/process/ExecutablePath.hpp"
#include "platform/process/RunProcess.hpp"

namespace ZentuTelemetry::Core::Daemon {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view UnsupportedMessage = "Zentu Telemetry is not supported on Windows in the MVP.";
constexpr std::string_view BinaryPathPlaceholder = "{{BINARY_PATH}}";
constexpr std::string_view LogDirPlaceholder = "{{LOG_DIR}}";

constexpr DaemonManager::System BuildSystem() {
#if defined(__APPLE__)
    return DaemonManager::System::MacOS;
#elif defined(__linux__)
    return DaemonManager::System::Linux;
#else
    return DaemonManager::System::Other;
#endif
}

std::string FromHome(std::initializer_list<std::string_view> parts) {
    std::string path = ZentuPaths::HomeDir();
    for (std::string_view part : parts) path = ZentuPaths::Join(path, part);
    return path;
}

// Every placeholder replaced in one pass, so that a value holding the other placeholder's text
// stays as it is.
std::string FillPlaceholders(std::string_view text,
                             std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
    std::string filled;
    filled.reserve(text.size() + 256);
    std::size_t at = 0;
    while (at < text.size()) {
        bool replaced = false;
        for (const auto& [placeholder, value] : values) {
            // compare cuts the range at the end of the text, so a placeholder longer than the rest
            // simply differs. With {{LOG_DIR}} standing at position 10, the value is added and the
            // scan goes on at 21, behind it.
            if (text.compare(at, placeholder.size(), placeholder) == 0) {
                filled += value;
                at += placeholder.size();
                replaced = true;
                break;
            }
        }
        if (!replaced) filled += text[at++];
    }
    return filled;
}

// The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative, below 0x20,
// and so taken for a control character.
bool IsControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

// The executable as the first word of ExecStart. systemd splits that line at blanks, reads quotes
// and C escapes, and expands "%" specifiers everywhere, quoted or not (but no "$" variables in
// the executable). A path without blanks, quotes, backslashes, control characters and "%" stays
// exactly as it is.
std::string ExecStartWord(std::string_view path) {
    // Found out in a pass of its own, because the opening quotation mark has to be written before
    // the first character.
    bool quoted = false;
    for (char c : path) {
        if (c == ' ' || c == '\t' || c == '"' || c == '\'' || c == '\\' || IsControl(c)) quoted = true;
    }
    std::string word;
    if (quoted) word += '"';
    for (char c : path) {
        // Doubled with or without quotation marks: /opt/my app/50% becomes "/opt/my app/50%%", in
        // quotes because of the blank.
        if (c == '%') {
            word += "%%";
        } else if (quoted && (c == '"' || c == '\\')) {
            word += '\\';
            word += c;
        } else if (IsControl(c)) {
            // A raw line break would end the line and start a directive of its own.
            word += fmt::format("\\x{:02x}", static_cast<unsigned char>(c));
        } else {
            word += c;
        }
    }
    if (quoted) word += '"';
    return word;
}

// Text content of a property-list element.
std::string XmlEscaped(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        // Each character is looked at once, so the ampersands of the inserted entities are not
        // escaped again.
        switch (c) {
            case '&': escaped += "&amp;"; break;
            case '<': escaped += "&lt;"; break;
            case '>': escaped += "&gt;"; break;
            default: escaped += c;
        }
    }
    return escaped;
}

// Replaces whatever file is there; its folder is created first.
void WriteTextFile(const std::string& path, std::string_view text) {
    const std::string folder = fs::path(path).parent_path().string();
    if (!folder.empty()) CreateFoldersOrThrow(folder, Platform::UsualFolder);
    Platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd) ThrowFileError(path, "cannot write the file", errno);
    if (!Platform::WriteAll(fd.get(), text) || ::close(fd.release()) != 0) {
        ThrowFileError(path, "cannot write the file", errno);
    }
}

// A link counts as a file here: it is what the service manager would read.
bool FileExists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

void DeleteFileIfPresent(const std::string& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        ThrowFileError(path, "cannot delete the file", errno);
    }
}

Platform::ProcessResult Systemctl(std::initializer_list<std::string> arguments) {
    // "--user" comes before the command, so the calls reach the user's own service manager and not
    // the system's.
    std::vector<std::string> list{"--user"};
    list.insert(list.end(), arguments);
    return Platform::RunProcess("systemctl", list);
}

Platform::ProcessResult Launchctl(std::initializer_list<std::string> arguments) {
    return Platform::RunProcess("launchctl", std::vector<std::string>(arguments));
}

// Runs a variant so that every error becomes (false, failurePrefix + its message).
template <typename Variant>
DaemonResult Guarded(std::string_view failurePrefix, Variant&& variant) {
    try {
        // A failed command is not an exception here: the variant reports it in its own result,
        // which passes through unchanged.
        return variant();
    } catch (const std::exception& error) {
        return {false, fmt::format("{}{}", failurePrefix, error.what())};
    }
}

}  // namespace

DaemonManager::DaemonManager() : system_(BuildSystem()) {}

DaemonManager::DaemonManager(System system) : system_(system) {}

const std::string& DaemonManager::LaunchdPlistPath() {
    // Set on the first call and kept, so the returned reference stays valid; a HOME changed later
    // has no effect.
    static const std::string path = FromHome({"Library", "LaunchAgents", "com.zentu.plist"});
    return path;
}

const std::string& DaemonManager::LaunchdLogDir() {
    static const std::string path = FromHome({"Library", "Logs"});
    return path;
}

const std::string& DaemonManager::SystemdUnitPath() {
    static const std::string path = FromHome({".config", "systemd", "user", "zentu.service"});
    return path;
}

std::string DaemonManager::LoadTemplate(std::string_view name) {
    const std::optional<std::string_view> bytes = FindEmbeddedTemplate(name);
    if (!bytes) throw FileError(fmt::format("Embedded template not found: {}", name));
    return Platform::DecodeText(*bytes);
}

std::string DaemonManager::CurrentExecutablePath() { return Platform::ExecutablePath().value_or("zentu"); }

DaemonResult DaemonManager::Register(const std::string& executablePath) const {
    switch (system_) {
        case System::MacOS: return RegisterLaunchd(executablePath);
        case System::Linux: return RegisterSystemd(executablePath);
        case System::Other: break;
    }
    return {false, std::string(UnsupportedMessage)};
}

DaemonResult DaemonManager::Unregister() const {
    switch (system_) {
        case System::MacOS: return UnregisterLaunchd();
        case System::Linux: return UnregisterSystemd();
        case System::Other: break;
    }
    return {false, std::string(UnsupportedMessage)};
}

bool DaemonManager::IsRunning() const {
    try {
        switch (system_) {
            case System::MacOS: return Launchctl({"list", "com.zentu"}).ExitCode == 0;
            // Only the text counts: a warning on standard error next to "active" is not running.
            case System::Linux:
                return Platform::Trim(Systemctl({"is-active", "zentu"}).Output, Platform::WhiteSpace) == "active";
            case System::Other: break;
        }
    } catch (const std::exception&) {
    }
    return false;
}

DaemonResult DaemonManager::RegisterSystemd(const std::string& executablePath) {
    return Guarded("Failed to register systemd daemon: ", [&]() -> DaemonResult {
        const std::string unit = FillPlaceholders(LoadTemplate("zentu.service.template"),
                                                  {{BinaryPathPlaceholder, ExecStartWord(executablePath)}});
        // ~/.config also holds the user's identity (zentu/config.json): when it is missing it is
        // made for the owner alone, as XDG asks of its base folders and as the configuration's own
        // save makes it; the service folders below it get the usual bits.
        const std::string configBase = FromHome({".config"});
        CreateFoldersOrThrow(configBase, Platform::OwnerOnlyFolder);
        WriteTextFile(SystemdUnitPath(), unit);
        Systemctl({"daemon-reload"});
        const Platform::ProcessResult enable = Systemctl({"enable", "--now", "zentu"});
        if (enable.ExitCode != 0) return {false, "systemctl enable failed: " + enable.Output};
        return {true, "Daemon registered via systemd --user."};
    });
}

DaemonResult DaemonManager::UnregisterSystemd() {
    return Guarded("Failed to unregister systemd daemon: ", []() -> DaemonResult {
        // Runs while the unit file is still there. A failing exit code is only remembered, so the
        // file is deleted and systemd reloaded before it is reported.
        const Platform::ProcessResult disable = Systemctl({"disable", "--now", "zentu"});
        DeleteFileIfPresent(SystemdUnitPath());
        Systemctl({"daemon-reload"});
        if (disable.ExitCode != 0) return {false, "systemctl disable failed: " + disable.Output};
        return {true, "Daemon unregistered."};
    });
}

DaemonResult DaemonManager::RegisterLaunchd(const std::string& executablePath) {
    return Guarded("Failed to register launchd daemon: ", [&]() -> DaemonResult {
        const std::string plist = FillPlaceholders(
            LoadTemplate("com.zentu.plist.template"),
            {{BinaryPathPlaceholder, XmlEscaped(executablePath)}, {LogDirPlaceholder, XmlEscaped(LaunchdLogDir())}});
        // Created when missing, so that the agent's output always has a place to go.
        CreateFoldersOrThrow(LaunchdLogDir(), Platform::UsualFolder);
        WriteTextFile(LaunchdPlistPath(), plist);
        const Platform::ProcessResult load = Launchctl({"load", LaunchdPlistPath()});
        if (load.ExitCode != 0) return {false, "launchctl load failed: " + load.Output};
        return {true, "Daemon registered via launchd."};
    });
}

DaemonResult DaemonManager::UnregisterLaunchd() {
    return Guarded("Failed to unregister launchd daemon: ", []() -> DaemonResult {
        // Checked first, so that repeating the call is a success and launchctl is not asked about
        // a missing file.
        if (!FileExists(LaunchdPlistPath())) return {true, "Daemon plist not found — nothing to unregister."};
        const Platform::ProcessResult unload = Launchctl({"unload", LaunchdPlistPath()});
        // Deleted only after unload, which is given this path and reads the file; a failing exit
        // code of unload does not keep the file.
        DeleteFileIfPresent(LaunchdPlistPath());
        if (unload.ExitCode != 0) return {false, "launchctl unload failed: " + unload.Output};
        return {true, "Daemon unregistered."};
    });
}

}  // namespace ZentuTelemetry::Core::Daemon
