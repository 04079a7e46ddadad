// The store's operations on admin tokens.
#include "coord/completion_wait.h"
#include "coord/errors.h"
#include "coord/store.h"

namespace tarnwick::coord {

errs::Result<NewAdminToken> Store::CreateAdminToken(std::string_view note) {
    WallClock::time_point now;
    {
        // UseClock can swap the clock at any time, so it is read under mu_. The block ends the
        // lock before the wait below, whose callback takes mu_ again.
        sync::Lock lock(mu_);
        now = clock_();
    }
    auto made = makeAdminToken(note, now);
    if (!made.ok()) return made.error();
    // The secret-bearing result goes back to the caller only after the commit has reported success
    // through done.
    errs::Error err = waitFor<errs::Error>([&](Done done) {
        sync::Lock lock(mu_);
        adminTokens_.push_back(made->record);
        commitLocked(AdminTokenSaved{made->record}, std::move(done));
    });
    if (!err.ok()) return err;
    return std::move(*made);
}

std::vector<DiskAdminToken> Store::AdminTokens() {
    sync::Lock lock(mu_);
    return adminTokens_;
}

errs::Error Store::RevokeAdminToken(std::string_view id) {
    return waitFor<errs::Error>([&](Done done) {
        sync::Lock lock(mu_);
        for (DiskAdminToken& t : adminTokens_) {
            // IDs are compared exactly and the first match ends the search. Revoking a token that
            // is already revoked commits the same record again.
            if (t.ID != id) continue;
            t.Revoked = true;
            return commitLocked(AdminTokenSaved{t}, std::move(done));
        }
        // With no match nothing is committed, so done is called here, after mu_ is released.
        lock.unlock();
        done(errs::Error::of(ErrNoAdminToken).wrap("no admin token ID %s", id));
    });
}

std::optional<std::string> Store::AuthorizeAdmin(std::string_view secret) {
    if (!looksLikeAdminToken(secret)) return std::nullopt;
    sync::Lock lock(mu_);
    for (const DiskAdminToken& t : adminTokens_) {
        if (admits(t, secret)) return t.ID;
    }
    return std::nullopt;
}

}  // namespace tarnwick::coord
