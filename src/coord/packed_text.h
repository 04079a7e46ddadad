// Texts that the store keeps as bytes when they have their usual form: a
// Node ID (32 lowercase hexadecimal digits, 16 bytes), a token (64 digits,
// 32 bytes) and a public key (canonical base64 of 32 bytes). A text of any
// other form (only an edited state file holds one) is kept as it stands, so
// it is written back unchanged and equals only itself.
#pragma once

#include "coord/secrets.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace coord {

// Lowercase hexadecimal digits, two per byte.
template <std::size_t N>
struct HexForm {
    using Bytes = std::array<std::uint8_t, N>;
    static std::optional<Bytes> pack(std::string_view text);
    static std::string unpack(const Bytes& bytes);
};

// Padded standard base64 of 32 bytes with zero spare bits: the one text of a
// public key that the store accepts from nodes.
struct KeyForm {
    using Bytes = std::array<std::uint8_t, 32>;
    static std::optional<Bytes> pack(std::string_view text);
    static std::string unpack(const Bytes& bytes);
};

template <class Form>
class PackedText {
public:
    using Bytes = typename Form::Bytes;

    static PackedText fromText(std::string_view text) {
        PackedText t;
        if (auto bytes = Form::pack(text)) {
            t.bytes_ = *bytes;
        } else {
            t.odd_ = std::make_shared<const std::string>(text);
        }
        return t;
    }

    std::string text() const { return odd_ ? *odd_ : Form::unpack(bytes_); }
    // The bytes, or null when the text has another form.
    const Bytes* bytes() const { return odd_ ? nullptr : &bytes_; }
    // The text of another form, or null.
    const std::string* oddText() const { return odd_.get(); }
    // For hexadecimal forms: secretEqual of the text and presented, without making the text on the
    // heap when it is kept as bytes.
    bool secretEquals(std::string_view presented) const {
        if (odd_) return secretEqual(*odd_, presented);
        std::array<char, 2 * sizeof(Bytes)> digits;
        for (std::size_t i = 0; i < bytes_.size(); ++i) {
            digits[2 * i] = "0123456789abcdef"[bytes_[i] >> 4];
            digits[2 * i + 1] = "0123456789abcdef"[bytes_[i] & 15];
        }
        return secretEqual({digits.data(), digits.size()}, presented);
    }

private:
    Bytes bytes_{};
    std::shared_ptr<const std::string> odd_;
};

using NodeID = PackedText<HexForm<16>>;
using NodeToken = PackedText<HexForm<32>>;
using PublicKey = PackedText<KeyForm>;

}  // namespace coord
