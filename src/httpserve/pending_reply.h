// A handler's answer on its way back to the connection that waits for it.
#pragma once

#include <functional>
#include <optional>

#include <boost/asio/any_io_executor.hpp>

#include "httpserve/message.h"
#include "sync/mutex.h"

namespace tarnwick::httpserve {

// A Reply hands its answer here from any thread; it is posted to the
// connection's strand, where the waiting coroutine resumes with it. When the
// server stops, it closes the pending replies of its connections before their
// io_context goes, so an answer that comes later goes nowhere.
class PendingReply {
public:
    using Resume = std::function<void(std::optional<Response>)>;

    PendingReply(boost::asio::any_io_executor strand, Resume resume);

    // The first call posts the answer (nothing when the Reply went away
    // unanswered); later calls, and calls after close(), do nothing.
    void deliver(std::optional<Response> answer) EXCLUDES(mu_);
    // Lets go of the strand, and drops the waiting coroutine's resumption if
    // the answer has not come. Called by the coroutine once it has resumed,
    // or by the server once no thread runs the io_context, which must still
    // exist either way.
    void close() EXCLUDES(mu_);

private:
    sync::Mutex mu_;
    // Both are emptied once the answer is posted or the reply is closed: this
    // may outlive the io_context, and neither may then be destroyed.
    boost::asio::any_io_executor strand_ GUARDED_BY(mu_);
    Resume resume_ GUARDED_BY(mu_);
};

}  // namespace tarnwick::httpserve
