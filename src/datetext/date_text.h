// Wall-clock times as text, in UTC and to the whole second (earlier
// fractions are dropped, never rounded up).
#pragma once

#include <chrono>
#include <string>

namespace tarnwick::datetext {

// The date of HTTP headers: "Sun, 06 Nov 1994 08:49:37 GMT".
std::string httpDate(std::chrono::system_clock::time_point when);

// RFC 3339 in UTC: "1994-11-06T08:49:37Z".
std::string rfc3339(std::chrono::system_clock::time_point when);

}  // namespace tarnwick::datetext
