#include "pgstore/schema.h"

#include "pgsql/transaction.h"

#include <charconv>
#include <string>

namespace tarnwick::pgstore {

namespace {

// Held for the one transaction that makes or checks the tables, so that
// servers starting together do not make them twice.
constexpr std::string_view LockSchema = "SELECT pg_advisory_xact_lock(7526758523716251200)";

constexpr std::string_view CreateNetwork = R"(CREATE TABLE IF NOT EXISTS network (
    one boolean PRIMARY KEY DEFAULT true CHECK (one),
    schema_version integer NOT NULL,
    cidr text NOT NULL DEFAULT '',
    auth_key text NOT NULL DEFAULT '',
    auth_key_disabled boolean NOT NULL DEFAULT false
))";

constexpr std::string_view CreateNodes = R"(CREATE TABLE IF NOT EXISTS nodes (
    seq bigint GENERATED ALWAYS AS IDENTITY UNIQUE,
    id text PRIMARY KEY,
    token text NOT NULL,
    hostname text NOT NULL,
    public_key text NOT NULL UNIQUE,
    address text NOT NULL UNIQUE,
    public_endpoint text NOT NULL DEFAULT '',
    local_endpoints text[] NOT NULL DEFAULT '{}',
    join_key text NOT NULL DEFAULT '',
    ephemeral boolean NOT NULL DEFAULT false,
    last_seen bigint NOT NULL DEFAULT 0
))";

constexpr std::string_view CreateJoinKeys = R"(CREATE TABLE IF NOT EXISTS join_keys (
    seq bigint GENERATED ALWAYS AS IDENTITY UNIQUE,
    id text PRIMARY KEY,
    salt text NOT NULL,
    hash text NOT NULL,
    note text NOT NULL DEFAULT '',
    created bigint NOT NULL,
    expires bigint NOT NULL DEFAULT 0,
    reusable boolean NOT NULL DEFAULT false,
    uses_left bigint NOT NULL DEFAULT 0,
    admitted bigint NOT NULL DEFAULT 0,
    ephemeral boolean NOT NULL DEFAULT false,
    revoked boolean NOT NULL DEFAULT false
))";

// Added beside the others without a new schema version: a server that
// knows no admin tokens never reads the table.
constexpr std::string_view CreateAdminTokens = R"(CREATE TABLE IF NOT EXISTS admin_tokens (
    seq bigint GENERATED ALWAYS AS IDENTITY UNIQUE,
    id text PRIMARY KEY,
    salt text NOT NULL,
    hash text NOT NULL,
    note text NOT NULL DEFAULT '',
    created bigint NOT NULL,
    revoked boolean NOT NULL DEFAULT false
))";

// From version 1, which had neither join keys of their own nor a way to
// switch the network's key off.
constexpr std::string_view MigrateFrom1 =
    "ALTER TABLE network ADD COLUMN IF NOT EXISTS auth_key_disabled boolean NOT NULL DEFAULT false";
// From version 2, whose nodes kept neither the key that admitted them nor
// when they were last seen.
constexpr std::string_view MigrateFrom2 =
    "ALTER TABLE nodes ADD COLUMN IF NOT EXISTS join_key text NOT NULL DEFAULT '', "
    "ADD COLUMN IF NOT EXISTS ephemeral boolean NOT NULL DEFAULT false, "
    "ADD COLUMN IF NOT EXISTS last_seen bigint NOT NULL DEFAULT 0";

// Tables of these names that another program made lack these columns, and
// the statements fail with PostgreSQL's message.
constexpr std::string_view ProbeNodes =
    "SELECT seq, id, token, hostname, public_key, address, public_endpoint, local_endpoints FROM nodes LIMIT 0";
constexpr std::string_view ProbeJoinKeys =
    "SELECT seq, id, salt, hash, note, created, expires, reusable, uses_left, admitted, ephemeral, revoked "
    "FROM join_keys LIMIT 0";
constexpr std::string_view ProbeAdminTokens = "SELECT seq, id, salt, hash, note, created, revoked FROM admin_tokens LIMIT 0";

}  // namespace

errs::Error ensureSchema(pgsql::Conn& conn) {
    auto tx = pgsql::Transaction::begin(conn);
    if (!tx.ok()) return tx.error();
    for (std::string_view statement : {LockSchema, CreateNetwork, CreateNodes}) {
        if (auto err = conn.exec(statement); !err.ok()) return err;
    }
    const std::string version = std::to_string(SchemaVersion);
    if (auto err = conn.exec("INSERT INTO network (schema_version) VALUES ($1::integer) ON CONFLICT DO NOTHING",
                             {version}); !err.ok()) {
        return err;
    }
    auto found = conn.query("SELECT schema_version, cidr, auth_key FROM network");
    if (!found.ok()) return found.error();
    if (auto err = conn.exec(ProbeNodes); !err.ok()) return err;

    int stored = 0;
    std::string_view text = found->count() == 1 ? found->text(0, 0) : "";
    std::from_chars(text.data(), text.data() + text.size(), stored);
    if (stored == 1 || stored == 2) {
        if (stored == 1) {
            if (auto err = conn.exec(MigrateFrom1); !err.ok()) return err;
        }
        if (auto err = conn.exec(MigrateFrom2); !err.ok()) return err;
        if (auto err = conn.exec("UPDATE network SET schema_version = $1::integer", {version}); !err.ok()) return err;
    } else if (stored != SchemaVersion) {
        return errs::Error::make("database: the tables have schema version " + std::string(text) +
                                 ", this program knows version " + version);
    }
    if (auto err = conn.exec(CreateJoinKeys); !err.ok()) return err;
    if (auto err = conn.exec(ProbeJoinKeys); !err.ok()) return err;
    if (auto err = conn.exec(CreateAdminTokens); !err.ok()) return err;
    if (auto err = conn.exec(ProbeAdminTokens); !err.ok()) return err;
    if (auto err = conn.exec("SELECT auth_key_disabled FROM network LIMIT 0"); !err.ok()) return err;
    if (auto err = conn.exec("SELECT join_key, ephemeral, last_seen FROM nodes LIMIT 0"); !err.ok()) return err;
    return tx->commit();
}

}  // namespace tarnwick::pgstore
