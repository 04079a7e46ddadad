/*
 * Turns node entries into text for nodes list, either as rows handed to textTable or as JSON
 * records written one after another, and leaves the printing to the caller.
 */
#include "cmd/server/node_table.h"

#include "cmd/server/text_table.h"
#include "codec/display.h"
#include "jsontext/writer.h"

namespace tarnwick::cmd {

namespace {

// The nine cells must stay in the order of the header in nodeTable. LOCAL is the number of local
// entries, not the entries themselves.
TableRow rowOf(const control::NodeEntry& n) {
    return {n.id,
            n.address,
            codec::displayText(n.hostname),  // chosen by the node: shown so that it cannot steer the terminal
            n.publicEndpoint.empty() ? "-" : n.publicEndpoint,
            std::to_string(n.local.size()),
            n.lastSeen.empty() ? "-" : n.lastSeen,
            n.relay ? "yes" : "no",
            n.joinKey,
            n.ephemeral ? "yes" : "no"};
}

}  // namespace

std::string nodeTable(const std::vector<control::NodeEntry>& nodes) {
    std::vector<TableRow> rows{{"ID", "ADDRESS", "HOSTNAME", "PUBLIC", "LOCAL", "LAST SEEN", "RELAY", "KEY", "EPHEMERAL"}};
    for (const auto& n : nodes) rows.push_back(rowOf(n));
    return textTable(rows);
}

// The entries are written without the "-" and "yes" wording of the table; no nodes give an empty
// array.
std::string nodeJSON(const std::vector<control::NodeEntry>& nodes) {
    jsontext::Writer w(jsontext::Layout::Compact);
    w.beginArray();
    for (const auto& n : nodes) jsontext::writeRecord(w, n);
    w.endArray();
    w.endLine();
    return w.take();
}

}  // namespace tarnwick::cmd
