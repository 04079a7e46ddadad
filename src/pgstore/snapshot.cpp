/*
 * Loads the whole stored state into one StateView, and fills an empty database from such a view.
 * Both directions use a single transaction on the given connection. Reading fetches nodes and
 * their endpoints with separate queries and joins them again by position, so both must keep the
 * same order by seq. Importing first proves that the database is empty, then sends its writes as
 * one batch.
 */
#include "pgstore/snapshot.h"

#include "pgstore/admin_token_rows.h"
#include "pgstore/join_key_rows.h"
#include "pgstore/node_rows.h"
#include "pgsql/transaction.h"

#include <charconv>

namespace tarnwick::pgstore {

namespace {

// Gives 0 for text that does not start with a number, which readState takes as a node without
// endpoints.
int toInt(std::string_view text) {
    int value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

}  // namespace

errs::Result<coord::StateView> readState(pgsql::Conn& conn) {
    // At this level all the queries below see one snapshot. With PostgreSQL's default level each
    // could see newer commits, and the endpoint counts might not match the endpoint list.
    auto tx = pgsql::Transaction::begin(conn, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
    if (!tx.ok()) return tx.error();
    auto network = conn.query("SELECT cidr, auth_key, auth_key_disabled FROM network");
    if (!network.ok()) return network.error();
    auto nodes = conn.query("SELECT " + std::string(NodeColumns) + " FROM nodes ORDER BY seq");
    if (!nodes.ok()) return nodes.error();
    // The local endpoints of all nodes, in the same order, each node's in its
    // own order; every node takes as many as it counted above.
    auto local = conn.query(
        "SELECT e.endpoint FROM nodes n CROSS JOIN LATERAL unnest(n.local_endpoints) WITH ORDINALITY "
        "AS e(endpoint, position) ORDER BY n.seq, e.position");
    if (!local.ok()) return local.error();
    auto joinKeys = readJoinKeys(conn);
    if (!joinKeys.ok()) return joinKeys.error();
    auto adminTokens = readAdminTokens(conn);
    if (!adminTokens.ok()) return adminTokens.error();
    if (auto err = tx->commit(); !err.ok()) return err;

    coord::StateView state;
    // Without a network row the range and the join key keep StateView's defaults.
    if (network->count() == 1) {
        state.cidr = network->string(0, 0);
        state.joinKey = network->string(0, 1);
        state.joinKeyDisabled = network->text(0, 2) == "t";
    }
    state.joinKeys = std::move(*joinKeys);
    state.adminTokens = std::move(*adminTokens);
    std::vector<coord::RecordPtr> records;
    records.reserve(static_cast<std::size_t>(nodes->count()));
    // A cursor into local that is shared by all nodes and never goes back. With counts 2, 0, 1 the
    // first node takes rows 0 and 1, the second none and the third row 2.
    int next = 0;
    for (int i = 0; i < nodes->count(); ++i) {
        std::vector<std::string> endpoints;
        for (int k = toInt(nodes->text(i, 6)); k > 0 && next < local->count(); --k) {
            endpoints.push_back(local->string(next++, 0));
        }
        records.push_back(recordOfRow(*nodes, i, std::move(endpoints)));
    }
    state.nodes = coord::NodeList(std::move(records));
    return state;
}

errs::Error importState(pgsql::Conn& conn, const coord::StateView& state) {
    auto tx = pgsql::Transaction::begin(conn);
    if (!tx.ok()) return tx.error();
    // FOR UPDATE locks the network row until the transaction ends, so a second import waits here
    // for the first.
    auto held = conn.query(
        "SELECT cidr <> '' OR auth_key <> '' OR EXISTS (SELECT 1 FROM nodes) OR EXISTS (SELECT 1 FROM join_keys) "
        "OR EXISTS (SELECT 1 FROM admin_tokens) "
        "FROM network FOR UPDATE");
    if (!held.ok()) return held.error();
    // Anything but a single row saying false stops the import before its first write.
    if (held->count() != 1 || held->text(0, 0) != "f") {
        return errs::Error::make("the database already holds a network's state; import needs an empty one");
    }
    std::vector<pgsql::Statement> writes{{"UPDATE network SET cidr = $1, auth_key = $2, auth_key_disabled = $3::boolean",
                                          {state.cidr, state.joinKey, state.joinKeyDisabled ? "true" : "false"}}};
    // The extra one is the network update already in the list.
    writes.reserve(state.nodes.size() + state.joinKeys.size() + state.adminTokens.size() + 1);
    // insertNode rather than putNode, so that a repeated ID fails the import instead of replacing
    // the earlier node. Writing in list order gives seq the same order.
    state.nodes.forEach([&](const coord::NodeRecord& n) { writes.push_back(insertNode(n)); });
    for (const coord::DiskJoinKey& k : state.joinKeys) writes.push_back(putJoinKey(k));
    for (const coord::DiskAdminToken& t : state.adminTokens) writes.push_back(putAdminToken(t));
    if (auto err = conn.execAll(writes); !err.ok()) return err;
    return tx->commit();
}

}  // namespace tarnwick::pgstore
