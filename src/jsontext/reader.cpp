/*
 * Turns JSON text into values one token at a time, without building a tree: a cursor moves forward
 * over a borrowed view, and the record templates in the header decide which call comes next. The
 * read and begin calls look at the first byte of a value. They consume it if the type fits, and
 * otherwise go through failType, which tells a mismatch from broken syntax. The scan functions do
 * the byte-level work and are shared with skipValue, so ignored values meet the same grammar as
 * stored ones. The first error is kept, and callers stop on the false that follows it.
 */
#include "jsontext/reader.h"

#include "codec/hex.h"
#include "codec/utf8.h"

#include <charconv>
#include <vector>

namespace tarnwick::jsontext {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Printable ASCII is shown in quotes; other bytes, DEL included, are shown as two hex digits, so a
// line feed becomes "byte 0x0a" and cannot break up the message.
std::string describeChar(char c) {
    auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7f) return std::string("'") + c + "'";
    static constexpr char hex[] = "0123456789abcdef";
    return std::string("byte 0x") + hex[u >> 4] + hex[u & 0xF];
}

char32_t foldAscii(char32_t c) {
    if (c >= 'A' && c <= 'Z') return c - 'A' + 'a';
    if (c == 0x212A) return 'k';  // KELVIN SIGN
    if (c == 0x017F) return 's';  // LATIN SMALL LETTER LONG S
    return c;
}

}  // namespace

// Walks both names in step, one decoded character of the member against one byte of the field,
// which works because field names are plain ASCII. The member index moves by the encoded length,
// so the three bytes of U+212A match a single k. A member that is shorter fails inside the loop, a
// longer one at the final size check.
bool nameMatches(std::string_view member, std::string_view field) {
    std::size_t i = 0;
    for (char f : field) {
        if (i >= member.size()) return false;
        codec::Rune r = codec::decodeRune(member, i);
        if (foldAscii(r.value) != foldAscii(static_cast<unsigned char>(f))) return false;
        i += r.length;
    }
    return i == member.size();
}

// Only the first failure is stored. Later ones are usually consequences of it and would hide the
// cause.
void Reader::fail(std::string message) {
    if (err_.ok()) err_ = errs::Error::make("json: " + std::move(message));
}

void Reader::failUnexpected() {
    if (atEnd()) {
        fail("unexpected end of input");
    } else {
        fail("invalid character " + describeChar(text_[pos_]) + " at offset " + std::to_string(pos_));
    }
}

// Called when the next value does not have the wanted type. The first byte picks the word for the
// message; the default "number" also takes in bytes that start no value at all, but for those
// skipValue fails first and its syntax error is the one kept.
void Reader::failType(std::string_view what) {
    skipSpace();
    if (atEnd()) return failUnexpected();
    std::string kind;
    switch (text_[pos_]) {
        case '{': kind = "object"; break;
        case '[': kind = "array"; break;
        case '"': kind = "string"; break;
        case 't': case 'f': kind = "boolean"; break;
        case 'n': kind = "null"; break;
        default: kind = "number";
    }
    // A malformed value is a syntax error, not a type error.
    std::size_t start = pos_;
    skipValue();
    if (failed()) return;
    pos_ = start;
    fail("cannot read " + kind + (what.empty() ? std::string(" as the top-level value")
                                                 : " into member \"" + std::string(what) + "\""));
}

void Reader::skipSpace() {
    while (!atEnd() && isSpace(text_[pos_])) ++pos_;
}

bool Reader::expectChar(char c) {
    skipSpace();
    if (failed()) return false;
    if (atEnd() || text_[pos_] != c) {
        failUnexpected();
        return false;
    }
    ++pos_;
    return true;
}

void Reader::expectValue() {
    skipSpace();
    if (atEnd()) failUnexpected();
}

void Reader::expectEnd() {
    skipSpace();
    if (!failed() && !atEnd()) {
        fail("invalid character " + describeChar(text_[pos_]) + " after top-level value");
    }
}

