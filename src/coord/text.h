// Small text helpers shared by the store's input checks.
#pragma once

#include <string_view>

namespace tarnwick::coord {

// Removes white space from both ends: ASCII blanks, tabs and line breaks, and
// the other Unicode white-space characters (U+0085, U+00A0, U+1680,
// U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
std::string_view trimSpace(std::string_view text);

}  // namespace tarnwick::coord
