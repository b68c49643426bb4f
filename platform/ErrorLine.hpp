#pragma once
// The one writer of the program's own lines on standard error ("[zentu] ..." and the notices).

#include <string>
#include <string_view>

namespace ZentuTelemetry::Platform {

/// Writes line and a line feed to standard error in one write, so that lines of several threads
/// never interleave. A failed write is ignored: there is nowhere left to report it, and a program
/// that cannot write its log must go on with its work.
void WriteErrorLine(std::string_view line) noexcept;

/// The message of the exception being handled: its `what()`, or "unknown error" for one that is
/// no `std::exception`. Only inside a catch block.
std::string CurrentErrorMessage();

}  // namespace ZentuTelemetry::Platform
