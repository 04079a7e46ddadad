// A real Prometheus on 127.0.0.1 scrapes a running server's metrics listener;
// its own query API must show the target up and a counter that moved.
#include "support/server_fixture.h"
#include "support/http_client.h"
#include "support/process.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <regex>
#include <thread>

using namespace tarnwick;

namespace {

using namespace std::chrono_literals;
using testsupport::httpRequest;

// Percent-encodes a query for a URL.
std::string urlEncode(const std::string& text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '_' || c == '.' || c == '-') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// The value of the single series an instant query gives; nothing when the
// query gives none (or Prometheus does not answer).
std::optional<double> query(std::uint16_t prometheusPort, const std::string& promql) {
    auto reply = httpRequest(prometheusPort, "GET", "/api/v1/query?query=" + urlEncode(promql));
    std::smatch m;
    if (reply.status != 200 || !std::regex_search(reply.body, m, std::regex(R"re("value":\[[0-9.e+]+,"([^"]+)"\])re"))) {
        return std::nullopt;
    }
    return std::stod(m[1]);
}

// Asks again until the query gives a value that passes `good`, for up to a minute.
std::optional<double> waitFor(std::uint16_t port, const std::string& promql, auto good) {
    std::optional<double> last;
    for (auto deadline = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < deadline;) {
        last = query(port, promql);
        if (last && good(*last)) return last;
        std::this_thread::sleep_for(250ms);
    }
    return last;
}

TEST(Prometheus, ScrapesTheServerAndSeesACounterMove) {
    testsupport::TempDir dir, promDir;
    servetest::RunningServer server = servetest::startServerWithMetrics(dir.path());
    const std::uint16_t metricsPort = server.metricsPort;
    ASSERT_FALSE(server.joinKey.empty()) << server.process->err();

    const std::string config = promDir.path() + "/prometheus.yml";
    std::ofstream(config) << "global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
                             "scrape_configs:\n  - job_name: tarnwick\n    static_configs:\n"
                             "      - targets: ['127.0.0.1:" << metricsPort << "']\n";
    const std::uint16_t promPort = testsupport::freeTcpPort();
    testsupport::Process prometheus("/usr/bin/prometheus",
                                    {"--config.file=" + config, "--storage.tsdb.path=" + promDir.path() + "/data",
                                     "--web.listen-address=127.0.0.1:" + std::to_string(promPort),
                                     "--log.level=warn"});

    auto up = waitFor(promPort, R"(up{job="tarnwick"})", [](double v) { return v == 1; });
    ASSERT_EQ(up, 1.0) << prometheus.err();

    const std::string counter = R"(tarnwick_http_requests_total{job="tarnwick",route="/v1/netmap",code="4xx"})";
    auto before = waitFor(promPort, counter, [](double) { return true; });
    ASSERT_TRUE(before) << prometheus.err();
    for (int i = 0; i < 3; ++i) ASSERT_EQ(httpRequest(server.httpPort, "GET", "/v1/netmap").status, 401);
    auto after = waitFor(promPort, counter, [&](double v) { return v >= *before + 3; });
    EXPECT_EQ(after, *before + 3);

    prometheus.signal(SIGTERM);
    EXPECT_TRUE(prometheus.wait(30s));
}

}  // namespace
