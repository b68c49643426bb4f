#pragma once
// Folders made with chosen permission bits, whatever the process's file-creation mask allows more.

#include <sys/types.h>

#include <string>
#include <system_error>

namespace ZentuTelemetry::Platform {

/// Read, write and search for the owner alone: for folders that hold the user's own data.
inline constexpr mode_t OwnerOnlyFolder = 0700;
/// Every bit, so that the file-creation mask alone decides, as mkdir(1) does: for folders that
/// hold nothing of the user's own.
inline constexpr mode_t UsualFolder = 0777;
/// Read and write for the owner alone.
inline constexpr mode_t OwnerOnlyFile = 0600;

/// Creates path and every missing folder above it, each with mode (less the file-creation mask,
/// which can only take bits away). Folders that exist are left as they are, also when another
/// process makes one at the same moment; a link to a folder counts as a folder. Returns the
/// error of the first folder that could not be made (ENOTDIR when a file stands in the way).
std::error_code CreateFolders(const std::string& path, mode_t mode);

}  // namespace ZentuTelemetry::Platform
