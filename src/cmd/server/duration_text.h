// Durations as the flags take them.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace tarnwick::cmd {

// The largest unit a flag takes: the time-outs and intervals of serving
// stop at minutes, the lifetimes of keys and nodes go on to days.
enum class LargestUnit { Minutes, Days };

// A whole number above zero and at most 1000000 of milliseconds ("500ms"),
// seconds ("30s"), minutes ("2m"), and where `largest` allows, hours ("12h")
// or days ("7d").
std::optional<std::chrono::milliseconds> parseDuration(std::string_view text, LargestUnit largest);

}  // namespace tarnwick::cmd
