/*
 * Checks the PostgreSQL side of the server against real databases: sessions and errors, schema
 * creation and migration, and whether the network's state survives a round trip. The three suites
 * are aliases of one fixture, which supplies database_ and, through cluster_, further new
 * databases. Expected states are built as coord::DiskState, written with importState or putNode,
 * read back with readState and compared by expectSameState. The tables must exist before state is
 * read or written, so those tests call ensureSchema first. Several tests create a table t in
 * database_, so they rely on starting with a database that has none.
 */
#include "support/pg_fixture.h"

#include "pgsql/conn.h"
#include "pgsql/errors.h"
#include "pgsql/transaction.h"
#include "pgstore/network_lock.h"
#include "pgstore/node_rows.h"
#include "pgstore/schema.h"
#include "pgstore/snapshot.h"
#include "coord/state_file.h"
#include "support/node_texts.h"
#include "pgstore/database_state.h"
#include "coord/errors.h"
#include "coord/store.h"
#include "support/keys.h"

#include <atomic>
#include <thread>

using namespace tarnwick;

namespace {

// Reports a failed open with ADD_FAILURE, because the ASSERT macros return void and cannot be used
// in a function that returns a connection.
pgsql::Conn open(const std::string& conninfo) {
    auto conn = pgsql::Conn::open(conninfo);
    if (!conn.ok()) ADD_FAILURE() << conn.error().message();
    return std::move(*conn);
}

// Derives every unique field from i, so nodes with different numbers never clash by accident. The
// ID is padded to 32 characters and the token to 64: node(12) gets thirty times 'a' and then "12".
// Even numbers get a public endpoint, odd ones none, so a run of nodes covers both. The
// initialisers are positional and must follow the field order of DiskNode.
coord::DiskNode node(int i, std::vector<std::string> local = {}) {
    std::string n = std::to_string(i);
    return coord::DiskNode{std::string(32 - n.size(), 'a') + n, std::string(64 - n.size(), 'b') + n,
                           "host" + n,                          "key" + n + "=",
                           "100.64.0." + n,                     i % 2 ? "" : "198.51.100.1:" + n,
                           std::move(local),                    "",
                           false,                               0};
}

coord::DiskState diskState(std::string cidr, std::string joinKey, std::vector<coord::DiskNode> nodes = {}) {
    coord::DiskState state;
    state.CIDR = std::move(cidr);
    state.JoinKey = std::move(joinKey);
    state.Nodes = std::move(nodes);
    return state;
}

// Compares nodes by position, so a wrong order fails as well as a wrong value. The size is
// asserted first because the loop indexes got.nodes by the length of want.Nodes. A failed ASSERT
// leaves only this helper; the calling test goes on.
void expectSameState(const coord::StateView& got, const coord::DiskState& want) {
    EXPECT_EQ(got.cidr, want.CIDR);
    EXPECT_EQ(got.joinKey, want.JoinKey);
    ASSERT_EQ(got.nodes.size(), want.Nodes.size());
    for (std::size_t i = 0; i < want.Nodes.size(); ++i) {
        const auto g = testsupport::textsOf(got.nodes[i]);
        const auto& w = want.Nodes[i];
        EXPECT_EQ(std::tie(g.ID, g.Token, g.Hostname, g.PublicKey, g.Address, g.Public, g.Local),
                  std::tie(w.ID, w.Token, w.Hostname, w.PublicKey, w.Address, w.Public, w.Local))
            << "node " << i;
        // The admitting key, the ephemeral flag and the last-seen time are compared on the record
        // itself, the other fields on the texts made from it.
        const coord::NodeRecord& r = got.nodes[i];
        EXPECT_EQ(std::tie(r.origin.joinKeyID, r.origin.ephemeral, r.lastSeen),
                  std::tie(w.JoinKey, w.Ephemeral, w.LastSeen))
            << "node " << i;
    }
}

// The statement that puts the node as the state file would hold it.
pgsql::Statement putNode(const coord::DiskNode& n) { return pgstore::putNode(*coord::recordOf(n)); }

using PgSession = PgTest;
using PgSchema = PgTest;
using PgState = PgTest;

// Values travel as parameters: quotes, backslashes, SQL text and non-ASCII
// text come back exactly as sent.
TEST_F(PgSession, ParametersComeBackExactly) {
    pgsql::Conn conn = open(database_);
    // "$1" looks like a placeholder and {"a",b} like an array literal; as bound values both must
    // stay plain text.
    for (std::string text : {"", "plain", "it's", "back\\slash", "\"quoted\"", "'); DROP TABLE x; --",
                             "\xC3\xA9t\xC3\xA9 \xE2\x80\xA8", "$1", "{\"a\",b}"}) {
        auto rows = conn.query("SELECT $1, length($1)", {text});
        ASSERT_TRUE(rows.ok()) << rows.error().message();
        EXPECT_EQ(rows->string(0, 0), text);
    }
}

// Errors carry PostgreSQL's own message on one line, and a kind.
TEST_F(PgSession, ErrorsCarryTheServersMessageAndKind) {
    struct Case {
        std::string conninfo;
        std::string fragment;
    };
    // The cases fail at different stages: parsing the connection string, reaching the socket,
    // finding the role, finding the database. The last two append a keyword to the working string,
    // which relies on libpq letting a later value replace an earlier one.
    for (const Case& c : {Case{"postgresql://nobody@%zz/x", "invalid percent-encoded token"},
                          Case{"host=/nonexistent-dir port=5432", "/nonexistent-dir/.s.PGSQL.5432"},
                          Case{database_ + " user=nobody", "role \"nobody\" does not exist"},
                          Case{database_ + " dbname=missing", "database \"missing\" does not exist"}}) {
        auto conn = pgsql::Conn::open(c.conninfo);
        ASSERT_FALSE(conn.ok()) << c.conninfo;
        EXPECT_TRUE(conn.error().is(pgsql::ErrConnect));
        // rfind with position 0 can match only at the start, so this is a prefix test.
        EXPECT_EQ(conn.error().message().rfind("database: ", 0), 0u) << conn.error().message();
        EXPECT_NE(conn.error().message().find(c.fragment), std::string::npos) << conn.error().message();
        // libpq ends its connection messages with a newline, so passing its raw text on would fail
        // here.
        EXPECT_EQ(conn.error().message().find('\n'), std::string::npos) << conn.error().message();
    }

    pgsql::Conn conn = open(database_);
    auto bad = conn.exec("SELECT * FROM missing_table");
    EXPECT_TRUE(bad.is(pgsql::ErrStatement));
    EXPECT_EQ(bad.message(), "database: relation \"missing_table\" does not exist");
    ASSERT_TRUE(conn.exec("CREATE TABLE t (v text UNIQUE)").ok());
    ASSERT_TRUE(conn.exec("INSERT INTO t VALUES ('x')").ok());
    // A broken unique constraint has a kind of its own, which lets callers tell a duplicate from
    // other failed statements. That the session still answers also shows that the earlier failure
    // did not end it.
    EXPECT_TRUE(conn.exec("INSERT INTO t VALUES ('x')").is(pgsql::ErrUniqueViolation));
}

// A transaction dropped before its commit leaves nothing behind.
TEST_F(PgSession, UncommittedTransactionRollsBack) {
    pgsql::Conn conn = open(database_);
    ASSERT_TRUE(conn.exec("CREATE TABLE t (v text)").ok());
    {
        // The insert goes through conn and still belongs to tx, since a PostgreSQL transaction
        // covers the whole session. The inner scope destroys tx before the count runs.
        auto tx = pgsql::Transaction::begin(conn);
        ASSERT_TRUE(tx.ok());
        ASSERT_TRUE(conn.exec("INSERT INTO t VALUES ('x')").ok());
    }
    // The same session would see its own uncommitted row, so a transaction left open would give 1
    // here.
    EXPECT_EQ(conn.query("SELECT count(*) FROM t")->text(0, 0), "0");
}

// A batch longer than one round trip's worth runs in order as one
// transaction; the first failure stops it, the transaction rolls back as a
// whole, and the session goes on working.
TEST_F(PgSession, BatchStopsAtTheFirstFailure) {
    pgsql::Conn conn = open(database_);
    ASSERT_TRUE(conn.exec("CREATE TABLE t (v integer UNIQUE)").ok());
    // Builds BEGIN, count inserts of 0, 1, 2 and so on, and COMMIT. The insert at index
    // duplicateAt sends 0 again, which the first insert has already used; -1 matches no index and
    // gives a batch without a duplicate.
    auto batch = [](int count, int duplicateAt) {
        std::vector<pgsql::Statement> statements{{"BEGIN", {}}};
        for (int i = 0; i < count; ++i) {
            statements.push_back({"INSERT INTO t VALUES ($1::integer)", {std::to_string(i == duplicateAt ? 0 : i)}});
        }
        statements.push_back({"COMMIT", {}});
        return statements;
    };
    // Inserts 0 to 399 succeed, the one at index 400 repeats 0 and fails, and the remaining 299
    // and the COMMIT must not take effect.
    auto err = conn.execAll(batch(700, 400));
    EXPECT_TRUE(err.is(pgsql::ErrUniqueViolation)) << err.message();
    // PostgreSQL refuses ordinary statements inside a failed transaction, so the rollback has to
    // come before the count.
    EXPECT_TRUE(conn.exec("ROLLBACK").ok());
    EXPECT_EQ(conn.query("SELECT count(*) FROM t")->string(0, 0), "0");

    // The values 0 to 699 fit the unique column only if the failed batch left none of them behind.
    // The largest, 699, shows that the batch ran to its last insert.
    ASSERT_TRUE(conn.execAll(batch(700, -1)).ok());
    EXPECT_EQ(conn.query("SELECT count(*), max(v) FROM t")->string(0, 1), "699");
}

// A terminated backend is noticed without running a statement, and the
// network lock it held passes to the next session that asks.
TEST_F(PgSession, LockPassesWhenTheHoldingSessionEnds) {
    pgsql::Conn first = open(database_);
    pgsql::Conn second = open(database_);
    EXPECT_EQ(*pgstore::tryTakeNetworkLock(first), true);
    // Asking again in the session that holds the lock also gives true, so the result means "held
    // by this session", not "newly taken".
    EXPECT_EQ(*pgstore::tryTakeNetworkLock(first), true);
    EXPECT_EQ(*pgstore::tryTakeNetworkLock(second), false);
    EXPECT_EQ(pgstore::takeNetworkLockOrRefuse(second).message(),
              "a server is active on this database (tarnwick-server, connected over a local socket); stop it first");
    EXPECT_TRUE(first.checkAlive().ok());

    // Finds the holder's backend through its granted advisory lock. The second session was refused
    // the lock, so it does not end itself. pg_locks covers the whole cluster, so this relies on no
    // other session there holding an advisory lock.
    ASSERT_TRUE(second.exec(
        "SELECT pg_terminate_backend(pid) FROM pg_locks WHERE locktype = 'advisory' AND granted").ok());
    errs::Error lost;
    // pg_terminate_backend only sends a signal and returns, so the loss may show a little later.
    // The loop allows 100 tries 20 ms apart, about two seconds, and stops at the first error.
    for (int i = 0; i < 100 && lost.ok(); ++i) {
        lost = first.checkAlive();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(lost.is(pgsql::ErrConnectionLost)) << lost.message();
    EXPECT_TRUE(first.exec("SELECT 1").is(pgsql::ErrConnectionLost));
    EXPECT_EQ(*pgstore::tryTakeNetworkLock(second), true);
}

TEST_F(PgSchema, MadeOnceWithItsVersion) {
    pgsql::Conn conn = open(database_);
    ASSERT_TRUE(pgstore::ensureSchema(conn).ok());
    // The second call meets the tables of the first and must accept them unchanged.
    ASSERT_TRUE(pgstore::ensureSchema(conn).ok());
    EXPECT_EQ(conn.query("SELECT schema_version FROM network")->string(0, 0), "3");
    auto state = pgstore::readState(conn);
    ASSERT_TRUE(state.ok()) << state.error().message();
    expectSameState(*state, coord::DiskState{});
}

// Tables of the same names that are not this program's are refused with
// PostgreSQL's message, and nothing is added to the database; so are tables
// of a newer release.
TEST_F(PgSchema, ForeignOrNewerTablesAreRefused) {
    struct Case {
        std::vector<const char*> existing;
        const char* message;
    };
    for (const Case& c : {
             Case{{"CREATE TABLE network (name text)"},
                  "database: column \"schema_version\" of relation \"network\" does not exist"},
             Case{{"CREATE TABLE nodes (name text)"}, "database: column \"seq\" does not exist"},
             Case{{"CREATE TABLE network (one boolean PRIMARY KEY DEFAULT true, schema_version integer, "
                   "cidr text, auth_key text)",
                   "INSERT INTO network VALUES (true, 4, '', '')"},
                  "database: the tables have schema version 4, this program knows version 3"},
         }) {
        // A new database for each case keeps the tables of one case from deciding the outcome of
        // the next.
        std::string db = cluster_->newDatabase();
        pgsql::Conn conn = open(db);
        for (const char* statement : c.existing) ASSERT_TRUE(conn.exec(statement).ok());
        EXPECT_EQ(pgstore::ensureSchema(conn).message(), c.message);
        // Each case creates exactly one table, so a count of 1 shows that the refused call added
        // none.
        EXPECT_EQ(conn.query("SELECT count(*) FROM pg_tables WHERE schemaname = 'public'")->string(0, 0), "1");
    }
}

// A database made by the release before join keys of their own keeps its
// state and gains their table, and its nodes the columns of the key that
// admitted them and their last-seen time.
TEST_F(PgSchema, VersionOneIsMigrated) {
    pgsql::Conn conn = open(database_);
    // These statements build the version 1 layout by hand: no join_keys table, and a nodes table
    // without the columns for the admitting key, the ephemeral flag and the last-seen time. They
    // must stay as they are when the current schema changes, or the migration is no longer tested.
    for (const char* statement : {
             "CREATE TABLE network (one boolean PRIMARY KEY DEFAULT true CHECK (one), schema_version integer NOT NULL, "
             "cidr text NOT NULL DEFAULT '', auth_key text NOT NULL DEFAULT '')",
             "CREATE TABLE nodes (seq bigint GENERATED ALWAYS AS IDENTITY UNIQUE, id text PRIMARY KEY, token text NOT "
             "NULL, hostname text NOT NULL, public_key text NOT NULL UNIQUE, address text NOT NULL UNIQUE, "
             "public_endpoint text NOT NULL DEFAULT '', local_endpoints text[] NOT NULL DEFAULT '{}')",
             "INSERT INTO network VALUES (true, 1, '100.64.0.0/24', 'old key')",
             "INSERT INTO nodes (id, token, hostname, public_key, address) VALUES ('0123456789abcdef0123456789abcdef', "
             "'00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff', 'old', "
             "'AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=', '100.64.0.1')",
         }) {
        ASSERT_TRUE(conn.exec(statement).ok()) << statement;
    }
    ASSERT_TRUE(pgstore::ensureSchema(conn).ok());
    EXPECT_EQ(conn.query("SELECT schema_version FROM network")->string(0, 0), "3");
    auto state = pgstore::readState(conn);
    ASSERT_TRUE(state.ok()) << state.error().message();
    ASSERT_EQ(state->nodes.size(), 1u);
    const coord::NodeRecord& node = state->nodes[0];
    EXPECT_EQ(node.hostname, "old");
    // A row from before the migration gets the neutral values: no admitting key, not ephemeral,
    // never seen.
    EXPECT_EQ(node.origin.joinKeyID, "");
    EXPECT_FALSE(node.origin.ephemeral);
    EXPECT_EQ(node.lastSeen, 0);
    EXPECT_EQ(state->cidr, "100.64.0.0/24");
    EXPECT_EQ(state->joinKey, "old key");
    EXPECT_FALSE(state->joinKeyDisabled);
    EXPECT_TRUE(state->joinKeys.empty());
}

// The use of a one-use key and the node it admits are one transaction: of
// eight registrations at once, one is admitted, and a store opened afresh
// finds the key spent. The database holds no secret.
TEST_F(PgState, AOneUseKeyAdmitsOneOfEightRacingNodes) {
    // Each call opens a new session and moves it into the store. Resetting the store before the
    // next call means that the new one can know only what the database holds.
    auto openStore = [&] {
        pgsql::Conn conn = open(database_);
        EXPECT_TRUE(pgstore::ensureSchema(conn).ok());
        auto store = coord::Store::Open(std::make_unique<pgstore::DatabaseState>(std::move(conn)));
        if (!store.ok()) ADD_FAILURE() << store.error().message();
        return std::move(*store);
    };
    auto store = openStore();
    ASSERT_TRUE(store->SetRange("100.64.0.0/24").ok());
    auto key = store->CreateJoinKey({});
    ASSERT_TRUE(key.ok()) << key.error().message();
    std::atomic<int> admitted{0}, refused{0};
    std::vector<std::thread> racers;
    for (int n = 1; n <= 8; ++n) {
        racers.emplace_back([&, n] {
            // Every thread brings a different public key, so the nodes compete for the join key
            // alone.
            auto node = store->Join({.publicKey = testsupport::publicKeyFor(n), .hostname = "h"}, key->secret);
            if (node.ok()) ++admitted;
            // Only the refusal of the key is counted. A join that failed for another reason would
            // raise neither counter, and the total of 7 would not be reached.
            if (!node.ok() && node.error().is(coord::ErrJoinKeyRefused)) ++refused;
        });
    }
    // The threads use the store and the counters by reference, so they must end before the
    // counters are read and the store is reset.
    for (auto& t : racers) t.join();
    EXPECT_EQ(admitted.load(), 1);
    EXPECT_EQ(refused.load(), 7);
    store.reset();

    store = openStore();
    ASSERT_EQ(store->JoinKeys().size(), 1u);
    EXPECT_EQ(store->JoinKeys()[0].state, coord::JoinKeyState::Spent);
    EXPECT_EQ(store->Nodes().size(), 1u);
    // Node 9 has not registered before, so a duplicate public key cannot be what refuses it.
    EXPECT_FALSE(store->Join({.publicKey = testsupport::publicKeyFor(9), .hostname = "h"}, key->secret).ok());
    store.reset();

    pgsql::Conn conn = open(database_);
    // Casting the whole row to text puts every column into the search, including any added later.
    auto rows = conn.query("SELECT string_agg(k::text, ' ') FROM join_keys k");
    ASSERT_TRUE(rows.ok());
    EXPECT_NE(rows->string(0, 0).find(key->record.ID), std::string::npos);
    // Dropping the first three characters of the secret also catches a copy stored without them.
    // The ID found just before proves that the searched text is not empty.
    EXPECT_EQ(rows->string(0, 0).find(key->secret.substr(3)), std::string::npos);
}

// Admin tokens live in their own table: a store opened afresh finds a
// revoked one still revoked and a live one still admitting, and the rows
// hold no secret.
TEST_F(PgState, AdminTokensAreKeptAsHashesAndStayRevoked) {
    auto openStore = [&] {
        pgsql::Conn conn = open(database_);
        EXPECT_TRUE(pgstore::ensureSchema(conn).ok());
        auto store = coord::Store::Open(std::make_unique<pgstore::DatabaseState>(std::move(conn)));
        if (!store.ok()) ADD_FAILURE() << store.error().message();
        return std::move(*store);
    };
    auto store = openStore();
    auto revoked = store->CreateAdminToken("old laptop");
    auto live = store->CreateAdminToken("");
    ASSERT_TRUE(revoked.ok() && live.ok());
    ASSERT_TRUE(store->RevokeAdminToken(revoked->record.ID).ok());
    store.reset();

    store = openStore();
    // Revoking keeps the token in the list, and the list keeps the order of creation.
    ASSERT_EQ(store->AdminTokens().size(), 2u);
    EXPECT_EQ(store->AdminTokens()[0].Note, "old laptop");
    EXPECT_FALSE(store->AuthorizeAdmin(revoked->secret));
    // A successful check returns the ID of the matching token, so this also shows that the two
    // tokens are not confused.
    EXPECT_EQ(store->AuthorizeAdmin(live->secret), live->record.ID);
    store.reset();

    pgsql::Conn conn = open(database_);
    auto rows = conn.query("SELECT string_agg(t::text, ' ') FROM admin_tokens t");
    ASSERT_TRUE(rows.ok());
    EXPECT_NE(rows->string(0, 0).find(live->record.ID), std::string::npos);
    EXPECT_EQ(rows->string(0, 0).find(live->secret.substr(3)), std::string::npos);
}

TEST_F(PgState, ImportThenReadGivesTheSameState) {
    pgsql::Conn conn = open(database_);
    ASSERT_TRUE(pgstore::ensureSchema(conn).ok());
    coord::DiskState state = diskState("100.64.0.0/24", "join key with ' and \\");
    // Numbers start at 1 and indexes at 0, so Nodes[3] below is node(4).
    for (int i = 1; i <= 40; ++i) state.Nodes.push_back(node(i));
    // Endpoint lists of three, one and no entries must come back with the same length and order.
    state.Nodes[3].Local = {"10.0.0.1:1", "", "10.0.0.2:2"};
    state.Nodes[4].Local = {""};
    state.Nodes[39].Local = {"192.168.1.1:41641"};
    state.Nodes[5].JoinKey = "0123456789abcdef";
    state.Nodes[5].Ephemeral = true;
    state.Nodes[5].LastSeen = 1'800'000'000;
    // The smallest time that differs from the default 0, so a dropped value would be noticed.
    state.Nodes[6].LastSeen = 1;
    ASSERT_TRUE(pgstore::importState(conn, coord::viewOf(state)).ok());
    auto read = pgstore::readState(conn);
    ASSERT_TRUE(read.ok()) << read.error().message();
    expectSameState(*read, state);

    // The refusal depends on what the database holds, not on what is offered: this state has no
    // nodes that could clash.
    EXPECT_EQ(pgstore::importState(conn, coord::viewOf(diskState("10.0.0.0/8", ""))).message(),
              "the database already holds a network's state; import needs an empty one");
}

// An import that breaks a uniqueness rule writes nothing at all.
TEST_F(PgState, FailedImportWritesNothing) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas below capture nothing.
        void (*spoil)(coord::DiskState&);
        const char* constraint;
    };
    // The constraint names are the ones PostgreSQL makes up itself: table, column and "_key" for a
    // unique column, table and "_pkey" for the primary key. Renaming a table or column changes the
    // expected messages.
    for (const Case& c : {
             Case{"address", [](coord::DiskState& d) { d.Nodes[2].Address = d.Nodes[0].Address; }, "nodes_address_key"},
             Case{"public key", [](coord::DiskState& d) { d.Nodes[2].PublicKey = d.Nodes[1].PublicKey; },
                  "nodes_public_key_key"},
             Case{"id", [](coord::DiskState& d) { d.Nodes[2].ID = d.Nodes[0].ID; }, "nodes_pkey"},
         }) {
        pgsql::Conn conn = open(cluster_->newDatabase());
        ASSERT_TRUE(pgstore::ensureSchema(conn).ok());
        coord::DiskState state = diskState("100.64.0.0/24", "k", {node(1), node(2), node(3)});
        c.spoil(state);
        auto err = pgstore::importState(conn, coord::viewOf(state));
        EXPECT_TRUE(err.is(pgsql::ErrUniqueViolation)) << c.name;
        EXPECT_EQ(err.message(), std::string("database: duplicate key value violates unique constraint \"") +
                                     c.constraint + "\"");
        // The third node clashes with an earlier one, so valid nodes precede the failure. Reading
        // back an empty state shows that neither they nor the range and key were kept.
        expectSameState(*pgstore::readState(conn), coord::DiskState{});
    }
}

