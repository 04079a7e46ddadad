// The few file-system operations the store needs, with the system's own
// messages ("open data/state.json: permission denied").
#pragma once

#include "errs/error.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace tarnwick::fsys {

// Creates dir and every missing parent; each directory created gets
// permissions 0700. Existing directories are accepted; a path that exists but
// is not a directory is an error.
errs::Error makeDirs(const std::string& dir);

// The whole content of a file.
errs::Result<std::string> readFile(const std::string& path);

// True when the error says that the file does not exist.
bool isNotExist(const errs::Error& err);

// A file written in pieces: made new with permissions 0600, then written,
// then forced to stable storage and closed by finish(). On POSIX systems
// whatever stood under the name before is removed first and never opened,
// so a pipe or a link there is not written through. A file dropped before
// finish() is closed as it stands, without the flush.
class SyncedFile {
public:
    static errs::Result<SyncedFile> open(const std::string& path);

    SyncedFile(SyncedFile&& other) noexcept
        : path_(std::move(other.path_)), handle_(std::exchange(other.handle_, Closed)) {}
    SyncedFile& operator=(SyncedFile&&) = delete;
    ~SyncedFile();

    // Writes all of data after what was written before, and (where the
    // system allows) starts sending it to the disk without waiting.
    errs::Error write(std::string_view data);
    // Forces the content to stable storage and closes the file.
    errs::Error finish();

private:
    SyncedFile(std::string path, std::intptr_t handle) : path_(std::move(path)), handle_(handle) {}

    static constexpr std::intptr_t Closed = -1;
    std::string path_;
    std::intptr_t handle_;  // the system's descriptor or handle; Closed once closed
};

// Makes the file new with permissions 0600 as SyncedFile does, writes all
// of data, forces it to stable storage and closes it.
errs::Error writeFileSynced(const std::string& path, std::string_view data);

// Renames from over to in one step, replacing an existing file, and forces
// the change of the directory to stable storage, so that after a power cut
// either the old or the new file stands under the name.
errs::Error replaceFile(const std::string& from, const std::string& to);

// dir joined with name by the platform's path rules.
std::string joinPath(const std::string& dir, const std::string& name);

}  // namespace tarnwick::fsys
