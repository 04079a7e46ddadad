/*
 * Holds what coord::normalizePrefix accepts against rules restated here, then feeds its formatted
 * result back in, which must give the same address and length. A refusal passes only with
 * ErrBadRange.
 */
#include "coord/errors.h"
#include "coord/range.h"
#include "coord/text.h"
#include "ipv4/ipv4.h"

#include "fuzz/checks/checks.h"

namespace tarnwick::fuzzcheck {

std::string checkNormalizePrefix(Input in) {
    std::string_view text = asText(in);
    auto prefix = coord::normalizePrefix(text);
    if (!prefix.ok()) {
        return prefix.error().is(coord::ErrBadRange) ? "" : "a refusal without ErrBadRange: " + prefix.error().message();
    }
    std::string formatted = ipv4::formatPrefix(*prefix);
    // White space around the range is allowed, so the parser gets the trimmed text.
    if (!ipv4::parsePrefix(coord::trimSpace(text))) return "accepted a range that is no prefix: " + formatted;
    if (prefix->bits < 8 || prefix->bits > 28) return "accepted a prefix length outside 8 to 28: " + formatted;
    if (ipv4::networkOf(*prefix) != prefix->addr) return "the accepted range is not masked: " + formatted;
    unsigned first = prefix->addr >> 24;
    if (first == 127 || (first >= 224 && first <= 239) || prefix->addr == 0) {
        return "accepted a loopback, multicast or zero network: " + formatted;
    }
    auto again = coord::normalizePrefix(formatted);
    if (!again.ok() || again->addr != prefix->addr || again->bits != prefix->bits) {
        return "the canonical text " + formatted + " does not normalize to itself";
    }
    return {};
}

}  // namespace tarnwick::fuzzcheck
