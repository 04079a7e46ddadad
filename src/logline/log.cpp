#include "logline/log.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace tarnwick::logline {

void line(std::string_view message) {
    static std::mutex mu;
    std::string text(message);
    if (text.empty() || text.back() != '\n') text += '\n';
    std::lock_guard lock(mu);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

}  // namespace tarnwick::logline
