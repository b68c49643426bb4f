/*
 * Sends real requests through HttpClient to a local server and checks both sides: what the server
 * received, and the response or HttpFailure the caller got. Any status counts as a response, while
 * a request without an answer throws HttpError, whose reason FailureOf extracts. Time limits and
 * stop requests are checked against the clock, using delayed replies and a replaced getaddrinfo
 * that blocks for one host name.
 */
#include "platform/http/HttpClient.hpp"

#include <dlfcn.h>
#include <netdb.h>

#include <chrono>
#include <cstring>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/LocalHttpServer.hpp"
#include "tests/support/TempHome.hpp"

// A name server that takes its time, which this machine does not have: the lookup of one
// reserved name blocks for a while; every other lookup goes to the C library as usual.
constexpr const char* SlowLookupHost = "slow-lookup.test";
// Longer than the one second the lookup test allows, so a client that waited for the lookup would
// be caught.
constexpr auto SlowLookup = std::chrono::seconds(3);

// Defined in the test program with C linkage, it takes the place of the C library's function for
// the client's lookups too. RTLD_NEXT finds the definition that would otherwise have been used.
extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result) {
    using Lookup = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
    static const auto next = reinterpret_cast<Lookup>(dlsym(RTLD_NEXT, "getaddrinfo"));
    // A null node is a legal argument, so it is checked before the comparison.
    if (node != nullptr && std::strcmp(node, SlowLookupHost) == 0) {
        std::this_thread::sleep_for(SlowLookup);
        return EAI_NONAME;
    }
    return next(node, service, hints, result);
}

namespace ZentuTelemetry::Platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Testing::LocalHttpServer;
using Testing::Reply;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr std::string_view Json = "application/json; charset=utf-8";

class HttpClientTest : public Testing::TempHomeTest {
protected:
    void SetUp() override {
        TempHomeTest::SetUp();
        Testing::BypassProxyForLoopback();
    }

    static HttpFailure FailureOf(const std::function<void()>& request) {
        try {
            request();
        } catch (const HttpError& error) {
            return error.Failure();
        }
        ADD_FAILURE() << "the request did not fail";
        // Only there to return something: the failure recorded above already fails the test, even
        // where the caller expects Transfer.
        return HttpFailure::Transfer;
    }
};

TEST_F(HttpClientTest, PostSendsTheBodyWithNoHeadersOfItsOwn) {
    LocalHttpServer server;
    HttpClient client;
    // Above a megabyte curl would otherwise announce the body with "Expect: 100-continue".
    const std::string large(2 * 1024 * 1024, 'x');
    // The empty body matters as well, since it must still be announced, with a Content-Length of
    // 0. The double slash in the URL has to reach the server unchanged.
    for (const std::string_view body : {std::string_view("{\n  \"A\": 1\n}"), std::string_view(large), std::string_view()}) {
        const HttpResponse response = client.Post(server.BaseUrl() + "//v1/submit", body, Json);
        EXPECT_EQ(response.StatusCode, 200);
    }
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 3u);
    for (const auto& request : requests) {
        EXPECT_EQ(request.Method, "POST");
        EXPECT_EQ(request.Path, "//v1/submit");
        // An exact list, so the User-Agent and Accept headers that curl adds by default would fail
        // it.
        EXPECT_THAT(request.HeaderNames(), ElementsAre("Content-Length", "Content-Type", "Host"));
        EXPECT_EQ(request.Header("Content-Type"), Json);
        EXPECT_EQ(request.Header("Content-Length"), std::to_string(request.Body.size()));
    }
    EXPECT_EQ(requests[0].Body, "{\n  \"A\": 1\n}");
    EXPECT_EQ(requests[1].Body, large);
    EXPECT_EQ(requests[2].Body, "");
}

TEST_F(HttpClientTest, EveryStatusIsAnAnswerWithItsBodyAndContentType) {
    struct Case {
        int status;
        std::string body;
        std::string contentType;
    };
    const Case cases[] = {
        {200, "{\"Entries\":[]}", "application/json; charset=\"utf-8\""},
        {204, "", ""},
        {302, "moved", "text/plain"},  // not followed
        {404, "missing", "text/html"},
        {500, "", ""},
    };
    LocalHttpServer server;
    HttpClient client(10s);
    for (const Case& c : cases) {
        server.SetHandler([&](const auto&) {
            return Reply{.Status = c.status, .Body = c.body, .ContentType = c.contentType};
        });
        const HttpResponse response = client.Get(server.BaseUrl() + "/v1/leaderboard");
        EXPECT_EQ(response.StatusCode, c.status);
        EXPECT_EQ(response.Body, c.body);
        // A reply without a content type must give no value, which is different from an empty
        // string.
        EXPECT_EQ(response.ContentType,
                  c.contentType.empty() ? std::nullopt : std::optional<std::string>(c.contentType));
    }
    for (const auto& request : server.Requests()) {
        EXPECT_EQ(request.Method, "GET");
        EXPECT_THAT(request.HeaderNames(), ElementsAre("Host"));
    }
}

