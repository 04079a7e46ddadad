// One PostgreSQL session through libpq. Statements are always sent with their
// values as separate parameters, never spliced into the statement text.
// A session is used by one thread at a time.
#pragma once

#include "errs/error.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct pg_conn;
struct pg_result;

namespace tarnwick::pgsql {

// The rows a statement gave back, every value in PostgreSQL's text form.
class Rows {
public:
    Rows() = default;
    explicit Rows(pg_result* result);

    int count() const;
    // The value in row, column; empty text for NULL.
    std::string_view text(int row, int column) const;
    std::string string(int row, int column) const { return std::string(text(row, column)); }

private:
    struct Clear {
        void operator()(pg_result* r) const;
    };
    std::unique_ptr<pg_result, Clear> result_;
};

// A statement with its parameters, for a batch.
struct Statement {
    std::string sql;
    std::vector<std::string> params;
};

class Conn {
public:
    // Opens a session described by a connection URL (postgresql://...) or a
    // key=value text. Over TCP, keepalives are on and unacknowledged data
    // times out after a few seconds, so a silent network loss ends the
    // session instead of leaving it hanging; the text may override these.
    static errs::Result<Conn> open(const std::string& conninfo);

    // Runs one statement; params fill $1, $2, ... as text values.
    errs::Result<Rows> query(std::string_view sql, const std::vector<std::string_view>& params = {});
    // Runs one statement whose rows are not needed.
    errs::Error exec(std::string_view sql, const std::vector<std::string_view>& params = {});

    // Runs statements that give no rows, in order, sending them in batches
    // without waiting for each one's answer: a batch costs one round trip.
    // Stops at the first failure; the statements after it are not run. Put
    // "BEGIN" first and "COMMIT" last to make them one transaction; after a
    // failure the caller then ends it with "ROLLBACK".
    errs::Error execAll(const std::vector<Statement>& statements);

    // Reads whatever the server sent while no statement ran; an error when
    // that ended the session (a terminated backend, a server shutdown).
    errs::Error checkAlive();

private:
    struct Finish {
        void operator()(pg_conn* c) const;
    };
    explicit Conn(pg_conn* c) : conn_(c) {}
    errs::Error lastError(pg_result* result) const;
    errs::Error sendBatch(const std::vector<Statement>& statements, std::size_t begin, std::size_t end);
    errs::Error readBatch();

    std::unique_ptr<pg_conn, Finish> conn_;
};

}  // namespace tarnwick::pgsql
