// A handler's answer on its way back to the connection that waits for it.
#pragma once

#include <functional>
#include <optional>

#include <boost/asio/any_io_executor.hpp>

#include "httpserve/message.h"
#include "sync/mutex.h"

namespace tarnwick::httpserve {

// A Reply hands its answer here from any thread. Most handlers answer before
// they return: such an answer is kept, and the connection takes it at once,
// without suspending. An answer that comes later is posted to the
// connection's strand, where the waiting coroutine resumes with it. When the
// server stops, it closes the pending replies of its connections before their
// io_context goes, so an answer that comes later goes nowhere.
class PendingReply {
public:
    using Resume = std::function<void(std::optional<Response>)>;

    // The first call keeps the answer, or posts it once wait() has been
    // called (nothing as the answer: the Reply went away unanswered); later
    // calls, and calls after close(), do nothing.
    void deliver(std::optional<Response> answer) EXCLUDES(mu_);
    // True when the answer has come: it is moved to answer.
    bool takeAnswer(std::optional<Response>& answer) EXCLUDES(mu_);
    // Has resume called on strand with the answer: at once (posted) when it
    // came since takeAnswer(), else when it comes.
    void wait(boost::asio::any_io_executor strand, Resume resume) EXCLUDES(mu_);
    // Lets go of the strand, and drops the waiting coroutine's resumption if
    // the answer has not come. Called by the coroutine once it has its
    // answer, or by the server once no thread runs the io_context, which
    // must still exist either way.
    void close() EXCLUDES(mu_);

private:
    void post(std::optional<Response> answer) REQUIRES(mu_);

    sync::Mutex mu_;
    bool answered_ GUARDED_BY(mu_) = false;
    bool closed_ GUARDED_BY(mu_) = false;
    std::optional<Response> kept_ GUARDED_BY(mu_);  // an answer that came before wait()
    // Both are emptied once the answer is posted or the reply is closed: this
    // may outlive the io_context, and neither may then be destroyed.
    boost::asio::any_io_executor strand_ GUARDED_BY(mu_);
    Resume resume_ GUARDED_BY(mu_);
};

}  // namespace tarnwick::httpserve
