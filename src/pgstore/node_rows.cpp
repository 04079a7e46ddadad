/*
 * Turns a node record into the parameterised SQL that writes its row, and a selected row back into
 * a record. insertStatement and paramsOf form a pair: the text numbers its placeholders in the
 * order the parameters are listed, so a change to one needs the same change in the other. Reading
 * follows the different column order of NodeColumns. Nothing here runs a statement; the caller
 * does that.
 */
#include "pgstore/node_rows.h"

#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

namespace tarnwick::pgstore {

namespace {

// The statement depends only on how many local endpoints the node has: each
// endpoint is a parameter of its own ($10, $11, ...).
std::string insertStatement(std::size_t localCount) {
    // paramsOf lists nine fixed parameters before the endpoints, so the first endpoint is $10.
    constexpr std::size_t FirstLocal = 10;
    std::string local = "'{}'::text[]";
    // Two endpoints give ARRAY[$10,$11]::text[]; with none the empty array literal stays and the
    // statement takes nine parameters.
    if (localCount > 0) {
        local = "ARRAY[";
        for (std::size_t i = 0; i < localCount; ++i) local += (i ? ",$" : "$") + std::to_string(FirstLocal + i);
        local += "]::text[]";
    }
    return "INSERT INTO nodes (id, token, hostname, public_key, address, public_endpoint, join_key, ephemeral, "
           "last_seen, local_endpoints) VALUES ($1, $2, $3, $4, $5, $6, $7, $8::boolean, $9::bigint, " +
           local + ")";
}

// seq is not in the SET list, so an updated row keeps its place. Only a clash on id turns into an
// update.
constexpr std::string_view OrUpdate =
    " ON CONFLICT (id) DO UPDATE SET token = EXCLUDED.token, hostname = EXCLUDED.hostname, "
    "public_key = EXCLUDED.public_key, address = EXCLUDED.address, "
    "public_endpoint = EXCLUDED.public_endpoint, join_key = EXCLUDED.join_key, ephemeral = EXCLUDED.ephemeral, "
    "last_seen = EXCLUDED.last_seen, local_endpoints = EXCLUDED.local_endpoints";

std::vector<std::string> paramsOf(const coord::NodeRecord& node) {
    std::vector<std::string> params{node.id.text(),
                                    node.token.text(),
                                    node.hostname,
                                    node.publicKey.text(),
                                    node.address.text(),
                                    node.publicEndpoint,
                                    node.origin.joinKeyID,
                                    node.origin.ephemeral ? "true" : "false",
                                    std::to_string(node.lastSeen)};
    // The endpoints go last, in their own order, to match the placeholders from $10 on.
    params.insert(params.end(), node.local.begin(), node.local.end());
    return params;
}

// Text that is no number, or is out of range, gives 0, because from_chars then leaves value as it
// was.
std::int64_t toInt64(std::string_view text) {
    std::int64_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

}  // namespace

pgsql::Statement putNode(const coord::NodeRecord& node) {
    return {insertStatement(node.local.size()) + std::string(OrUpdate), paramsOf(node)};
}

pgsql::Statement insertNode(const coord::NodeRecord& node) {
    return {insertStatement(node.local.size()), paramsOf(node)};
}

coord::RecordPtr recordOfRow(const pgsql::Rows& rows, int row, std::vector<std::string> local) {
    // Column 6, the endpoint count, is skipped here: the caller uses it to build local. PostgreSQL
    // writes a true boolean as "t".
    return coord::NodeRecord::make(coord::NodeID::fromText(rows.text(row, 0)),
                                   coord::NodeToken::fromText(rows.text(row, 1)), rows.string(row, 2),
                                   coord::PublicKey::fromText(rows.text(row, 3)),
                                   coord::NodeAddress::fromText(rows.text(row, 4)), rows.string(row, 5),
                                   std::move(local), coord::NodeOrigin{rows.string(row, 7), rows.text(row, 8) == "t"},
                                   toInt64(rows.text(row, 9)));
}

pgsql::Statement deleteNode(std::string_view id) { return {"DELETE FROM nodes WHERE id = $1", {std::string(id)}}; }

}  // namespace tarnwick::pgstore
