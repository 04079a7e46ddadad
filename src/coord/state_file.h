// The state kept in one JSON file, state.json in the data directory. Every
// save rewrites the whole file: the text goes to state.json.tmp, is forced to
// stable storage and is renamed over state.json, after which the directory
// is forced too, so that a crash or power cut leaves either the old or the
// new file, never a mix.
#pragma once

#include "coord/persistence.h"
#include "coord/state.h"

#include <memory>
#include <string>

namespace tarnwick::coord {

// The record of a node as the file holds it: the one place where the file's
// layout of a node becomes a record.
RecordPtr recordOf(const DiskNode& n);
// The state as the file holds it, every node made a record.
StateView viewOf(DiskState loaded);

class StateFile : public Persistence {
public:
    // Creates dir and its missing parents (0700) when needed. Nothing is read
    // or written yet.
    static errs::Result<std::unique_ptr<StateFile>> open(const std::string& dir);

    // A missing file gives an empty state.
    errs::Result<StateView> load() override;
    // Writes the whole state; the changes themselves are not needed.
    errs::Error save(const std::vector<Change>& changes, const StateView& state) override;
    std::uint64_t savedBytes() const override { return savedBytes_; }

    const std::string& path() const { return path_; }

private:
    explicit StateFile(std::string path) : path_(std::move(path)) {}

    const std::string path_;
    std::uint64_t savedBytes_ = 0;  // written and read on the saving thread
};

}  // namespace tarnwick::coord
