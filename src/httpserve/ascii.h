// Case-insensitive comparison of protocol tokens (header names and the like),
// which are ASCII whatever the locale.
#pragma once

#include <string_view>

namespace tarnwick::httpserve {

bool equalFold(std::string_view a, std::string_view b);

}  // namespace tarnwick::httpserve
