/*
 * Fills the whole span from the kernel's random source, asking again for the remainder after a
 * short read and repeating a call that a signal interrupted.
 */
#include "secrand/random.h"

#include <cerrno>
#include <sys/random.h>

namespace tarnwick::secrand {

errs::Error fill(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errs::Error::system(std::error_code(errno, std::generic_category()), "getrandom");
        done += static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace tarnwick::secrand
