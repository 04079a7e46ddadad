// A mutex and its scoped lock that clang's thread-safety analysis knows
// (the standard library's carry no attributes). The lock holds a
// std::unique_lock, which a std::condition_variable waits with.
#pragma once

#include "sync/annotations.h"

#include <mutex>

namespace tarnwick::sync {

class CAPABILITY("mutex") Mutex {
public:
    void lock() ACQUIRE() { mu_.lock(); }
    void unlock() RELEASE() { mu_.unlock(); }

private:
    friend class Lock;
    std::mutex mu_;
};

// Holds the mutex from construction to destruction, apart from the spans
// between unlock() and lock().
class SCOPED_CAPABILITY Lock {
public:
    explicit Lock(Mutex& mu) ACQUIRE(mu) : lock_(mu.mu_) {}
    ~Lock() RELEASE() {}

    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

    void unlock() RELEASE() { lock_.unlock(); }
    void lock() ACQUIRE() { lock_.lock(); }

    // For std::condition_variable's waits, which release and take the mutex
    // again before they return. A predicate given to a wait reads guarded
    // state, so it is declared REQUIRES(the mutex).
    std::unique_lock<std::mutex>& native() { return lock_; }

private:
    std::unique_lock<std::mutex> lock_;
};

}  // namespace tarnwick::sync
