// Reading a running server's metrics listener in end-to-end tests.
#pragma once

#include <cstdint>
#include <string>

namespace tarnwick::servetest {

// The body of GET /metrics; empty when the listener did not answer 200.
std::string scrape(std::uint16_t metricsPort);

// The value of the sample written exactly as `series` (a name with its
// labels, as in the exposition); NaN when there is none.
double sampleValue(const std::string& exposition, const std::string& series);

}  // namespace tarnwick::servetest
