#include "fsys/dir_lock.h"

#include "fsys/files.h"
#include "fsys/posix_error.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace tarnwick::fsys {

errs::Result<DirLock> DirLock::open(const std::string& dir) {
    if (auto err = makeDirs(dir); !err.ok()) return err;
    const std::string path = joinPath(dir, LockFileName);
    // flock needs no write access, so a directory the process may only read
    // can still be locked once the file exists.
    int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return posix::sysError("open", path);
    int locked;
    do {
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        int code = errno;
        ::close(fd);
        if (code == EWOULDBLOCK) return dirInUse(dir);
        return posix::sysError("lock", path, code);
    }
    return DirLock(fd);
}

DirLock::~DirLock() {
    if (handle_ != Released) ::close(static_cast<int>(handle_));
}

}  // namespace tarnwick::fsys
