#include "cli/commands/NumberText.hpp"

namespace ZentuTelemetry::Cli::Commands {

std::string GroupedNumber(std::int64_t value) {
    // The magnitude in unsigned arithmetic, so that the smallest value has one too.
    std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    std::string reversed;
    int digits = 0;
    do {
        if (digits > 0 && digits % 3 == 0) reversed += ',';
        reversed += static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
        ++digits;
    } while (magnitude != 0);
    if (value < 0) reversed += '-';
    return {reversed.rbegin(), reversed.rend()};
}

}  // namespace ZentuTelemetry::Cli::Commands
