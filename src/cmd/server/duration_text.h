// Durations as the flags take them.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace tarnwick::cmd {

// A whole number above zero and at most 1000000 of milliseconds ("500ms"),
// seconds ("30s"), minutes ("2m"), hours ("12h") or days ("7d").
std::optional<std::chrono::milliseconds> parseDuration(std::string_view text);

}  // namespace tarnwick::cmd
