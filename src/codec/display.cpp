/*
 * Rewrites text so that characters a screen would hide or obey become visible. displayText() walks
 * it one decoded character at a time and copies, doubles, replaces or escapes each, asking
 * escapedForDisplay() about the last case.
 */
#include "codec/display.h"

#include "codec/utf8.h"

#include <array>
#include <cstdio>

namespace tarnwick::codec {

namespace {

struct Span {
    char32_t first, last;
};

// Unicode 15's category Cf, in order.
constexpr std::array<Span, 21> FormatCharacters{{
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
    {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x202A, 0x202E},
    {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
    {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
}};

}  // namespace

bool escapedForDisplay(char32_t c) {
    if (c < 0x80) return false;
    if (c <= 0x9F) return true;
    for (const Span& span : FormatCharacters) {
        // The ranges ascend, so the first one that starts beyond c ends the search. A new range
        // must be put in order, or later ones are missed.
        if (c < span.first) return false;
        if (c <= span.last) return true;
    }
    return false;
}

std::string displayText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const Rune r = decodeRune(text, pos);
        if (text[pos] == '\\') {
            out += "\\\\";
        } else if (!r.valid) {
            appendRune(out, ReplacementChar);
        } else if (escapedForDisplay(r.value)) {
            // The longest escape is ten characters, such as \U000e0001, plus the closing zero
            // byte.
            char escape[16];
            const auto code = static_cast<unsigned long>(r.value);
            std::snprintf(escape, sizeof escape, r.value > 0xFFFF ? "\\U%08lx" : "\\u%04lx", code);
            out += escape;
        } else {
            out.append(text.substr(pos, r.length));
        }
        // An invalid byte has length 1, so the loop moves on and decoding resumes at the next
        // byte.
        pos += r.length;
    }
    return out;
}

}  // namespace tarnwick::codec
