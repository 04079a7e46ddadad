// The event log of the built server: what each happening writes to standard
// error, what the events command shows of a running server, and what no line
// ever holds.
#include "jsontext/fields.h"
#include "jsontext/reader.h"
#include "support/http_client.h"
#include "support/keys.h"
#include "support/process.h"
#include "support/server_fixture.h"
#include "support/state_dir.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <regex>
#include <sstream>

using namespace tarnwick;

namespace {

using namespace std::chrono_literals;
using testsupport::HttpReply;
using testsupport::publicKeyFor;
using testsupport::TempDir;

// What join() hands back to a test; both strings are empty when the registration did not give
// them.
struct Joined {
    std::string id, token;
};

struct JsonEvent {
    std::string time;
    std::string event;
};

// The pointer carries only the type, so it is never dereferenced; the list names the keys that the
// JSON test reads from each line.
constexpr auto jsonFields(const JsonEvent*) {
    using jsontext::always;
    return std::tuple{always("time", &JsonEvent::time), always("event", &JsonEvent::event)};
}

// A final newline adds no empty line, and empty text gives no lines at all. Only the newline is
// removed, so a stray carriage return stays in its line for a test to find.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The lines of text that are events.
std::vector<std::string> eventLines(const std::string& text) {
    std::vector<std::string> events;
    for (std::string& line : linesOf(text)) {
        // The three openings are a plain line on standard error, a line from the events command
        // with its time in front, and a JSON line. Other output on standard error is dropped.
        if (line.starts_with("event=") || line.starts_with("time=") || line.starts_with("{\"time\"")) {
            events.push_back(std::move(line));
        }
    }
    return events;
}

std::size_t countOf(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

// Each test gets a fresh directory and calls start() itself, so a test can also run with no
// server. Members are destroyed in reverse order, so server goes before the directory it was
// started on.
class Events : public ::testing::Test {
protected:
    void SetUp() override { servetest::ensureRange(dir.path()); }

    void start(std::vector<std::string> extra = {}) {
        extra.insert(extra.end(), {"--auth-key", JoinKey});
        server = servetest::startServer(dir.path(), std::move(extra));
    }
    // Gives the exit status, or -1 when wait() yields none, so comparing with 0 covers both. Tests
    // read standard error after this, when nothing more can be written to it.
    int stop(int sig = SIGINT) {
        server.process->signal(sig);
        return server.process->wait().value_or(-1);
    }
    // Runs a command on the test's data directory: --data goes after the
    // command word, and after the sub-command word of nodes and key.
    testsupport::RunResult command(std::vector<std::string> args) {
        // For example, events --json becomes events --data DIR --json, and key create --note
        // becomes key create --data DIR --note. The list must not be empty, and any command but
        // events needs at least two words, or the insert position lies past the end.
        args.insert(args.begin() + (args[0] == "events" ? 1 : 2), {"--data", dir.path()});
        return testsupport::run(TARNWICK_SERVER_BIN, args);
    }
    // An empty token sends no Authorization header at all, which is how a node registers without
    // proof of an earlier registration.
    HttpReply registerRaw(const std::string& body, const std::string& token = "") {
        return testsupport::httpRequest(server.httpPort, "POST", "/v1/register", body,
                                        token.empty() ? "" : "Authorization: Bearer " + token + "\r\n");
    }
    std::string body(int n, const std::string& hostnameJson, const std::string& key = JoinKey) {
        return R"({"authKey":")" + key + R"(","publicKey":")" + publicKeyFor(n) + R"(","hostname":")" +
               hostnameJson + "\"}";
    }
    // Failures here are recorded but do not end the test, which goes on with empty strings. The
    // pattern wants the token directly after the node id, so reordering the reply's fields breaks
    // it.
    Joined join(int n, const std::string& hostnameJson, const std::string& token = "") {
        HttpReply r = registerRaw(body(n, hostnameJson), token);
        EXPECT_EQ(r.status, 200) << r.raw;
        std::smatch m;
        if (!std::regex_search(r.body, m, std::regex(R"re("nodeId":"([0-9a-f]{32})","token":"([0-9a-f]{64})")re"))) {
            ADD_FAILURE() << r.body;
            return {};
        }
        return {m[1], m[2]};
    }

    static constexpr const char* JoinKey = "events-test-join-key-long-enough-to-be-quiet";
    TempDir dir;
    servetest::RunningServer server;
};

// Each happening is told once, with its fields; the events command shows the
// same events with their times; and no secret is in any of it.
TEST_F(Events, EachKindOnceWithItsFieldsAndNoSecret) {
    start();
    const Joined a = join(1, "laptop one");
    // Same public key and its own token: the node keeps that token, which the log must tell as
    // token_replaced=false.
    const Joined again = join(1, "laptop one", a.token);
    EXPECT_EQ(again.token, a.token);
    const Joined b = join(2, "b");
    const Joined bAgain = join(2, "b2");  // without its token: a new one
    ASSERT_NE(bAgain.token, b.token);
    EXPECT_EQ(command({"nodes", "remove", b.id}).status, 0);
    auto rotated = command({"key", "rotate"});
    ASSERT_EQ(rotated.status, 0) << rotated.err;
    // The new key is the first line of standard output; at() throws if there is none, which fails
    // the test.
    const std::string newKey = linesOf(rotated.out).at(0);
    EXPECT_EQ(registerRaw(body(3, "x", "wrong")).status, 401);
    EXPECT_EQ(registerRaw("{not json").status, 400);
    testsupport::makeSavesFail(dir.path());
    // The body carries the rotated key, so the failed save is the only reason left for refusing
    // it.
    EXPECT_EQ(registerRaw(body(4, "c", newKey)).status, 500);
    testsupport::savesSucceedAgain(dir.path());

    // Keys of their own: one made and spent by the node it admits, one
    // revoked; then the network's key switched off.
    const std::regex keyID("[0-9a-f]{16}");
    auto created = command({"key", "create", "--note", "for d"});
    ASSERT_EQ(created.status, 0) << created.err;
    const std::string keySecret = linesOf(created.out).at(0);
    std::smatch spentID, revokedID;
    // The key's id is read from standard error, while the secret came from standard output. The
    // match points into created.err, so that result must stay alive as long as spentID is used.
    ASSERT_TRUE(std::regex_search(created.err, spentID, keyID)) << created.err;
    const HttpReply d = registerRaw(body(5, "d", keySecret));
    EXPECT_EQ(d.status, 200) << d.body;
    auto second = command({"key", "create"});
    ASSERT_EQ(second.status, 0) << second.err;
    const std::string secondSecret = linesOf(second.out).at(0);
    ASSERT_TRUE(std::regex_search(second.err, revokedID, keyID)) << second.err;
    EXPECT_EQ(command({"key", "revoke", revokedID.str()}).status, 0);
    EXPECT_EQ(command({"key", "disable"}).status, 0);

    // Both listings are taken before stop(), because the events command needs a running server.
    auto listed = command({"events"});
    auto listedJson = command({"events", "--json"});
    ASSERT_EQ(stop(), 0);
    const std::string err = server.process->err();
    const std::vector<std::string> lines = eventLines(err);
    const std::vector<std::string> want = {
        "event=server.active",
        "event=node.joined node=" + a.id + " hostname=\"laptop one\" address=100.64.0.1 key=network",
        "event=node.reregistered node=" + a.id + " hostname=\"laptop one\" token_replaced=false",
        "event=node.joined node=" + b.id + " hostname=b address=100.64.0.2 key=network",
        "event=node.reregistered node=" + b.id + " hostname=b2 token_replaced=true",
        "event=node.removed node=" + b.id + " by=operator",
        "event=key.rotated key=network",
        "event=registrations.refused reason=bad_key count=1",
        "event=registrations.refused reason=bad_body count=1",
        "event=key.created key=" + spentID.str(),
        "event=node.joined node=" + d.body.substr(d.body.find("\"nodeId\":\"") + 10, 32) +
            " hostname=d address=100.64.0.3 key=" + spentID.str(),
        "event=key.spent key=" + spentID.str(),
        "event=key.created key=" + revokedID.str(),
        "event=key.revoked key=" + revokedID.str(),
        "event=key.disabled key=network",
    };
    for (const std::string& line : want) EXPECT_EQ(countOf(lines, line), 1u) << line << "\n" << err;
    // The error text is not fixed, so this event is matched by its opening and by the file it
    // names. The same failed save must also show as a refused registration, checked below.
    std::size_t saveFailures = 0;
    for (const std::string& line : lines) {
        if (line.starts_with("event=save.failed error=\"") && line.find("state.json") != std::string::npos) {
            ++saveFailures;
        }
    }
    EXPECT_EQ(saveFailures, 1u) << err;
    EXPECT_EQ(countOf(lines, "event=registrations.refused reason=not_saved count=1"), 1u) << err;

    // The listing holds the same events, each after its time.
    ASSERT_EQ(listed.status, 0) << listed.err;
    const std::vector<std::string> shown = linesOf(listed.out);
    ASSERT_FALSE(shown.empty());
    const std::regex timed(R"(time=\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ (event=.*))");
    std::vector<std::string> untimed;
    for (const std::string& line : shown) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, timed)) << line;
        untimed.push_back(m[1]);
    }
    // Order counts here. The listing was taken while the server ran, so it is compared with only
    // as many lines from the start of standard error.
    EXPECT_EQ(untimed, std::vector<std::string>(lines.begin(), lines.begin() + untimed.size()));
    ASSERT_EQ(listedJson.status, 0) << listedJson.err;
    EXPECT_EQ(linesOf(listedJson.out).size(), shown.size());

    // No join key (old or new), token or anything hash-like anywhere.
    for (const std::string* text : std::vector<const std::string*>{&err, &listed.out, &listedJson.out}) {
        for (const std::string& secret :
             {std::string(JoinKey), newKey, a.token, b.token, bAgain.token, keySecret, secondSecret}) {
            EXPECT_EQ(text->find(secret), std::string::npos) << secret;
        }
        // Node ids have 32 hex digits and key ids 16, so both pass; a 64-digit token, even one not
        // in the list above, would not.
        EXPECT_FALSE(std::regex_search(*text, std::regex("[0-9a-fA-F]{40}"))) << *text;
    }
}

