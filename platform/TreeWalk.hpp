#pragma once
// The one walk over a folder tree that the catch-up and both notifiers share, so that all three
// agree on what is a file and what is a folder: a log counts once, under the one path that
// reaches it without a link below the top.

#include <functional>
#include <string>
#include <string_view>

namespace ZentuTelemetry::Platform {

/// Whether a file name (not a path) matches a glob pattern, letter case counting.
bool NameMatches(const std::string& pattern, const char* name);

/// A regular file whose name matches the walk's pattern: its full path (the top, a "/" and the
/// path below it) and the path below the top, a view into the full one.
using WalkFileHandler = std::function<void(const std::string& path, std::string_view relative)>;

/// A folder about to be read: its path below the top ("" for the top). It is open already, so
/// whatever the handler sets up now (a watch) sees every file that the listing may miss. False
/// passes over the folder and everything below it.
using WalkFolderHandler = std::function<bool(const std::string& relative)>;

/// Told of a folder below the top that could not be listed and was passed over: its full path
/// and the system's text for why. Told once per folder and process, on the walking thread.
using UnlistableFolderHandler = std::function<void(const std::string& path, const std::string& why)>;

/// Walks `start` (a path below `top`, "" for `top` itself) and every folder below it, breadth
/// first: each folder's own matching files before its subfolders, subfolders in the order found,
/// nothing sorted. `top` may be a link, and is followed; links below it, to folders or to files,
/// are not, and files other than regular ones are passed over. A folder below `top` that cannot
/// be listed goes to the handler set by `SetUnlistableFolderHandler` and is passed over; one that
/// vanished meanwhile is passed over in silence. Throws `std::system_error` ("PATH: cannot list
/// folder") when `start` itself is `top` and cannot be listed.
void WalkTree(const std::string& top, const std::string& start, const std::string& pattern,
              const WalkFileHandler& onFile, const WalkFolderHandler& onFolder = {});

/// Sets who hears of unlistable folders, for every walk of the process; set it before walks
/// begin. Without one they are passed over in silence.
void SetUnlistableFolderHandler(UnlistableFolderHandler handler);

}  // namespace ZentuTelemetry::Platform
