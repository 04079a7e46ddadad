/*
 * Sets the file's mode to exactly 0600 with chmod, whatever the umask was, and returns errno's
 * error on failure.
 */
#include "control/channel.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace tarnwick::control {

errs::Error restrictToOwner(const std::string& path) {
    if (::chmod(path.c_str(), S_IRUSR | S_IWUSR) != 0) {
        return errs::Error::system(std::error_code(errno, std::generic_category()), "chmod " + path);
    }
    return {};
}

}  // namespace tarnwick::control
