#include "pgstore/database_state.h"

#include "heap/release.h"
#include "pgsql/errors.h"
#include "pgstore/admin_token_rows.h"
#include "pgstore/join_key_rows.h"
#include "pgstore/node_rows.h"
#include "pgstore/snapshot.h"

#include <variant>

namespace tarnwick::pgstore {

namespace {

using namespace std::chrono_literals;

// How often the watch reads what the server sent (a terminated backend says
// so at once), and how many of those checks pass between two round trips,
// which notice a silent network loss through the session's time-outs.
constexpr auto CheckEvery = 100ms;
constexpr int ChecksPerRoundTrip = 10;

// The statement that makes one change in the rows; a kind of change left
// out here does not compile.
struct StatementFor {
    pgsql::Statement operator()(const coord::RangeSet& c) const {
        return pgsql::Statement{"UPDATE network SET cidr = $1", {c.cidr}};
    }
    pgsql::Statement operator()(const coord::KeySet& c) const {
        return pgsql::Statement{"UPDATE network SET auth_key = $1, auth_key_disabled = $2::boolean",
                                {c.key, c.disabled ? "true" : "false"}};
    }
    pgsql::Statement operator()(const coord::JoinKeySaved& c) const { return putJoinKey(c.key); }
    pgsql::Statement operator()(const coord::AdminTokenSaved& c) const { return putAdminToken(c.token); }
    pgsql::Statement operator()(const coord::NodeAdded& c) const { return putNode(*c.node); }
    pgsql::Statement operator()(const coord::NodeUpdated& c) const { return putNode(*c.node); }
    pgsql::Statement operator()(const coord::NodeRemoved& c) const { return deleteNode(c.node->id.text()); }
};

}  // namespace

DatabaseState::~DatabaseState() {
    {
        sync::Lock lock(mu_);
        stopping_ = true;
    }
    stop_.notify_all();
    if (watcher_.joinable()) watcher_.join();
}

errs::Result<coord::StateView> DatabaseState::load() {
    sync::Lock lock(mu_);
    auto state = readState(conn_);
    if (!state.ok()) report(state.error());
    // What the rows were read into is free now: the pages it leaves go back
    // to the system.
    heap::releaseFree();
    return state;
}

errs::Error DatabaseState::save(const std::vector<coord::Change>& changes, const coord::StateView&) {
    sync::Lock lock(mu_);
    errs::Error err = applyLocked(changes);
    report(err);
    return err;
}

// The changes as one transaction, sent in one go.
errs::Error DatabaseState::applyLocked(const std::vector<coord::Change>& changes) {
    std::vector<pgsql::Statement> writes{{"BEGIN", {}}};
    writes.reserve(changes.size() + 2);
    for (const coord::Change& change : changes) writes.push_back(std::visit(StatementFor{}, change));
    writes.push_back({"COMMIT", {}});
    errs::Error err = conn_.execAll(writes);
    // A failed statement leaves the transaction open and aborted. The
    // ROLLBACK's own failure is ignored: err is what the caller must see.
    if (!err.ok() && !err.is(pgsql::ErrConnectionLost)) conn_.exec("ROLLBACK").ignore();
    return err;
}

void DatabaseState::watch(LostHandler lost) {
    sync::Lock lock(mu_);
    lost_ = std::move(lost);
    watcher_ = std::thread([this] { watchLoop(); });
}

void DatabaseState::watchLoop() {
    sync::Lock lock(mu_);
    for (int tick = 1; !reported_; ++tick) {
        if (stop_.wait_for(lock.native(), CheckEvery, [this]() REQUIRES(mu_) { return stopping_; })) return;
        report(tick % ChecksPerRoundTrip == 0 ? conn_.exec("SELECT 1") : conn_.checkAlive());
    }
}

void DatabaseState::report(const errs::Error& err) {
    if (!err.is(pgsql::ErrConnectionLost) || reported_ || !lost_) return;
    reported_ = true;
    LostHandler lost = lost_;
    // The handler runs without the mutex, so it may use this object. The
    // caller's lock owns the mutex again once this returns.
    mu_.unlock();
    lost(err);
    mu_.lock();
}

}  // namespace tarnwick::pgstore
