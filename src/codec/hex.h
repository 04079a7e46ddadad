// Lowercase hexadecimal text of bytes, and its strict decoding.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::codec {

// The value of one hexadecimal digit (0-9, a-f, A-F), or -1.
int hexDigit(char c);

// Two lowercase digits per byte, high half first.
std::string hexEncode(std::span<const std::uint8_t> bytes);
// The same digits written to out, which has room for 2 * bytes.size().
void hexEncodeTo(std::span<const std::uint8_t> bytes, char* out);

// Decodes digits 0-9, a-f and A-F in pairs. Anything else, including an odd
// number of digits, white space or a prefix, gives nothing.
std::optional<std::vector<std::uint8_t>> hexDecode(std::string_view text);

// Decodes exactly 2 * out.size() digits 0-9 and a-f, in pairs, into out: the
// one text of bytes that this program writes. Anything else (upper-case
// digits, another length) gives false, and out holds no meaning then.
bool lowerHexDecodeTo(std::string_view text, std::span<std::uint8_t> out);

}  // namespace tarnwick::codec
