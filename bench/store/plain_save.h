// The reference for a save: the same bytes written to a temporary file,
// flushed to stable storage and renamed over the state file, followed by a
// flush of the directory, with plain system calls and no error handling
// beyond stopping.
#pragma once

#include <string>
#include <string_view>

namespace tarnwick::benchstate {

// Writes bytes to dir/state.json the way a save does; false on any failure.
bool plainSave(const std::string& dir, std::string_view bytes);

}  // namespace tarnwick::benchstate
