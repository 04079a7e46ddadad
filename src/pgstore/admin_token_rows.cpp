/*
 * Carries admin tokens to their table and back: one function only builds an upsert, which takes
 * effect when the caller runs it, while the other queries at once and copies each row out.
 */
#include "pgstore/admin_token_rows.h"

#include <charconv>
#include <string>

namespace tarnwick::pgstore {

pgsql::Statement putAdminToken(const coord::DiskAdminToken& t) {
    // The values fill $1 to $6 in the order of the column list. seq is not among the columns
    // updated, so saving a token again keeps its place in the reading order.
    return {"INSERT INTO admin_tokens (id, salt, hash, note, created, revoked) "
            "VALUES ($1, $2, $3, $4, $5::bigint, $6::boolean) "
            "ON CONFLICT (id) DO UPDATE SET salt = EXCLUDED.salt, hash = EXCLUDED.hash, note = EXCLUDED.note, "
            "created = EXCLUDED.created, revoked = EXCLUDED.revoked",
            {t.ID, t.Salt, t.Hash, t.Note, std::to_string(t.Created), t.Revoked ? "true" : "false"}};
}

errs::Result<std::vector<coord::DiskAdminToken>> readAdminTokens(pgsql::Conn& conn) {
    auto rows = conn.query("SELECT id, salt, hash, note, created, revoked FROM admin_tokens ORDER BY seq");
    if (!rows.ok()) return rows.error();
    std::vector<coord::DiskAdminToken> tokens;
    tokens.reserve(static_cast<std::size_t>(rows->count()));
    for (int i = 0; i < rows->count(); ++i) {
        std::int64_t created = 0;
        std::string_view text = rows->text(i, 4);
        // NULL arrives as empty text, on which from_chars leaves created at 0.
        std::from_chars(text.data(), text.data() + text.size(), created);
        tokens.push_back({rows->string(i, 0), rows->string(i, 1), rows->string(i, 2), rows->string(i, 3), created,
                          rows->text(i, 5) == "t"});
    }
    return tokens;
}

}  // namespace tarnwick::pgstore
