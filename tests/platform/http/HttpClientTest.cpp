/*
 * Drives HttpClient against servers on the loopback interface and checks what it sends, what it
 * accepts as an answer and which HttpFailure it reports otherwise. LocalHttpServer gives
 * well-formed replies and records requests, while RawHttpServer sends exact bytes, so answers can
 * be cut short or held open. The rule that runs through the tests is that a Post needs only a 2xx
 * status line, whereas a Get needs the whole body. Tests of time-outs and stops compare elapsed
 * time with bounds that lie well below the delay the client must not sit out.
 */
#include "platform/http/HttpClient.hpp"

#include <dlfcn.h>
#include <netdb.h>
#include <sys/resource.h>

#include <chrono>
#include <cstring>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/LocalHttpServer.hpp"
#include "tests/support/RawHttpServer.hpp"
#include "tests/support/TempHome.hpp"

// A name server that takes its time, which this machine does not have: the lookup of one
// reserved name blocks for a while; every other lookup goes to the C library as usual.
constexpr const char* SlowLookupHost = "slow-lookup.test";
// Must stay well above the one-second bounds in the lookup test, or a client that waits for the
// lookup would pass it too.
constexpr auto SlowLookup = std::chrono::seconds(3);

// A definition in the program itself comes before the C library's when symbols are resolved, so
// lookups made by libraries in this process arrive here as well.
extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result) {
    using Lookup = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
    // RTLD_NEXT skips this definition and finds the one after it; calling getaddrinfo by name
    // would recurse without end. The static is initialised once, even when several threads look up
    // names at the same time.
    static const auto next = reinterpret_cast<Lookup>(dlsym(RTLD_NEXT, "getaddrinfo"));
    // A null node is a valid argument when only a service is given, and strcmp must not see it.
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
using Testing::RawAnswer;
using Testing::RawHttpServer;
using Testing::Reply;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr std::string_view Json = "application/json; charset=utf-8";

// The process's peak resident memory so far.
long PeakResidentKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux counts this in kilobytes. It is a high-water mark that does not fall when memory is
    // freed, so the difference of two readings is the growth beyond the earlier peak.
    return usage.ru_maxrss;
}

class HttpClientTest : public Testing::TempHomeTest {
protected:
    void SetUp() override {
        TempHomeTest::SetUp();
        Testing::BypassProxyForLoopback();
    }

    // Turns a failing request into its reason, so a test can compare it in one expression. Other
    // exception types pass through and fail the test by themselves. When nothing is thrown the
    // failure is recorded with ADD_FAILURE, since FAIL returns without a value and cannot be used
    // here; the Transfer returned afterwards only satisfies the signature.
    static HttpFailure FailureOf(const std::function<void()>& request) {
        try {
            request();
        } catch (const HttpError& error) {
            return error.Failure();
        }
        ADD_FAILURE() << "the request did not fail";
        return HttpFailure::Transfer;
    }
};

TEST_F(HttpClientTest, PostSendsTheBodyWithNoHeadersOfItsOwn) {
    LocalHttpServer server;
    HttpClient client;
    // Above a megabyte curl would otherwise announce the body with "Expect: 100-continue".
    const std::string large(2 * 1024 * 1024, 'x');
    for (const std::string_view body : {std::string_view("{\n  \"A\": 1\n}"), std::string_view(large), std::string_view()}) {
        // The doubled slash is deliberate: the path must reach the server as "//v1/submit", not
        // tidied into a single slash.
        const HttpResponse response = client.Post(server.BaseUrl() + "//v1/submit", body, Json);
        EXPECT_EQ(response.StatusCode, 200);
    }
    const auto requests = server.Requests();
    // Fatal, because the checks after the loop index the first three requests.
    ASSERT_EQ(requests.size(), 3u);
    for (const auto& request : requests) {
        EXPECT_EQ(request.Method, "POST");
        EXPECT_EQ(request.Path, "//v1/submit");
        // The exact list also rules out headers that curl adds by default, such as Accept.
        EXPECT_THAT(request.HeaderNames(), ElementsAre("Content-Length", "Content-Type", "Host"));
        EXPECT_EQ(request.Header("Content-Type"), Json);
        // Holds for the empty body too, which must be announced with a length of 0 rather than
        // with no header.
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
        // An error status does not throw: 404 and 500 come back as ordinary responses, and it is
        // left to the caller to judge them.
        const HttpResponse response = client.Get(server.BaseUrl() + "/v1/leaderboard");
        EXPECT_EQ(response.StatusCode, c.status);
        EXPECT_EQ(response.Body, c.body);
        // An answer without the header gives no value, which differs from an empty string.
        EXPECT_EQ(response.ContentType,
                  c.contentType.empty() ? std::nullopt : std::optional<std::string>(c.contentType));
    }
    for (const auto& request : server.Requests()) {
        EXPECT_EQ(request.Method, "GET");
        EXPECT_THAT(request.HeaderNames(), ElementsAre("Host"));
    }
}

