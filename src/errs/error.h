// The program's one error type and the result type that carries it.
//
// An empty Error means success; ok() is the one way to ask. A non-empty Error has a message and may have
// a kind (a fixed sentinel compared by address) and a wrapped cause. Wrapping
// keeps the cause, so is(kind) sees through any number of wrappers.
#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

namespace tarnwick::errs {

// A fixed error kind. Kinds are declared once (inline constexpr) and compared
// by identity, never by message.
struct Kind {
    std::string_view message;
};

// The format of Error::wrap: a string literal, checked when the program is
// compiled, in which "%w" stands for the wrapped error's message and each
// "%s" for the next text argument, in order. Any other '%' does not compile,
// and neither does a format whose "%s" count differs from the texts passed.
// Runtime text (a node ID, a path) is always an argument, never the format,
// so a "%w" inside it stays as written.
template <std::size_t Texts>
class WrapFormat {
public:
    template <std::size_t N>
    consteval WrapFormat(const char (&literal)[N]) : text_(literal, N - 1) {
        std::size_t texts = 0;
        for (std::size_t i = 0; i < text_.size(); ++i) {
            if (text_[i] != '%') continue;
            if (i + 1 == text_.size()) throw "a wrap format cannot end in '%'";
            if (text_[i + 1] == 's') {
                ++texts;
            } else if (text_[i + 1] != 'w') {
                throw "a wrap format knows only %w and %s";
            }
            ++i;
        }
        if (texts != Texts) throw "a wrap format needs one %s per text argument";
    }
    constexpr std::string_view text() const { return text_; }

private:
    std::string_view text_;
};

class [[nodiscard]] Error {
public:
    Error() = default;

    // An error of the given kind, carrying the kind's own message.
    static Error of(const Kind& kind);
    // An error of the given kind with a message of its own, for kinds whose
    // instances carry what another system said ("database: ...").
    static Error of(const Kind& kind, std::string message);
    // A plain error with a message and no kind.
    static Error make(std::string message);
    // An error from the operating system, with an optional context prefix
    // ("open data/state.json: permission denied").
    static Error system(std::error_code code, std::string_view context = {});

    // Wraps this error: every "%w" in format is replaced by this error's
    // message and each "%s" by the next of texts, which are copied as they
    // are. The result matches every kind this error matches.
    template <class... Texts>
    Error wrap(std::type_identity_t<WrapFormat<sizeof...(Texts)>> format, const Texts&... texts) const {
        const std::array<std::string_view, sizeof...(Texts)> views{std::string_view(texts)...};
        return wrapTexts(format.text(), views);
    }

    // True when this error is empty, that is when the operation succeeded.
    bool ok() const { return node_ == nullptr; }
    // Drops this error on purpose; call sites say why in a comment.
    void ignore() const {}
    const std::string& message() const;
    bool is(const Kind& kind) const;
    // The operating system's code, when some error in the chain carries one.
    std::error_code systemCode() const;

private:
    struct Node {
        std::string message;
        const Kind* kind = nullptr;
        std::error_code code;
        std::shared_ptr<const Node> cause;
    };
    explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
    Error wrapTexts(std::string_view format, std::span<const std::string_view> texts) const;
    std::shared_ptr<const Node> node_;
};

// A Result made from an empty Error, which would be neither a value nor an
// error: debug builds stop at the assertion, release builds carry this kind.
inline constexpr Kind ErrEmptyError{"internal error: result made from an empty error"};

// Thrown by Result::value() on a failed result; what() is the error's message.
class BadResultAccess : public std::logic_error {
public:
    explicit BadResultAccess(const Error& error) : std::logic_error(error.message()), error_(error) {}
    const Error& error() const { return error_; }

private:
    Error error_;
};

// A value or an error, never neither.
template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::move(value)) {}
    Result(Error error) : v_(nonEmpty(std::move(error))) {}

    bool ok() const { return v_.index() == 0; }

    T& value() & { return (check(), std::get<0>(v_)); }
    const T& value() const& { return (check(), std::get<0>(v_)); }
    T&& value() && { return (check(), std::get<0>(std::move(v_))); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    // The error; empty when the result holds a value.
    Error error() const { return ok() ? Error{} : std::get<1>(v_); }

private:
    static Error nonEmpty(Error error) {
        assert(!error.ok() && "a Result needs a value or a non-empty error");
        return error.ok() ? Error::of(ErrEmptyError) : error;
    }
    void check() const {
        if (!ok()) throw BadResultAccess(std::get<1>(v_));
    }
    std::variant<T, Error> v_;
};

}  // namespace tarnwick::errs
