/*
 * Holds the request parser, and then a live channel, to one separately written statement of the
 * grammar, expectedRequest. The parser goes first and the channel is tried only when it passed, so
 * a channel failure is not just a parser failure seen again. The channel and its count of handled
 * requests live on from input to input, so each check compares the count before and after its own
 * exchange.
 */
#include "control/answer.h"
#include "control/channel.h"
#include "control/request.h"

#include <algorithm>
#include <atomic>
#include <cctype>

#include "fuzz/checks/checks.h"
#include "support/control_channel.h"
#include "support/tempdir.h"

namespace tarnwick::fuzzcheck {

namespace {

// The request grammar, written out independently of the parser under test.
bool expectedRequest(std::string_view s) {
    // The newline is part of the request, so "nodes list" without it is refused.
    for (std::string_view whole : {"nodes list\n", "key show\n", "key rotate\n", "server identity\n"}) {
        if (s == whole) return true;
    }
    constexpr std::string_view prefix = "nodes remove ";
    if (!s.starts_with(prefix) || !s.ends_with('\n')) return false;
    // The prefix ends in a blank and the text in a newline, so the text has at least 14 bytes and
    // the length cannot wrap below 0. A full request has 13 + 32 + 1 = 46 bytes.
    std::string_view id = s.substr(prefix.size(), s.size() - prefix.size() - 1);
    return id.size() == 32 && std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isxdigit(c); });
}

std::string checkParser(std::string_view text) {
    bool expected = expectedRequest(text);
    auto parsed = control::parseRequest(text);
    if (parsed.ok() != expected) return std::string("parseRequest ") + (expected ? "refuses" : "accepts") + " the input";
    if (!parsed.ok()) {
        return parsed.error().is(control::ErrBadRequest) ? "" : "a refusal without the bad-request kind";
    }
    // Byte equality also means that the letter case of a node ID must survive parsing.
    if (control::formatRequest(*parsed) != text) return "an accepted request does not format back to its bytes";
    return {};
}

// One listener for the whole process, in a fresh temporary directory, whose
// handler counts what it is given and answers with a fixed text.
class ChannelRig {
public:
    static constexpr std::string_view Handled = "{\"key\":\"handled\"}\n";

    std::string exchange(std::string_view bytes) { return testsupport::channelExchange(dir_.path(), bytes); }
    int handled() const { return handled_; }

private:
    // The directory and the count come before serving_, which uses both: they are built first and
    // destroyed last.
    testsupport::TempDir dir_;
    std::atomic<int> handled_{0};
    testsupport::ServingChannel serving_{dir_.path(), [this](const control::Request&) {
                                             ++handled_;
                                             return std::string(Handled);
                                         }};
};

std::string checkChannel(std::string_view text) {
    static ChannelRig rig;
    const int before = rig.handled();
    const std::string answer = rig.exchange(text);
    const bool acted = rig.handled() != before;
    if (acted != expectedRequest(text)) return acted ? "the channel acted on a malformed request" : "the channel ignored a request";
    // A connection that sends nothing is no request, so it must get neither an action nor an error
    // text.
    if (text.empty()) {
        if (!answer.empty()) return "an empty connection got an answer";
    } else if (answer != (acted ? std::string(ChannelRig::Handled) : control::formatError("bad control request"))) {
        return "unexpected answer: " + answer;
    }
    // This request raises the count too, which does no harm as the next call reads its own
    // starting value.
    if (rig.exchange("key show\n") != ChannelRig::Handled) return "the channel no longer answers a request";
    return {};
}

}  // namespace

std::string checkControlRequest(Input in) {
    std::string problem = checkParser(asText(in));
    if (problem.empty()) problem = checkChannel(asText(in));
    return problem;
}

}  // namespace tarnwick::fuzzcheck
