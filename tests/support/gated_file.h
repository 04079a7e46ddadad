// A state file behind a gate, for tests of what happens while a save is
// held up or fails.
#pragma once

#include "coord/persistence.h"
#include "coord/state_file.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace tarnwick::testsupport {

// The state file behind a gate: a save that the test holds waits inside
// save() until released; the test can make the next save fail. Records every
// save's changes.
class GatedFile : public coord::Persistence {
public:
    explicit GatedFile(const std::string& dir) : file_(std::move(*coord::StateFile::open(dir))) {}

    errs::Result<coord::StateView> load() override { return file_->load(); }

    errs::Error save(const std::vector<coord::Change>& changes, const coord::StateView& state) override {
        std::unique_lock lock(mu_);
        batches_.push_back(changes);
        const std::size_t mine = batches_.size();
        changed_.notify_all();
        changed_.wait(lock, [&] { return mine <= allowed_; });
        errs::Error err = failing_.contains(mine) ? errs::Error::make("disk on fire") : file_->save(changes, state);
        finished_ = mine;
        changed_.notify_all();
        return err;
    }

    // Saves after the n-th wait until allowed.
    void holdAfter(std::size_t n) {
        std::lock_guard lock(mu_);
        allowed_ = n;
    }
    void allowUpTo(std::size_t n) {
        std::lock_guard lock(mu_);
        allowed_ = n;
        changed_.notify_all();
    }
    void fail(std::size_t n) {
        std::lock_guard lock(mu_);
        failing_.insert(n);
    }
    // Waits until the n-th save has begun.
    void awaitStarted(std::size_t n) {
        std::unique_lock lock(mu_);
        changed_.wait(lock, [&] { return batches_.size() >= n; });
    }
    std::size_t finished() {
        std::lock_guard lock(mu_);
        return finished_;
    }
    std::vector<std::vector<coord::Change>> batches() {
        std::lock_guard lock(mu_);
        return batches_;
    }

private:
    std::unique_ptr<coord::StateFile> file_;
    std::mutex mu_;
    std::condition_variable changed_;
    std::size_t allowed_ = SIZE_MAX;
    std::size_t finished_ = 0;
    std::set<std::size_t> failing_;
    std::vector<std::vector<coord::Change>> batches_;
};

}  // namespace tarnwick::testsupport