TEST_F(HttpClientTest, APostIsAnsweredByAnyTwoHundredStatusLineAndAGetOnlyByAWholeAnswer) {
    struct Case {
        std::string answer;
        long postStatus;                    // 0: the Post fails too
        std::optional<std::string> getBody;  // none: the Get fails
    };
    // The second case shows the difference: the header promises 100 bytes and 9 arrive, so the
    // Post reports 200 while the Get throws. With a 500 in front of the same cut body the Post
    // throws as well, because only a 2xx status line can stand alone. A 100 is an interim status,
    // not an answer.
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", 200, "hello"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\ncut short", 200, std::nullopt},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nnot a chunk\r\n", 200, std::nullopt},
        {"HTTP/1.1 201 Created\r\nthis is no header\r\n\r\n", 201, std::nullopt},
        {"HTTP/1.1 500 Internal Server Error\r\nContent-Length: 100\r\n\r\ncut short", 0, std::nullopt},
        {"HTTP/1.1 100 Continue\r\n\r\n", 0, std::nullopt},
        {"HTTP/1.1 200", 0, std::nullopt},  // a status line cut before its end
        {"garbage from the first byte\r\n\r\n", 0, std::nullopt},
        {"", 0, std::nullopt},
    };
    HttpClient client(10s);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        // A new server for each case, so that its list of request bodies starts empty.
        RawHttpServer server(RawAnswer{.Head = c.answer});
        if (c.postStatus != 0) {
            const HttpResponse response = client.Post(server.BaseUrl() + "/v1/submit", "{}", Json);
            EXPECT_EQ(response.StatusCode, c.postStatus);
            // Empty even where "hello" arrived whole, because a Post does not hand over the
            // answer's body.
            EXPECT_EQ(response.Body, "");
        } else {
            EXPECT_THROW(client.Post(server.BaseUrl() + "/v1/submit", "{}", Json), HttpError);
        }
        if (c.getBody) {
            EXPECT_EQ(client.Get(server.BaseUrl() + "/").Body, *c.getBody);
        } else {
            EXPECT_THROW(client.Get(server.BaseUrl() + "/"), HttpError);
        }
        // One entry for the Post and one for the Get, in that order: a failed request is not sent
        // again, which would show here as an extra entry.
        EXPECT_EQ(server.RequestBodies(), (std::vector<std::string>{"{}", ""}));
    }
}

TEST_F(HttpClientTest, ATwoHundredStatusStandsThroughATimeOutOrStopDuringItsBody) {
    // Promises 100 bytes, sends 9 and keeps the connection open, so the request cannot end by
    // itself and only the time-out or the stop brings it to an end.
    RawHttpServer server(RawAnswer{.Head = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nthe start",
                                   .PaddingBytes = 0,
                                   .HoldOpen = true});
    const std::string url = server.BaseUrl() + "/v1/submit";

    HttpClient impatient(300ms);
    auto started = Clock::now();
    EXPECT_EQ(impatient.Post(url, "{}", Json).StatusCode, 200);
    EXPECT_LT(Clock::now() - started, 3s);
    // The same answer and time-out as for the Post above, but a Get without its whole body has
    // nothing to return.
    EXPECT_EQ(FailureOf([&] { impatient.Get(url); }), HttpFailure::TimedOut);

    HttpClient client;
    std::stop_source stop;
    std::thread stopper([&] {
        // Leaves time for the status line to arrive. A stop that came before it would end the Post
        // as Cancelled instead of 200.
        std::this_thread::sleep_for(200ms);
        stop.request_stop();
    });
    started = Clock::now();
    EXPECT_EQ(client.Post(url, "{}", Json, stop.get_token()).StatusCode, 200);
    EXPECT_LT(Clock::now() - started, 3s);
    stopper.join();
}

TEST_F(HttpClientTest, APostDropsAHugeBodyAsItArrives) {
    constexpr std::uint64_t bodyBytes = 256ull * 1024 * 1024;
    RawHttpServer server(RawAnswer{.Head = fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n", bodyBytes),
                                   .PaddingBytes = bodyBytes,
                                   .HoldOpen = false});
    HttpClient client;
    const long before = PeakResidentKb();
    const HttpResponse response = client.Post(server.BaseUrl() + "/v1/submit", "{}", Json);
    EXPECT_EQ(response.StatusCode, 200);
    EXPECT_EQ(response.Body, "");
    // The bound is 32 MiB in kilobytes, an eighth of the 256 MiB body: room for buffers, but not
    // for a client that collects the body before dropping it.
    EXPECT_LT(PeakResidentKb() - before, 32 * 1024);
}

