// The date format of HTTP headers (IMF-fixdate).
#pragma once

#include <chrono>
#include <string>

namespace tarnwick::httpserve {

// "Sun, 06 Nov 1994 08:49:37 GMT"
std::string httpDate(std::chrono::system_clock::time_point when);

}  // namespace tarnwick::httpserve
