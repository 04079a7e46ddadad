// Public keys for tests.
#pragma once

#include "codec/base64.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tarnwick::testsupport {

// A distinct valid public key (canonical base64 of 32 bytes) for each number
// from 0 to 65535.
inline std::string publicKeyFor(int n) {
    std::vector<std::uint8_t> bytes(32, 0);
    bytes[0] = static_cast<std::uint8_t>(n);
    bytes[1] = static_cast<std::uint8_t>(n >> 8);
    return codec::base64Encode(bytes);
}

}  // namespace tarnwick::testsupport
