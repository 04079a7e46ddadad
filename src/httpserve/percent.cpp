/*
 * Decodes and escapes percent-encoded text one byte at a time, without checking that the bytes
 * form valid UTF-8. Escaping leaves no bare '%', so percentDecode() with Plus::Literal restores
 * what escapePath() was given.
 */
#include "httpserve/percent.h"

#include "codec/hex.h"

namespace tarnwick::httpserve {
namespace {

bool keptInPath(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           std::string_view("-._~!$&'()*+,;=:@/").find(c) != std::string_view::npos;
}

}  // namespace

std::optional<std::string> percentDecode(std::string_view text, Plus plus) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+' && plus == Plus::Blank) {
            out += ' ';
        } else if (text[i] != '%') {
            out += text[i];
        } else {
            // Both digits must be present: "%4" fails, while "%2F" just fits.
            if (i + 2 >= text.size()) return std::nullopt;
            int high = codec::hexDigit(text[i + 1]);
            int low = codec::hexDigit(text[i + 2]);
            if (high < 0 || low < 0) return std::nullopt;
            out += static_cast<char>(high * 16 + low);
            // Skips the digits so that decoded output is not decoded again: "%2541" becomes "%41",
            // not "A".
            i += 2;
        }
    }
    return out;
}

std::string escapePath(std::string_view path) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    for (char c : path) {
        if (keptInPath(c)) {
            out += c;
            continue;
        }
        // char may be signed; without the cast, a byte such as 0xC3 could give a negative index
        // instead of "%C3".
        const auto byte = static_cast<unsigned char>(c);
        out += '%';
        out += digits[byte >> 4];
        out += digits[byte & 0xF];
    }
    return out;
}

}  // namespace tarnwick::httpserve
