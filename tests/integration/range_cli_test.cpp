/*
 * Runs the server program as a child process in a fresh working directory and compares its exit
 * status, standard output and standard error, mostly as exact text. The expected usage and flag
 * listings are built from shared pieces, so a changed command or flag line is edited in one place.
 * Because relative paths and the default data directory resolve inside that working directory, the
 * tests can also check what a command creates or leaves alone. Within a test the calls share the
 * directory and run in order, so later checks may depend on earlier ones.
 */
#include "support/process.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

using namespace tarnwick;

namespace {

using testsupport::TempDir;

// The usage text of the range, serve, node and key commands, and the lines
// that the database store adds to it: two commands, and its flag at the end.
const std::string UsageHead =
    "Tarnwick server\n\n"
    "  tarnwick-server range set [--data DIR] <cidr>\n"
    "  tarnwick-server range show [--data DIR]\n"
    "  tarnwick-server serve [flags]\n"
    "  tarnwick-server nodes list [--data DIR] [--json]\n"
    "  tarnwick-server nodes remove [--data DIR] <node-id>\n"
    "  tarnwick-server nodes prune [--data DIR] --unseen DURATION [--dry-run]\n"
    "  tarnwick-server key show [--data DIR]\n"
    "  tarnwick-server key rotate [--data DIR]\n"
    "  tarnwick-server key create [--data DIR] [--uses N | --reusable] [--expires DURATION] [--ephemeral] "
    "[--note TEXT] [--json]\n"
    "  tarnwick-server key list [--data DIR] [--json]\n"
    "  tarnwick-server key revoke [--data DIR] <key-id>\n"
    "  tarnwick-server key disable [--data DIR]\n"
    "  tarnwick-server admin token create [--data DIR] [--note TEXT]\n"
    "  tarnwick-server admin token list [--data DIR] [--json]\n"
    "  tarnwick-server admin token revoke [--data DIR] <token-id>\n"
    "  tarnwick-server events [--data DIR] [--json] [--follow]\n";
// Starts with a newline, which makes the blank line between the commands and the text below them.
// It has to come after the last command line, whichever commands are listed.
const std::string UsageTail =
    "\n"
    "Create the address range before starting. Every client that joins is\n"
    "assigned the next free address inside that range.\n\n"
    "  tarnwick-server range set 100.64.0.0/24\n"
    "  tarnwick-server serve --advertise 203.0.113.10\n\n"
    "Serve flags:\n"
    "  --data DIR        state directory (default \"data\")\n"
    "  --http ADDR       HTTP listen address (default \"0.0.0.0:8080\")\n"
    "  --relay ADDR      UDP relay listen address (default \"0.0.0.0:3478\")\n"
    "  --relay-auth MODE relay session frames: any (token or proof) or proof (default \"any\")\n"
    "  --advertise HOST  host clients use to reach this server (default \"127.0.0.1\")\n"
    "  --auth-key KEY    join key (default: TARNWICK_AUTH_KEY, or a saved key)\n"
    "  --auth-key-file FILE  join key from the first line of FILE (not with --auth-key)\n"
    "  --log-format FMT  event lines: logfmt or json (default \"logfmt\")\n"
    "  --metrics ADDR    metrics and health listen address (default: off)\n"
    "  --admin ADDR      admin console and admin API listen address (default: off)\n";
// The version line is added here as well, so neither it nor the database lines count in the length
// check of UsageCases.
const std::string UsageText = UsageHead +
                              "  tarnwick-server state import --data DIR --database URL\n"
                              "  tarnwick-server state export --database URL --data DIR\n"
                              "  tarnwick-server version\n" +
                              UsageTail +
                              "  --database URL    PostgreSQL database for the state instead of --data\n"
                              "                    (default: TARNWICK_DATABASE); the range, nodes and key\n"
                              "                    commands take it too\n";

// Flag listings show one dash, although the commands accept both one and two. Flags of a single
// command, such as -json, follow these two.
const std::string DataAndDatabase =
    "  -data string\n    \tstate directory (default \"data\")\n"
    "  -database string\n    \tPostgreSQL connection URL; the state lives there instead of --data\n";
const std::string SetListing = "Usage of range set:\n" + DataAndDatabase;
const std::string ShowListing = "Usage of range show:\n" + DataAndDatabase;

// Runs the program with cwd as its working directory, so names such as "typo" or "other" and the
// default "data" all fall inside the test's own directory.
testsupport::RunResult server(const TempDir& cwd, std::vector<std::string> args) {
    return testsupport::run(TARNWICK_SERVER_BIN, args, {.env = {}, .cwd = cwd.path()});
}

// The length check guards the expected text itself: a line of UsageHead or UsageTail that grows or
// shrinks without its term in the sum stops the test before any case runs.
TEST(Cli, UsageCases) {
    TempDir cwd;
    // The first text is 707 bytes; the node and key commands add four lines,
    // the --metrics, --relay-auth and --auth-key-file flags one each, the
    // join key commands four more, the events command one and the
    // --log-format flag one, nodes prune one, the admin token commands three
    // and the --admin flag one.
    ASSERT_EQ((UsageHead + UsageTail).size(),
              707u + 51 + 54 + 40 + 42 + 69 + 88 + 83 + 267 + 58 + 67 + 73 + 64 + 57 + 61 + 78);
    // One call: the arguments after the program name, the exit status and the whole of standard
    // error. Standard output has no field because every case must leave it empty.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const Case cases[] = {
        {{}, 2, UsageText},
        {{"Range"}, 2, UsageText},
        {{"help"}, 2, UsageText},
        {{"--help"}, 2, UsageText},
        {{"range"}, 1, UsageText + "expected set or show\n"},
        {{"range", "list"}, 1, UsageText + "expected set or show\n"},
        {{"state"}, 1, UsageText + "expected import or export\n"},
        {{"state", "copy"}, 1, UsageText + "expected import or export\n"},
        {{"state", "import", "--data", "d"}, 1, "state import needs --database\n"},
        {{"state", "export"}, 1, "state export needs --database\n"},
        {{"range", "set"}, 1, "usage: tarnwick-server range set [--data DIR] <cidr>\n"},
        {{"nodes"}, 1, UsageText + "expected list, remove or prune\n"},
        {{"nodes", "show"}, 1, UsageText + "expected list, remove or prune\n"},
        {{"key"}, 1, UsageText + "expected show, rotate, disable, create, list or revoke\n"},
        {{"key", "lists"}, 1, UsageText + "expected show, rotate, disable, create, list or revoke\n"},
        {{"nodes", "remove"}, 1, "usage: tarnwick-server nodes remove [--data DIR] <node-id>\n"},
        {{"key", "list", "x"}, 1, "usage: tarnwick-server key list [--data DIR] [--json]\n"},
        {{"key", "disable", "x"}, 1, "usage: tarnwick-server key disable [--data DIR]\n"},
        {{"key", "revoke"}, 1, "usage: tarnwick-server key revoke [--data DIR] <key-id>\n"},
        {{"key", "create", "x"}, 1,
         "usage: tarnwick-server key create [--data DIR] [--uses N | --reusable] [--expires DURATION] [--ephemeral] "
         "[--note TEXT] [--json]\n"},
        {{"nodes", "remove", "a", "b"}, 1, "usage: tarnwick-server nodes remove [--data DIR] <node-id>\n"},
        {{"nodes", "remove", "xyz"}, 1, "no node ID xyz\n"},
        {{"nodes", "list", "extra"}, 1, "usage: tarnwick-server nodes list [--data DIR] [--json]\n"},
        {{"nodes", "list", "--data", "typo"}, 1, "data directory typo does not exist\n"},
        {{"key", "rotate", "--data", "typo"}, 1, "data directory typo does not exist\n"},
        {{"key", "show", "extra"}, 1, "usage: tarnwick-server key show [--data DIR]\n"},
        {{"key", "rotate", "--data", "d", "extra"}, 1, "usage: tarnwick-server key rotate [--data DIR]\n"},
        {{"state", "import", "--data", "d", "--database", "x", "extra"}, 1,
         "usage: tarnwick-server state import --data DIR --database URL\n"},
        {{"state", "export", "extra"}, 1, "usage: tarnwick-server state export --database URL --data DIR\n"},
        {{"nodes", "list", "--json=maybe"}, 1,
         "invalid boolean value \"maybe\" for -json\nUsage of nodes list:\n" + DataAndDatabase +
             "  -json\n    \twrite the nodes as one JSON array\ninvalid boolean value \"maybe\" for -json\n"},
        {{"key", "show", "-h"}, 1, "Usage of key show:\n" + DataAndDatabase + "flag: help requested\n"},
        {{"range", "set", "100.64.0.0/24", "--data", "d"}, 1, "usage: tarnwick-server range set [--data DIR] <cidr>\n"},
        {{"range", "show", "-h"}, 1, ShowListing + "flag: help requested\n"},
        {{"range", "set", "--bogus", "10.0.0.0/8"}, 1,
         "flag provided but not defined: -bogus\n" + SetListing + "flag provided but not defined: -bogus\n"},
        {{"range", "set", "--data"}, 1, "flag needs an argument: -data\n" + SetListing + "flag needs an argument: -data\n"},
    };
    for (const auto& c : cases) {
        auto r = server(cwd, c.args);
        // Names the failing case in the messages, since all cases share the same checks.
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        EXPECT_EQ(r.status, c.status) << joined;
        EXPECT_EQ(r.err, c.err) << joined;
        EXPECT_EQ(r.out, "") << joined;
    }
    // None of those created a data directory.
    EXPECT_TRUE(std::filesystem::is_empty(cwd.path()));
}

