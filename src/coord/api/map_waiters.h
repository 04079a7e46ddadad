// Requests for the network map that wait for it to change. Each waits until
// the map's texts move past the version it holds or until its time is up,
// and is then answered by its own `answer`. One thread keeps them all: a
// waiting request costs its record here, not a thread. A change of the map
// wakes the waiting requests only when it changes the map's bytes, and the
// answers they get are made from texts shared by all of them.
#pragma once

#include "coord/api/map_texts.h"
#include "coord/store.h"
#include "sync/mutex.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <thread>
#include <vector>

namespace tarnwick::coord {

class MapWaiters {
public:
    using Clock = std::chrono::steady_clock;
    using Answer = std::function<void()>;

    // Starts watching the store's map; store and texts must outlive this.
    MapWaiters(Store& store, MapTexts& texts);
    MapWaiters(const MapWaiters&) = delete;
    MapWaiters& operator=(const MapWaiters&) = delete;
    // Stops watching, after answering every waiting request.
    ~MapWaiters();

    // Calls answer once the texts' version is past `known`, or at deadline,
    // whichever comes first; at once when it is past already or the waiters
    // have stopped. answer runs on this record's thread or the caller's,
    // never under a lock of the store or of this record.
    void wait(std::uint64_t known, Clock::time_point deadline, Answer answer) EXCLUDES(mu_);
    // Answers every waiting request now, and every later one at once: for a
    // server that stops and must not hold its clients.
    void stop() EXCLUDES(mu_);
    // How many requests wait now.
    std::size_t size() EXCLUDES(mu_);

private:
    struct Waiter {
        std::uint64_t known;
        Answer answer;
    };
    void run() EXCLUDES(mu_);
    // Takes the waiters whose time is up and, when the texts `moved` on,
    // those they moved past.
    std::vector<Answer> dueLocked(Clock::time_point now, bool moved) REQUIRES(mu_);

    Store& store_;
    MapTexts& texts_;

    sync::Mutex mu_;
    std::condition_variable wake_;
    std::multimap<Clock::time_point, Waiter> waiting_ GUARDED_BY(mu_);  // by deadline
    std::uint64_t version_ GUARDED_BY(mu_) = 0;                          // of the texts, as last brought forward
    bool changed_ GUARDED_BY(mu_) = false;                               // the store's map moved on since
    bool stopping_ GUARDED_BY(mu_) = false;
    std::thread thread_;
};

}  // namespace tarnwick::coord
