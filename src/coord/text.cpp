/*
 * Trims Unicode white space from both ends of UTF-8 text by narrowing a view, so nothing is copied
 * and the result points into the caller's text. The front is decoded forwards, while the back is
 * searched for the start of its last character. Invalid bytes stop the trimming and stay.
 */
#include "coord/text.h"

#include "codec/utf8.h"

namespace tarnwick::coord {

namespace {

bool isSpaceRune(char32_t r) {
    switch (r) {
        case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
        case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return r >= 0x2000 && r <= 0x200A;
    }
}

// Length of the white-space character that ends at text's end, or 0.
std::size_t trailingSpaceLength(std::string_view text) {
    // U+3000 is E3 80 80: lengths 1 and 2 land on continuation bytes, length 3 on the lead byte,
    // giving 3. No listed space needs more than three bytes.
    for (std::size_t len = 1; len <= 3 && len <= text.size(); ++len) {
        std::size_t start = text.size() - len;
        auto lead = static_cast<unsigned char>(text[start]);
        if ((lead & 0xC0) == 0x80) continue;  // still inside a sequence
        codec::Rune r = codec::decodeRune(text, start);
        return r.valid && r.length == len && isSpaceRune(r.value) ? len : 0;
    }
    return 0;
}

}  // namespace

std::string_view trimSpace(std::string_view text) {
    while (!text.empty()) {
        codec::Rune r = codec::decodeRune(text, 0);
        if (!r.valid || !isSpaceRune(r.value)) break;
        text.remove_prefix(r.length);
    }
    while (std::size_t len = trailingSpaceLength(text)) text.remove_suffix(len);
    return text;
}

}  // namespace tarnwick::coord
