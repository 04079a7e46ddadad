/*
 * Writes each byte as two digits and reads them back. hexDecode() takes either case and allocates
 * its result, while lowerHexDecodeTo() fills the caller's buffer and takes lowercase only.
 */
#include "codec/hex.h"

namespace tarnwick::codec {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string hexEncode(std::span<const std::uint8_t> bytes) {
    std::string out(bytes.size() * 2, '\0');
    hexEncodeTo(bytes, out.data());
    return out;
}

void hexEncodeTo(std::span<const std::uint8_t> bytes, char* out) {
    static constexpr char digits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The byte 0x3f becomes '3' and then 'f'.
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 0x0f];
    }
}

std::optional<std::vector<std::uint8_t>> hexDecode(std::string_view text) {
    if (text.size() % 2 != 0) return std::nullopt;
    std::vector<std::uint8_t> out(text.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        int high = hexDigit(text[2 * i]);
        int low = hexDigit(text[2 * i + 1]);
        // Checked before the shift, so a -1 from either digit never gets into a byte.
        if (high < 0 || low < 0) return std::nullopt;
        out[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return out;
}

bool lowerHexDecodeTo(std::string_view text, std::span<std::uint8_t> out) {
    if (text.size() != 2 * out.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Needed before hexDigit(), which would accept capitals as well.
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
        const auto digit = static_cast<std::uint8_t>(hexDigit(c));
        // The even digit overwrites whatever out held and the odd one shifts it up: "3f" gives 3,
        // then 3 << 4 | 15 = 0x3f.
        out[i / 2] = static_cast<std::uint8_t>(i % 2 ? out[i / 2] << 4 | digit : digit);
    }
    return true;
}

}  // namespace tarnwick::codec
