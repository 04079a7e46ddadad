/*
 * Converts between texts and bytes, packing a key only if encoding gives back the same text, so
 * equal bytes mean equal texts.
 */
#include "coord/packed_text.h"

#include "codec/base64.h"
#include "codec/hex.h"

#include <algorithm>

namespace tarnwick::coord {

template <std::size_t N>
std::optional<typename HexForm<N>::Bytes> HexForm<N>::pack(std::string_view text) {
    Bytes bytes{};
    if (!codec::lowerHexDecodeTo(text, bytes)) return std::nullopt;
    return bytes;
}

template <std::size_t N>
void HexForm<N>::unpackTo(const Bytes& bytes, char* out) {
    codec::hexEncodeTo(bytes, out);
}

// The members are defined in this file, so a size not instantiated here would fail to link
// elsewhere.
template struct HexForm<16>;
template struct HexForm<32>;

std::optional<KeyForm::Bytes> KeyForm::pack(std::string_view text) {
    // 32 bytes make 11 groups of 4 characters, so any other length is refused before decoding.
    if (text.size() != 44) return std::nullopt;
    auto decoded = codec::base64Decode(text);
    if (!decoded || decoded->size() != 32) return std::nullopt;
    Bytes bytes{};
    std::copy(decoded->begin(), decoded->end(), bytes.begin());
    // Only the canonical text packs: no line breaks, zero spare bits.
    if (codec::base64Encode(bytes) != text) return std::nullopt;
    return bytes;
}

void KeyForm::unpackTo(const Bytes& bytes, char* out) { codec::base64EncodeTo(bytes, out); }

}  // namespace tarnwick::coord
