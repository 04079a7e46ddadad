#include "httpserve/pending_reply.h"

#include <boost/asio/post.hpp>

namespace tarnwick::httpserve {

PendingReply::PendingReply(boost::asio::any_io_executor strand, Resume resume)
    : strand_(std::move(strand)), resume_(std::move(resume)) {}

// The lock is held while posting, so close() cannot let the io_context go
// between the test and the post.
void PendingReply::deliver(std::optional<Response> answer) {
    sync::Lock lock(mu_);
    if (!resume_) return;
    boost::asio::post(strand_, [resume = std::move(resume_), answer = std::move(answer)]() mutable {
        resume(std::move(answer));
    });
    resume_ = nullptr;
    strand_ = {};
}

void PendingReply::close() {
    Resume dropped;
    boost::asio::any_io_executor droppedStrand;
    {
        sync::Lock lock(mu_);
        dropped = std::move(resume_);
        resume_ = nullptr;
        droppedStrand = std::move(strand_);
        strand_ = {};
    }
    // Dropping the resumption posts the destruction of the waiting coroutine
    // to the stopped io_context, which destroys it in turn.
}

}  // namespace tarnwick::httpserve
