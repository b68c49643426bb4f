#include "platform/ErrorText.hpp"

#include <cerrno>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace ZentuTelemetry::Platform {
namespace {

// Every file error's message is made here: its reason must stay strerror's text to the byte.
TEST(ErrorTextTest, SaysWhereWhatAndTheSystemsReason) {
    for (const int error : {ENOENT, EACCES, ENOTDIR, EEXIST, ENOSPC, 0, 9999}) {
        const std::string expected = std::string("/a b/c: cannot write: ") + std::strerror(error);
        EXPECT_EQ(ErrorText("/a b/c", "cannot write", error), expected);
        EXPECT_EQ(ErrorText("/a b/c", "cannot write", std::error_code(error, std::generic_category())), expected);
    }
}

}  // namespace
}  // namespace ZentuTelemetry::Platform
