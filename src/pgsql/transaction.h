// A transaction on one session: rolled back unless committed, so an early
// return leaves nothing half-written.
#pragma once

#include "errs/error.h"
#include "pgsql/conn.h"

#include <string_view>

namespace tarnwick::pgsql {

class Transaction {
public:
    // Starts a transaction with the given BEGIN statement (isolation level,
    // read-only).
    static errs::Result<Transaction> begin(Conn& conn, std::string_view beginStatement = "BEGIN");

    Transaction(Transaction&& other) noexcept : conn_(other.conn_) { other.conn_ = nullptr; }
    Transaction& operator=(Transaction&&) = delete;
    ~Transaction();

    Conn& conn() { return *conn_; }
    errs::Error commit();

private:
    explicit Transaction(Conn& conn) : conn_(&conn) {}
    Conn* conn_;  // null once committed or rolled back
};

}  // namespace tarnwick::pgsql
