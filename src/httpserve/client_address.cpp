/*
 * Works out a request's client from the peer and the X-Forwarded-For fields, and parses and tests
 * the ranges that name trusted proxies. IPv4 addresses mapped into IPv6 are made plain before they
 * are compared or reported, so both forms count as one address. A range's base is masked when
 * parsed and contains() masks the candidate alike, which reduces the test to equality.
 * clientAddress() applies that test to the peer first, then to the listed hops from the right.
 */
#include "httpserve/client_address.h"

#include <charconv>

#include "httpserve/ascii.h"
#include "ipv4/ipv4.h"

namespace tarnwick::httpserve {

namespace asio = boost::asio;
using asio::ip::address;

namespace {

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// IPv4 text is read strictly, the same on every system (some take "10.1"
// for 10.0.0.1); IPv6 text by the system.
std::optional<address> parseAddress(std::string_view text) {
    if (text.find(':') == std::string_view::npos) {
        std::optional<ipv4::Addr> v4 = ipv4::parseAddr(text);
        if (!v4) return std::nullopt;
        return asio::ip::address_v4(*v4);
    }
    // With an error code passed in, make_address reports bad text there instead of throwing.
    boost::system::error_code error;
    address parsed = asio::ip::make_address(std::string(text), error);
    if (error) return std::nullopt;
    return plainAddress(parsed);
}

// The address's bytes with the bits past the prefix cleared.
template <class Bytes>
Bytes masked(Bytes bytes, unsigned bits) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // For 12 bits, byte 0 keeps 8, byte 1 keeps 4 (0xff << 4, cut to 0xf0) and later bytes
        // keep none. The comparison comes first because the unsigned subtraction would wrap once i
        // * 8 exceeds bits.
        const unsigned kept = bits > i * 8 ? std::min(8u, bits - static_cast<unsigned>(i) * 8) : 0u;
        bytes[i] &= static_cast<unsigned char>(kept == 0 ? 0 : 0xff << (8 - kept));
    }
    return bytes;
}

address maskedAddress(const address& a, unsigned bits) {
    if (a.is_v4()) return asio::ip::address_v4(masked(a.to_v4().to_bytes(), bits));
    return asio::ip::address_v6(masked(a.to_v6().to_bytes(), bits));
}

}  // namespace

bool isTrustedProxy(const address& a, const std::vector<AddressRange>& trustedProxies) {
    for (const AddressRange& range : trustedProxies) {
        if (range.contains(a)) return true;
    }
    return false;
}

address plainAddress(const address& a) {
    if (a.is_v6() && a.to_v6().is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
    return a;
}

bool AddressRange::contains(const address& a) const {
    const address plain = plainAddress(a);
    return plain.is_v4() == base.is_v4() && maskedAddress(plain, bits) == base;
}

errs::Result<AddressRange> parseAddressRange(std::string_view text) {
    const auto bad = [&] { return errs::Error::make("invalid address range \"" + std::string(text) + "\""); };
    const std::size_t slash = text.find('/');
    std::optional<address> base = parseAddress(text.substr(0, slash));
    if (!base) return bad();
    // Taken after parseAddress() has unmapped the address, so a mapped IPv4 base allows at most 32
    // bits.
    const unsigned width = base->is_v4() ? 32 : 128;
    unsigned bits = width;
    if (slash != std::string_view::npos) {
        std::string_view digits = text.substr(slash + 1);
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), bits);
        if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size() || bits > width) {
            return bad();
        }
    }
    return AddressRange{maskedAddress(*base, bits), bits};
}

std::string clientAddress(const address& peer, const std::vector<Header>& headers,
                          const std::vector<AddressRange>& trustedProxies) {
    const address from = plainAddress(peer);
    // The headers of an untrusted peer are never looked at.
    if (!isTrustedProxy(from, trustedProxies)) return from.to_string();
    // Every X-Forwarded-For field in order, as one list read from its end.
    std::vector<std::string_view> hops;
    for (const Header& header : headers) {
        if (!equalFold(header.name, "X-Forwarded-For")) continue;
        std::string_view list = header.value;
        for (std::size_t comma; (comma = list.find(',')) != std::string_view::npos; list.remove_prefix(comma + 1)) {
            hops.push_back(trimmed(list.substr(0, comma)));
        }
        // The piece after the last comma, or the whole value when it has none; an empty value adds
        // an empty hop, which fails to parse below.
        hops.push_back(trimmed(list));
    }
    address client = from;
    // For the list A, B, C with only C trusted, C is taken and passed over, then B is taken and
    // ends the walk; A is never read. An unreadable hop ends it with the last address taken, and
    // if every hop is trusted the left-most is the answer.
    for (auto hop = hops.rbegin(); hop != hops.rend(); ++hop) {
        std::optional<address> named = parseAddress(*hop);
        if (!named) break;
        client = *named;
        if (!isTrustedProxy(client, trustedProxies)) break;
    }
    return client.to_string();
}

}  // namespace tarnwick::httpserve
