// The store's state kept in PostgreSQL: loaded once, then every save writes
// the rows its changes touch (one row for a registration, whatever the number
// of nodes) in one transaction, and returns once that has committed.
//
// All work goes through the one session given at the start. A server gives
// the session that holds the network's lock, so that a server that lost the
// lock has lost the session too and cannot write. The session is watched:
// when it ends, the owner is told at once, also while no save runs.
#pragma once

#include "coord/persistence.h"
#include "pgsql/conn.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace tarnwick::pgstore {

class DatabaseState : public coord::Persistence {
public:
    explicit DatabaseState(pgsql::Conn conn) : conn_(std::move(conn)) {}
    ~DatabaseState() override;

    errs::Result<coord::disk> load() override;
    errs::Error save(const std::vector<coord::Change>& changes, const coord::StateView& state) override;

    using LostHandler = std::function<void(errs::Error)>;
    // From now on, checks the session every fraction of a second and calls
    // lost once with the reason when the session has ended, from the watching
    // thread or from a save that found it ended. lost must not destroy this
    // object.
    void watch(LostHandler lost);

private:
    errs::Error applyLocked(const std::vector<coord::Change>& changes);
    void watchLoop();
    // Tells the owner, once, when err says the session ended; lock is held
    // again on return.
    void report(std::unique_lock<std::mutex>& lock, const errs::Error& err);

    std::mutex mu_;  // one statement at a time on the session
    pgsql::Conn conn_;
    LostHandler lost_;
    bool reported_ = false;
    bool stopping_ = false;
    std::condition_variable stop_;
    std::thread watcher_;
};

}  // namespace tarnwick::pgstore
