#include "jsontext/writer.h"

#include "codec/utf8.h"

#include <array>

namespace jsontext {

namespace {

// For each byte, whether it is written as it is: printable ASCII (DEL
// included) other than the characters that are escaped.
constexpr auto writtenAsIs = [] {
    std::array<bool, 256> table{};
    for (int c = 0x20; c < 0x80; ++c) table[c] = c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
    return table;
}();

void appendEscaped(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        // Most text needs no escape: it goes out in runs, not byte by byte.
        std::size_t run = i;
        while (run < text.size() && writtenAsIs[static_cast<unsigned char>(text[run])]) ++run;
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
        } else if (r.value == 0x2028 || r.value == 0x2029) {
            out += r.value == 0x2028 ? "\\u2028" : "\\u2029";
        } else {
            out.append(text.substr(i, r.length));
        }
        i += r.length;
    }
    out += '"';
}

}  // namespace

void Writer::newline() {
    if (layout_ != Layout::Indented) return;
    out_ += '\n';
    out_.append(static_cast<std::size_t>(depth_) * 2, ' ');
}

void Writer::beforeValue() {
    if (afterName_) {
        afterName_ = false;
        return;
    }
    if (depth_ == 0) return;  // the top-level value
    if (!first_) out_ += ',';
    newline();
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
    if (!empty) newline();
    out_ += '}';
    first_ = false;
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
    if (!empty) newline();
    out_ += ']';
    first_ = false;
}

void Writer::name(std::string_view name) {
    if (!first_) out_ += ',';
    newline();
    first_ = false;
    appendEscaped(out_, name);
    out_ += layout_ == Layout::Indented ? ": " : ":";
    afterName_ = true;
}

void Writer::string(std::string_view value) {
    beforeValue();
    appendEscaped(out_, value);
}

void Writer::integer(std::int64_t value) {
    beforeValue();
    out_ += std::to_string(value);
}

}  // namespace jsontext
