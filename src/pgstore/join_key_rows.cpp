/*
 * Turns a join key into an upsert for the caller to run, and reads the table back into the same
 * struct. Numbers and booleans cross as text both ways: the statement casts them to bigint and
 * boolean, and the reader parses them again.
 */
#include "pgstore/join_key_rows.h"

#include <charconv>
#include <string>

namespace tarnwick::pgstore {

namespace {

// Parses decimal text, so "1700" gives 1700 and "-1" gives -1; empty text, as NULL arrives, gives
// 0.
std::int64_t toInt64(std::string_view text) {
    std::int64_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

std::string boolText(bool b) { return b ? "true" : "false"; }

}  // namespace

pgsql::Statement putJoinKey(const coord::DiskJoinKey& k) {
    // On a known id the counters are overwritten with k's values, not added to, so k must carry
    // the whole key and not just what changed.
    return {"INSERT INTO join_keys (id, salt, hash, note, created, expires, reusable, uses_left, admitted, "
            "ephemeral, revoked) VALUES ($1, $2, $3, $4, $5::bigint, $6::bigint, $7::boolean, $8::bigint, "
            "$9::bigint, $10::boolean, $11::boolean) "
            "ON CONFLICT (id) DO UPDATE SET salt = EXCLUDED.salt, hash = EXCLUDED.hash, note = EXCLUDED.note, "
            "created = EXCLUDED.created, expires = EXCLUDED.expires, reusable = EXCLUDED.reusable, "
            "uses_left = EXCLUDED.uses_left, admitted = EXCLUDED.admitted, ephemeral = EXCLUDED.ephemeral, "
            "revoked = EXCLUDED.revoked",
            {k.ID, k.Salt, k.Hash, k.Note, std::to_string(k.Created), std::to_string(k.Expires),
             boolText(k.Reusable), std::to_string(k.UsesLeft), std::to_string(k.Admitted), boolText(k.Ephemeral),
             boolText(k.Revoked)}};
}

errs::Result<std::vector<coord::DiskJoinKey>> readJoinKeys(pgsql::Conn& conn) {
    auto rows = conn.query(
        "SELECT id, salt, hash, note, created, expires, reusable, uses_left, admitted, ephemeral, revoked "
        "FROM join_keys ORDER BY seq");
    if (!rows.ok()) return rows.error();
    std::vector<coord::DiskJoinKey> keys;
    keys.reserve(static_cast<std::size_t>(rows->count()));
    for (int i = 0; i < rows->count(); ++i) {
        // Fields are filled by position, so the SELECT list and these initializers must keep the
        // same order. PostgreSQL prints a true boolean as "t", not as the "true" that boolText
        // sends.
        keys.push_back({rows->string(i, 0), rows->string(i, 1), rows->string(i, 2), rows->string(i, 3),
                        toInt64(rows->text(i, 4)), toInt64(rows->text(i, 5)), rows->text(i, 6) == "t",
                        toInt64(rows->text(i, 7)), toInt64(rows->text(i, 8)), rows->text(i, 9) == "t",
                        rows->text(i, 10) == "t"});
    }
    return keys;
}

}  // namespace tarnwick::pgstore
