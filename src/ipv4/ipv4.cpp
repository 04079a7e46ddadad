/*
 * Converts IPv4 addresses, prefixes and endpoints between text and numbers. The prefix and
 * endpoint parsers cut the text at their separator and leave the left part to parseAddr; one bad
 * part makes the whole result nullopt. The formatters build on formatAddr in the same way.
 */
#include "ipv4/ipv4.h"

#include "hostport/host_port.h"

#include <charconv>

namespace tarnwick::ipv4 {

namespace {

// A decimal number without sign or leading zero, at most max.
std::optional<std::uint32_t> parseCanonicalNumber(std::string_view text, std::uint32_t max) {
    if (text.size() > 1 && text[0] == '0') return std::nullopt;
    std::uint32_t value = 0;
    const char* end = text.data() + text.size();
    auto [stop, status] = std::from_chars(text.data(), end, value);
    // from_chars stops at the first character that is not a digit, so "12a" fails on stop != end.
    // A minus sign or a number too large for 32 bits shows up in status.
    if (text.empty() || status != std::errc() || stop != end || value > max) return std::nullopt;
    return value;
}

}  // namespace

std::optional<Addr> parseAddr(std::string_view text) {
    Addr addr = 0;
    for (int part = 0; part < 4; ++part) {
        std::size_t dot = text.find('.');
        bool lastPart = part == 3;
        // The first three parts need a dot after them and the fourth must have none, so "1.2.3"
        // and "1.2.3.4.5" both fail here.
        if (lastPart != (dot == std::string_view::npos)) return std::nullopt;
        auto number = parseCanonicalNumber(text.substr(0, dot), 255);
        if (!number) return std::nullopt;
        addr = addr << 8 | *number;
        if (!lastPart) text.remove_prefix(dot + 1);
    }
    return addr;
}

std::string formatAddr(Addr addr) {
    // Four numbers of at most three digits and three dots: made in place,
    // as a save writes every node's address.
    char text[15];
    char* end = text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        end = std::to_chars(end, text + sizeof text, addr >> shift & 0xff).ptr;
        if (shift > 0) *end++ = '.';
    }
    // to_chars writes no terminator and the longest address fills the buffer, so the string is
    // built from the range.
    return std::string(text, end);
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
    auto port = hostport::parsePort(text.substr(colon + 1));
    if (!addr || !port) return std::nullopt;
    return Endpoint{*addr, *port};
}

std::string formatEndpoint(const Endpoint& endpoint) {
    return formatAddr(endpoint.addr) + ':' + std::to_string(endpoint.port);
}

Addr networkOf(const Prefix& prefix) {
    // Shifting a 32-bit value by 32 is undefined, so length 0 is answered first. bits must not
    // exceed 32, which parsePrefix ensures.
    if (prefix.bits <= 0) return 0;
    return prefix.addr & (~Addr{0} << (32 - prefix.bits));
}

}  // namespace tarnwick::ipv4
