// The metrics listener of a running server: what it counts, its health
// answers, and what it refuses.
#include "integration/metrics_scrape.h"
#include "support/server_fixture.h"
#include "frame/frame.h"
#include "support/http_client.h"
#include "support/keys.h"
#include "support/process.h"
#include "support/tempdir.h"
#include "support/udp_client.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

using namespace tarnwick;

namespace {

using namespace std::chrono_literals;
using servetest::sampleValue;
using servetest::scrape;
using testsupport::httpRequest;

// Nothing is escaped, so the key and the host name must be plain text without quotes or
// backslashes.
std::string registerBody(const std::string& joinKey, int keyNumber, const std::string& hostname) {
    return R"({"authKey":")" + joinKey + R"(","publicKey":")" + testsupport::publicKeyFor(keyNumber) +
           R"(","hostname":")" + hostname + R"("})";
}

class Metrics : public ::testing::Test {
protected:
    void SetUp() override {
        server = servetest::startServerWithMetrics(dir.path());
        metricsPort = server.metricsPort;
        // A fatal failure in SetUp skips the test body, so the tests can rely on a server that
        // gave its join key.
        ASSERT_FALSE(server.joinKey.empty()) << server.process->err();
    }

    testsupport::HttpReply registerNode(int keyNumber, const std::string& hostname) {
        return httpRequest(server.httpPort, "POST", "/v1/register", registerBody(server.joinKey, keyNumber, hostname));
    }

    // Members are destroyed in reverse order, so the server goes before the directory it works in.
    testsupport::TempDir dir;
    std::uint16_t metricsPort = 0;
    servetest::RunningServer server;
};

TEST_F(Metrics, TheBannerNamesTheListener) {
    // The newlines on both sides require the address to have a line of its own.
    EXPECT_NE(server.process->out().find("\nmetrics: 127.0.0.1:" + std::to_string(metricsPort) + "\n"),
              std::string::npos)
        << server.process->out();
}

// The expected numbers are the sum of the requests made before the scrape, so adding or removing
// one means changing the table. The host name is chosen to be easy to find if it leaked into a
// label.
TEST_F(Metrics, CountsWhatTheServerDoesAndShowsNoSecrets) {
    auto registered = registerNode(1, "secret-host-name");
    ASSERT_EQ(registered.status, 200);
    std::smatch token;
    ASSERT_TRUE(std::regex_search(registered.body, token, std::regex(R"re("token":"([0-9a-f]+)")re")));
    ASSERT_EQ(httpRequest(server.httpPort, "GET", "/v1/netmap").status, 401);
    ASSERT_EQ(httpRequest(server.httpPort, "GET", "/no/such/path").status, 404);
    ASSERT_EQ(httpRequest(server.httpPort, "POST", "/v1/register", registerBody("wrong-key", 2, "h")).status, 401);
    ASSERT_EQ(httpRequest(server.httpPort, "POST", "/v1/register", "not json").status, 400);
    testsupport::UdpClient client;
    client.sendTo({ipv4::Addr(0x7f000001), server.relayPort}, frame::encode({frame::TypeStun, {}, {}, {}}));
    // Waiting for the reply makes sure the relay has handled the datagram before the counters are
    // read.
    ASSERT_TRUE(client.receive());

    const std::string text = scrape(metricsPort);
    // Three register requests were made, answered 200, 401 and 400: the duration count is 3, the
    // 2xx count 1, and the refused event 2, one for the key and one for the body. Only the
    // accepted one led to a save. The unknown path is counted under "other", not under its own
    // name.
    const struct {
        const char* series;
        double value;
    } expected[] = {
        {"tarnwick_nodes", 1},
        {"tarnwick_addresses_free", 253},
        {R"(tarnwick_http_requests_total{route="/v1/register",code="2xx"})", 1},
        {R"(tarnwick_http_requests_total{route="/v1/netmap",code="4xx"})", 1},
        {R"(tarnwick_http_requests_total{route="other",code="4xx"})", 1},
        {R"(tarnwick_http_request_duration_seconds_count{route="/v1/register"})", 3},
        {"tarnwick_saves_total", 1},
        {"tarnwick_save_failures_total", 0},
        {"tarnwick_save_duration_seconds_count", 1},
        {R"(tarnwick_save_changes_bucket{le="1"})", 1},
        {R"(tarnwick_relay_datagrams_total{type="stun"})", 1},
        {"tarnwick_relay_answered_total", 1},
        {"tarnwick_relay_forwarded_total", 0},
        {R"(tarnwick_relay_dropped_total{reason="no_session"})", 0},
        {"tarnwick_relay_sessions", 0},
        {R"(tarnwick_build_info{version=")" TARNWICK_VERSION R"("})", 1},
        {R"(tarnwick_phase{phase="serving"})", 1},
        {R"(tarnwick_registrations_refused_total{reason="bad_key"})", 1},
        {R"(tarnwick_registrations_refused_total{reason="bad_body"})", 1},
        {R"(tarnwick_registrations_refused_total{reason="rate_limited"})", 0},
        {R"(tarnwick_phase{phase="standing_by"})", 0},
        {R"(tarnwick_events_total{event="server.active"})", 1},
        {R"(tarnwick_events_total{event="node.joined"})", 1},
        {R"(tarnwick_events_total{event="registrations.refused"})", 2},
        {R"(tarnwick_events_total{event="key.rotated"})", 0},
    };
    // A missing series gives NaN, which equals nothing, so the rows that expect 0 also prove that
    // the series is present before anything has happened.
    for (const auto& e : expected) EXPECT_EQ(sampleValue(text, e.series), e.value) << e.series << "\n" << text;
    EXPECT_GT(sampleValue(text, "tarnwick_state_bytes"), 0);
    // The lower bound tells a Unix time in seconds from an unset 0 or a time counted from the
    // start of the process.
    EXPECT_GT(sampleValue(text, "tarnwick_last_save_success_timestamp_seconds"), 1.6e9);
    EXPECT_GT(sampleValue(text, "process_resident_memory_bytes"), 0);
    EXPECT_GT(sampleValue(text, "process_open_fds"), 0);
    EXPECT_GT(sampleValue(text, "process_start_time_seconds"), 1.6e9);

    for (const std::string& secret : {server.joinKey, token[1].str(), std::string("secret-host-name")}) {
        ASSERT_FALSE(secret.empty());
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    }
}

