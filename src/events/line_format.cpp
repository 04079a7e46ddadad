/*
 * Turns one event into a single line of logfmt or JSON, without a line break at the end. Fields
 * keep the order in which they were added. Text values pass through displayText first, and each
 * form then adds its own quoting and escapes, so a value cannot break the line.
 */
#include "events/line_format.h"

#include "codec/display.h"
#include "datetext/date_text.h"
#include "jsontext/writer.h"

#include <cstdio>

namespace tarnwick::events {

namespace {

// Takes an unsigned char so that bytes of 0x80 and above, as in UTF-8 text, do not count as
// controls.
bool isControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

// C0 controls and DEL as escapes a reader of either form understands.
void appendControl(std::string& out, unsigned char c) {
    switch (c) {
    case '\n':
        out += "\\n";
        return;
    case '\r':
        out += "\\r";
        return;
    case '\t':
        out += "\\t";
        return;
    default: {
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\u%04x", c);
        out += escape;
    }
    }
}

// displayText has already written each backslash as two, so inside quotes a
// reader takes them back as one.
void appendLogfmtValue(std::string& out, std::string_view value) {
    const std::string shown = codec::displayText(value);
    // An empty value is written as "" so that it stays visible after the equals sign.
    bool quote = shown.empty();
    for (unsigned char c : shown) {
        if (c == ' ' || c == '=' || c == '"' || c == '\\' || isControl(c)) quote = true;
    }
    if (!quote) {
        out += shown;
        return;
    }
    out += '"';
    for (unsigned char c : shown) {
        // Only the quote gains a backslash here; escaping backslashes again would double them
        // twice.
        if (c == '"') {
            out += "\\\"";
        } else if (isControl(c)) {
            appendControl(out, c);
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
}

std::string logfmtLine(const Event& e, bool withTime) {
    std::string out;
    if (withTime) out += "time=" + datetext::rfc3339(e.time) + " ";
    out += "event=";
    out += kindName(e.kind);
    for (const Field& f : e.fields) {
        out += ' ';
        // Names go out unquoted, so they must hold no space or equals sign.
        out += f.name;
        out += '=';
        appendLogfmtValue(out, f.value);
    }
    return out;
}

// The JSON writer escapes control characters; displayText first escapes the
// characters that a terminal would act on.
std::string jsonLine(const Event& e) {
    std::string out = "{\"time\":";
    jsontext::appendQuoted(out, datetext::rfc3339(e.time));
    out += ",\"event\":";
    jsontext::appendQuoted(out, kindName(e.kind));
    for (const Field& f : e.fields) {
        out += ',';
        jsontext::appendQuoted(out, f.name);
        out += ':';
        // Numbers and flags already hold valid JSON, such as 42 or true, and go in bare. The text
        // "42" is quoted and stays a string.
        if (f.type == Field::Type::Text) {
            jsontext::appendQuoted(out, codec::displayText(f.value));
        } else {
            out += f.value;
        }
    }
    out += '}';
    return out;
}

}  // namespace

errs::Result<Format> parseFormat(std::string_view name) {
    // Names match exactly, so "JSON" is an error.
    if (name == "logfmt") return Format::Logfmt;
    if (name == "json") return Format::Json;
    return errs::Error::make("--log-format takes logfmt or json, not \"" + std::string(name) + "\"");
}

std::string formatLine(const Event& e, Format format, bool withTime) {
    // withTime affects logfmt alone; a JSON line carries its time in either case.
    return format == Format::Json ? jsonLine(e) : logfmtLine(e, withTime);
}

}  // namespace tarnwick::events
