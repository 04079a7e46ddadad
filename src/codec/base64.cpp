/*
 * Converts bytes to base64 text and back by way of a 24-bit group: three bytes on one side, four
 * six-bit values on the other. base64Encode() sizes the text with base64Length() and lets
 * base64EncodeTo() fill it, while base64Decode() looks up each character with sextet().
 */
#include "codec/base64.h"

namespace tarnwick::codec {

namespace {

constexpr char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Padding gives -1 too, so it passes only where base64Decode() skips this lookup.
int sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::string base64Encode(std::span<const std::uint8_t> bytes) {
    std::string out(base64Length(bytes.size()), '\0');
    base64EncodeTo(bytes, out.data());
    return out;
}

void base64EncodeTo(std::span<const std::uint8_t> bytes, char* out) {
    std::size_t i = 0;
    // Adding to i avoids size() - 3, which would wrap around for inputs under three bytes.
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t v = std::uint32_t(bytes[i]) << 16 | std::uint32_t(bytes[i + 1]) << 8 | bytes[i + 2];
        *out++ = Alphabet[v >> 18 & 63];
        *out++ = Alphabet[v >> 12 & 63];
        *out++ = Alphabet[v >> 6 & 63];
        *out++ = Alphabet[v & 63];
    }
    std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        // The single byte 0xFF gives the values 63 and 48, so the text is "/w==".
        std::uint32_t v = std::uint32_t(bytes[i]) << 16;
        *out++ = Alphabet[v >> 18 & 63];
        *out++ = Alphabet[v >> 12 & 63];
        *out++ = '=';
        *out++ = '=';
    } else if (rest == 2) {
        std::uint32_t v = std::uint32_t(bytes[i]) << 16 | std::uint32_t(bytes[i + 1]) << 8;
        *out++ = Alphabet[v >> 18 & 63];
        *out++ = Alphabet[v >> 12 & 63];
        *out++ = Alphabet[v >> 6 & 63];
        *out++ = '=';
    }
}

std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text) {
    std::string chars;
    chars.reserve(text.size());
    for (char c : text) {
        if (c != '\r' && c != '\n') chars += c;
    }
    // Counted after line breaks are dropped. Empty text passes and decodes to an empty vector.
    if (chars.size() % 4 != 0) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(chars.size() / 4 * 3);
    for (std::size_t g = 0; g < chars.size(); g += 4) {
        bool last = g + 4 == chars.size();
        int pad = 0;
        // Padding counts in the last group only; an equals sign elsewhere reaches sextet() and
        // fails the decoding.
        if (last && chars[g + 3] == '=') pad = chars[g + 2] == '=' ? 2 : 1;
        std::uint32_t v = 0;
        for (int k = 0; k < 4; ++k) {
            // Zeros fill the padded places, so the real bytes keep their positions at the top of
            // v.
            int s = k < 4 - pad ? sextet(chars[g + k]) : 0;
            if (s < 0) return std::nullopt;
            v = v << 6 | static_cast<std::uint32_t>(s);
        }
        out.push_back(static_cast<std::uint8_t>(v >> 16));
        if (pad < 2) out.push_back(static_cast<std::uint8_t>(v >> 8));
        if (pad < 1) out.push_back(static_cast<std::uint8_t>(v));
    }
    return out;
}

}  // namespace tarnwick::codec
