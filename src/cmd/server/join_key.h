// The join key that the operator gives `serve`, and whether it is too short.
#pragma once

#include "errs/error.h"
#include "flags/flagset.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnwick::cmd {

// Keys shorter than this many bytes are named weak when the server starts.
inline constexpr std::size_t WeakJoinKeyBytes = 16;

// The key from --auth-key-file (the file's first line, without its line end),
// else from --auth-key, whose default is TARNWICK_AUTH_KEY; empty text when
// none is given. Both flags on one command line are refused, as are a file
// that cannot be read and a file whose first line is empty.
errs::Result<std::string> givenJoinKey(const flags::FlagSet& set);

// The warning to print for a join key shorter than WeakJoinKeyBytes, or
// empty text for a longer one.
std::string weakJoinKeyWarning(std::string_view key);

}  // namespace tarnwick::cmd