// On an earlier failure this returns false, so the caller goes on to a read that also refuses. At
// the end of the input substr gives an empty view, which simply does not match.
bool Reader::consumeNull() {
    if (failed()) return false;
    skipSpace();
    if (text_.substr(pos_, 4) != "null") return false;
    pos_ += 4;
    return true;
}

bool Reader::beginObject(std::string_view what) {
    if (failed()) return false;
    skipSpace();
    if (atEnd() || text_[pos_] != '{') {
        failType(what);
        return false;
    }
    ++pos_;
    return true;
}

bool Reader::beginArray(std::string_view what) {
    if (failed()) return false;
    skipSpace();
    if (atEnd() || text_[pos_] != '[') {
        failType(what);
        return false;
    }
    ++pos_;
    return true;
}

// A closing brace is accepted before a comma is asked for, but not after one: in {"a":1,} the
// comma is consumed, and then the brace stands where a quote is required, which is an error.
bool Reader::nextMember(std::string& name, bool first) {
    if (failed()) return false;
    skipSpace();
    if (!atEnd() && text_[pos_] == '}') {
        ++pos_;
        return false;
    }
    if (!first && !expectChar(',')) return false;
    skipSpace();
    if (atEnd() || text_[pos_] != '"') {
        failUnexpected();
        return false;
    }
    // scanString appends, and the caller reuses one string for all the names of an object.
    name.clear();
    if (!scanString(&name)) return false;
    return expectChar(':');
}

// After a comma this checks only that some byte follows. In [1,] the closing bracket is therefore
// reported by whatever reads the element, since no value can start with it.
bool Reader::nextElement(bool first) {
    if (failed()) return false;
    skipSpace();
    if (!atEnd() && text_[pos_] == ']') {
        ++pos_;
        return false;
    }
    if (!first && !expectChar(',')) return false;
    expectValue();
    return !failed();
}

// The decoded text is appended to out, so the caller passes an empty string. On failure out may
// hold the part decoded so far.
bool Reader::readString(std::string& out, std::string_view what) {
    if (failed()) return false;
    skipSpace();
    if (atEnd() || text_[pos_] != '"') {
        failType(what);
        return false;
    }
    return scanString(&out);
}

bool Reader::readBool(bool& out, std::string_view what) {
    if (failed()) return false;
    skipSpace();
    if (atEnd() || (text_[pos_] != 't' && text_[pos_] != 'f')) {
        failType(what);
        return false;
    }
    // Set from the first letter alone, before the rest of the word is checked; out counts only
    // when the call returns true.
    out = text_[pos_] == 't';
    return scanLiteral();
}

bool Reader::readInteger(std::int64_t& out, std::string_view what) {
    if (failed()) return false;
    skipSpace();
    std::size_t start = pos_;
    if (atEnd() || !(text_[pos_] == '-' || (text_[pos_] >= '0' && text_[pos_] <= '9'))) {
        failType(what);
        return false;
    }
    // The JSON grammar is checked first, so a lone minus sign is a syntax error, while 1.5 or
    // 9223372036854775808 is well-formed and is refused below as unreadable for this member.
    if (!scanNumber()) return false;
    std::string_view number = text_.substr(start, pos_ - start);
    std::int64_t value = 0;
    auto [stop, status] = std::from_chars(number.data(), number.data() + number.size(), value);
    // A fraction or an exponent stops the digits early; a value beyond 64 bits is out of range.
    if (status != std::errc() || stop != number.data() + number.size()) {
        fail("cannot read number " + std::string(number) + " into member \"" + std::string(what) + "\"");
        return false;
    }
    out = value;
    return true;
}

