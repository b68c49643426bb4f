/*
 * Runs the sync service against real local HTTP servers, a real SQLite queue and a config file
 * under a temporary home, then checks the requests sent, the rows left, the saved settings and
 * standard error. Most tests enqueue batches, save a configuration and call one upload pass
 * directly, while the later ones start the background loop with a shortened minute and stop or
 * destroy it. The token count of a batch serves as its identity, linking a queued row to the
 * request that carried it. The fixture builds its parts after the temporary home exists and takes
 * the server down first. Rows are read over a separate database connection, so batches that are
 * not yet due are visible too.
 */
#include "core/sync/SyncService.hpp"

#include <chrono>
#include <filesystem>
#include <limits>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "core/Errors.hpp"
#include "models/DateTime.hpp"
#include "platform/sqlite/Connection.hpp"
#include "tests/support/LocalHttpServer.hpp"
#include "tests/support/RawHttpServer.hpp"
#include "tests/support/TempHome.hpp"

namespace ZentuTelemetry::Core::Sync {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Config::AppConfig;
using Models::SyncBatch;
using Testing::LocalHttpServer;
using Testing::RecordedRequest;
using Testing::Reply;

constexpr const char* UserId = "0f8fad5b-d9cb-469f-a165-70867728950e";

// The input token count is the one number that varies, so tests can find a batch again in a
// request body or a database row. Give batches of one test different counts when their rows or
// posts must be told apart.
SyncBatch Batch(std::int64_t input, std::optional<std::string> repoName = std::nullopt) {
    return SyncBatch{.Agent = "claude-code",
                     .InputTokens = input,
                     .OutputTokens = 20,
                     .CacheReadTokens = 3000,
                     .CacheWriteTokens = 400,
                     .PeriodStart = "2025-01-02T03:04:05.1230000Z",
                     .PeriodEnd = "2025-01-02T03:09:00.0000000Z",
                     .RepoName = std::move(repoName)};
}

// Builds an answer with an empty body, because the tests that use it depend on the status alone. A
// delay keeps the request open, which lets a test look at or stop a pass midway.
Reply Answer(int status, std::chrono::milliseconds delay = 0ms) {
    return Reply{.Status = status, .Body = "", .ContentType = "", .Delay = delay};
}

// Searches the body text instead of parsing JSON, so it depends on the exact spacing after the
// colon. From "InputTokens": 100, it cuts everything after the key and std::stoll stops at the
// comma, giving 100. A body without the key gives -1, which no test uses as a count.
std::int64_t InputTokensOf(const RecordedRequest& request) {
    constexpr std::string_view key = "\"InputTokens\": ";
    const std::size_t at = request.Body.find(key);
    return at == std::string::npos ? -1 : std::stoll(request.Body.substr(at + key.size()));
}

// Waits for a condition that another thread makes true.
template <typename Condition>
bool Eventually(Condition condition, std::chrono::milliseconds timeout = 5s) {
    const auto deadline = Clock::now() + timeout;
    // The condition is checked before the clock, so it runs at least once, and one that turned
    // true during the last sleep still counts as success even if the deadline has passed.
    while (!condition()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

class SyncServiceTest : public Testing::TempHomeTest {
protected:
    // The base class goes first because the configuration and the queue live under the home folder
    // it prepares. The members are optionals so that they can be built here and not in the
    // fixture's constructor, which runs too early for that.
    void SetUp() override {
        TempHomeTest::SetUp();
        Testing::BypassProxyForLoopback();
        config_.emplace();
        queue_.emplace();
        server_.emplace();
        http_.emplace();
    }
    void TearDown() override {
        // The server first: it lets go of held answers.
        server_.reset();
        http_.reset();
        // The queue is released before the base class takes the temporary home down, since its
        // database file lies in there.
        queue_.reset();
        TempHomeTest::TearDown();
    }

    // Needs a running server, whose address becomes the backend. The interval of 1 makes the wait
    // of a started loop exactly one of the minutes passed to Service.
    AppConfig Snapshot(bool shareGlobal = true, bool shareRepoName = false) const {
        return AppConfig{.Version = 1,
                         .UserId = UserId,
                         .ShareGlobal = shareGlobal,
                         .ShareRepoName = shareRepoName,
                         .SyncIntervalMinutes = 1,
                         .Agent = "claude-code",
                         .BackendUrl = server_->BaseUrl(),
                         .CreatedAt = "2025-01-01T00:00:00.0000000Z",
                         .LastSyncAt = std::nullopt};
    }
    // The snapshot, also saved as config.json.
    AppConfig SaveSnapshot(bool shareGlobal = true, bool shareRepoName = false) const {
        // Saving matters to a started loop, which reads the file itself, and to any pass that
        // uploads, which writes the upload time into it. The returned copy is what tests hand to a
        // direct pass.
        const AppConfig snapshot = Snapshot(shareGlobal, shareRepoName);
        config_->Save(snapshot);
        return snapshot;
    }

    std::int64_t QueryInt(const std::string& sql) const {
        Platform::Sqlite::Connection connection((Home() / ".local/share/zentu/queue.db").string());
        auto statement = connection.Prepare(sql);
        EXPECT_TRUE(statement.Step()) << sql;
        return statement.ColumnInt64(0);
    }
    // The retry count of every queued row by input tokens, due or not.
    std::map<std::int64_t, std::int64_t> RetryCounts() const {
        // Opens its own connection to the file, so it doesn't go through the queue's filter on due
        // rows.
        Platform::Sqlite::Connection connection((Home() / ".local/share/zentu/queue.db").string());
        auto statement = connection.Prepare("SELECT input_tokens, retry_count FROM pending_batches");
        // Rows with the same token count would collapse into one entry.
        std::map<std::int64_t, std::int64_t> counts;
        while (statement.Step()) counts[statement.ColumnInt64(0)] = statement.ColumnInt64(1);
        return counts;
    }
    // Keeps the order of the server's request list, so comparing with a vector checks the sequence
    // of posts as well as their number.
    std::vector<std::int64_t> PostedInputTokens() const {
        std::vector<std::int64_t> posted;
        for (const auto& request : server_->Requests()) posted.push_back(InputTokensOf(request));
        return posted;
    }
    // The last argument is the length of a "minute". With the configured interval of 1, passing
    // 50ms makes the loop wait 50ms before its first pass, while the default keeps it waiting for
    // the whole test.
    SyncService Service(std::chrono::milliseconds minute = 1min) {
        return SyncService(*config_, *queue_, *http_, "0.1.0", minute);
    }

    std::optional<Config::ConfigManager> config_;
    std::optional<Queue::SyncQueue> queue_;
    std::optional<LocalHttpServer> server_;
    std::optional<Platform::HttpClient> http_;
};

TEST_F(SyncServiceTest, PostsEachBatchAsTheUploadBodyWithTheRepoNameOnlyWhenShared) {
    // The first pass empties the queue before the second batch is added, so the two requests map
    // one to one onto sharing off and sharing on, in that order.
    for (const bool shareRepoName : {false, true}) {
        queue_->Enqueue(Batch(100, "my-repo"));
        Service().TrySyncAsync(SaveSnapshot(true, shareRepoName), {});
    }
    const auto requests = server_->Requests();
    ASSERT_EQ(requests.size(), 2u);
    // The comparison is on the exact text, so key order, indentation and line breaks are part of
    // what is checked. The std::string around the first literals is needed because two plain
    // character pointers cannot be joined with +.
    const std::string bodyBeforeRepoName = std::string(
        "{\n"
        "  \"UserId\": \"") + UserId + "\",\n"
        "  \"Agent\": \"claude-code\",\n"
        "  \"InputTokens\": 100,\n"
        "  \"OutputTokens\": 20,\n"
        "  \"CacheReadTokens\": 3000,\n"
        "  \"CacheWriteTokens\": 400,\n"
        "  \"PeriodStart\": \"2025-01-02T03:04:05.1230000Z\",\n"
        "  \"PeriodEnd\": \"2025-01-02T03:09:00.0000000Z\",\n"
        "  \"ClientVersion\": \"0.1.0\",\n";
    // When the name isn't shared, the key stays in the body with null, even though the queued
    // batch has a name.
    EXPECT_EQ(requests[0].Body, bodyBeforeRepoName + "  \"RepoName\": null\n}");
    EXPECT_EQ(requests[1].Body, bodyBeforeRepoName + "  \"RepoName\": \"my-repo\"\n}");
    for (const auto& request : requests) {
        EXPECT_EQ(request.Method, "POST");
        EXPECT_EQ(request.Path, "/v1/submit");
        EXPECT_EQ(request.Header("Content-Type"), "application/json; charset=utf-8");
        EXPECT_EQ(request.Header("User-Agent"), "");
        EXPECT_EQ(request.Header("Authorization"), "");
    }
}

TEST_F(SyncServiceTest, TwoHundredsAreAcceptedAndEverythingElseRescheduled) {
    // 299 and 300 sit on either side of the boundary, and 204 shows that success is not tied to
    // 200 alone.
    const std::pair<int, bool> cases[] = {{200, true}, {204, true}, {299, true}, {300, false}, {404, false}, {500, false}};
    for (const auto& [status, accepted] : cases) {
        SCOPED_TRACE(status);
        // A rejected batch stays in the table, so without this the row of the 300 case would still
        // be there when the 404 case compares the counts.
        Platform::Sqlite::Connection((Home() / ".local/share/zentu/queue.db").string()).Execute("DELETE FROM pending_batches");
        // The status doubles as the token count, which makes the expected row for a 404 simply
        // {404, 1}.
        queue_->Enqueue(Batch(status));
        const AppConfig snapshot = SaveSnapshot();
        // The handler gets its own copy of the status because it stays installed after this
        // round's loop variable is gone.
        server_->SetHandler([status = status](const auto&) { return Answer(status); });

        Service().TrySyncAsync(snapshot, {});

        const AppConfig after = config_->LoadOrCreate();
        if (accepted) {
            EXPECT_TRUE(RetryCounts().empty());
            ASSERT_TRUE(after.LastSyncAt.has_value());
            EXPECT_TRUE(after.LastSyncAt->ends_with("Z"));
            const auto recorded = Models::DateTime::ParseIso8601(*after.LastSyncAt);
            ASSERT_TRUE(recorded.has_value());
            // The recorded time may differ from now by less than a minute in either direction,
            // which leaves room for a slow machine.
            EXPECT_LT(std::abs(recorded->Ticks() - Models::DateTime::UtcNow().Ticks()),
                      60 * Models::DateTime::TicksPerSecond);
            // With the upload time cleared again the configuration must equal the snapshot, so
            // recording may change that one field and nothing else.
            EXPECT_EQ(after.WithLastSyncAt(std::nullopt), snapshot);
        } else {
            EXPECT_EQ(RetryCounts(), (std::map<std::int64_t, std::int64_t>{{status, 1}}));
            // The row still exists, as the count above shows, but isn't handed out: a rejected
            // batch is put off to a later time.
            EXPECT_TRUE(queue_->Dequeue(10).empty());
            EXPECT_EQ(after, snapshot);
        }
    }
}

TEST_F(SyncServiceTest, ATwoHundredStatusAcceptsTheBatchWhateverFollowsIt) {
    // The first three answers carry a 2xx status followed by a cut-off body, a bad chunk size or a
    // broken header, and still count as accepted. The last three have a failing status, no status
    // line at all, or nothing.
    const std::pair<std::string, bool> cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n{\"Accepted\":", true},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", true},
        {"HTTP/1.1 202 Accepted\r\n\x01\x02 junk\r\n\r\n", true},
        {"HTTP/1.1 503 Service Unavailable\r\nContent-Length: 1000\r\n\r\n", false},
        {"junk from the first byte\r\n\r\n", false},
        {"", false},
    };
    for (const auto& [answer, accepted] : cases) {
        SCOPED_TRACE(answer);
        Platform::Sqlite::Connection((Home() / ".local/share/zentu/queue.db").string()).Execute("DELETE FROM pending_batches");
        queue_->Enqueue(Batch(1));
        // A second batch shows that a bad answer to the first doesn't end the pass, since both
        // must be posted.
        queue_->Enqueue(Batch(2));
        Testing::RawHttpServer backend(Testing::RawAnswer{.Head = answer});
        AppConfig snapshot = SaveSnapshot();
        // Only the copy in memory points at the raw server, while the saved file keeps the other
        // address. The pass must therefore use the snapshot it is given.
        snapshot.BackendUrl = backend.BaseUrl();

        testing::internal::CaptureStderr();
        auto service = Service();
        service.TrySyncAsync(snapshot, {});
        // Nothing accepted is posted again by the next pass.
        service.TrySyncAsync(snapshot, {});
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

        // Two passes over two batches still make just two posts: accepted rows are gone by the
        // second pass, and rejected rows are not due yet.
        EXPECT_EQ(backend.RequestBodies().size(), 2u);
        EXPECT_EQ(config_->LoadOrCreate().LastSyncAt.has_value(), accepted);
        using Counts = std::map<std::int64_t, std::int64_t>;
        EXPECT_EQ(RetryCounts(), (accepted ? Counts{} : Counts{{1, 1}, {2, 1}}));
    }
}

TEST_F(SyncServiceTest, APassPostsTheFiftyOldestAndTheNextPassTheRest) {
    // One more than a pass takes, so the first pass posts 1 to 50 and leaves 51 due for the next.
    for (int i = 1; i <= 51; ++i) queue_->Enqueue(Batch(i));
    auto service = Service();
    const AppConfig snapshot = SaveSnapshot();

    service.TrySyncAsync(snapshot, {});
    std::vector<std::int64_t> expected;
    for (int i = 1; i <= 50; ++i) expected.push_back(i);
    EXPECT_EQ(PostedInputTokens(), expected);

    service.TrySyncAsync(snapshot, {});
    expected.push_back(51);
    EXPECT_EQ(PostedInputTokens(), expected);
    EXPECT_TRUE(RetryCounts().empty());

    // Nothing due: no request, LastSyncAt as it was.
    const std::string before = Testing::ReadFile(config_->ConfigPath());
    service.TrySyncAsync(snapshot, {});
    EXPECT_EQ(server_->Requests().size(), 51u);
    // Comparing the file's text shows that a pass with nothing to upload leaves the stored time of
    // the previous pass alone.
    EXPECT_EQ(Testing::ReadFile(config_->ConfigPath()), before);
}

TEST_F(SyncServiceTest, RequestsWithoutAnAnswerRescheduleEveryBatchSilently) {
    const auto [certificate, key] = Testing::MakeSelfSignedCertificate(Home());
    LocalHttpServer tlsServer(certificate, key);
    // These fail at different stages: connecting, the TLS handshake, having no address, and
    // reading the address. The pass has to treat them alike, counting one retry for each batch and
    // printing nothing.
    const std::optional<std::string> backends[] = {
        "http://127.0.0.1:" + std::to_string(Testing::UnusedPort()),  // refused
        tlsServer.BaseUrl(),                                            // self-signed certificate
        std::nullopt,
        "not a url",
    };
    for (const auto& backend : backends) {
        SCOPED_TRACE(backend.value_or("none"));
        Platform::Sqlite::Connection((Home() / ".local/share/zentu/queue.db").string()).Execute("DELETE FROM pending_batches");
        queue_->Enqueue(Batch(1));
        queue_->Enqueue(Batch(2));
        AppConfig snapshot = SaveSnapshot();
        snapshot.BackendUrl = backend;

        testing::internal::CaptureStderr();
        Service().TrySyncAsync(snapshot, {});
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

        EXPECT_EQ(RetryCounts(), (std::map<std::int64_t, std::int64_t>{{1, 1}, {2, 1}}));
        EXPECT_EQ(config_->LoadOrCreate().LastSyncAt, std::nullopt);
    }
    // The self-signed certificate must be refused before a request is sent, so no usage data
    // reaches that server.
    EXPECT_TRUE(tlsServer.Requests().empty());
}

TEST_F(SyncServiceTest, EachAcceptedBatchLeavesTheQueueRightAfterItsAnswer) {
    for (int i = 1; i <= 4; ++i) queue_->Enqueue(Batch(i));
    const AppConfig snapshot = SaveSnapshot();
    // A slow backend: it holds the third post while the test looks at the queue.
    server_->SetHandler([](const auto& request) {
        // Batch 2 is rejected and the answer to batch 3 is held for three seconds, which gives a
        // window in which the outcomes of 1 and 2 can be seen while the pass still runs.
        return Answer(InputTokensOf(request) == 2 ? 500 : 200, InputTokensOf(request) == 3 ? 3s : 0s);
    });
    auto service = Service();
    // Declared after the service and the snapshot, so it is joined before they are destroyed, even
    // when a failed assertion leaves the test early.
    std::jthread pass([&] { service.TrySyncAsync(snapshot, {}); });

    // Posts go out one after the other, so the arrival of the third means that the first two
    // answers have been handled.
    ASSERT_TRUE(server_->WaitForRequests(3));
    // The first is gone, the rejected second waits for the end of the pass to be rescheduled,
    // and nothing is recorded yet.
    EXPECT_EQ(RetryCounts(), (std::map<std::int64_t, std::int64_t>{{2, 0}, {3, 0}, {4, 0}}));
    EXPECT_EQ(config_->LoadOrCreate().LastSyncAt, std::nullopt);
    pass.join();

    EXPECT_EQ(PostedInputTokens(), (std::vector<std::int64_t>{1, 2, 3, 4}));
    EXPECT_EQ(RetryCounts(), (std::map<std::int64_t, std::int64_t>{{2, 1}}));
    EXPECT_TRUE(config_->LoadOrCreate().LastSyncAt.has_value());
}

TEST_F(SyncServiceTest, AFailingDeleteIsReportedAndLeavesTheBatchesAsTheyWere) {
    queue_->Enqueue(Batch(1));
    queue_->Enqueue(Batch(2));
    server_->SetHandler([](const auto& request) { return Answer(InputTokensOf(request) == 1 ? 200 : 500); });
    // The trigger makes SQLite abort the deletion of a row with the text "refused", which must
    // come out as the message in the error line.
    Platform::Sqlite::Connection((Home() / ".local/share/zentu/queue.db").string())
        .Execute("CREATE TRIGGER refuse BEFORE DELETE ON pending_batches BEGIN SELECT RAISE(ABORT, 'refused'); END;");

    testing::internal::CaptureStderr();
    Service().TrySyncAsync(SaveSnapshot(), {});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[zentu] sync error: refused\n");

    // The accepted batch is posted again later; the pass ended at the failed removal, so the
    // second batch waits, due, for the next pass.
    EXPECT_EQ(PostedInputTokens(), std::vector<std::int64_t>{1});
    EXPECT_EQ(RetryCounts(), (std::map<std::int64_t, std::int64_t>{{1, 0}, {2, 0}}));
    EXPECT_EQ(config_->LoadOrCreate().LastSyncAt, std::nullopt);
}

TEST_F(SyncServiceTest, AFailingDeleteAfterAnAcceptedBatchStillRecordsTheUploadTime) {
    for (int i = 1; i <= 4; ++i) queue_->Enqueue(Batch(i));
    server_->SetHandler([](const auto& request) { return Answer(InputTokensOf(request) == 2 ? 500 : 200); });
    // The trigger fires for the row with 3 input tokens alone, so the pass removes 1, sees 2
    // rejected, and then fails on 3 after the backend has accepted it.
    Platform::Sqlite::Connection((Home() / ".local/share/zentu/queue.db").string())
        .Execute("CREATE TRIGGER refuse BEFORE DELETE ON pending_batches WHEN OLD.input_tokens = 3"
                 " BEGIN SELECT RAISE(ABORT, 'refused'); END;");

    testing::internal::CaptureStderr();
    Service().TrySyncAsync(SaveSnapshot(), {});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[zentu] sync error: refused\n");

    // The first left the queue, so the pass uploaded; the rejected second and the third, whose
    // removal failed, wait due with the unposted fourth.
    EXPECT_EQ(PostedInputTokens(), (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_EQ(RetryCounts(), (std::map<std::int64_t, std::int64_t>{{2, 0}, {3, 0}, {4, 0}}));
    EXPECT_TRUE(config_->LoadOrCreate().LastSyncAt.has_value());
}

TEST_F(SyncServiceTest, AnUnreadableConfigurationAfterTheUploadsIsReported) {
    queue_->Enqueue(Batch(1));
    queue_->Enqueue(Batch(2));
    const AppConfig snapshot = SaveSnapshot();
    server_->SetHandler([&](const auto& request) {
        // The file is broken while the second request is being answered: after the first batch was
        // accepted, but before the pass rereads the configuration to record the upload time.
        if (InputTokensOf(request) == 2) Testing::WriteFile(config_->ConfigPath(), "{ not json");
        return Answer(InputTokensOf(request) == 1 ? 200 : 500);
    });

    testing::internal::CaptureStderr();
    Service().TrySyncAsync(snapshot, {});
    const std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(logged.starts_with("[zentu] sync error: " + config_->ConfigPath() + ": ")) << logged;
    // One newline, at the end, means that the parser's message didn't spread the error over
    // several lines.
    EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1);
    EXPECT_TRUE(logged.ends_with("\n"));

    // The accepted batch is gone; the failed one stays due.
    EXPECT_EQ(RetryCounts(), (std::map<std::int64_t, std::int64_t>{{2, 0}}));
}

TEST_F(SyncServiceTest, AQueueThatCannotBeReadIsReported) {
    // Closes the queue's database connection, so the pass fails at its first read and has nothing
    // to post. The error must be printed and not thrown to the caller.
    queue_->Dispose();
    testing::internal::CaptureStderr();
    Service().TrySyncAsync(SaveSnapshot(), {});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[zentu] sync error: the database connection is closed\n");
    EXPECT_TRUE(server_->Requests().empty());
}

TEST_F(SyncServiceTest, StopDuringARequestKeepsWhatThePassDid) {
    for (int i = 1; i <= 3; ++i) queue_->Enqueue(Batch(i));
    SaveSnapshot();
    server_->SetHandler([](const auto& request) {
        // The delay is far longer than the two seconds allowed for stopping, so the test can pass
        // only if the stop aborts the open request.
        return Answer(200, InputTokensOf(request) == 2 ? 30s : 0s);
    });
    auto service = Service(50ms);
    service.Start();
    ASSERT_TRUE(server_->WaitForRequests(2));

    const auto started = Clock::now();
    EXPECT_NO_THROW(service.StopAsync());
    EXPECT_LT(Clock::now() - started, 2s);

    // The first is accepted and recorded, the aborted one rescheduled, the third untouched and due.
    EXPECT_EQ(server_->Requests().size(), 2u);
    EXPECT_EQ(RetryCounts(), (std::map<std::int64_t, std::int64_t>{{2, 1}, {3, 0}}));
    // Two rows remain but one is handed out: the aborted batch 2 was put off, while batch 3 was
    // never tried.
    ASSERT_EQ(queue_->Dequeue(10).size(), 1u);
    EXPECT_TRUE(config_->LoadOrCreate().LastSyncAt.has_value());
}

TEST_F(SyncServiceTest, StopDuringTheWaitEndsTheLoopWithoutARequest) {
    // Never started: nothing to wait for.
    Service().StopAsync();

    queue_->Enqueue(Batch(1));
    SaveSnapshot();
    // With a real minute as the interval the loop is still in its first wait when the stop comes,
    // so this checks that the wait can be interrupted.
    auto service = Service();
    service.Start();
    std::this_thread::sleep_for(100ms);
    const auto started = Clock::now();
    EXPECT_NO_THROW(service.StopAsync());
    EXPECT_LT(Clock::now() - started, 1s);
    EXPECT_TRUE(server_->Requests().empty());
    // Stopping a second time must do no harm.
    service.StopAsync();
}

TEST_F(SyncServiceTest, DestroyingARunningServiceStopsItsLoopFirst) {
    queue_->Enqueue(Batch(1));
    SaveSnapshot();
    server_->SetHandler([](const auto&) { return Answer(200, 30s); });
    const auto started = Clock::now();
    {
        // The service leaves scope without a call to StopAsync, so its destructor has to abort the
        // request that the backend holds for 30 seconds.
        auto service = Service(50ms);
        service.Start();
        ASSERT_TRUE(server_->WaitForRequests(1));
    }
    // The request was aborted and the batch rescheduled before the members it used were gone.
    EXPECT_LT(Clock::now() - started, 5s);
    EXPECT_EQ(RetryCounts(), (std::map<std::int64_t, std::int64_t>{{1, 1}}));
}

TEST_F(SyncServiceTest, UnlinkDuringTheWaitStillUploadsThatCycleAndKeepsSharingOff) {
    queue_->Enqueue(Batch(1));
    SaveSnapshot();
    // Long enough for the settings to be changed at about 150ms, well inside the first wait.
    auto service = Service(600ms);
    const auto started = Clock::now();
    service.Start();

    // The cycle has read its snapshot, sharing on, and waits.
    std::this_thread::sleep_for(150ms);
    config_->Save(config_->LoadOrCreate().WithShareGlobal(false));

    ASSERT_TRUE(server_->WaitForRequests(1));
    // The first upload comes one interval after the start, never at once.
    EXPECT_GE(Clock::now() - started, 600ms);
    // The server sees the request before the pass has stored the time, so the file has to be
    // polled.
    ASSERT_TRUE(Eventually([&] { return config_->LoadOrCreate().LastSyncAt.has_value(); }));
    // Recording the time must start from the stored configuration. Writing back the older snapshot
    // would turn sharing on again.
    EXPECT_FALSE(config_->LoadOrCreate().ShareGlobal);

    // Later cycles read the configuration afresh and upload nothing.
    queue_->Enqueue(Batch(2));
    // Covers two full cycles of 600ms, so batch 2 would have been posted if sharing were still on.
    std::this_thread::sleep_for(1300ms);
    service.StopAsync();
    EXPECT_EQ(server_->Requests().size(), 1u);
}

TEST_F(SyncServiceTest, WithSharingOffCyclesNeverReadTheQueueUntilAFreshReadTurnsItOn) {
    SaveSnapshot(false);
    // A queue that is read reports an error.
    queue_->Dispose();
    // At 20ms a cycle, several cycles fit into each 150ms sleep.
    auto service = Service(20ms);
    testing::internal::CaptureStderr();
    service.Start();
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    // Capturing starts before sharing is turned on, so that the first error line cannot slip out
    // in between.
    testing::internal::CaptureStderr();
    SaveSnapshot(true);
    std::this_thread::sleep_for(150ms);
    // Stopping first ends the loop, so nothing more is written once the captured text is read.
    service.StopAsync();
    // Compares the beginning only, because several cycles may each have printed the same line by
    // then.
    EXPECT_TRUE(testing::internal::GetCapturedStderr().starts_with(
        "[zentu] sync error: the database connection is closed\n"));
    EXPECT_TRUE(server_->Requests().empty());
}

TEST_F(SyncServiceTest, AnUnparsableConfigurationEndsTheLoopSilentlyAndStopRethrowsIt) {
    SaveSnapshot(false);
    testing::internal::CaptureStderr();
    auto service = Service(20ms);
    service.Start();
    std::this_thread::sleep_for(100ms);
    Testing::WriteFile(config_->ConfigPath(), "{\"Version\": 1,");
    // Time for many cycles of 20ms, so the loop has met the broken file and ended before the stop.
    std::this_thread::sleep_for(300ms);
    // The loop's exception is kept and comes out of StopAsync in the caller's thread, which is the
    // one place where this failure shows.
    EXPECT_THROW(service.StopAsync(), JsonFormatError);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(SyncServiceTest, IntervalsOutsideTheWaitableRangeAreBounded) {
    // Each pair is the configured value and the minutes waited. Anything below 1 becomes 1, 5
    // stays 5, and 71582 is the largest value kept, so 71583 already falls back to it.
    const std::pair<std::int32_t, std::int32_t> cases[] = {
        {std::numeric_limits<std::int32_t>::min(), 1}, {-5, 1}, {0, 1}, {1, 1}, {5, 5},
        {71582, 71582}, {71583, 71582}, {std::numeric_limits<std::int32_t>::max(), 71582},
    };
    for (const auto& [configured, waited] : cases) EXPECT_EQ(SyncService::WaitMinutes(configured), waited) << configured;
}

}  // namespace
}  // namespace ZentuTelemetry::Core::Sync