TEST(Cli, VersionIsTheProjectsAndTheMetricsOne) {
    TempDir cwd;
    for (const char* word : {"version", "--version"}) {
        auto shown = server(cwd, {word});
        EXPECT_EQ(shown.status, 0) << word;
        // TARNWICK_VERSION has to be a string literal, because it is joined to its neighbours at
        // compile time.
        EXPECT_EQ(shown.out, "tarnwick-server " TARNWICK_VERSION "\n") << word;
        EXPECT_EQ(shown.err, "") << word;
    }
}

TEST(Cli, ClosedOutputsChangeNoStatus) {
    // A reader that has gone away, as in `range show | true`: writes to
    // standard output and standard error fail and are ignored.
    TempDir cwd;
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    // The order matters: the first case sees no range, the second sets it, and the third must fail
    // without changing it.
    const Case cases[] = {
        {{"range", "show"}, 0},
        {{"range", "set", "100.64.0.0/24"}, 0},
        {{"range", "set", "10.0.0.0/7"}, 1},
        {{"range", "show", "--bogus"}, 1},
        {{}, 2},
    };
    for (const auto& c : cases) {
        auto r = testsupport::run(TARNWICK_SERVER_BIN, c.args, {.env = {}, .cwd = cwd.path(), .closedOutput = true});
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        EXPECT_EQ(r.status, c.status) << joined;
    }
    // Runs with open outputs again to show that the range was saved although its report could not
    // be written. A /24 has 256 addresses, of which 254 can be assigned.
    EXPECT_EQ(server(cwd, {"range", "show"}).out, "range: 100.64.0.0/24\nused: 0\nfree: 254\n");
}