bool Reader::readHex4(char32_t& value) {
    // With fewer than four bytes left, the cursor moves to the end so that the message says the
    // input ended rather than blaming a valid digit.
    if (pos_ + 4 > text_.size()) {
        pos_ = text_.size();
        failUnexpected();
        return false;
    }
    value = 0;
    for (int i = 0; i < 4; ++i, ++pos_) {
        int d = codec::hexDigit(text_[pos_]);
        if (d < 0) {
            failUnexpected();
            return false;
        }
        value = value << 4 | static_cast<char32_t>(d);
    }
    return true;
}

// Scans a string starting at its opening quote; decodes it into *out when
// out is not null.
bool Reader::scanString(std::string* out) {
    ++pos_;  // opening quote
    while (true) {
        if (atEnd()) {
            failUnexpected();
            return false;
        }
        // Unsigned, because where char is signed the bytes from 0x80 on would be negative and pass
        // for control characters below.
        auto c = static_cast<unsigned char>(text_[pos_]);
        if (c == '"') {
            ++pos_;
            return true;
        }
        if (c < 0x20) {
            failUnexpected();
            return false;
        }
        if (c != '\\') {
            // Decoding happens even when out is null, since the cursor must advance by the same
            // length whether the string is kept or skipped.
            codec::Rune r = codec::decodeRune(text_, pos_);
            if (out) {
                if (r.valid) {
                    out->append(text_.substr(pos_, r.length));
                } else {
                    codec::appendRune(*out, codec::ReplacementChar);
                }
            }
            pos_ += r.length;
            continue;
        }
        ++pos_;
        if (atEnd()) {
            failUnexpected();
            return false;
        }
        // Steps past the escape letter, so readHex4 starts at the first digit; the default case
        // steps back to make the error point at the letter.
        char e = text_[pos_++];
        char32_t rune;
        switch (e) {
            case '"': rune = '"'; break;
            case '\\': rune = '\\'; break;
            case '/': rune = '/'; break;
            case 'b': rune = '\b'; break;
            case 'f': rune = '\f'; break;
            case 'n': rune = '\n'; break;
            case 'r': rune = '\r'; break;
            case 't': rune = '\t'; break;
            case 'u': {
                if (!readHex4(rune)) return false;
                if (rune >= 0xD800 && rune < 0xDC00) {
                    // A high surrogate counts only when a low one follows.
                    char32_t low = 0;
                    std::size_t save = pos_;
                    if (text_.substr(pos_, 2) == "\\u") {
                        pos_ += 2;
                        if (!readHex4(low)) return false;
                    }
                    if (low >= 0xDC00 && low <= 0xDFFF) {
                        rune = 0x10000 + ((rune - 0xD800) << 10) + (low - 0xDC00);
                    } else {
                        rune = codec::ReplacementChar;
                        pos_ = save;
                    }
                } else if (rune >= 0xDC00 && rune <= 0xDFFF) {
                    rune = codec::ReplacementChar;
                }
                break;
            }
            default:
                --pos_;
                failUnexpected();
                return false;
        }
        if (out) codec::appendRune(*out, rune);
    }
}

