/*
 * Wraps ErrDirInUse in a message that names the directory.
 */
#include "fsys/dir_lock.h"

namespace tarnwick::fsys {

errs::Error dirInUse(const std::string& dir) {
    return errs::Error::of(ErrDirInUse).wrap("data directory %s is %w", dir);
}

}  // namespace tarnwick::fsys
