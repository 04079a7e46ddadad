#include "pgsql/conn.h"

#include "pgsql/errors.h"

#include <libpq-fe.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace tarnwick::pgsql {

namespace {

// Parameters travel in binary form declared as text: the bytes are the text
// itself, with no terminating NUL and no quoting, and a statement casts them
// where it needs another type.
constexpr Oid TextOid = 25;
constexpr int BinaryFormat = 1;

constexpr std::string_view UniqueViolation = "23505";

// Statements sent before their answers are read. The answers of a batch are
// small, so neither side's socket buffer fills while the other waits.
constexpr std::size_t BatchStatements = 256;

// The arrays libpq takes for a statement's parameters.
struct ParamArrays {
    template <class Texts>
    explicit ParamArrays(const Texts& params) : types(params.size(), TextOid), formats(params.size(), BinaryFormat) {
        for (const auto& p : params) {
            values.push_back(p.empty() ? "" : p.data());  // a null pointer would mean SQL NULL
            lengths.push_back(static_cast<int>(p.size()));
        }
    }
    int count() const { return static_cast<int>(values.size()); }

    std::vector<const char*> values;
    std::vector<int> lengths;
    std::vector<Oid> types;
    std::vector<int> formats;
};

// What libpq and the server say may span lines ("...failed: FATAL:  role
// ...\n" or a hint on a tab-indented second line); a log line holds it on one:
// each line trimmed, joined by one blank.
std::string oneLine(std::string_view text) {
    std::string out;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        while (!line.empty() && std::strchr(" \t\r", line.front())) line.remove_prefix(1);
        while (!line.empty() && std::strchr(" \t\r", line.back())) line.remove_suffix(1);
        if (line.empty()) continue;
        if (!out.empty()) out += ' ';
        out += line;
    }
    return out;
}

errs::Error databaseError(const errs::Kind& kind, std::string_view said) {
    return errs::Error::of(kind, "database: " + oneLine(said));
}

// Notices (such as "relation already exists, skipping") are not for the
// operator's log.
void dropNotice(void*, const char*) {}

}  // namespace

Rows::Rows(pg_result* result) : result_(result) {}

void Rows::Clear::operator()(pg_result* r) const { PQclear(r); }

int Rows::count() const { return result_ ? PQntuples(result_.get()) : 0; }

std::string_view Rows::text(int row, int column) const {
    const char* value = PQgetvalue(result_.get(), row, column);
    return {value, static_cast<std::size_t>(PQgetlength(result_.get(), row, column))};
}


void Conn::Finish::operator()(pg_conn* c) const { PQfinish(c); }

errs::Result<Conn> Conn::open(const std::string& conninfo) {
    // Defaults come before the operator's text, which overrides them.
    const std::array<const char*, 10> keywords{"keepalives",      "keepalives_idle", "keepalives_interval",
                                               "keepalives_count", "tcp_user_timeout", "connect_timeout",
                                               "client_encoding", "application_name", "dbname", nullptr};
    const std::array<const char*, 10> values{"1",    "5",    "1",               "3",
                                             "5000", "10",   "UTF8",            "tarnwick-server",
                                             conninfo.c_str(), nullptr};
    Conn conn(PQconnectdbParams(keywords.data(), values.data(), /*expand_dbname=*/1));
    if (!conn.conn_) return errs::Error::of(ErrConnect, "database: out of memory");
    if (PQstatus(conn.conn_.get()) != CONNECTION_OK) {
        return databaseError(ErrConnect, PQerrorMessage(conn.conn_.get()));
    }
    PQsetNoticeProcessor(conn.conn_.get(), dropNotice, nullptr);
    return conn;
}

errs::Result<Rows> Conn::query(std::string_view sql, const std::vector<std::string_view>& params) {
    const std::string statement(sql);
    const ParamArrays p(params);
    std::unique_ptr<pg_result, void (*)(pg_result*)> result(
        PQexecParams(conn_.get(), statement.c_str(), p.count(), p.types.data(), p.values.data(), p.lengths.data(),
                     p.formats.data(), /*resultFormat=*/0),
        PQclear);
    ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return Rows(result.release());
    return lastError(result.get());
}

errs::Error Conn::exec(std::string_view sql, const std::vector<std::string_view>& params) {
    auto rows = query(sql, params);
    return rows.ok() ? errs::Error{} : rows.error();
}

errs::Error Conn::execAll(const std::vector<Statement>& statements) {
    if (PQenterPipelineMode(conn_.get()) != 1) return lastError(nullptr);
    errs::Error err;
    for (std::size_t begin = 0; begin < statements.size() && err.ok(); begin += BatchStatements) {
        err = sendBatch(statements, begin, std::min(begin + BatchStatements, statements.size()));
        // Without its sync point a batch has no end to read up to; that only
        // happens when the session is broken.
        if (PQpipelineSync(conn_.get()) != 1) return !err.ok() ? err : lastError(nullptr);
        // The answers are read even after a failed send, so that the session
        // leaves pipeline mode clean.
        errs::Error answered = readBatch();
        if (err.ok()) err = answered;
    }
    PQexitPipelineMode(conn_.get());
    return err;
}

errs::Error Conn::sendBatch(const std::vector<Statement>& statements, std::size_t begin, std::size_t end) {
    errs::Error err;
    for (std::size_t i = begin; i < end && err.ok(); ++i) {
        const ParamArrays p(statements[i].params);
        if (PQsendQueryParams(conn_.get(), statements[i].sql.c_str(), p.count(), p.types.data(), p.values.data(),
                              p.lengths.data(), p.formats.data(), /*resultFormat=*/0) != 1) {
            err = lastError(nullptr);
        }
    }
    return err;
}

// Reads every answer up to the batch's sync point; the first failure is the
// batch's error (the statements after it were skipped by the server).
errs::Error Conn::readBatch() {
    errs::Error err;
    for (;;) {
        pg_result* r = PQgetResult(conn_.get());
        if (!r) {
            // A null ends each statement's answers; on a broken session it is
            // all there is.
            if (PQstatus(conn_.get()) != CONNECTION_OK) return !err.ok() ? err : lastError(nullptr);
            continue;
        }
        std::unique_ptr<pg_result, void (*)(pg_result*)> result(r, PQclear);
        ExecStatusType status = PQresultStatus(r);
        if (status == PGRES_PIPELINE_SYNC) return err;
        if (status == PGRES_FATAL_ERROR && err.ok()) err = lastError(r);
    }
}

errs::Error Conn::lastError(pg_result* result) const {
    if (PQstatus(conn_.get()) != CONNECTION_OK) return databaseError(ErrConnectionLost, PQerrorMessage(conn_.get()));
    const char* primary = result ? PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    std::string_view said = primary ? primary : PQerrorMessage(conn_.get());
    const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    if (state && state == UniqueViolation) return databaseError(ErrUniqueViolation, said);
    return databaseError(ErrStatement, said);
}

errs::Error Conn::checkAlive() {
    if (PQconsumeInput(conn_.get()) == 0 || PQstatus(conn_.get()) != CONNECTION_OK) {
        return databaseError(ErrConnectionLost, PQerrorMessage(conn_.get()));
    }
    return {};
}

}  // namespace tarnwick::pgsql
