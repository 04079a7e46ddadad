#include "cmd/server/action_route.h"

#include "cmd/server/busy_retry.h"
#include "cmd/server/control_actions.h"
#include "cmd/server/store_choice.h"
#include "coord/store.h"
#include "fsys/dir_lock.h"
#include "control/channel.h"

#include <filesystem>
#include <system_error>

namespace tarnwick::cmd {

namespace {

using namespace std::chrono_literals;

// How long a running server may take to answer: a removal or a rotation
// waits for the state file to reach the disk.
constexpr auto AnswerLimit = 60s;

bool changesState(const control::Request& r) {
    switch (r.op) {
    case control::Op::RemoveNode:
    case control::Op::PruneNodes:
    case control::Op::RotateKey:
    case control::Op::CreateKey:
    case control::Op::RevokeKey:
    case control::Op::DisableKey:
    case control::Op::CreateAdminToken:
    case control::Op::RevokeAdminToken:
        return true;
    case control::Op::ListNodes:
    case control::Op::ShowKey:
    case control::Op::ListKeys:
    case control::Op::ServerIdentity:
    case control::Op::ListAdminTokens:
    case control::Op::ListEvents:
    case control::Op::FollowEvents:
        return false;
    }
    return true;
}

errs::Result<control::Answer> answerOf(control::Answer a) {
    if (!a.error.empty()) return errs::Error::make(a.error);
    return a;
}

// Works on the state itself. A change is made under the data directory's
// lock, so that no server starts on the directory meanwhile; reading needs
// no lock, as for range show.
errs::Result<control::Answer> carryOutDirectly(const std::string& dataDir, const control::Request& r) {
    auto opened = openDataDir(dataDir, changesState(r));
    if (!opened.ok()) return opened.error();
    return answerOf(act(*opened->store, r, nullptr));
}

errs::Result<control::Answer> carryOutThrough(const std::string& text) {
    auto answer = control::parseAnswer(text);
    if (!answer.ok()) return answer.error();
    return answerOf(std::move(*answer));
}

// Whether the server that answers on dataDir's channel is the one the
// database names as its active server (`active`, not empty). A server that
// does not answer, or serves another database or a data directory, is not.
bool activeServerAnswers(const std::string& dataDir, const std::string& active) {
    auto text = control::exchange(dataDir, {control::Op::ServerIdentity, ""}, AnswerLimit);
    if (!text.ok()) return false;
    auto answer = control::parseAnswer(*text);
    return answer.ok() && answer->database == active;
}

// Acts through the server active on the database when its channel is in
// --data, else on the database itself: a change there refuses while a server
// is active elsewhere, naming where it runs.
errs::Result<control::Answer> carryOutOnDatabase(const flags::FlagSet& set, const control::Request& r) {
    auto active = activeServerIdentity(set);
    if (!active.ok()) return active.error();
    const std::string& dataDir = set.value("data");
    if (!active->empty() && activeServerAnswers(dataDir, *active)) {
        auto text = control::exchange(dataDir, r, AnswerLimit);
        if (!text.ok()) return text.error();
        return carryOutThrough(*text);
    }
    auto opened = openCommandStore(set, changesState(r));
    if (!opened.ok()) return opened.error();
    return answerOf(act(*opened->store, r, nullptr));
}

// Tries again while a server holds the data directory but its channel does
// not answer yet (it is starting) or no more (it is stopping).
errs::Result<control::Answer> carryOutInDataDir(const std::string& dataDir, const control::Request& r) {
    bool serverBusy = false;
    auto attempt = [&]() -> errs::Result<control::Answer> {
        serverBusy = false;
        auto text = control::exchange(dataDir, r, AnswerLimit);
        if (text.ok()) return carryOutThrough(*text);
        if (text.error().is(control::ErrNoLocalSockets)) {
            auto direct = carryOutDirectly(dataDir, r);
            if (direct.ok() || !direct.error().is(fsys::ErrDirInUse)) return direct;
            return direct.error().wrap("%w, and %s to reach it", text.error().message());
        }
        if (!text.error().is(control::ErrNoServer)) return text.error();
        auto direct = carryOutDirectly(dataDir, r);
        serverBusy = !direct.ok() && direct.error().is(fsys::ErrDirInUse);
        return direct;
    };
    return retryWhileBusy(attempt, [&](const auto&) { return serverBusy; });
}

}  // namespace

errs::Result<control::Answer> carryOut(const flags::FlagSet& set, const control::Request& r) {
    // The channel's socket is in the data directory on a database too.
    if (auto err = checkDataDir(set.value("data")); !err.ok()) return err;
    if (namesDatabase(set)) return carryOutOnDatabase(set, r);
    // Without a database the state is in the data directory: one that is not
    // there is a mistyped path, not an empty network, and is not made.
    std::error_code ec;
    if (!std::filesystem::is_directory(set.value("data"), ec)) {
        return errs::Error::make("data directory " + set.value("data") + " does not exist");
    }
    return carryOutInDataDir(set.value("data"), r);
}

}  // namespace tarnwick::cmd
