#include "fsys/files.h"

#include "fsys/posix_error.h"

#include <cerrno>
#include <filesystem>
#include <optional>
#include <utility>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::fsys {

namespace {

using posix::sysError;

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// Nothing when dir is a directory, the error when it is something else, and
// nothing either when it cannot be looked at (it may not exist).
std::optional<errs::Error> existingDir(const std::string& dir) {
    std::error_code failed;
    const std::filesystem::file_status status = std::filesystem::status(dir, failed);
    if (failed) return std::nullopt;
    if (std::filesystem::is_directory(status)) return errs::Error{};
    return sysError("mkdir", dir, ENOTDIR);
}

// mkdir creates the directory with 0700 (narrowed by the umask, never widened),
// which std::filesystem::create_directory cannot be asked for.
errs::Error makeOneDir(const std::string& dir) {
    if (::mkdir(dir.c_str(), 0700) == 0) return {};
    int code = errno;
    if (code == EEXIST) {
        if (auto existing = existingDir(dir)) return *existing;
    }
    return sysError("mkdir", dir, code);
}

}  // namespace

errs::Error makeDirs(const std::string& dir) {
    if (auto existing = existingDir(dir)) return *existing;
    // Create each missing level from the top down.
    for (std::size_t pos = dir.find('/', 1); pos != std::string::npos; pos = dir.find('/', pos + 1)) {
        if (dir[pos - 1] == '/') continue;
        if (auto err = makeOneDir(dir.substr(0, pos)); !err.ok()) return err;
    }
    return makeOneDir(dir);
}

errs::Result<std::string> readFile(const std::string& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return sysError("open", path);
    std::string content;
    // Room for the size the file has now, so a large file is not copied as
    // the text grows; a file that grows meanwhile is still read to its end.
    struct stat st {};
    if (::fstat(fd.get(), &st) == 0 && st.st_size > 0) content.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    while (true) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return sysError("read", path);
        if (n == 0) break;
        content.append(buf, static_cast<std::size_t>(n));
    }
    return content;
}

bool isNotExist(const errs::Error& err) { return err.systemCode() == std::errc::no_such_file_or_directory; }

errs::Result<SyncedFile> SyncedFile::open(const std::string& path) {
    // Whatever is left under the name (by a crash, or put there by someone
    // else) goes first, and the file is made new: O_EXCL never opens an
    // existing file, so a pipe or a link put in its place is neither written
    // through nor waited on.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT && errno != EISDIR && errno != EPERM) {
        return sysError("remove", path);
    }
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) return sysError("open", path);
    // The umask may have narrowed the mode; the file renamed from this one
    // carries it, so it is set here.
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return sysError("stat", path);
    if ((st.st_mode & 07777) != 0600 && ::fchmod(fd.get(), 0600) != 0) return sysError("chmod", path);
    return SyncedFile(path, fd.release());
}

SyncedFile::~SyncedFile() {
    if (handle_ != Closed) ::close(static_cast<int>(handle_));
}

errs::Error SyncedFile::write(std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(static_cast<int>(handle_), data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return sysError("write", path_);
        data.remove_prefix(static_cast<std::size_t>(n));
    }
#ifdef __linux__
    // Starts sending what was written to the disk now, so that the disk
    // works while the caller makes its next piece and finish() waits only
    // for the rest. Only a hint: finish() flushes whatever it did not do.
    ::sync_file_range(static_cast<int>(handle_), 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
    return {};
}

errs::Error SyncedFile::finish() {
    if (::fsync(static_cast<int>(handle_)) != 0) return sysError("sync", path_);
    if (::close(static_cast<int>(std::exchange(handle_, Closed))) != 0) return sysError("close", path_);
    return {};
}

errs::Error replaceFile(const std::string& from, const std::string& to) {
    std::error_code failed;
    std::filesystem::rename(from, to, failed);
    if (failed) return errs::Error::system(failed, "rename " + from + " " + to);
    const std::filesystem::path parent = std::filesystem::path(to).parent_path();
    const std::string dir = parent.empty() ? "." : parent.string();
    Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return sysError("open", dir);
    // Some file systems cannot sync a directory; the rename itself stands.
    if (::fsync(fd.get()) != 0 && errno != EINVAL && errno != ENOTSUP) return sysError("sync", dir);
    return {};
}

}  // namespace tarnwick::fsys
