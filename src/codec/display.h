// Text for a person's screen. Some characters change what a screen shows
// rather than show themselves: the C1 control characters (U+0080 to U+009F),
// which terminals obey as commands, and the invisible format characters of
// Unicode category Cf (the bidirectional controls U+202A to U+202E among
// them), which hide text or reorder it. Names that others chose are shown
// with these characters as visible escapes.
#pragma once

#include <string>
#include <string_view>

namespace tarnwick::codec {

// True for U+0080 to U+009F and for every character of category Cf (as of
// Unicode 15).
bool escapedForDisplay(char32_t c);

// text with every character that escapedForDisplay names written as \uXXXX
// (\UXXXXXXXX above U+FFFF, lowercase hexadecimal digits), the backslash as
// \\ so that no name can pass for an escape, and bytes that are not UTF-8 as
// U+FFFD. Everything else is left as it is.
std::string displayText(std::string_view text);

}  // namespace tarnwick::codec
