// The store's operations on join keys of their own and on the network's
// join key being switched off.
#include "coord/completion_wait.h"
#include "coord/errors.h"
#include "coord/secrets.h"
#include "coord/store.h"

namespace tarnwick::coord {

// Needs mu_ held by the caller. An empty optional means the network's own key let the caller in, a
// number is the position in joinKeys_ of the key that did, and an error means refusal. The
// position holds only while the lock is kept.
errs::Result<std::optional<std::size_t>> Store::admitterLocked(std::string_view joinKey) {
    // Once the network's key is switched off it is not even compared, and the text is tried as a
    // join key of its own.
    if (!joinKeyDisabled_ && secretEqual(joinKey_, joinKey)) return std::optional<std::size_t>{};
    if (!looksLikeJoinKeySecret(joinKey)) return errs::Error::of(ErrJoinKeyRefused);
    const WallClock::time_point now = clock_();
    for (std::size_t i = 0; i < joinKeys_.size(); ++i) {
        const DiskJoinKey& k = joinKeys_[i];
        if (!secretMatches(k, joinKey)) continue;
        const JoinKeyState state = stateOf(k, now);
        // Only these two states are refused here, with the same error as an unknown key. A key in
        // another state still yields its position.
        if (state == JoinKeyState::Revoked || state == JoinKeyState::Expired) break;
        return std::optional<std::size_t>{i};
    }
    return errs::Error::of(ErrJoinKeyRefused);
}

errs::Result<NewJoinKey> Store::CreateJoinKey(const JoinKeyOptions& options) {
    WallClock::time_point now;
    {
        // This lock covers the clock alone and must be gone before waitFor runs its callback,
        // which locks mu_ itself.
        sync::Lock lock(mu_);
        now = clock_();
    }
    auto made = makeJoinKey(options, now);
    if (!made.ok()) return made.error();
    errs::Error err = waitFor<errs::Error>([&](Done done) {
        sync::Lock lock(mu_);
        joinKeys_.push_back(made->record);
        commitLocked(JoinKeySaved{made->record}, std::move(done));
    });
    if (!err.ok()) return err;
    return std::move(*made);
}

std::vector<JoinKeyInfo> Store::JoinKeys() {
    sync::Lock lock(mu_);
    // One reading serves the whole list, so all states are judged at the same instant.
    const WallClock::time_point now = clock_();
    std::vector<JoinKeyInfo> keys;
    keys.reserve(joinKeys_.size());
    for (const DiskJoinKey& k : joinKeys_) keys.push_back({k, stateOf(k, now)});
    return keys;
}

errs::Error Store::RevokeJoinKey(std::string_view id) {
    return waitFor<errs::Error>([&](Done done) {
        sync::Lock lock(mu_);
        for (DiskJoinKey& k : joinKeys_) {
            if (k.ID != id) continue;
            // The record stays in the list, marked, so JoinKeys still reports it and
            // admitterLocked finds and refuses it.
            k.Revoked = true;
            return commitLocked(JoinKeySaved{k}, std::move(done));
        }
        lock.unlock();
        done(errs::Error::of(ErrNoJoinKey).wrap("no join key ID %s", id));
    });
}

errs::Error Store::DisableJoinKey() {
    return waitFor<errs::Error>([&](Done done) {
        sync::Lock lock(mu_);
        joinKeyDisabled_ = true;
        // The key's text is saved unchanged beside the flag; switching off does not erase it.
        commitLocked(KeySet{joinKey_, true}, std::move(done));
    });
}

bool Store::JoinKeyDisabled() {
    sync::Lock lock(mu_);
    return joinKeyDisabled_;
}

void Store::UseClock(Clock clock) {
    sync::Lock lock(mu_);
    // Later expiry checks and creation times follow the new clock.
    clock_ = std::move(clock);
}

}  // namespace tarnwick::coord
