#include "platform/Folders.hpp"

#include <sys/stat.h>

#include <cerrno>

namespace ZentuTelemetry::Platform {
namespace {

// The path without its last part and without trailing slashes; empty when nothing is left.
std::string Parent(const std::string& path) {
    std::string::size_type end = path.find_last_not_of('/');
    if (end == std::string::npos) return {};
    const std::string::size_type slash = path.rfind('/', end);
    if (slash == std::string::npos) return {};
    end = path.find_last_not_of('/', slash);
    return end == std::string::npos ? std::string() : path.substr(0, end + 1);
}

// 0 when path is a folder now, made here or by anyone else; otherwise the reason.
int MakeOne(const std::string& path, mode_t mode) {
    if (::mkdir(path.c_str(), mode) == 0) return 0;
    const int error = errno;
    if (error != EEXIST) return error;
    struct stat info{};
    if (::stat(path.c_str(), &info) != 0) return errno;
    return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
}

int MakeWithParents(const std::string& path, mode_t mode) {
    const int error = MakeOne(path, mode);
    if (error != ENOENT) return error;
    const std::string parent = Parent(path);
    if (parent.empty() || parent == path) return error;
    if (const int parentError = MakeWithParents(parent, mode); parentError != 0) return parentError;
    return MakeOne(path, mode);
}

}  // namespace

std::error_code CreateFolders(const std::string& path, mode_t mode) {
    if (path.empty()) return {};
    return std::error_code(MakeWithParents(path, mode), std::generic_category());
}

}  // namespace ZentuTelemetry::Platform
