/*
 * Decodes and encodes UTF-8 one character at a time. decodeRune() reports how many bytes it used,
 * and isValidUtf8() steps by that length until the end or the first invalid byte.
 */
#include "codec/utf8.h"

namespace tarnwick::codec {

Rune decodeRune(std::string_view text, std::size_t pos) {
    // The length of 1 holds even when a longer sequence breaks off, so a caller tries the very
    // next byte as a new start.
    const Rune invalid{ReplacementChar, 1, false};
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char b0 = byte(pos);
    if (b0 < 0x80) return {b0, 1, true};

    std::size_t length;
    char32_t value;
    char32_t minimum;
    // 0xC0 and 0xC1 are left out because they could begin only overlong forms.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2, value = b0 & 0x1F, minimum = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3, value = b0 & 0x0F, minimum = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4, value = b0 & 0x07, minimum = 0x10000;
    } else {
        return invalid;
    }
    // Must precede the loop, which reads all the following bytes of the sequence.
    if (pos + length > text.size()) return invalid;
    for (std::size_t i = 1; i < length; ++i) {
        unsigned char b = byte(pos + i);
        if ((b & 0xC0) != 0x80) return invalid;
        // For E2 82 AC the value goes 2, 130, 8364, which is U+20AC.
        value = value << 6 | (b & 0x3F);
    }
    // E0 80 80 has a well-formed shape but the value 0, below the minimum of 0x800.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return invalid;
    return {value, length, true};
}

bool isValidUtf8(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        Rune r = decodeRune(text, pos);
        if (!r.valid) return false;
        pos += r.length;
    }
    return true;
}

void appendRune(std::string& out, char32_t rune) {
    if (rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) rune = ReplacementChar;
    if (rune < 0x80) {
        out += static_cast<char>(rune);
    } else if (rune < 0x800) {
        // U+00E9 becomes C3 A9.
        out += static_cast<char>(0xC0 | rune >> 6);
        out += static_cast<char>(0x80 | (rune & 0x3F));
    } else if (rune < 0x10000) {
        out += static_cast<char>(0xE0 | rune >> 12);
        out += static_cast<char>(0x80 | (rune >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (rune & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | rune >> 18);
        out += static_cast<char>(0x80 | (rune >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (rune >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (rune & 0x3F));
    }
}

}  // namespace tarnwick::codec
