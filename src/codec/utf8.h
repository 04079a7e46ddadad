// UTF-8 decoding one character at a time, and encoding.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnwick::codec {

inline constexpr char32_t ReplacementChar = 0xFFFD;

struct Rune {
    char32_t value;
    std::size_t length;  // bytes consumed; 1 for an invalid byte
    bool valid;
};

// Decodes the character that starts at text[pos] (pos < text.size()). A byte
// that does not begin a valid sequence (overlong forms, surrogates and values
// above U+10FFFF included) gives U+FFFD, consumes one byte and is not valid.
Rune decodeRune(std::string_view text, std::size_t pos);

// True when every byte of text belongs to a valid character.
bool isValidUtf8(std::string_view text);

// Appends the UTF-8 form of a character (U+FFFD for surrogates and values
// above U+10FFFF).
void appendRune(std::string& out, char32_t rune);

}  // namespace tarnwick::codec
