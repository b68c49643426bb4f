#include <iostream>

#include "cli/BuildInfo.hpp"
#include "core/XdgMigration.hpp"

int main() {
    if (ZentuTelemetry::Core::XdgMigration::TryMigrate()) {
        std::cerr << "[zentu] migrated config to XDG paths (~/.config/zentu, ~/.local/share/zentu)\n";
    }
    std::cout << ZentuTelemetry::Cli::FullVersionText() << '\n';
    return 0;
}
