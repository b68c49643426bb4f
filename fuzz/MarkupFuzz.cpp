// Escaped markup renders back to its own text: for any text, the markup made by escaping it reads
// without error and renders, plain and with colours, exactly as the text shown as it stands.
// Markup itself never fails but with MarkupError.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/terminal/Console.hpp"
#include "platform/terminal/StyledText.hpp"

namespace {

using namespace ZentuTelemetry::Platform::Terminal;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
}

std::string Render(const StyledText& text, bool ansi) {
    std::string out;
    text.AppendTo(out, ansi);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    StyledText escaped;
    try {
        escaped = StyledText::Parse(Console::Escape(text));
    } catch (const std::exception&) {
        Fail("escaped text is not valid markup");
    }
    const StyledText plain = StyledText::Plain(text);
    for (const bool ansi : {false, true}) {
        if (Render(escaped, ansi) != Render(plain, ansi)) Fail("escaped text renders otherwise than the text");
    }
    if (escaped.Width() != plain.Width()) Fail("escaped text takes other columns");
    try {
        (void)Render(StyledText::Parse(text), true);
    } catch (const MarkupError&) {
    }
    return 0;
}
