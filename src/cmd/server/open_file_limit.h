// How many files the process may have open at once, as far as the system
// sets a limit on it.
#pragma once

#include <cstddef>
#include <optional>

namespace tarnwick::cmd {

// The soft limit; nothing when the system sets none that a process can read.
std::optional<std::size_t> openFileLimit();

}  // namespace tarnwick::cmd
