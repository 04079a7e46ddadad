#include "coord/range.h"

#include "coord/address_set.h"
#include "coord/errors.h"
#include "coord/store.h"
#include "coord/text.h"

namespace coord {

errs::Result<ipv4::Prefix> normalizePrefix(std::string_view cidr) {
    auto parsed = ipv4::parsePrefix(trimSpace(cidr));
    if (!parsed) return errs::Error::of(ErrBadRange).wrap("%w: use an IPv4 CIDR such as 100.64.0.0/24");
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
    ipv4::Addr hostBits = p.bits <= 0 ? ~ipv4::Addr{0} : (p.bits >= 32 ? 0 : ~ipv4::Addr{0} >> p.bits);
    return p.addr | hostBits;
}

errs::Result<ipv4::Addr> allocate(const ipv4::Prefix& prefix, const std::vector<nodeDisk>& nodes) {
    AddressSet used(nodes.size());
    for (const nodeDisk& n : nodes) {
        if (auto addr = ipv4::parseAddr(n.Address)) used.insert(*addr);
    }
    ipv4::Addr last = broadcast(prefix);
    // 64-bit candidate so that a prefix at the top of the space cannot wrap.
    for (std::uint64_t candidate = std::uint64_t{prefix.addr} + 1; candidate < last; ++candidate) {
        if (!used.contains(static_cast<ipv4::Addr>(candidate))) return static_cast<ipv4::Addr>(candidate);
    }
    return errs::Error::of(ErrPoolFull);
}

errs::Error Store::SetRange(std::string_view cidr) {
    auto prefix = normalizePrefix(cidr);
    if (!prefix.ok()) return prefix.error();

    std::lock_guard lock(mu);
    std::string canonical = ipv4::formatPrefix(*prefix);
    if (!state.CIDR.empty() && canonical != state.CIDR && !state.Nodes.empty()) {
        return errs::Error::of(ErrRangeInUse);
    }
    state.CIDR = canonical;
    return saveLocked();
}

RangeInfo Store::Range() {
    std::lock_guard lock(mu);
    if (state.CIDR.empty()) return {};
    auto used = static_cast<std::int64_t>(state.Nodes.size());
    // A stored text that is not an IPv4 prefix (only an edited file holds one)
    // offers no free addresses.
    std::int64_t usable = 0;
    if (auto prefix = ipv4::parsePrefix(state.CIDR)) usable = usableCount(prefix->bits);
    return RangeInfo{state.CIDR, used, std::max<std::int64_t>(usable - used, 0), true};
}

}  // namespace coord
