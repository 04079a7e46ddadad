/*
 * Draws eight random bytes and reads them as one integer in the machine's byte order, or takes the
 * clock's tick count instead.
 */
#include "secrand/random.h"
#include "seedhash/seeded_hash.h"

#include <chrono>

namespace tarnwick::seedhash {

std::uint64_t newSeed() {
    std::array<std::uint8_t, 8> bytes{};
    if (secrand::fill(bytes).ok()) {
        std::uint64_t seed = 0;
        std::memcpy(&seed, bytes.data(), sizeof seed);
        return seed;
    }
    return static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
}

}  // namespace tarnwick::seedhash
