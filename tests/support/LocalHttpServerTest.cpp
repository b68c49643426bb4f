#include "tests/support/LocalHttpServer.hpp"

#include <gtest/gtest.h>

namespace ZentuTelemetry::Testing {
namespace {

TEST(LocalHttpServerTest, StopsAlsoWhenNoRequestCame) {
    // Stopped at once, before its thread has begun to listen.
    for (int k = 0; k < 100; ++k) LocalHttpServer server;
}

}  // namespace
}  // namespace ZentuTelemetry::Testing
