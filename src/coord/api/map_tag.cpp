/*
 * Writes the tag that names one node's map bytes and reads it back. text() prints the three
 * numbers in hexadecimal; fromText() takes off a weak marker and quotes, cuts at the first two
 * dashes and parses each piece. A piece that is not wholly a number makes the whole text no tag.
 */
#include "coord/api/map_tag.h"

#include <charconv>
#include <cstdio>

namespace tarnwick::coord {

namespace {

// A whole text of hexadecimal digits as a number.
template <class N>
std::optional<N> hexNumber(std::string_view text) {
    N value = 0;
    const char* end = text.data() + text.size();
    auto [stop, status] = std::from_chars(text.data(), end, value, 16);
    // from_chars skips no blanks and takes no sign for an unsigned type; stop != end refuses
    // whatever follows the digits, such as a third dash.
    if (text.empty() || status != std::errc() || stop != end) return std::nullopt;
    return value;
}

}  // namespace

std::string MapTag::text() const {
    // Holds the longest tag: three numbers of 16 digits, two dashes, two quotes and the terminator
    // make 53.
    char tag[64];
    std::snprintf(tag, sizeof tag, "\"%016llx-%llx-%zx\"", static_cast<unsigned long long>(epoch),
                  static_cast<unsigned long long>(version), self);
    return tag;
}

std::optional<MapTag> MapTag::fromText(std::string_view text) {
    if (text.starts_with("W/")) text.remove_prefix(2);
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
    const std::size_t first = text.find('-');
    const std::size_t second = first == std::string_view::npos ? first : text.find('-', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    auto epoch = hexNumber<std::uint64_t>(text.substr(0, first));
    auto version = hexNumber<std::uint64_t>(text.substr(first + 1, second - first - 1));
    auto self = hexNumber<std::size_t>(text.substr(second + 1));
    if (!epoch || !version || !self) return std::nullopt;
    return MapTag{*epoch, *version, *self};
}

}  // namespace tarnwick::coord
