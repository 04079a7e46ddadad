/*
 * Fetches a metrics page over HTTP and looks up single samples in its text, so a test can scrape
 * once and check many series against the same snapshot.
 */
#include "integration/metrics_scrape.h"

#include "support/http_client.h"

#include <cmath>

namespace tarnwick::servetest {

std::string scrape(std::uint16_t metricsPort) {
    testsupport::HttpReply reply = testsupport::httpRequest(metricsPort, "GET", "/metrics");
    return reply.status == 200 ? reply.body : "";
}

double sampleValue(const std::string& exposition, const std::string& series) {
    const std::string start = series + " ";
    for (std::size_t at = 0; at < exposition.size();) {
        std::size_t end = exposition.find('\n', at);
        if (end == std::string::npos) end = exposition.size();
        // Compares at line starts only, and the space in `start` keeps a name from matching a
        // longer one.
        if (exposition.compare(at, start.size(), start) == 0) {
            return std::stod(exposition.substr(at + start.size(), end - at - start.size()));
        }
        at = end + 1;
    }
    return NAN;
}

}  // namespace tarnwick::servetest
