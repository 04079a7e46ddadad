#include "jsontext/writer.h"

#include "codec/display.h"
#include "codec/utf8.h"

#include <array>
#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarnwick::jsontext {

namespace {

// writtenAsIs (fields.h) for every byte, looked up rather than computed in
// the byte loop.
constexpr auto AsIsTable = [] {
    std::array<bool, 256> table{};
    for (int c = 0; c < 256; ++c) table[c] = writtenAsIs(static_cast<unsigned char>(c));
    return table;
}();

// The end of the run of bytes from `from` on that are written as they are.
// Where SSE2 is available (every x86-64 processor) sixteen bytes are tested
// at a time: a signed comparison with 0x20 flags the control characters and
// every byte from 0x80 on in one step.
std::size_t plainRunEnd(std::string_view text, std::size_t from) {
    std::size_t i = from;
#if defined(__SSE2__)
    const __m128i space = _mm_set1_epi8(0x20), quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'),
                  lt = _mm_set1_epi8('<'), gt = _mm_set1_epi8('>'), amp = _mm_set1_epi8('&');
    for (; i + 16 <= text.size(); i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
        const __m128i flagged = _mm_or_si128(
            _mm_or_si128(_mm_cmplt_epi8(v, space), _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash))),
            _mm_or_si128(_mm_cmpeq_epi8(v, lt), _mm_or_si128(_mm_cmpeq_epi8(v, gt), _mm_cmpeq_epi8(v, amp))));
        if (const auto mask = static_cast<unsigned>(_mm_movemask_epi8(flagged))) {
            return i + static_cast<std::size_t>(std::countr_zero(mask));
        }
    }
#endif
    while (i < text.size() && AsIsTable[static_cast<unsigned char>(text[i])]) ++i;
    return i;
}

// \uXXXX for a character of the Basic Multilingual Plane; a surrogate pair
// of them above it.
void appendUnicodeEscape(std::string& out, char32_t c) {
    static constexpr char hex[] = "0123456789abcdef";
    auto unit = [&out](char32_t u) {
        out += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4) out += hex[(u >> shift) & 0xF];
    };
    if (c <= 0xFFFF) return unit(c);
    c -= 0x10000;
    unit(0xD800 + (c >> 10));
    unit(0xDC00 + (c & 0x3FF));
}

}  // namespace

void appendQuoted(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        // Most text needs no escape: it goes out in runs, not byte by byte.
        std::size_t run = plainRunEnd(text, i);
        if (run > i) {
            out.append(text.substr(i, run - i));
            i = run;
            continue;
        }
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            switch (c) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                case '\b': out += "\\b"; break;
                case '\f': out += "\\f"; break;
                case '<': case '>': case '&':
                    out += "\\u00";
                    out += hex[c >> 4];
                    out += hex[c & 0xF];
                    break;
                default:
                    if (c < 0x20) {
                        out += "\\u00";
                        out += hex[c >> 4];
                        out += hex[c & 0xF];
                    } else {
                        out += static_cast<char>(c);
                    }
            }
            ++i;
            continue;
        }
        codec::Rune r = codec::decodeRune(text, i);
        if (!r.valid) {
            codec::appendRune(out, codec::ReplacementChar);
        } else if (r.value == 0x2028 || r.value == 0x2029 || codec::escapedForDisplay(r.value)) {
            // Line separators break JavaScript strings; the characters that
            // change what a screen shows must not reach one through JSON
            // that is printed as it is. Both decode to themselves.
            appendUnicodeEscape(out, r.value);
        } else {
            out.append(text.substr(i, r.length));
        }
        i += r.length;
    }
    out += '"';
}

Writer::Writer(Layout layout, std::size_t chunkBytes, ChunkSink sink)
    : layout_(layout), chunkBytes_(chunkBytes), sink_(std::move(sink)) {
    out_.reserve(chunkBytes + chunkBytes / 4);
}

void Writer::flush() {
    if (out_.empty()) return;
    sink_(out_);
    out_.clear();
}

void Writer::valueEnded() {
    if (sink_ && out_.size() >= chunkBytes_) flush();
}

void Writer::newline(bool afterComma) {
    if (layout_ != Layout::Indented) {
        if (afterComma) out_ += ',';
        return;
    }
    // The comma, the line break and the indentation of the usual depths in
    // one append.
    static constexpr std::string_view Lines = ",\n                                ";
    const std::size_t indent = static_cast<std::size_t>(depth_) * 2;
    const std::size_t from = afterComma ? 0 : 1;
    if (2 + indent <= Lines.size()) {
        out_.append(Lines.substr(from, 2 - from + indent));
    } else {
        out_.append(Lines.substr(from, 2 - from));
        out_.append(indent, ' ');
    }
}

void Writer::beforeValue() {
    if (afterName_) {
        afterName_ = false;
        return;
    }
    if (depth_ == 0) return;  // the top-level value
    newline(!first_);
    first_ = false;
}

void Writer::beginObject() {
    beforeValue();
    out_ += '{';
    ++depth_;
    first_ = true;
}

void Writer::endObject() {
    bool empty = first_;
    --depth_;
    if (!empty) newline(false);
    out_ += '}';
    first_ = false;
    valueEnded();
}

void Writer::beginArray() {
    beforeValue();
    out_ += '[';
    ++depth_;
    first_ = true;
}

void Writer::endArray() {
    bool empty = first_;
    --depth_;
    if (!empty) newline(false);
    out_ += ']';
    first_ = false;
    valueEnded();
}

void Writer::name(std::string_view name) {
    newline(!first_);
    first_ = false;
    // Names are plain (see fields.h): they need no escaping.
    out_ += '"';
    out_ += name;
    out_ += layout_ == Layout::Indented ? "\": " : "\":";
    afterName_ = true;
}

void Writer::string(std::string_view value) {
    beforeValue();
    appendQuoted(out_, value);
    valueEnded();
}

void Writer::integer(std::int64_t value) {
    beforeValue();
    out_ += std::to_string(value);
    valueEnded();
}

void Writer::boolean(bool value) {
    beforeValue();
    out_ += value ? "true" : "false";
    valueEnded();
}

}  // namespace tarnwick::jsontext
