/*
 * Reads the soft descriptor limit with getrlimit; a failed call and an unlimited setting both give
 * nothing.
 */
#include "cmd/server/open_file_limit.h"

#include <sys/resource.h>

namespace tarnwick::cmd {

std::optional<std::size_t> openFileLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
    return static_cast<std::size_t>(limit.rlim_cur);
}

}  // namespace tarnwick::cmd