// Needs promtool on the path. A node is registered first, so that the page also holds counters
// that have moved.
TEST_F(Metrics, PassesTheExpositionLinter) {
    ASSERT_EQ(registerNode(1, "h").status, 200);
    testsupport::TempDir scratch;
    const std::string file = scratch.path() + "/metrics.txt";
    // The stream is a temporary and is closed at the end of this statement, so the file is
    // complete before promtool reads it.
    std::ofstream(file) << scrape(metricsPort);
    // A shell is used for the input redirection.
    auto checked = testsupport::run("/bin/sh", {"-c", "promtool check metrics < '" + file + "'"});
    EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
}

// One server goes through all three states, so recovery is shown to need no restart.
TEST_F(Metrics, HealthTurnsTo503WhileSavesFailAndBackAfterwards) {
    auto health = httpRequest(metricsPort, "GET", "/healthz");
    EXPECT_EQ(health.status, 200);
    EXPECT_EQ(health.body, "ok\n");

    // A directory where the temporary state file goes makes every save fail,
    // for root as well.
    const std::string blocker = dir.path() + "/state.json.tmp";
    std::filesystem::create_directory(blocker);
    // A node that cannot be saved is not admitted: the client gets an error, and the refusal is
    // counted as not_saved below.
    EXPECT_EQ(registerNode(1, "h").status, 500);
    health = httpRequest(metricsPort, "GET", "/healthz");
    EXPECT_EQ(health.status, 503);
    EXPECT_EQ(health.body, "cannot save\n");
    const std::string failing = scrape(metricsPort);
    EXPECT_EQ(sampleValue(failing, "tarnwick_save_failures_total"), 1);
    EXPECT_EQ(sampleValue(failing, R"(tarnwick_registrations_refused_total{reason="not_saved"})"), 1);

    std::filesystem::remove(blocker);
    // This registration makes a save succeed before health is asked again.
    EXPECT_EQ(registerNode(2, "h").status, 200);
    EXPECT_EQ(httpRequest(metricsPort, "GET", "/healthz").status, 200);
}

// An unknown path gives 404 and a known path with a wrong method 405. The trailing slash makes a
// different path, a query does not, and the API's own routes are not served on this port.
TEST_F(Metrics, RefusesOtherPathsAndMethods) {
    const struct {
        const char* method;
        const char* target;
        int status;
    } cases[] = {
        {"GET", "/", 404},           {"GET", "/metrics/", 404},     {"GET", "/v1/network", 404},
        {"POST", "/metrics", 405},   {"DELETE", "/healthz", 405},   {"HEAD", "/healthz", 200},
        {"GET", "/metrics?x=1", 200},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(httpRequest(metricsPort, c.method, c.target).status, c.status) << c.method << " " << c.target;
    }
}

// Stands outside the fixture, whose SetUp requires a server that starts.
TEST(MetricsFlag, AListenFailureEndsTheCommandBeforeTheBanner) {
    testsupport::TempDir dir;
    servetest::ensureRange(dir.path());
    // Port 99999 is above the highest possible, 65535, so listening fails without depending on
    // what else runs on the machine. The key variable is unset so that the caller's environment
    // has no influence on the run.
    auto result = testsupport::run(TARNWICK_SERVER_BIN, {"serve", "--data", dir.path(), "--http", "127.0.0.1:0",
                                                         "--relay", "127.0.0.1:0", "--metrics", "127.0.0.1:99999"},
                                   {{{"TARNWICK_AUTH_KEY", testsupport::Process::Unset}}, ""});
    EXPECT_EQ(result.status, 1);
    // The banner goes to standard output, so an empty one shows that the command ended before
    // printing it.
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "metrics: listen tcp: address 127.0.0.1:99999: invalid port\n");
}

}  // namespace
