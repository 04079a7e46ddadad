#include "coord/api/map_waiters.h"

#include <vector>

namespace tarnwick::coord {

MapWaiters::MapWaiters(Store& store, MapTexts& texts) : store_(store), texts_(texts) {
    const std::uint64_t version = texts_.refresh(store_);
    {
        sync::Lock lock(mu_);
        version_ = version;
    }
    // Called under the store's mutex: it only notes the change; the thread
    // reads it from the store.
    store_.WatchMap([this] {
        sync::Lock lock(mu_);
        changed_ = true;
        wake_.notify_one();
    });
    thread_ = std::thread([this] { run(); });
}

MapWaiters::~MapWaiters() {
    store_.WatchMap(nullptr);
    stop();
    thread_.join();
}

void MapWaiters::wait(std::uint64_t known, Clock::time_point deadline, Answer answer) {
    {
        sync::Lock lock(mu_);
        // Texts brought past `known` before this request came to wait have
        // woken their waiters already: this one is answered now.
        if (!stopping_ && known >= version_) {
            const bool first = waiting_.empty() || deadline < waiting_.begin()->first;
            waiting_.emplace(deadline, Waiter{known, std::move(answer)});
            if (first) wake_.notify_one();
            return;
        }
    }
    answer();
}

void MapWaiters::stop() {
    std::vector<Answer> all;
    {
        sync::Lock lock(mu_);
        stopping_ = true;
        for (auto& [deadline, waiter] : waiting_) all.push_back(std::move(waiter.answer));
        waiting_.clear();
        wake_.notify_one();
    }
    for (Answer& answer : all) answer();
}

std::size_t MapWaiters::size() {
    sync::Lock lock(mu_);
    return waiting_.size();
}

// Waits for a change of the store's map or the first deadline. A change
// brings the texts forward outside the lock (that reads the store), then
// wakes the waiters it moved past; answers are given outside the lock.
void MapWaiters::run() {
    sync::Lock lock(mu_);
    while (!stopping_) {
        const bool timeUp = !waiting_.empty() && waiting_.begin()->first <= Clock::now();
        // With nobody waiting a change stays noted and the texts stay where
        // they are: bringing them forward costs a pass over the whole map,
        // which a storm of changes would pay for every change. A request
        // that comes to wait finds the change noted and wakes this thread.
        if (waiting_.empty() || (!changed_ && !timeUp)) {
            // Woken by a change, a waiter due sooner, a stop or nothing at
            // all: the state is looked at again either way.
            if (waiting_.empty()) {
                wake_.wait(lock.native());
            } else {
                // A copy: stop() may take the waiter, and its deadline with
                // it, while this thread waits.
                const Clock::time_point next = waiting_.begin()->first;
                wake_.wait_until(lock.native(), next);
            }
            continue;
        }
        bool moved = false;
        if (std::exchange(changed_, false)) {
            lock.unlock();
            const std::uint64_t version = texts_.refresh(store_);
            lock.lock();
            moved = version > version_;
            version_ = std::max(version_, version);
        }
        std::vector<Answer> due = dueLocked(Clock::now(), moved);
        lock.unlock();
        for (Answer& answer : due) answer();
        lock.lock();
    }
}

std::vector<MapWaiters::Answer> MapWaiters::dueLocked(Clock::time_point now, bool moved) {
    std::vector<Answer> due;
    for (auto it = waiting_.begin(); it != waiting_.end();) {
        if (!moved && it->first > now) break;  // the rest wait longer
        if (it->first <= now || it->second.known < version_) {
            due.push_back(std::move(it->second.answer));
            it = waiting_.erase(it);
        } else {
            ++it;
        }
    }
    return due;
}

}  // namespace tarnwick::coord
