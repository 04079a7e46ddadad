/*
 * Ends a message with a newline unless it has one, then writes and flushes it under one shared
 * lock.
 */
#include "logline/log.h"

#include "sync/mutex.h"

#include <cstdio>
#include <string>

namespace tarnwick::logline {

void line(std::string_view message) {
    static sync::Mutex mu;
    std::string text(message);
    if (text.empty() || text.back() != '\n') text += '\n';
    sync::Lock lock(mu);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

}  // namespace tarnwick::logline