TEST(Cli, RangeSetAndShow) {
    TempDir cwd;
    // Extra arguments to range show are ignored, unlike those to key show. Showing also creates
    // the data directory, which the next check looks for.
    auto shown = server(cwd, {"range", "show", "a", "b", "c"});
    EXPECT_EQ(shown.status, 0);
    EXPECT_EQ(shown.out, "range: (not set)\n");
    EXPECT_TRUE(std::filesystem::is_directory(cwd / "data"));

    for (std::vector<std::string> args : {std::vector<std::string>{"range", "set", "--", "100.64.0.5/24"},
                                          {"range", "set", "--data=data", "100.64.0.0/24"},
                                          {"range", "set", "-data", "data", " 100.64.0.0/24 "}}) {
        auto set = server(cwd, args);
        EXPECT_EQ(set.status, 0) << set.err;
        EXPECT_EQ(set.out, "range: 100.64.0.0/24\nused: 0\nfree: 254\n");
        EXPECT_EQ(set.err, "");
    }
    auto other = server(cwd, {"range", "set", "--data", "other", "10.1.2.3/8"});
    EXPECT_EQ(other.out, "range: 10.0.0.0/8\nused: 0\nfree: 16777214\n");
    EXPECT_EQ(server(cwd, {"range", "show", "--data", "other"}).out, other.out);
}

TEST(Cli, RangeFailures) {
    TempDir cwd;
    // A /7 is just past the widest prefix allowed, /8.
    auto bad = server(cwd, {"range", "set", "10.0.0.0/7"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.out, "");
    EXPECT_EQ(bad.err, "invalid IP range: prefix length must be /8 through /28\n");

    // A hand-written state with one node that has nothing but an ID, enough to count as a
    // registered client. The working directory itself serves as the data directory.
    testsupport::writeAll(cwd / "state.json", "{\"cidr\":\"100.64.0.0/24\",\"nodes\":[{\"id\":\"a\"}]}");
    auto inUse = server(cwd, {"range", "set", "--data", ".", "10.0.0.0/8"});
    EXPECT_EQ(inUse.status, 1);
    EXPECT_EQ(inUse.err, "cannot change IP range while clients are registered\n");
    // Setting the range already in force is allowed even with clients, as nothing changes. The one
    // node takes an address from the 254, which leaves 253.
    auto same = server(cwd, {"range", "set", "--data", ".", "100.64.0.0/24"});
    EXPECT_EQ(same.out, "range: 100.64.0.0/24\nused: 1\nfree: 253\n");

    // An empty file is an error, not a fresh start; a missing one would have shown "(not set)".
    testsupport::writeAll(cwd / "state.json", "");
    auto corrupt = server(cwd, {"range", "show", "--data", "."});
    EXPECT_EQ(corrupt.status, 1);
    EXPECT_EQ(corrupt.out, "");
    // rfind with position 0 tests only how the message starts, so the parser's own wording after
    // it may vary.
    EXPECT_EQ(corrupt.err.rfind("read state: ", 0), 0u) << corrupt.err;
}

}  // namespace
