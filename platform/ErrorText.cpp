/*
 * Builds failed-call messages: the errno overload wraps its number in the generic category and
 * passes it to the error_code overload, which formats.
 */
#include "platform/ErrorText.hpp"

#include <fmt/format.h>

namespace ZentuTelemetry::Platform {

std::string ErrorText(std::string_view where, std::string_view what, std::error_code error) {
    return fmt::format("{}: {}: {}", where, what, error.message());
}

std::string ErrorText(std::string_view where, std::string_view what, int error) {
    return ErrorText(where, what, std::error_code(error, std::generic_category()));
}

}  // namespace ZentuTelemetry::Platform