// Rows keep the registration order through updates and removals; an update
// keeps a node's place.
TEST_F(PgState, RowsKeepRegistrationOrder) {
    pgsql::Conn conn = open(database_);
    ASSERT_TRUE(pgstore::ensureSchema(conn).ok());
    coord::DiskState want = diskState("", "", {node(1), node(2), node(3), node(4)});
    // Each node is put by a call of its own, so the order of the calls is the registration order.
    for (const auto& n : want.Nodes) ASSERT_TRUE(conn.execAll({putNode(n)}).ok());
    want.Nodes[0].Local = {"10.1.1.1:1", "10.1.1.2:2"};
    want.Nodes[0].PublicKey = "rotated=";
    // The ID is copied before the erase, since the delete statement below still needs it.
    const std::string removed = want.Nodes[2].ID;
    want.Nodes.erase(want.Nodes.begin() + 2);
    want.Nodes.push_back(node(5));
    // One batch changes node 1, removes node 3 and adds node 5, so the expected order is 1, 2, 4,
    // 5. An update that deleted and reinserted the row would move node 1 behind node 4.
    ASSERT_TRUE(conn.execAll({putNode(want.Nodes[0]), pgstore::deleteNode(removed),
                               putNode(want.Nodes.back())}).ok());
    expectSameState(*pgstore::readState(conn), want);

    coord::DiskNode taken = node(6);
    // Node 6 has a new ID and key and takes only the address of node 2. Putting it must fail
    // rather than overwrite the row that owns the address.
    taken.Address = want.Nodes[1].Address;
    EXPECT_TRUE(conn.execAll({putNode(taken)}).is(pgsql::ErrUniqueViolation));
}

}  // namespace
