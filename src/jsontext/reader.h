// Reads JSON text into described records (see fields.h).
//
// Member names match fields without regard to case, members that a record does
// not describe are skipped (their values must still be well-formed), a later
// duplicate member overrides an earlier one, and null leaves a field as it
// was. A value of the wrong type fails the whole read. Escapes are decoded
// (\u0000 included); invalid UTF-8 and unpaired surrogate escapes become
// U+FFFD. Nesting of skipped values is handled without recursion, so deep
// input cannot exhaust the stack.
#pragma once

#include "errs/error.h"
#include "jsontext/fields.h"

#include <string>
#include <string_view>
#include <type_traits>

namespace tarnwick::jsontext {

// The low-level cursor that the record walk drives. After the first failure
// every operation does nothing and reports failure; error() tells why.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    bool failed() const { return !err_.ok(); }
    const errs::Error& error() const { return err_; }

    // Consumes a null literal when one comes next.
    bool consumeNull();
    bool beginObject(std::string_view what);
    bool beginArray(std::string_view what);
    // Steps to the next member of the open object and reads its name; false at
    // the closing brace or on failure. `first` is true for the first call.
    bool nextMember(std::string& name, bool first);
    // Steps to the next element of the open array; false at the closing bracket.
    bool nextElement(bool first);
    bool readString(std::string& out, std::string_view what);
    bool readInteger(std::int64_t& out, std::string_view what);
    bool readBool(bool& out, std::string_view what);
    void skipValue();
    // Fails unless only white space remains.
    void expectEnd();
    // Fails unless a value starts here (not at the end of the input).
    void expectValue();

private:
    void skipSpace();
    bool atEnd() const { return pos_ >= text_.size(); }
    void fail(std::string message);
    void failUnexpected();
    void failType(std::string_view what);
    bool expectChar(char c);
    bool scanString(std::string* out);
    bool scanNumber();
    bool scanLiteral();
    bool readHex4(char32_t& value);

    std::string_view text_;
    std::size_t pos_ = 0;
    errs::Error err_;
};

// True when the member name read from the input names the field: letters
// compare without case, as simple Unicode case folding does for ASCII names
// (so U+212A KELVIN SIGN matches k and U+017F LONG S matches s).
bool nameMatches(std::string_view member, std::string_view field);

template <Record R>
void readRecord(Reader& r, R& record, std::string_view what);

namespace detail {

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {
    using Element = T;
};

template <class T>
void readValue(Reader& r, T& value, std::string_view what) {
    if (r.consumeNull()) return;
    if constexpr (std::is_same_v<T, std::string>) {
        std::string text;
        if (r.readString(text, what)) value = std::move(text);
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        std::int64_t number = 0;
        if (r.readInteger(number, what)) value = number;
    } else if constexpr (std::is_same_v<T, bool>) {
        bool truth = false;
        if (r.readBool(truth, what)) value = truth;
    } else if constexpr (Record<T>) {
        readRecord(r, value, what);
    } else {
        using Element = typename IsVector<T>::Element;
        if (!r.beginArray(what)) return;
        T list;
        for (bool first = true; r.nextElement(first); first = false) {
            Element element{};
            readValue(r, element, what);  // a null element stays empty
            list.push_back(std::move(element));
        }
        if (!r.failed()) value = std::move(list);
    }
}

}  // namespace detail

template <Record R>
void readRecord(Reader& r, R& record, std::string_view what) {
    if (r.consumeNull()) return;
    if (!r.beginObject(what)) return;
    std::string name;
    for (bool first = true; r.nextMember(name, first); first = false) {
        bool matched = false;
        std::apply(
            [&](const auto&... field) {
                auto one = [&](const auto& f) {
                    if (matched || !nameMatches(name, f.name)) return;
                    matched = true;
                    detail::readValue(r, record.*(f.member), f.name);
                };
                (one(field), ...);
            },
            fieldsOf<R>());
        if (!matched) r.skipValue();
    }
}

// Reads only the first JSON value of text, which must be an object or null;
// whatever follows it is not examined. On failure dst is unspecified.
template <Record R>
errs::Error readFirst(std::string_view text, R& dst) {
    Reader r(text);
    r.expectValue();
    readRecord(r, dst, "");
    return r.error();
}

// Like readFirst, but the whole text must be that one value (white space may
// follow it).
template <Record R>
errs::Error readWhole(std::string_view text, R& dst) {
    Reader r(text);
    r.expectValue();
    readRecord(r, dst, "");
    r.expectEnd();
    return r.error();
}

// True once `bytes`, the start of a body, holds enough to decide its first
// value: the whole first object or null, or a first byte that shows it is
// neither. Used to stop reading a body as soon as that value is complete.
bool firstValueComplete(std::string_view bytes);

}  // namespace tarnwick::jsontext
