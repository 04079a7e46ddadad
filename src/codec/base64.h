// Standard base64 (alphabet A-Z a-z 0-9 + /, padded with =).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::codec {

// Padded standard base64 with the spare bits of the last character zero.
std::string base64Encode(std::span<const std::uint8_t> bytes);
// The length of that text for size bytes.
constexpr std::size_t base64Length(std::size_t size) { return (size + 2) / 3 * 4; }
// The same text written to out, which has room for base64Length(bytes.size()).
void base64EncodeTo(std::span<const std::uint8_t> bytes, char* out);

// Decodes padded standard base64. Carriage returns and line feeds are skipped
// wherever they stand; every other character must be in the alphabet or be
// padding at the end, and the text without line breaks must be a whole number
// of four-character groups. The spare low bits of the last data character are
// ignored.
std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text);

}  // namespace tarnwick::codec
