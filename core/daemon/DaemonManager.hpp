#pragma once
// Installs zentu as a per-user background service (a launchd agent on macOS, a systemd user unit
// on Linux), removes it again, and tells whether it runs.

#include <string>
#include <string_view>

namespace ZentuTelemetry::Core::Daemon {

/// The outcome of `Register` and `Unregister`: on success a status text, on failure the error text.
struct DaemonResult {
    bool Success = false;
    std::string Message;
};

class DaemonManager final {
public:
    /// The service managers there are, tested in this order when the program is built.
    enum class System { MacOS, Linux, Other };

    /// The manager of the system this program was built for.
    DaemonManager();
    /// The manager of the given system, whatever this program was built for; lets the launchd
    /// logic run where launchd does not exist.
    explicit DaemonManager(System system);

    /// Writes the service definition file afresh from its built-in template, so that the service
    /// runs `executablePath` with the single argument "--run-daemon", and has the service manager
    /// enable and start it (systemd) or load it (launchd). Never throws: every failure comes back
    /// as `Success` false with a message; what was done before the failure stays.
    DaemonResult Register(const std::string& executablePath) const;

    /// Stops the service and deletes its definition file. Never throws.
    DaemonResult Unregister() const;

    /// Whether the service manager reports the service as running; false on any error.
    bool IsRunning() const;

    /// ~/Library/LaunchAgents/com.zentu.plist, from `ZentuPaths::HomeDir`.
    static const std::string& LaunchdPlistPath();
    /// ~/Library/Logs, where the launchd agent's output goes (created by `Register`).
    static const std::string& LaunchdLogDir();
    /// ~/.config/systemd/user/zentu.service, from `ZentuPaths::HomeDir`; XDG_CONFIG_HOME does
    /// not apply.
    static const std::string& SystemdUnitPath();

    /// The text of the built-in template of that exact name, a leading byte-order mark dropped.
    /// Throws FileError "Embedded template not found: " + name when there is none.
    static std::string LoadTemplate(std::string_view name);

    /// What the service is to run: the running executable's absolute path, or "zentu" when the
    /// system reports none.
    static std::string CurrentExecutablePath();

private:
    static DaemonResult RegisterSystemd(const std::string& executablePath);
    static DaemonResult UnregisterSystemd();
    static DaemonResult RegisterLaunchd(const std::string& executablePath);
    static DaemonResult UnregisterLaunchd();

    System system_;
};

}  // namespace ZentuTelemetry::Core::Daemon
