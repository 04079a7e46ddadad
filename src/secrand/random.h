// Bytes from the operating system's cryptographically secure random source.
#pragma once

#include "errs/error.h"

#include <cstdint>
#include <span>

namespace tarnwick::secrand {

// Fills out completely, or reports why it could not. Never falls back to a
// weaker source.
errs::Error fill(std::span<std::uint8_t> out);

}  // namespace tarnwick::secrand
