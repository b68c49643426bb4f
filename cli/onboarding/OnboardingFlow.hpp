#pragma once

#include <string>

#include "core/config/ConfigManager.hpp"
#include "core/daemon/DaemonManager.hpp"
#include "platform/terminal/Console.hpp"

namespace ZentuTelemetry::Cli::Onboarding {

/// The first-run questions: whether to share, how often to upload; then the new configuration is
/// saved and the service registered.
class OnboardingFlow {
public:
    OnboardingFlow(Core::Config::ConfigManager configManager, Core::Daemon::DaemonManager daemonManager,
                   Platform::Terminal::Console& console = Platform::Terminal::Console::Default());

    /// Asks, saves a new configuration with the answers, and registers the service to run
    /// executablePath; a failed registration is written, not thrown. Throws when the
    /// configuration cannot be saved.
    void Run(const std::string& executablePath);

private:
    Core::Config::ConfigManager configManager_;
    Core::Daemon::DaemonManager daemonManager_;
    Platform::Terminal::Console& console_;
};

}  // namespace ZentuTelemetry::Cli::Onboarding
