#include "pgstore/node_rows.h"

#include <string>
#include <vector>

namespace tarnwick::pgstore {

namespace {

// The statement depends only on how many local endpoints the node has: each
// endpoint is a parameter of its own ($7, $8, ...).
std::string insertStatement(std::size_t localCount) {
    std::string local = "'{}'::text[]";
    if (localCount > 0) {
        local = "ARRAY[";
        for (std::size_t i = 0; i < localCount; ++i) local += (i ? ",$" : "$") + std::to_string(7 + i);
        local += "]::text[]";
    }
    return "INSERT INTO nodes (id, token, hostname, public_key, address, public_endpoint, local_endpoints) "
           "VALUES ($1, $2, $3, $4, $5, $6, " + local + ")";
}

constexpr std::string_view OrUpdate =
    " ON CONFLICT (id) DO UPDATE SET token = EXCLUDED.token, hostname = EXCLUDED.hostname, "
    "public_key = EXCLUDED.public_key, address = EXCLUDED.address, "
    "public_endpoint = EXCLUDED.public_endpoint, local_endpoints = EXCLUDED.local_endpoints";

std::vector<std::string> paramsOf(const coord::NodeRecord& node) {
    std::vector<std::string> params{node.id.text(),        node.token.text(),  node.hostname,
                                    node.publicKey.text(), node.address.text(), node.publicEndpoint};
    params.insert(params.end(), node.local.begin(), node.local.end());
    return params;
}

}  // namespace

pgsql::Statement putNode(const coord::NodeRecord& node) {
    return {insertStatement(node.local.size()) + std::string(OrUpdate), paramsOf(node)};
}

pgsql::Statement insertNode(const coord::NodeRecord& node) {
    return {insertStatement(node.local.size()), paramsOf(node)};
}

coord::RecordPtr recordOfRow(const pgsql::Rows& rows, int row, std::vector<std::string> local) {
    return coord::NodeRecord::make(coord::NodeID::fromText(rows.text(row, 0)),
                                   coord::NodeToken::fromText(rows.text(row, 1)), rows.string(row, 2),
                                   coord::PublicKey::fromText(rows.text(row, 3)),
                                   coord::NodeAddress::fromText(rows.text(row, 4)), rows.string(row, 5),
                                   std::move(local));
}

pgsql::Statement deleteNode(std::string_view id) { return {"DELETE FROM nodes WHERE id = $1", {std::string(id)}}; }

}  // namespace tarnwick::pgstore
