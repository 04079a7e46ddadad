/*
 * Follows measurements from being counted to being published as text, and checks the health report
 * beside them. Observations enter a Histogram, a snapshot turns them into cumulative buckets, and
 * Exposition writes those as lines; the HTTP counts end in the same kind of Exposition. The format
 * case compares the full text, so order and spacing matter there, while the HTTP case looks only
 * for chosen lines and tolerates others around them.
 */
#include <gtest/gtest.h>

#include <string>

#include "metrics/exposition.h"
#include "metrics/health.h"
#include "metrics/histogram.h"
#include "monitor/http_counts.h"

using namespace tarnwick;

namespace {

using namespace std::chrono_literals;

TEST(MetricsHistogram, ABoundHoldsItsOwnValueAndBucketsAddUp) {
    metrics::Histogram h({10, 20});
    // Two values are at most 10, four at most 20, and the last bucket takes in all six. Since 10
    // and 20 each count under their own bound, a strict comparison would give 1 and 3 instead.
    for (std::uint64_t v : {0, 10, 11, 20, 21, 1000}) h.observe(v);
    metrics::HistogramSnapshot s = h.snapshot();
    EXPECT_EQ(s.cumulative, (std::vector<std::uint64_t>{2, 4, 6}));
    EXPECT_EQ(s.count(), 6u);
    EXPECT_EQ(s.sum, 1062u);
}

TEST(MetricsExposition, WritesFamiliesSamplesAndHistogramsInTheTextFormat) {
    // Bounds and observations are in nanoseconds; the 1e9 passed to histogram below scales them to
    // seconds. So 500'000 is written as 0.0005, and the sum of 250 microseconds and 2 seconds as
    // 2.00025.
    metrics::Histogram h({500'000, 1'000'000'000});
    h.observe(250'000ns);
    h.observe(2s);
    metrics::Exposition out;
    out.family("x_total", "counter", "Things, with a back\\slash\nand a line feed.");
    out.sample("x_total", {}, 3);
    // The label value holds a quote, a backslash and a line feed, all of which must be escaped to
    // keep the sample on one line. The count exceeds 32 bits and has to appear in full, without an
    // exponent.
    out.sample("x_total", {{"route", "/a\"b\\c\nd"}, {"code", "2xx"}}, 12345678901);
    out.family("y_seconds", "histogram", "Times.");
    out.histogram("y_seconds", {{"route", "/r"}}, h.snapshot(), 1e9);
    out.family("z", "gauge", "A fraction.");
    out.sample("z", {}, 0.1);
    EXPECT_EQ(out.text(),
              "# HELP x_total Things, with a back\\\\slash\\nand a line feed.\n"
              "# TYPE x_total counter\n"
              "x_total 3\n"
              "x_total{route=\"/a\\\"b\\\\c\\nd\",code=\"2xx\"} 12345678901\n"
              "# HELP y_seconds Times.\n"
              "# TYPE y_seconds histogram\n"
              "y_seconds_bucket{route=\"/r\",le=\"0.0005\"} 1\n"
              "y_seconds_bucket{route=\"/r\",le=\"1\"} 1\n"
              "y_seconds_bucket{route=\"/r\",le=\"+Inf\"} 2\n"
              "y_seconds_sum{route=\"/r\"} 2.00025\n"
              "y_seconds_count{route=\"/r\"} 2\n"
              "# HELP z A fraction.\n"
              "# TYPE z gauge\n"
              "z 0.1\n");
}

TEST(MetricsHealth, ReportsServingOnlyWhenServingAndSaving) {
    // A failing save changes the answer while serving; during shutdown the phase is still what
    // gets reported, even with the save failing.
    const struct {
        metrics::Phase phase;
        bool saveFailing;
        bool ok;
        std::string_view reason;
    } cases[] = {
        {metrics::Phase::Starting, false, false, "starting"},
        {metrics::Phase::Serving, false, true, "ok"},
        {metrics::Phase::Serving, true, false, "cannot save"},
        {metrics::Phase::StandingBy, false, false, "standing by"},
        {metrics::Phase::ShuttingDown, true, false, "shutting down"},
    };
    for (const auto& c : cases) {
        metrics::Health health;
        health.setPhase(c.phase);
        metrics::Health::Report report = health.report(c.saveFailing);
        EXPECT_EQ(report.ok, c.ok) << c.reason;
        EXPECT_EQ(report.reason, c.reason);
    }
}

TEST(MonitorHttpCounts, CountsByRouteAndStatusClassWithTheRestAsOther) {
    // Routes are named up front, and answers for any other route are gathered under "other".
    monitor::HttpCounts counts({"/v1/a", "/v1/b"});
    counts.connectionOpened();
    counts.connectionOpened();
    counts.connectionClosed();
    counts.requestAnswered("/v1/a", 200, 1ms);
    counts.requestAnswered("/v1/a", 204, 1ms);
    // Three seconds lies above the 2.5 bound, so that bucket stays at 2 while the count reaches 3.
    // The two answers of one millisecond sit exactly on the 0.001 bound and belong to it.
    counts.requestAnswered("/v1/a", 409, 3s);
    counts.requestAnswered("/v1/b", 500, 1ms);
    counts.requestAnswered("", 404, 1ms);          // the router's own answer
    counts.requestAnswered("/v1/zzz", 307, 1ms);   // a route not named
    metrics::Exposition out;
    counts.write(out);
    const std::string& text = out.text();
    // Each line includes its newline, so a value of 2 cannot be satisfied by 20. The zero for
    // /v1/b shows that a status class is written even before anything was counted in it.
    for (const char* line : {
             "tarnwick_http_requests_total{route=\"/v1/a\",code=\"2xx\"} 2\n",
             "tarnwick_http_requests_total{route=\"/v1/a\",code=\"4xx\"} 1\n",
             "tarnwick_http_requests_total{route=\"/v1/b\",code=\"5xx\"} 1\n",
             "tarnwick_http_requests_total{route=\"/v1/b\",code=\"2xx\"} 0\n",
             "tarnwick_http_requests_total{route=\"other\",code=\"4xx\"} 1\n",
             "tarnwick_http_requests_total{route=\"other\",code=\"3xx\"} 1\n",
             "tarnwick_http_request_duration_seconds_bucket{route=\"/v1/a\",le=\"0.001\"} 2\n",
             "tarnwick_http_request_duration_seconds_bucket{route=\"/v1/a\",le=\"2.5\"} 2\n",
             "tarnwick_http_request_duration_seconds_count{route=\"/v1/a\"} 3\n",
             "tarnwick_http_open_connections 1\n",
         }) {
        EXPECT_NE(text.find(line), std::string::npos) << line;
    }
}

}  // namespace
