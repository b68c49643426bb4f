# Writes a C++ source holding the bytes of every *.template file in INPUT_DIR, which
# FindEmbeddedTemplate finds by file name. Run as: cmake -DINPUT_DIR=... -DOUTPUT=... -P EmbedFiles.cmake
file(GLOB inputs ${INPUT_DIR}/*.template)
list(SORT inputs)
list(LENGTH inputs count)

set(entries "")
foreach(input IN LISTS inputs)
  get_filename_component(name ${input} NAME)
  file(READ ${input} hex HEX)
  string(LENGTH "${hex}" hex_length)
  # Every byte as a \xNN escape, 32 to a line; the adjacent literals join into one.
  set(literal "")
  set(offset 0)
  while(offset LESS hex_length)
    string(SUBSTRING "${hex}" ${offset} 64 chunk)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" chunk "${chunk}")
    string(APPEND literal "\n     \"${chunk}\"")
    math(EXPR offset "${offset} + 64")
  endwhile()
  if(literal STREQUAL "")
    set(literal " \"\"")
  endif()
  string(APPEND entries "    {\"${name}\"sv,${literal}sv},\n")
endforeach()

set(source "// Generated at build time from core/daemon/templates by EmbedFiles.cmake: edit the templates.
#include \"core/daemon/EmbeddedTemplates.hpp\"

#include <array>
#include <utility>

namespace ZentuTelemetry::Core::Daemon {
namespace {

using namespace std::string_view_literals;

constexpr std::array<std::pair<std::string_view, std::string_view>, ${count}> templates{{
${entries}}};

}  // namespace

std::optional<std::string_view> FindEmbeddedTemplate(std::string_view name) {
    for (const auto& [templateName, text] : templates) {
        if (templateName == name) return text;
    }
    return std::nullopt;
}

}  // namespace ZentuTelemetry::Core::Daemon
")

# Rewritten only when it changed, so a configure run does not rebuild what depends on it.
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} previous)
  if(previous STREQUAL source)
    return()
  endif()
endif()
file(WRITE ${OUTPUT} "${source}")
