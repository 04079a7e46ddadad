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
#include "sync/mutex.h"

#include <condition_variable>
#include <functional>
#include <thread>

namespace tarnwick::pgstore {

class DatabaseState : public coord::Persistence {
public:
    explicit DatabaseState(pgsql::Conn conn) : conn_(std::move(conn)) {}
    ~DatabaseState() override;

    errs::Result<coord::StateView> load() override EXCLUDES(mu_);
    errs::Error save(const std::vector<coord::Change>& changes, const coord::StateView& state) override
        EXCLUDES(mu_);

    using LostHandler = std::function<void(errs::Error)>;
    // From now on, checks the session every fraction of a second and calls
    // lost once with the reason when the session has ended, from the watching
    // thread or from a save that found it ended. lost must not destroy this
    // object.
    void watch(LostHandler lost) EXCLUDES(mu_);

private:
    errs::Error applyLocked(const std::vector<coord::Change>& changes) REQUIRES(mu_);
    void watchLoop() EXCLUDES(mu_);
    // Tells the owner, once, when err says the session ended; the mutex is
    // released while the owner is told, and held again on return.
    void report(const errs::Error& err) REQUIRES(mu_);

    sync::Mutex mu_;  // one statement at a time on the session
    pgsql::Conn conn_ GUARDED_BY(mu_);
    LostHandler lost_ GUARDED_BY(mu_);
    bool reported_ GUARDED_BY(mu_) = false;
    bool stopping_ GUARDED_BY(mu_) = false;
    std::condition_variable stop_;
    std::thread watcher_;
};

}  // namespace tarnwick::pgstore
