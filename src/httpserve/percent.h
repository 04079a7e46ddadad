// Percent-encoding of URL paths and query parts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::httpserve {

enum class Plus { Literal, Blank };

// Decodes %XX escapes (and, with Plus::Blank, '+' as a blank, as in a
// query); nothing when an escape is malformed.
std::optional<std::string> percentDecode(std::string_view text, Plus plus);

// Escapes a decoded path for use in a URL: every byte other than letters,
// digits, "-._~", the sub-delimiters "!$&'()*+,;=", ':', '@' and '/' becomes
// %XX, so that '?', '#', '%', blanks, line breaks and non-ASCII bytes
// survive the trip.
std::string escapePath(std::string_view path);

}  // namespace tarnwick::httpserve
