// Writes described records (see fields.h) as JSON text.
//
// Strings are written as UTF-8 with <, > and & escaped as \u003c, \u003e and
// \u0026, U+2028 and U+2029 escaped, control characters escaped, and every
// invalid UTF-8 byte replaced by U+FFFD, so the text is safe to embed in
// HTML and to read back anywhere.
#pragma once

#include "jsontext/fields.h"

#include <functional>
#include <string>
#include <string_view>

namespace tarnwick::jsontext {

enum class Layout {
    Compact,   // no blanks or line breaks between tokens
    Indented,  // one member or element per line, two blanks per level
};

// Appends text to out as a JSON string, quoted and escaped as above.
void appendQuoted(std::string& out, std::string_view text);

// Receives written text in pieces, in order.
using ChunkSink = std::function<void(std::string_view)>;

// The low-level writer that the record walk drives.
class Writer {
public:
    // Gathers the whole text, for take().
    explicit Writer(Layout layout) : layout_(layout) {}
    // Hands the text to sink whenever a value ends with at least chunkBytes
    // gathered, so that it never holds much more than that; flush() hands
    // over the rest.
    Writer(Layout layout, std::size_t chunkBytes, ChunkSink sink);

    void beginObject();
    void endObject();
    void beginArray();
    void endArray();
    void name(std::string_view name);  // plain, as fields.h requires: written unescaped
    void string(std::string_view value);
    void integer(std::int64_t value);
    void boolean(bool value);
    // One value that append(std::string&) adds to the text itself, already
    // in this writer's layout and indented for the current depth: for a
    // caller that writes many values of one fixed shape and can lay each one
    // down in a few appends.
    template <class F>
    void value(F&& append) {
        beforeValue();
        append(out_);
        valueEnded();
    }
    // The line feed that ends a whole text.
    void endLine() { out_ += '\n'; }

    std::string take() { return std::move(out_); }
    void flush();

private:
    void beforeValue();
    // Ends the line (after a comma when afterComma) and indents the next.
    void newline(bool afterComma);
    void valueEnded();

    Layout layout_;
    std::string out_;
    std::size_t chunkBytes_ = 0;
    ChunkSink sink_;
    int depth_ = 0;
    bool first_ = true;      // no element written yet at the current level
    bool afterName_ = false;  // a member name was just written
};

template <Record R>
void writeRecord(Writer& w, const R& record);

namespace detail {

template <class T>
bool isEmpty(const T& value) {
    if constexpr (std::is_same_v<T, std::int64_t>) {
        return value == 0;
    } else if constexpr (std::is_same_v<T, bool>) {
        return !value;
    } else if constexpr (Record<T>) {
        return false;
    } else {
        return value.empty();
    }
}

template <class T>
void writeValue(Writer& w, const T& value) {
    if constexpr (std::is_same_v<T, std::string>) {
        w.string(value);
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        w.integer(value);
    } else if constexpr (std::is_same_v<T, bool>) {
        w.boolean(value);
    } else if constexpr (Record<T>) {
        writeRecord(w, value);
    } else {
        w.beginArray();
        for (const auto& element : value) writeValue(w, element);
        w.endArray();
    }
}

}  // namespace detail

template <Record R>
void writeRecord(Writer& w, const R& record) {
    w.beginObject();
    std::apply(
        [&](const auto&... field) {
            auto one = [&](const auto& f) {
                const auto& value = record.*(f.member);
                if (f.written == Written::WhenNotEmpty && detail::isEmpty(value)) return;
                w.name(f.name);
                detail::writeValue(w, value);
            };
            (one(field), ...);
        },
        fieldsOf<R>());
    w.endObject();
}

// The record as JSON text followed by one line feed.
template <Record R>
std::string toText(const R& record, Layout layout) {
    Writer w(layout);
    writeRecord(w, record);
    w.endLine();
    return w.take();
}

}  // namespace tarnwick::jsontext
