/*
 * Decodes rune by rune, advancing by each one's length; the first invalid rune fails the text, and
 * empty text passes.
 */
#include "fuzz/checks/utf8_check.h"

#include "codec/utf8.h"

namespace tarnwick::fuzzcheck {

bool validUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        codec::Rune r = codec::decodeRune(text, i);
        if (!r.valid) return false;
        i += r.length;
    }
    return true;
}

}  // namespace tarnwick::fuzzcheck
