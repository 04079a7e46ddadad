#include "cmd/server/commands.h"

#include "cmd/server/flag_defaults.h"
#include "cmd/server/store_choice.h"
#include "cmd/server/sub_command.h"
#include "control/answer.h"
#include "control/channel.h"
#include "logline/log.h"

#include <iostream>

namespace tarnwick::cmd {

namespace {

using namespace std::chrono_literals;

constexpr auto AnswerLimit = 10s;
constexpr std::string_view UsageLine = "events [--data DIR] [--json] [--follow]";

// The events live in the running server's memory alone: without one there
// is nothing to show, and the operator is told where nobody answered.
errs::Error unreachable(const errs::Error& err, const std::string& dir) {
    if (err.is(control::ErrNoServer)) {
        return errs::Error::make("no server is running on data directory " + dir +
                                 "; events are kept by the running server only");
    }
    if (err.is(control::ErrNoLocalSockets)) {
        return errs::Error::make("this system offers no local sockets, so the events of the server on " + dir +
                                 " cannot be reached");
    }
    return err;
}

errs::Error listEvents(const std::string& dir, bool json) {
    auto text = control::exchange(dir, control::Request::ofEvents(control::Op::ListEvents, json), AnswerLimit);
    if (!text.ok()) return unreachable(text.error(), dir);
    auto answer = control::parseAnswer(*text);
    if (!answer.ok()) return answer.error();
    if (!answer->error.empty()) return errs::Error::make(answer->error);
    for (const std::string& line : answer->events) std::cout << line << '\n';
    std::cout << std::flush;
    return {};
}

// The kept events and then each new one as it comes, until the server stops
// (or this process is interrupted).
errs::Error followEvents(const std::string& dir, bool json) {
    auto err = control::follow(dir, control::Request::ofEvents(control::Op::FollowEvents, json), AnswerLimit, [](std::string_view line) {
        std::cout << line << '\n' << std::flush;
    });
    if (!err.ok()) return unreachable(err, dir);
    // The server stopped, or cut off a reader that fell behind.
    logline::line("the server on " + dir + " ended the stream of events");
    return {};
}

}  // namespace

errs::Error eventsCmd(const Args& args) {
    flags::FlagSet set("events", std::cerr);
    set.define("data", DefaultDataDir, "state directory");
    set.defineSwitch("json", "write each event as one JSON object");
    set.defineSwitch("follow", "then write new events as they happen, until interrupted or the server stops");
    if (auto err = parseFlagsOnly(set, args, UsageLine); !err.ok()) return err;
    const std::string& dir = set.value("data");
    // The channel is trusted as far as the data directory is private.
    if (auto err = checkDataDir(dir); !err.ok()) return err;
    return set.isOn("follow") ? followEvents(dir, set.isOn("json")) : listEvents(dir, set.isOn("json"));
}

}  // namespace tarnwick::cmd
