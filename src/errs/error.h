// The program's one error type and the result type that carries it.
//
// An empty Error means success; ok() is the one way to ask. A non-empty Error has a message and may have
// a kind (a fixed sentinel compared by address) and a wrapped cause. Wrapping
// keeps the cause, so is(kind) sees through any number of wrappers.
#pragma once

#include <cassert>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

namespace tarnwick::errs {

// A fixed error kind. Kinds are declared once (inline constexpr) and compared
// by identity, never by message.
struct Kind {
    std::string_view message;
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
    // message. The result matches every kind this error matches.
    Error wrap(std::string_view format) const;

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
