/*
 * Builds the exposition text by appending to one string. A caller starts a family and then writes
 * its samples; nothing here checks that order. Plain samples and the three parts of a histogram
 * all end in the same writer, which escapes the label values and picks the form of the number.
 */
#include "metrics/exposition.h"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace tarnwick::metrics {

namespace {

// Whole numbers in full ("1797479211"); others as the shortest text that
// reads back as the same double.
void appendNumber(std::string& out, double value) {
    // std::to_chars would write inf and nan, so the format's own spellings are handled first.
    if (std::isinf(value)) {
        out += value > 0 ? "+Inf" : "-Inf";
        return;
    }
    if (std::isnan(value)) {
        out += "NaN";
        return;
    }
    char buf[32];
    // From 2 to the power of 53 on, a double no longer holds every whole number; the limit also
    // keeps the cast within int64_t.
    if (value == std::trunc(value) && std::fabs(value) < 0x1p53) {  // counts and byte sizes, exactly
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, static_cast<std::int64_t>(value));
        out.append(buf, end);
        return;
    }
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general);
    out.append(buf, end);
}

// Label values stand in double quotes, so a quote inside them must be escaped; help text passes
// false and keeps its quotes as they are.
void appendEscaped(std::string& out, std::string_view text, bool quotes) {
    for (char c : text) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '"' && quotes) {
            out += "\\\"";
        } else {
            out += c;
        }
    }
}

}  // namespace

void Exposition::family(std::string_view name, std::string_view type, std::string_view help) {
    out_ += "# HELP ";
    out_ += name;
    out_ += ' ';
    appendEscaped(out_, help, false);
    out_ += "\n# TYPE ";
    out_ += name;
    out_ += ' ';
    out_ += type;
    out_ += '\n';
}

void Exposition::sample(std::string_view name, std::initializer_list<Label> labels, double value) {
    out_ += name;
    labelsAndValue(labels, nullptr, value);
}

void Exposition::histogram(std::string_view name, std::initializer_list<Label> labels, const HistogramSnapshot& h,
                           double unit) {
    const std::string bucket = std::string(name) + "_bucket";
    std::string le;
    // Runs one step past the bounds for the +Inf bucket, so cumulative must be one longer than
    // bounds. With unit 1e9 a bound of 2500000 is written as le="0.0025".
    for (std::size_t i = 0; i <= h.bounds.size(); ++i) {
        le.clear();
        appendNumber(le, i < h.bounds.size() ? static_cast<double>(h.bounds[i]) / unit : INFINITY);
        const Label bound{"le", le};
        out_ += bucket;
        labelsAndValue(labels, &bound, static_cast<double>(h.cumulative[i]));
    }
    out_ += name;
    out_ += "_sum";
    labelsAndValue(labels, nullptr, static_cast<double>(h.sum) / unit);
    out_ += name;
    out_ += "_count";
    labelsAndValue(labels, nullptr, static_cast<double>(h.count()));
}

void Exposition::labelsAndValue(std::initializer_list<Label> labels, const Label* extra, double value) {
    if (labels.size() > 0 || extra) {
        // The first label is preceded by the brace and later ones by a comma, with extra last:
        // {route="other",le="0.005"}.
        char separator = '{';
        auto write = [&](const Label& label) {
            out_ += separator;
            out_ += label.name;
            out_ += "=\"";
            appendEscaped(out_, label.value, true);
            out_ += '"';
            separator = ',';
        };
        for (const Label& label : labels) write(label);
        if (extra) write(*extra);
        out_ += '}';
    }
    out_ += ' ';
    appendNumber(out_, value);
    out_ += '\n';
}

}  // namespace tarnwick::metrics
