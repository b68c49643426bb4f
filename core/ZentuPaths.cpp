/*
 * Finds the user's home folder and builds zentu's configuration and data folders from it.
 * ConfigDir and DataDir both go through FolderIn, which prefers an XDG variable and asks HomeDir
 * only as a fallback. The home folder is kept for the life of the process, while the XDG variables
 * are read on each call.
 */
#include "core/ZentuPaths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/JoinPath.hpp"

namespace ZentuTelemetry::Core {
namespace {

std::string FindHomeDir() {
    std::string home;
    if (const char* value = std::getenv("HOME"); value != nullptr && *value != '\0') {
        home = value;
    } else {
        long size = sysconf(_SC_GETPW_R_SIZE_MAX);
        // sysconf gives -1 when it has no limit to name, hence the fixed size.
        std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
        passwd entry{};
        passwd* found = nullptr;
        if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
            found->pw_dir != nullptr && *found->pw_dir != '\0') {
            home = found->pw_dir;
        } else {
            home = "/";
        }
    }
    return access(home.c_str(), R_OK) == 0 ? home : std::string();
}

std::string FolderIn(const char* variable, std::string_view fallback) {
    const char* value = std::getenv(variable);
    // A relative or empty value is ignored like an unset one; with a home of /home/u and no usable
    // XDG_DATA_HOME the result is /home/u/.local/share/zentu.
    const std::string base = value != nullptr && value[0] == '/'
                                 ? std::string(value)
                                 : ZentuPaths::Join(ZentuPaths::HomeDir(), fallback);
    return ZentuPaths::Join(base, "zentu");
}

}  // namespace

const std::string& ZentuPaths::HomeDir() {
    static const std::string home = FindHomeDir();
    return home;
}

std::string ZentuPaths::ConfigDir() { return FolderIn("XDG_CONFIG_HOME", ".config"); }

std::string ZentuPaths::DataDir() { return FolderIn("XDG_DATA_HOME", ".local/share"); }

std::string ZentuPaths::Join(std::string_view first, std::string_view second) {
    return Platform::JoinPath(first, second);
}

}  // namespace ZentuTelemetry::Core
