/*
 * Brings a registration's public key and host name into the one form in which they are compared
 * and kept.
 */
#include "coord/registration_input.h"

#include "codec/base64.h"
#include "codec/utf8.h"
#include "coord/errors.h"
#include "coord/text.h"

namespace tarnwick::coord {

errs::Result<std::string> canonicalKey(std::string_view pub) {
    auto bytes = codec::base64Decode(trimSpace(pub));
    if (!bytes || bytes->size() != 32) return errs::Error::of(ErrBadKey);
    // Encoding the decoded bytes again, rather than returning the input, makes equal keys equal
    // texts.
    return codec::base64Encode(*bytes);
}

std::string cleanHostname(std::string_view h) {
    std::string_view text = trimSpace(h);
    std::string out;
    // The length is tested before a character is added, so 62 bytes plus a 4-byte character end at
    // 66.
    for (std::size_t i = 0; i < text.size() && out.size() < 63;) {
        codec::Rune r = codec::decodeRune(text, i);
        i += r.length;
        if (r.value < 0x20 || r.value == 0x7F) continue;
        codec::appendRune(out, r.value);
    }
    return out.empty() ? "node" : out;
}

}  // namespace tarnwick::coord