TEST_F(HttpClientTest, AGetKeepsABodyUpToItsBoundAndRefusesALargerOne) {
    LocalHttpServer server;
    HttpClient client(10s);
    // The two sizes on either side of the edge: exactly the bound is kept, one byte more is
    // refused.
    for (const std::size_t size : {HttpClient::MaxBodyBytes, HttpClient::MaxBodyBytes + 1}) {
        server.SetHandler([size](const auto&) { return Reply{.Status = 200, .Body = std::string(size, 'x'), .ContentType = ""}; });
        if (size <= HttpClient::MaxBodyBytes) {
            EXPECT_EQ(client.Get(server.BaseUrl() + "/v1/leaderboard").Body.size(), size);
            continue;
        }
        // Caught by hand rather than with EXPECT_THROW, so that both the reason and the message
        // can be checked.
        try {
            client.Get(server.BaseUrl() + "/v1/leaderboard");
            FAIL() << "kept a body beyond the bound";
        } catch (const HttpError& error) {
            EXPECT_EQ(error.Failure(), HttpFailure::Transfer);
            EXPECT_EQ(std::string(error.what()),
                      server.BaseUrl() + "/v1/leaderboard: the answer's body is larger than 8 MiB");
        }
    }
}

TEST_F(HttpClientTest, RequestsThatGetNoAnswerFailWithTheirReason) {
    HttpClient client;
    const std::string refused = "http://127.0.0.1:" + std::to_string(Testing::UnusedPort()) + "/v1/submit";
    EXPECT_EQ(FailureOf([&] { client.Post(refused, "{}", Json); }), HttpFailure::Connection);
    // In turn: nothing at all, no scheme, a scheme other than http or https, no host, and a blank
    // inside the host. Each must be refused as a bad URL, not surface later as a connection
    // failure.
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
    // The handshake fails before any HTTP is sent, so the body has not been given to a server that
    // could not prove itself.
    EXPECT_TRUE(tlsServer.Requests().empty());
}

TEST_F(HttpClientTest, TimeOutCoversTheWholeAnswer) {
    LocalHttpServer server;
    // The delay exceeds the 3 s bound below, so a client that waited for the answer would be
    // noticed.
    server.SetHandler([](const auto&) { return Reply{.Status = 200, .Body = "late", .ContentType = "", .Delay = 5s}; });
    HttpClient client(300ms);
    const auto started = Clock::now();
    EXPECT_EQ(FailureOf([&] { client.Get(server.BaseUrl() + "/"); }), HttpFailure::TimedOut);
    const auto took = Clock::now() - started;
    // curl's clock counts whole milliseconds, so it may end a fraction of one early.
    EXPECT_GE(took, 299ms);
    EXPECT_LT(took, 3s);
}

TEST_F(HttpClientTest, StopAbortsARequestUnderWayPromptlyAndTheClientGoesOn) {
    LocalHttpServer server;
    server.SetHandler([](const auto& request) {
        // Only "/slow" is held back, so the same server can answer the later "/fast" at once.
        return Reply{.Status = 200, .Body = "", .ContentType = "", .Delay = request.Path == "/slow" ? 20s : 0s};
    });
    HttpClient client;
    std::stop_source stop;
    Clock::time_point stopRequested;
    std::thread stopper([&] {
        // The request must have reached the server first; otherwise the stop could come before the
        // call and test the other case, the one further down.
        ASSERT_TRUE(server.WaitForRequests(1));
        std::this_thread::sleep_for(100ms);
        // Taken before the stop is requested, so the time is set by the time the Post can end
        // because of it, and the measured reaction includes the request itself.
        stopRequested = Clock::now();
        stop.request_stop();
    });
    EXPECT_EQ(FailureOf([&] { client.Post(server.BaseUrl() + "/slow", "{}", Json, stop.get_token()); }),
              HttpFailure::Cancelled);
    const auto reaction = Clock::now() - stopRequested;
    stopper.join();
    EXPECT_LT(reaction, 500ms);

    // A stop requested before the call sends nothing.
    EXPECT_EQ(FailureOf([&] { client.Get(server.BaseUrl() + "/fast", stop.get_token()); }), HttpFailure::Cancelled);
    // Still only the "/slow" request from before.
    EXPECT_EQ(server.Requests().size(), 1u);

    // The same client without a stop token: an aborted request leaves nothing behind that hinders
    // the next.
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
        std::this_thread::sleep_for(200ms);
        stop.request_stop();
    });
    auto started = Clock::now();
    EXPECT_EQ(FailureOf([&] { client.Post(url, "{}", Json, stop.get_token()); }), HttpFailure::Cancelled);
    // Above the 200 ms before the stop and below the 3 s of the lookup, so the bound tells a
    // client that leaves the lookup behind from one that waits for it.
    EXPECT_LT(Clock::now() - started, 1s);
    stopper.join();

    HttpClient impatient(300ms);
    started = Clock::now();
    EXPECT_EQ(FailureOf([&] { impatient.Get(url); }), HttpFailure::TimedOut);
    EXPECT_LT(Clock::now() - started, 1s);
}

}  // namespace
}  // namespace ZentuTelemetry::Platform
