#include "core/Errors.hpp"

#include "platform/ErrorText.hpp"
#include "platform/Folders.hpp"

namespace ZentuTelemetry::Core {

void ThrowFileError(std::string_view path, std::string_view what, std::error_code error) {
    throw FileError(Platform::ErrorText(path, what, error));
}

void ThrowFileError(std::string_view path, std::string_view what, int error) {
    throw FileError(Platform::ErrorText(path, what, error));
}

void CreateFoldersOrThrow(const std::string& path, mode_t mode) {
    if (const std::error_code error = Platform::CreateFolders(path, mode)) {
        ThrowFileError(path, "cannot create the folder", error);
    }
}

}  // namespace ZentuTelemetry::Core
