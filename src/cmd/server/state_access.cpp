#include "cmd/server/state_access.h"

#include "cmd/server/control_actions.h"
#include "coord/store.h"
#include "localctl/channel.h"

namespace cmd {

namespace {

using namespace std::chrono_literals;

// How long a running server may take to answer: a removal or a rotation
// waits for the state file to reach the disk.
constexpr auto answerLimit = 60s;

errs::Result<localctl::Answer> answerOf(localctl::Answer a) {
    if (!a.error.empty()) return errs::Error::make(a.error);
    return a;
}

errs::Result<localctl::Answer> carryOutDirectly(const std::string& dataDir, const localctl::Request& r) {
    auto store = coord::Store::Open(dataDir);
    if (!store.ok()) return store.error();
    return answerOf(act(**store, r, nullptr));
}

}  // namespace

errs::Result<localctl::Answer> carryOut(const std::string& dataDir, const localctl::Request& r) {
    auto text = localctl::exchange(dataDir, r, answerLimit);
    if (!text.ok()) {
        if (text.error().is(localctl::ErrNoServer)) return carryOutDirectly(dataDir, r);
        return text.error();
    }
    auto answer = localctl::parseAnswer(*text);
    if (!answer.ok()) return answer.error();
    return answerOf(std::move(*answer));
}

}  // namespace cmd
