#include "coord/packed_text.h"

#include "codec/base64.h"
#include "codec/hex.h"

#include <algorithm>

namespace tarnwick::coord {

template <std::size_t N>
std::optional<typename HexForm<N>::Bytes> HexForm<N>::pack(std::string_view text) {
    if (text.size() != 2 * N) return std::nullopt;
    Bytes bytes{};
    for (std::size_t i = 0; i < 2 * N; ++i) {
        const char c = text[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
        bytes[i / 2] = static_cast<std::uint8_t>(bytes[i / 2] << 4 | codec::hexDigit(c));
    }
    return bytes;
}

template <std::size_t N>
void HexForm<N>::unpackTo(const Bytes& bytes, char* out) {
    codec::hexEncodeTo(bytes, out);
}

template struct HexForm<16>;
template struct HexForm<32>;

std::optional<KeyForm::Bytes> KeyForm::pack(std::string_view text) {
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
