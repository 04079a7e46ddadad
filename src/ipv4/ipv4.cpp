#include "ipv4/ipv4.h"

#include <bit>
#include <cstring>

namespace ipv4 {

namespace {

// A decimal number without sign or leading zero, at most max.
std::optional<std::uint32_t> parseCanonicalNumber(std::string_view text, std::uint32_t max) {
    if (text.empty() || text.size() > 10) return std::nullopt;
    if (text.size() > 1 && text[0] == '0') return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (value > max) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

// Bit i set where byte i of the eight little-endian bytes in word is a dot.
std::uint32_t dotBits(std::uint64_t word) {
    constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7F;
    const std::uint64_t x = word ^ 0x2E2E2E2E2E2E2E2E;  // a dot becomes a zero byte
    const std::uint64_t zeroBytes = ~(((x & low7) + low7) | x | low7);  // 0x80 in each zero byte, exactly
    return static_cast<std::uint32_t>(((zeroBytes >> 7) * 0x0102040810204080) >> 56);
}

// The value of the part of one to three digits at p, or a number above 255
// when those length bytes are not such a part. p may be followed by anything.
std::uint32_t partValue(const char* p, std::uint32_t length) {
    const std::uint32_t d0 = static_cast<unsigned char>(p[0]) - std::uint32_t{'0'};
    const std::uint32_t d1 = static_cast<unsigned char>(p[1]) - std::uint32_t{'0'};
    const std::uint32_t d2 = static_cast<unsigned char>(p[2]) - std::uint32_t{'0'};
    const std::uint32_t two = d0 * 10 + d1, three = two * 10 + d2;
    const std::uint32_t value = (length == 1) * d0 + (length == 2) * two + (length == 3) * three;
    const std::uint32_t digitsOk = (d0 < 10) & ((length < 2) | (d1 < 10)) & ((length < 3) | (d2 < 10));
    const std::uint32_t leadingZero = (length > 1) & (d0 == 0);
    const std::uint32_t bad = (length - 1 >= 3) | !digitsOk | leadingZero;
    return value | bad << 8;
}

}  // namespace

// Parsed without branching on the text: the dots, and so the lengths of the
// parts, stand in other places in every address, so branches on them would
// be mispredicted, and the allocator parses every node's address at each
// registration. The dots are found eight bytes at a time and each part is
// computed from its length.
std::optional<Addr> parseAddr(std::string_view text) {
    if (text.size() < 7 || text.size() > 15) return std::nullopt;
    static_assert(std::endian::native == std::endian::little, "dotBits reads bytes in little-endian order");
    char padded[32] = {};  // room for three bytes read after any dot position, the guard's too
    std::memcpy(padded, text.data(), text.size());
    std::uint64_t low = 0, high = 0;
    std::memcpy(&low, padded, 8);
    std::memcpy(&high, padded + 8, 8);
    std::uint32_t dots = dotBits(low) | dotBits(high) << 8;

    const auto size = static_cast<std::uint32_t>(text.size());
    // The guard bit stands for a missing dot: position 16, past any text.
    constexpr std::uint32_t guard = 1u << 16;
    const auto dot1 = static_cast<std::uint32_t>(std::countr_zero(dots | guard));
    dots &= dots - 1;
    const auto dot2 = static_cast<std::uint32_t>(std::countr_zero(dots | guard));
    dots &= dots - 1;
    const auto dot3 = static_cast<std::uint32_t>(std::countr_zero(dots | guard));

    const std::uint32_t a = partValue(padded, dot1);
    const std::uint32_t b = partValue(padded + dot1 + 1, dot2 - dot1 - 1);
    const std::uint32_t c = partValue(padded + dot2 + 1, dot3 - dot2 - 1);
    const std::uint32_t d = partValue(padded + dot3 + 1, size - dot3 - 1);
    // Four good parts also mean exactly three dots: a missing dot gives a
    // part of impossible length, a further one falls inside the last part.
    if ((a | b | c | d) > 255) return std::nullopt;
    return a << 24 | b << 16 | c << 8 | d;
}

std::string formatAddr(Addr addr) {
    return std::to_string(addr >> 24) + '.' + std::to_string(addr >> 16 & 0xff) + '.' +
           std::to_string(addr >> 8 & 0xff) + '.' + std::to_string(addr & 0xff);
}

std::optional<Prefix> parsePrefix(std::string_view text) {
    std::size_t slash = text.rfind('/');
    if (slash == std::string_view::npos) return std::nullopt;
    auto addr = parseAddr(text.substr(0, slash));
    auto bits = parseCanonicalNumber(text.substr(slash + 1), 32);
    if (!addr || !bits) return std::nullopt;
    return Prefix{*addr, static_cast<int>(*bits)};
}

std::string formatPrefix(const Prefix& prefix) {
    return formatAddr(prefix.addr) + '/' + std::to_string(prefix.bits);
}

std::optional<Endpoint> parseEndpoint(std::string_view text) {
    std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto addr = parseAddr(text.substr(0, colon));
    std::string_view port = text.substr(colon + 1);
    if (!addr || port.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : port) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 65535) return std::nullopt;
    }
    return Endpoint{*addr, static_cast<std::uint16_t>(value)};
}

std::string formatEndpoint(const Endpoint& endpoint) {
    return formatAddr(endpoint.addr) + ':' + std::to_string(endpoint.port);
}

Addr networkOf(const Prefix& prefix) {
    if (prefix.bits <= 0) return 0;
    return prefix.addr & (~Addr{0} << (32 - prefix.bits));
}

}  // namespace ipv4