// Moves the cursor over one number without computing it; readInteger converts the spanned text
// afterwards.
bool Reader::scanNumber() {
    auto digit = [&] { return !atEnd() && text_[pos_] >= '0' && text_[pos_] <= '9'; };
    if (!atEnd() && text_[pos_] == '-') ++pos_;
    if (!digit()) {
        failUnexpected();
        return false;
    }
    // A leading zero stands alone. In 012 the scan ends after the 0, and the 1 is rejected by
    // whatever expects the next comma, bracket or end.
    if (text_[pos_] == '0') {
        ++pos_;
    } else {
        while (digit()) ++pos_;
    }
    if (!atEnd() && text_[pos_] == '.') {
        ++pos_;
        if (!digit()) {
            failUnexpected();
            return false;
        }
        while (digit()) ++pos_;
    }
    if (!atEnd() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        ++pos_;
        if (!atEnd() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
        if (!digit()) {
            failUnexpected();
            return false;
        }
        while (digit()) ++pos_;
    }
    return true;
}

// Callers have already seen t, f or n at the cursor, so reading that byte on the failure path is
// within bounds. For "trux" the match stops after three bytes and the error names the x.
bool Reader::scanLiteral() {
    for (std::string_view word : {"true", "false", "null"}) {
        if (text_.substr(pos_, word.size()) == word) {
            pos_ += word.size();
            return true;
        }
    }
    // Point at the first byte that breaks the literal.
    std::size_t i = 0;
    std::string_view word = text_[pos_] == 't' ? "true" : text_[pos_] == 'f' ? "false" : "null";
    while (pos_ + i < text_.size() && i < word.size() && text_[pos_ + i] == word[i]) ++i;
    pos_ += i;
    failUnexpected();
    return false;
}

// Checks and passes over one value of any kind. The outer loop handles the start of a value, the
// inner one what may follow a complete value; the explicit stack of open brackets takes the place
// of recursion.
void Reader::skipValue() {
    if (failed()) return;
    std::vector<char> open;  // the containers entered, innermost last
    while (true) {
        // A value starts here.
        skipSpace();
        if (atEnd()) return failUnexpected();
        char c = text_[pos_];
        // Stays true for an empty container too, as that is already complete. It becomes false
        // only when a container with content was entered, and then the next pass reads its first
        // value.
        bool scalarDone = true;
        if (c == '{' || c == '[') {
            ++pos_;
            skipSpace();
            char close = c == '{' ? '}' : ']';
            if (!atEnd() && text_[pos_] == close) {
                ++pos_;
            } else {
                open.push_back(c);
                if (c == '{') {
                    if (atEnd() || text_[pos_] != '"') return failUnexpected();
                    if (!scanString(nullptr) || !expectChar(':')) return;
                }
                scalarDone = false;
            }
        } else if (c == '"') {
            if (!scanString(nullptr)) return;
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            if (!scanNumber()) return;
        } else if (c == 't' || c == 'f' || c == 'n') {
            if (!scanLiteral()) return;
        } else {
            return failUnexpected();
        }
        if (!scalarDone) continue;

        // After a complete value: close containers or move to the next one.
        while (true) {
            if (open.empty()) return;
            skipSpace();
            if (atEnd()) return failUnexpected();
            char next = text_[pos_];
            // The closer must fit the innermost open container, so [1} fails here.
            if ((next == '}' && open.back() == '{') || (next == ']' && open.back() == '[')) {
                ++pos_;
                open.pop_back();
                continue;
            }
            if (next != ',') return failUnexpected();
            ++pos_;
            // Inside an object the next name and its colon are consumed here, so the outer loop
            // always resumes at a value.
            if (open.back() == '{') {
                skipSpace();
                if (atEnd() || text_[pos_] != '"') return failUnexpected();
                if (!scanString(nullptr) || !expectChar(':')) return;
            }
            break;
        }
    }
}

// A quick test of extent, not of syntax: braces and brackets share one depth count, so {] counts
// as complete and is left for the reader to reject. It keeps no state and scans from the start on
// each call.
bool firstValueComplete(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size() && isSpace(bytes[i])) ++i;
    if (i == bytes.size()) return false;
    // Four bytes settle it whether or not they spell null.
    if (bytes[i] == 'n') return bytes.size() - i >= 4;
    if (bytes[i] != '{') return true;  // cannot be an object or null: decided
    int depth = 0;
    bool inString = false;
    for (; i < bytes.size(); ++i) {
        char c = bytes[i];
        if (inString) {
            if (c == '\\') {
                // Skips the escaped byte, so that \" does not end the string. If the backslash is
                // the last byte so far, the loop ends and more input is asked for.
                ++i;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            if (--depth == 0) return true;
        }
    }
    return false;
}

}  // namespace tarnwick::jsontext
