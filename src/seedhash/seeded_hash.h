// A hash of fixed-size byte strings (node IDs, public keys) keyed by a secret
// seed, for tables that anyone who sends requests can fill.
//
// Node IDs are random, but public keys are chosen by whoever registers, IDs
// of an edited state file may follow a pattern (sequential ones share their
// first bytes), and the relay hears IDs from any sender. So no part of the
// bytes alone makes a good hash: a crafted or patterned set would pile up in
// one bucket or run of slots and make every look-up walk all of them. Every
// byte is mixed with a seed that nobody outside the process knows.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tarnwick::seedhash {

class SeededHash {
public:
    // Give each table an unpredictable seed (newSeed()).
    explicit SeededHash(std::uint64_t seed) : seed_(seed) {}

    template <std::size_t N>
    std::size_t operator()(const std::array<std::uint8_t, N>& bytes) const {
        static_assert(N % 8 == 0);
        constexpr std::uint64_t kOdd = 0x9e3779b97f4a7c15ULL;
        std::uint64_t h = seed_;
        for (std::size_t i = 0; i < N; i += 8) {
            std::uint64_t word;
            std::memcpy(&word, bytes.data() + i, sizeof word);
            h = mix(h ^ word, kOdd);
        }
        return static_cast<std::size_t>(mix(h, seed_ | 1));
    }

private:
    static std::uint64_t mix(std::uint64_t a, std::uint64_t b) {
        const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
        return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
    }

    std::uint64_t seed_;
};

// A value that differs between calls and processes and that nobody outside
// the process can predict: from the system's secure random source, or from
// the clock when that source fails.
std::uint64_t newSeed();

}  // namespace tarnwick::seedhash
