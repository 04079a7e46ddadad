/*
 * Passes one answer to a deliver function: the first call sets the shared flag and later calls are
 * dropped, while a state destroyed unanswered delivers nullopt instead.
 */
#include <atomic>

#include "httpserve/message.h"

namespace tarnwick::httpserve {

struct Reply::State {
    explicit State(Deliver d) : deliver(std::move(d)) {}
    ~State() {
        if (!answered.exchange(true)) deliver(std::nullopt);
    }

    Deliver deliver;
    std::atomic<bool> answered{false};
};

Reply::Reply(Deliver deliver) : state_(std::make_shared<State>(std::move(deliver))) {}

void Reply::operator()(Response response) const {
    if (!state_->answered.exchange(true)) state_->deliver(std::move(response));
}

}  // namespace tarnwick::httpserve