TEST_F(Events, JsonLinesParseAndCarryTheirTime) {
    start({"--log-format", "json"});
    join(1, "h\\u001b[2J");
    auto listed = command({"events", "--json"});
    ASSERT_EQ(stop(), 0);
    ASSERT_EQ(listed.status, 0) << listed.err;
    std::vector<std::string> lines = eventLines(server.process->err());
    // One event for the start and one for the join. The listing's lines are added after them, so
    // the kinds expected at the end are the same pair twice.
    ASSERT_EQ(lines.size(), 2u) << server.process->err();
    for (std::string& line : linesOf(listed.out)) lines.push_back(std::move(line));
    std::vector<std::string> kinds;
    for (const std::string& line : lines) {
        JsonEvent e;
        ASSERT_TRUE(jsontext::readWhole(line, e).ok()) << line;
        EXPECT_TRUE(std::regex_match(e.time, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"))) << line;
        kinds.push_back(e.event);
        // The escape character may appear only in escaped form, never as a raw byte.
        EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
    }
    EXPECT_EQ(kinds, (std::vector<std::string>{"server.active", "node.joined", "server.active", "node.joined"}));
}

// A host name cannot start a line of its own, nor send a terminal commands.
TEST_F(Events, HostNameCannotForgeALineOrReachTheTerminal) {
    start();
    // The doubled backslashes leave JSON escapes for the server to decode: a newline with a false
    // event, a carriage return, a terminal title sequence, the one-character control U+009B and
    // the right-to-left override U+202E.
    const std::string forged = "x\\nevent=node.removed node=00000000000000000000000000000000 by=operator\\r"
                               "\\u001b]0;title\\u0007\\u009b2J\\u202e";
    join(1, forged);
    auto listed = command({"events"});
    ASSERT_EQ(stop(), 0);
    const std::string err = server.process->err();
    // A forged line would begin with event= and make a third.
    ASSERT_EQ(eventLines(err).size(), 2u) << err;
    for (const std::string* text : std::vector<const std::string*>{&err, &listed.out}) {
        for (const std::string& line : linesOf(*text)) {
            EXPECT_FALSE(line.starts_with("event=node.removed")) << line;
            // The char must be unsigned: as a signed one, bytes of 0x80 and up could be negative
            // and fail the test. Those bytes pass here, so the two searches below look for U+009B
            // and U+202E in their UTF-8 form.
            for (unsigned char c : line) EXPECT_TRUE(c >= 0x20 && c != 0x7f) << line;
            EXPECT_EQ(line.find("\xc2\x9b"), std::string::npos) << line;
            EXPECT_EQ(line.find("\xe2\x80\xae"), std::string::npos) << line;
        }
    }
}

// A follower sees the kept events, then a registration made after it began,
// and ends cleanly when the server stops.
TEST_F(Events, FollowSeesANewRegistrationAndEndsWithTheServer) {
    start();
    // Started directly, since command() returns only when the program has ended.
    testsupport::Process follower(TARNWICK_SERVER_BIN, {"events", "--data", dir.path(), "--follow"});
    // Seeing the first event proves that the follower is connected, so the join below reaches it
    // as a new event and not as a kept one.
    ASSERT_TRUE(follower.waitForOutput("event=server.active\n", 10s)) << follower.err();
    // Past the channel's answer deadline, the stream still runs.
    std::this_thread::sleep_for(6s);
    const Joined a = join(1, "late");
    ASSERT_TRUE(follower.waitForOutput("event=node.joined node=" + a.id + " hostname=late", 10s)) << follower.err();
    ASSERT_EQ(stop(SIGTERM), 0);
    // Losing the server is a normal end: status 0, with the reason on standard error and only
    // events on standard output.
    EXPECT_EQ(follower.wait(10s), 0);
    EXPECT_EQ(follower.err(), "the server on " + dir.path() + " ended the stream of events\n");
    EXPECT_EQ(eventLines(follower.out()).size(), 2u) << follower.out();
}

// start() is never called here. The extra word gets the usage text even so, which shows that the
// words are checked before a server is looked for.
TEST_F(Events, WithoutARunningServerOrWithExtraWordsItFails) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {{"events"}, "no server is running on data directory " + dir.path() + "; events are kept by the running server only\n"},
        {{"events", "--follow"}, "no server is running on data directory " + dir.path() + "; events are kept by the running server only\n"},
        {{"events", "now"}, "usage: tarnwick-server events [--data DIR] [--json] [--follow]\n"},
    };
    for (const Case& c : cases) {
        auto r = command(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
    // Not through command(), which would put --data after the second word and so split
    // --log-format from its value.
    auto bad = testsupport::run(TARNWICK_SERVER_BIN, {"serve", "--data", dir.path(), "--log-format", "text"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, "--log-format takes logfmt or json, not \"text\"\n");
}

}  // namespace