TEST_F(HttpClientTest, RequestsThatGetNoAnswerFailWithTheirReason) {
    HttpClient client;
    // Nothing listens on this port, so the connection is refused.
    const std::string refused = "http://127.0.0.1:" + std::to_string(Testing::UnusedPort()) + "/v1/submit";
    EXPECT_EQ(FailureOf([&] { client.Post(refused, "{}", Json); }), HttpFailure::Connection);
    // In order: empty, without a scheme, with a scheme other than HTTP, without a host, and with a
    // space in the host.
    for (const std::string url : {"", "127.0.0.1/v1/submit", "ftp://127.0.0.1/v1/submit", "https://", "http://a b/"}) {
        EXPECT_EQ(FailureOf([&] { client.Get(url); }), HttpFailure::InvalidUrl) << url;
    }

    // A certificate that the system's roots do not vouch for.
    const auto [certificate, key] = Testing::MakeSelfSignedCertificate(Home());
    LocalHttpServer tlsServer(certificate, key);
    try {
        client.Post(tlsServer.BaseUrl() + "/v1/submit", "{}", Json);
        FAIL() << "trusted a self-signed certificate";
    } catch (const HttpError& error) {
        EXPECT_EQ(error.Failure(), HttpFailure::Tls);
        EXPECT_THAT(error.what(), HasSubstr(tlsServer.BaseUrl() + "/v1/submit: "));
    }
    // The handshake fails before any HTTP is sent, so the server has not seen the body.
    EXPECT_TRUE(tlsServer.Requests().empty());
}

TEST_F(HttpClientTest, TimeOutCoversTheWholeAnswer) {
    LocalHttpServer server;
    server.SetHandler([](const auto&) { return Reply{.Status = 200, .Body = "late", .ContentType = "", .Delay = 5s}; });
    HttpClient client(300ms);
    const auto started = Clock::now();
    EXPECT_EQ(FailureOf([&] { client.Get(server.BaseUrl() + "/"); }), HttpFailure::TimedOut);
    const auto took = Clock::now() - started;
    EXPECT_GE(took, 300ms);
    // Well below the reply's delay of 5s, which shows that the client gave up by itself; the check
    // above shows it did not give up early.
    EXPECT_LT(took, 3s);
}

TEST_F(HttpClientTest, StopAbortsARequestUnderWayPromptlyAndTheClientGoesOn) {
    LocalHttpServer server;
    server.SetHandler([](const auto& request) {
        return Reply{.Status = 200, .Body = "", .ContentType = "", .Delay = request.Path == "/slow" ? 20s : 0s};
    });
    HttpClient client;
    std::stop_source stop;
    Clock::time_point stopRequested;
    std::thread stopper([&] {
        // Waits until the server has the request, so the stop hits one under way and not one still
        // to be sent.
        ASSERT_TRUE(server.WaitForRequests(1));
        std::this_thread::sleep_for(100ms);
        stopRequested = Clock::now();
        stop.request_stop();
    });
    EXPECT_EQ(FailureOf([&] { client.Post(server.BaseUrl() + "/slow", "{}", Json, stop.get_token()); }),
              HttpFailure::Cancelled);
    const auto reaction = Clock::now() - stopRequested;
    stopper.join();
    // The reply would take 20s, so a reaction this quick can only come from the stop.
    EXPECT_LT(reaction, 500ms);

    // A stop requested before the call sends nothing.
    EXPECT_EQ(FailureOf([&] { client.Get(server.BaseUrl() + "/fast", stop.get_token()); }), HttpFailure::Cancelled);
    // The one request is /slow; /fast never reached the server.
    EXPECT_EQ(server.Requests().size(), 1u);

    // A stop source stays stopped once requested, so this call goes without its token and shows
    // that the same client is still usable.
    EXPECT_EQ(client.Get(server.BaseUrl() + "/fast").StatusCode, 200);
}

TEST_F(HttpClientTest, StopAndTimeOutDoNotWaitForASlowNameLookup) {
    // The name must be looked up here, not handed to a proxy.
    setenv("no_proxy", "*", 1);
    setenv("NO_PROXY", "*", 1);
    const std::string url = std::string("http://") + SlowLookupHost + "/v1/submit";

    HttpClient client;
    std::stop_source stop;
    std::thread stopper([&] {
        // Long enough for the lookup to have begun, and far short of its 3s.
        std::this_thread::sleep_for(200ms);
        stop.request_stop();
    });
    auto started = Clock::now();
    EXPECT_EQ(FailureOf([&] { client.Post(url, "{}", Json, stop.get_token()); }), HttpFailure::Cancelled);
    EXPECT_LT(Clock::now() - started, 1s);
    stopper.join();

    // The same lookup again with no stop involved: here the 300ms limit alone has to end the wait.
    HttpClient impatient(300ms);
    started = Clock::now();
    EXPECT_EQ(FailureOf([&] { impatient.Get(url); }), HttpFailure::TimedOut);
    EXPECT_LT(Clock::now() - started, 1s);
}

}  // namespace
}  // namespace ZentuTelemetry::Platform
