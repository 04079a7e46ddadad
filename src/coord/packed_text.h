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

namespace tarnwick::coord {

// Lowercase hexadecimal digits, two per byte.
template <std::size_t N>
struct HexForm {
    using Bytes = std::array<std::uint8_t, N>;
    static constexpr std::size_t TextSize = 2 * N;
    static std::optional<Bytes> pack(std::string_view text);
    static void unpackTo(const Bytes& bytes, char* out);
};

// Padded standard base64 of 32 bytes with zero spare bits: the one text of a
// public key that the store accepts from nodes.
struct KeyForm {
    using Bytes = std::array<std::uint8_t, 32>;
    static constexpr std::size_t TextSize = 44;
    static std::optional<Bytes> pack(std::string_view text);
    static void unpackTo(const Bytes& bytes, char* out);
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

    std::string text() const {
        return withText([](std::string_view t) { return std::string(t); });
    }
    // Calls f with the text, made on the stack when it is kept as bytes.
    template <class F>
    decltype(auto) withText(F&& f) const {
        if (odd_) return f(std::string_view(*odd_));
        std::array<char, Form::TextSize> text;
        Form::unpackTo(bytes_, text.data());
        return f(std::string_view(text.data(), text.size()));
    }
    // The bytes, or null when the text has another form.
    const Bytes* bytes() const { return odd_ ? nullptr : &bytes_; }
    // The text of another form, or null.
    const std::string* oddText() const { return odd_.get(); }
    // Whether both hold the same text. Not for a text that a request
    // presents: see secretEquals.
    friend bool operator==(const PackedText& a, const PackedText& b) {
        if (a.odd_ || b.odd_) return a.odd_ && b.odd_ && *a.odd_ == *b.odd_;
        return a.bytes_ == b.bytes_;
    }
    // secretEqual of the text and presented.
    bool secretEquals(std::string_view presented) const {
        return withText([&](std::string_view t) { return secretEqual(t, presented); });
    }

private:
    Bytes bytes_{};
    std::shared_ptr<const std::string> odd_;
};

using NodeID = PackedText<HexForm<16>>;
using NodeToken = PackedText<HexForm<32>>;
using PublicKey = PackedText<KeyForm>;

}  // namespace tarnwick::coord
