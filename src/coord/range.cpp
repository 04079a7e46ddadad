/*
 * Turns an operator's CIDR text into a masked network with normalizePrefix, and derives from a
 * prefix its address count and its last address.
 */
#include "coord/range.h"

#include "coord/errors.h"
#include "coord/text.h"

namespace tarnwick::coord {

errs::Result<ipv4::Prefix> normalizePrefix(std::string_view cidr) {
    auto parsed = ipv4::parsePrefix(trimSpace(cidr));
    if (!parsed) return errs::Error::of(ErrBadRange).wrap("%w: use an IPv4 CIDR such as 100.64.0.0/24");
    // The bounds keep a range between 14 usable addresses (/28) and 16,777,214 (/8).
    if (parsed->bits < 8 || parsed->bits > 28) {
        return errs::Error::of(ErrBadRange).wrap("%w: prefix length must be /8 through /28");
    }
    ipv4::Prefix network{ipv4::networkOf(*parsed), parsed->bits};
    unsigned first = network.addr >> 24;
    if (first == 127 || (first >= 224 && first <= 239) || network.addr == 0) {
        return errs::Error::of(ErrBadRange).wrap("%w: that network cannot be used");
    }
    return network;
}

std::int64_t usableCount(int bits) { return (std::int64_t{1} << (32 - bits)) - 2; }

ipv4::Addr broadcast(const ipv4::Prefix& p) {
    // Shifting a 32-bit value by 32 is undefined, so the end lengths are handled apart; /24 gives
    // 0x000000FF.
    ipv4::Addr hostBits = p.bits <= 0 ? ~ipv4::Addr{0} : (p.bits >= 32 ? 0 : ~ipv4::Addr{0} >> p.bits);
    return p.addr | hostBits;
}

}  // namespace tarnwick::coord
