#include "httpserve/pending_reply.h"

#include <boost/asio/post.hpp>

namespace tarnwick::httpserve {

// The lock is held while posting, so close() cannot let the io_context go
// between the test and the post.
void PendingReply::post(std::optional<Response> answer) {
    boost::asio::post(strand_, [resume = std::move(resume_), answer = std::move(answer)]() mutable {
        resume(std::move(answer));
    });
    resume_ = nullptr;
    strand_ = {};
}

void PendingReply::deliver(std::optional<Response> answer) {
    sync::Lock lock(mu_);
    if (answered_ || closed_) return;
    answered_ = true;
    if (resume_) {
        post(std::move(answer));
    } else {
        kept_ = std::move(answer);
    }
}

bool PendingReply::takeAnswer(std::optional<Response>& answer) {
    sync::Lock lock(mu_);
    if (!answered_) return false;
    answer = std::exchange(kept_, std::nullopt);
    return true;
}

void PendingReply::wait(boost::asio::any_io_executor strand, Resume resume) {
    sync::Lock lock(mu_);
    if (closed_) return;
    strand_ = std::move(strand);
    resume_ = std::move(resume);
    if (answered_) post(std::exchange(kept_, std::nullopt));
}

void PendingReply::close() {
    Resume dropped;
    boost::asio::any_io_executor droppedStrand;
    {
        sync::Lock lock(mu_);
        closed_ = true;
        dropped = std::move(resume_);
        resume_ = nullptr;
        droppedStrand = std::move(strand_);
        strand_ = {};
    }
    // Dropping the resumption posts the destruction of the waiting coroutine
    // to the stopped io_context, which destroys it in turn.
}

}  // namespace tarnwick::httpserve
