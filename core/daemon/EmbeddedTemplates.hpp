#pragma once
// The service definition templates, built into the program from core/daemon/templates.

#include <optional>
#include <string_view>

namespace ZentuTelemetry::Core::Daemon {

/// The bytes of the template file of that exact name, or nullopt when none was built in.
/// The view refers to static storage and stays valid for the whole run.
std::optional<std::string_view> FindEmbeddedTemplate(std::string_view name);

}  // namespace ZentuTelemetry::Core::Daemon
