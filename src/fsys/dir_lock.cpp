#include "fsys/dir_lock.h"

namespace tarnwick::fsys {

errs::Error dirInUse(const std::string& dir) {
    return errs::Error::of(ErrDirInUse).wrap("data directory " + dir + " is %w");
}

}  // namespace tarnwick::fsys
