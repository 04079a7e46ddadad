/*
 * Translates between relay datagrams and their decoded form, and between node IDs and text. parse
 * leaves the checks to parseHeader and adds the payload copy, so the two accept and refuse the
 * same datagrams. encode writes the same layout in sequence, without the offsets.
 */
#include "frame/frame.h"

#include <algorithm>

#include "codec/hex.h"

namespace tarnwick::frame {

namespace {

// The magic fills bytes 0 to 3 and the version byte 4; after the type, the source ID takes 6 to 21
// and the destination 22 to 37, which adds up to HeaderLen.
constexpr std::size_t TypeOffset = 5;
constexpr std::size_t SrcOffset = 6;
constexpr std::size_t DstOffset = SrcOffset + IDLen;

// Does not check bounds: parseHeader tests the length before it calls this.
ID readID(std::span<const std::uint8_t> datagram, std::size_t offset) {
    ID id;
    std::copy_n(datagram.begin() + static_cast<std::ptrdiff_t>(offset), IDLen, id.begin());
    return id;
}

}  // namespace

errs::Result<Header> parseHeader(std::span<const std::uint8_t> datagram) {
    if (datagram.size() < HeaderLen) return errs::Error::make("short frame");
    if (!std::equal(Magic.begin(), Magic.end(), datagram.begin()) || datagram[Magic.size()] != Version) {
        return errs::Error::make("unknown frame");
    }
    Header h{datagram[TypeOffset], readID(datagram, SrcOffset), readID(datagram, DstOffset)};
    if (h.Type < TypeStun || h.Type > TypeData) {
        return errs::Error::make("unknown frame type " + std::to_string(h.Type));
    }
    return h;
}

errs::Result<Frame> parse(std::span<const std::uint8_t> datagram) {
    auto header = parseHeader(datagram);
    if (!header.ok()) return header.error();
    auto payload = datagram.subspan(HeaderLen);
    return Frame{header->Type, header->Src, header->Dst, {payload.begin(), payload.end()}};
}

std::vector<std::uint8_t> encode(const Frame& f) {
    // Sized up front, because the copies below write through an iterator that cannot grow the
    // vector.
    std::vector<std::uint8_t> out(HeaderLen + f.Payload.size());
    auto at = std::copy(Magic.begin(), Magic.end(), out.begin());
    *at++ = Version;
    *at++ = f.Type;
    at = std::copy(f.Src.begin(), f.Src.end(), at);
    at = std::copy(f.Dst.begin(), f.Dst.end(), at);
    std::copy(f.Payload.begin(), f.Payload.end(), at);
    return out;
}

errs::Result<ID> parseID(std::string_view text) {
    ID id{};
    if (!codec::lowerHexDecodeTo(text, id)) return errs::Error::make("invalid node id");
    return id;
}

std::string foldIDCase(std::string_view text) {
    std::string folded(text);
    for (char& c : folded) {
        // 'C' - 'A' + 'a' is 'c'. A 'G' stays as it is, so folding does not make a bad digit
        // valid.
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    }
    return folded;
}

std::string formatID(const ID& id) { return codec::hexEncode(id); }

}  // namespace tarnwick::frame
