#include "cmd/server/node_table.h"

#include "codec/display.h"
#include "codec/utf8.h"
#include "jsontext/writer.h"

#include <array>

namespace tarnwick::cmd {

namespace {

constexpr std::size_t ColumnCount = 7;
using Row = std::array<std::string, ColumnCount>;

std::size_t characters(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < text.size(); pos += codec::decodeRune(text, pos).length) ++count;
    return count;
}

Row rowOf(const control::NodeEntry& n) {
    return {n.id,
            n.address,
            codec::displayText(n.hostname),  // chosen by the node: shown so that it cannot steer the terminal
            n.publicEndpoint.empty() ? "-" : n.publicEndpoint,
            std::to_string(n.local.size()),
            n.lastSeen.empty() ? "-" : n.lastSeen,
            n.relay ? "yes" : "no"};
}

}  // namespace

std::string nodeTable(const std::vector<control::NodeEntry>& nodes) {
    std::vector<Row> rows{{"ID", "ADDRESS", "HOSTNAME", "PUBLIC", "LOCAL", "LAST SEEN", "RELAY"}};
    for (const auto& n : nodes) rows.push_back(rowOf(n));
    std::array<std::size_t, ColumnCount> widths{};
    for (const Row& row : rows) {
        for (std::size_t c = 0; c < ColumnCount; ++c) widths[c] = std::max(widths[c], characters(row[c]));
    }
    std::string text;
    for (const Row& row : rows) {
        for (std::size_t c = 0; c < ColumnCount; ++c) {
            text += row[c];
            if (c + 1 < ColumnCount) text.append(widths[c] - characters(row[c]) + 2, ' ');
        }
        text += '\n';
    }
    return text;
}

std::string nodeJSON(const std::vector<control::NodeEntry>& nodes) {
    jsontext::Writer w(jsontext::Layout::Compact);
    w.beginArray();
    for (const auto& n : nodes) jsontext::writeRecord(w, n);
    w.endArray();
    w.endLine();
    return w.take();
}

}  // namespace tarnwick::cmd
