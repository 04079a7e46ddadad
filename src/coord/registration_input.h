// Preparing a registration's input.
#pragma once

#include "errs/error.h"

#include <string>
#include <string_view>

namespace tarnwick::coord {

// The one canonical text of a 32-byte public key: padded standard base64 of
// 44 characters with zero spare bits. Surrounding white space is trimmed and
// line breaks anywhere are skipped; anything else gives ErrBadKey.
errs::Result<std::string> canonicalKey(std::string_view pub);

// A host name safe to store and show: trimmed, control characters (below
// U+0020 and U+007F) removed, invalid UTF-8 bytes turned into U+FFFD, cut
// after the character that reaches 63 bytes; "node" when nothing is left.
std::string cleanHostname(std::string_view h);

}  // namespace tarnwick::coord
