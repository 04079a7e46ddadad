/*
 * Compares ipv4::parseEndpoint and coord::validAddr with a small grammar of its own, so that a
 * mistake in the parser is not repeated in the expectation. Both must agree with expectedEndpoint,
 * except that validAddr also takes empty text. An endpoint that parses must also survive
 * formatting and a second parse.
 */
#include "coord/api/api.h"
#include "ipv4/ipv4.h"

#include <algorithm>
#include <cctype>

#include "fuzz/checks/checks.h"

namespace tarnwick::fuzzcheck {

namespace {

bool allDigits(std::string_view s) {
    // The unsigned parameter matters: isdigit is undefined for negative values other than EOF.
    return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

// One number of a dotted quad: 0 to 255, no leading zero.
bool validOctet(std::string_view s) {
    // At most three digits get past this line, so stoi below cannot overflow.
    if (!allDigits(s) || s.size() > 3 || (s.size() > 1 && s[0] == '0')) return false;
    return std::stoi(std::string(s)) <= 255;
}

bool validPort(std::string_view s) {
    if (!allDigits(s)) return false;
    // Leading zeros do not count towards the length: "00080" becomes "80". For "000" the search
    // gives npos, min turns that into the full size, and the empty rest passes as port 0.
    s.remove_prefix(std::min(s.find_first_not_of('0'), s.size()));
    return s.size() < 5 || (s.size() == 5 && std::stoi(std::string(s)) <= 65535);
}

// The endpoint grammar, written out independently of the parser under test.
bool expectedEndpoint(std::string_view s) {
    std::size_t colon = s.find(':');
    if (colon == std::string_view::npos || s.find(':', colon + 1) != std::string_view::npos) return false;
    if (!validPort(s.substr(colon + 1))) return false;
    std::string_view addr = s.substr(0, colon);
    for (int part = 0; part < 4; ++part) {
        // The fourth number takes all that is left, so "1.2.3.4.5" fails on "4.5", which is not
        // all digits.
        std::size_t dot = part < 3 ? addr.find('.') : addr.size();
        if (dot == std::string_view::npos || !validOctet(addr.substr(0, dot))) return false;
        addr.remove_prefix(part < 3 ? dot + 1 : dot);
    }
    return true;
}

}  // namespace

std::string checkValidAddr(Input in) {
    std::string_view text = asText(in);
    bool expected = expectedEndpoint(text);
    auto parsed = ipv4::parseEndpoint(text);
    if (parsed.has_value() != expected) {
        return std::string("parseEndpoint ") + (expected ? "refuses" : "accepts") + " \"" + std::string(text) + "\"";
    }
    if (coord::validAddr(text) != (text.empty() || expected)) {
        return std::string("validAddr ") + (expected ? "refuses" : "accepts") + " \"" + std::string(text) + "\"";
    }
    if (parsed) {
        std::string formatted = ipv4::formatEndpoint(*parsed);
        auto again = ipv4::parseEndpoint(formatted);
        if (!again || again->addr != parsed->addr || again->port != parsed->port) {
            return "the formatted endpoint " + formatted + " does not parse back to the same endpoint";
        }
    }
    return {};
}

}  // namespace tarnwick::fuzzcheck
