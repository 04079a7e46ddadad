#include "pgsql/transaction.h"

namespace tarnwick::pgsql {

errs::Result<Transaction> Transaction::begin(Conn& conn, std::string_view beginStatement) {
    if (auto err = conn.exec(beginStatement); !err.ok()) return err;
    return Transaction(conn);
}

Transaction::~Transaction() {
    // A failed rollback leaves nothing to do: the session is gone, and with it
    // the transaction.
    if (conn_) conn_->exec("ROLLBACK").ignore();
}

errs::Error Transaction::commit() {
    Conn* conn = conn_;
    conn_ = nullptr;
    return conn->exec("COMMIT");
}

}  // namespace tarnwick::pgsql
