/*
 * Replaces state.json by way of a temporary file beside it, so that the rename swaps whole
 * contents and never exposes a half-written one.
 */
#include "store/plain_save.h"

#include <fcntl.h>
#include <unistd.h>

namespace tarnwick::benchstate {

bool plainSave(const std::string& dir, std::string_view bytes) {
    const std::string path = dir + "/state.json";
    const std::string tmp = path + ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) && ::fsync(fd) == 0;
    // close comes first in the expression so that a failed write still releases the descriptor.
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) return false;
    int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return false;
    ok = ::fsync(dirFd) == 0;
    return ::close(dirFd) == 0 && ok;
}

}  // namespace tarnwick::benchstate
