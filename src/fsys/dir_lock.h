// One process at a time in a data directory: an exclusive operating-system
// lock on the file "state.lock" inside it. The system drops the lock when
// the holding process ends in any way, so a crash never leaves a stale one;
// the file itself stays, empty.
#pragma once

#include "errs/error.h"

#include <cstdint>
#include <string>
#include <utility>

namespace tarnwick::fsys {

// Another process holds the directory's lock.
inline constexpr errs::Kind ErrDirInUse{"in use by a running server"};

class DirLock {
public:
    // Creates dir as makeDirs does when it is missing, then takes its lock
    // without waiting. While another process (or another DirLock of this
    // one) holds it, the error is ErrDirInUse, with a message that names the
    // directory.
    static errs::Result<DirLock> open(const std::string& dir);

    DirLock(DirLock&& other) noexcept : handle_(std::exchange(other.handle_, Released)) {}
    DirLock& operator=(DirLock&&) = delete;
    // Releases the lock.
    ~DirLock();

private:
    explicit DirLock(std::intptr_t handle) : handle_(handle) {}

    static constexpr std::intptr_t Released = -1;
    std::intptr_t handle_;  // the lock file's descriptor or handle; Released once moved from
};

// The name of the lock file inside a data directory.
inline constexpr const char* LockFileName = "state.lock";

// The error of a lock held elsewhere, naming the directory.
errs::Error dirInUse(const std::string& dir);

}  // namespace tarnwick::fsys
