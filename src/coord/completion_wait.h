// Waiting for an operation that reports through a completion.
#pragma once

#include <future>
#include <utility>

namespace tarnwick::coord {

// Starts an operation that reports through a completion and waits for the
// report.
template <class R, class Start>
R waitFor(Start start) {
    std::promise<R> promise;
    auto future = promise.get_future();
    start([&promise](R result) { promise.set_value(std::move(result)); });
    return future.get();
}

}  // namespace tarnwick::coord
