/*
 * Runs argument lists through flag sets and checks the values, the leftover positional arguments,
 * and the exact error and usage text. The parse() helper builds a fresh set with one flag, data,
 * runs it once and copies the outcome into Parsed. The later tests build their own sets to cover
 * hidden defaults, on/off switches and repeatable flags. Usage text is compared whole, so a change
 * to its spacing or order must be made here as well.
 */
#include "flags/flagset.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace tarnwick;

namespace {

struct Parsed {
    errs::Error err;
    std::string output;
    std::string data;
    std::vector<std::string> positional;
    bool given = false;
};

Parsed parse(std::vector<std::string> args) {
    std::ostringstream out;
    flags::FlagSet set("range set", out);
    set.define("data", "data", "state directory");
    Parsed p;
    p.err = set.parse(args);
    p.output = out.str();
    p.data = set.value("data");
    p.positional = set.positional();
    p.given = set.given("data");
    return p;
}

const std::string Listing = "Usage of range set:\n  -data string\n    \tstate directory (default \"data\")\n";

TEST(FlagSet, AcceptedForms) {
    struct Case {
        std::vector<std::string> args;
        std::string data;
        std::vector<std::string> positional;
        bool given;  // told apart from the default even when the value is the same
    };
    // Parsing stops at the first argument that is not a flag, so "x --data d" leaves all three as
    // positional. A lone "-" stops it too and is kept, while "--" is dropped. After --data the
    // next argument is the value even with a dash in front, and when a flag is repeated the last
    // value stands.
    const Case cases[] = {
        {{"10.0.0.0/8"}, "data", {"10.0.0.0/8"}, false},
        {{"--data=d", "x"}, "d", {"x"}, true},
        {{"-data", "d", "x"}, "d", {"x"}, true},
        {{"--data", "-weird", "x"}, "-weird", {"x"}, true},
        {{"--data=", "x"}, "", {"x"}, true},
        {{"--data=data"}, "data", {}, true},
        {{"-data=a", "--data=b"}, "b", {}, true},
        {{"--", "--data=d"}, "data", {"--data=d"}, false},
        {{"-", "--data=d"}, "data", {"-", "--data=d"}, false},
        {{"x", "--data", "d"}, "data", {"x", "--data", "d"}, false},
    };
    for (const auto& c : cases) {
        Parsed p = parse(c.args);
        EXPECT_TRUE(p.err.ok()) << p.err.message();
        EXPECT_EQ(p.data, c.data);
        EXPECT_EQ(p.positional, c.positional);
        EXPECT_EQ(p.given, c.given) << c.args[0];
        EXPECT_EQ(p.output, "");
    }
}

TEST(FlagSet, ErrorsWriteMessageAndListing) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // Messages name the flag with one dash however it was typed, and without its value: --bogus=1
    // is reported as -bogus. Three dashes or an empty name are a syntax error.
    const Case cases[] = {
        {{"--bogus", "x"}, "flag provided but not defined: -bogus"},
        {{"--bogus=1"}, "flag provided but not defined: -bogus"},
        {{"--data"}, "flag needs an argument: -data"},
        {{"---x"}, "bad flag syntax: ---x"},
        {{"-=x"}, "bad flag syntax: -=x"},
        {{"--=x"}, "bad flag syntax: --=x"},
    };
    for (const auto& c : cases) {
        Parsed p = parse(c.args);
        EXPECT_EQ(p.err.message(), c.message);
        EXPECT_EQ(p.output, c.message + "\n" + Listing);
    }
}

TEST(FlagSet, HelpWritesListingOnly) {
    // h and help are recognised without being defined, and the value in -help=x is ignored. The
    // error has a message, but only the listing is written.
    for (std::string arg : {"-h", "--help", "-help=x"}) {
        Parsed p = parse({arg});
        EXPECT_TRUE(p.err.is(flags::ErrHelp)) << arg;
        EXPECT_EQ(p.err.message(), "flag: help requested");
        EXPECT_EQ(p.output, Listing);
    }
}

TEST(FlagSet, ListingSortsNamesAndCanHideADefault) {
    std::ostringstream out;
    flags::FlagSet set("serve", out);
    set.define("relay", "0.0.0.0:3478", "UDP relay listen address");
    // The final false keeps this default out of the listing while value() still returns it.
    // advertise shows no default either, because its default is empty.
    set.define("auth-key", "secret-from-env", "join key", false);
    set.define("advertise", "", "host");
    EXPECT_EQ(set.listing(),
              "Usage of serve:\n"
              "  -advertise string\n    \thost\n"
              "  -auth-key string\n    \tjoin key\n"
              "  -relay string\n    \tUDP relay listen address (default \"0.0.0.0:3478\")\n");
    EXPECT_EQ(set.value("auth-key"), "secret-from-env");
}

}  // namespace

namespace {

TEST(FlagSet, SwitchesTakeNoNextArgument) {
    struct Case {
        std::vector<std::string> args;
        bool json;
        std::vector<std::string> positional;
        std::string message;
    };
    // A switch takes a value only after "=", so in "-json x" the x stays positional; the last
    // setting wins, as in "--json --json=0". T counts as true, but yes and the empty value are
    // refused. An empty message marks a case that must parse.
    const Case cases[] = {
        {{}, false, {}, ""},
        {{"--json"}, true, {}, ""},
        {{"-json", "x"}, true, {"x"}, ""},
        {{"--json", "--data", "d", "x"}, true, {"x"}, ""},
        {{"--json=false", "x"}, false, {"x"}, ""},
        {{"--json", "--json=0"}, false, {}, ""},
        {{"--json=T"}, true, {}, ""},
        {{"--json=yes"}, false, {}, "invalid boolean value \"yes\" for -json"},
        {{"--json="}, false, {}, "invalid boolean value \"\" for -json"},
    };
    // Hides the Listing above, since this set also has a switch, which is listed with no type and
    // no default.
    const std::string Listing =
        "Usage of nodes list:\n  -data string\n    \tstate directory (default \"data\")\n"
        "  -json\n    \twrite JSON\n";
    for (const auto& c : cases) {
        std::ostringstream out;
        flags::FlagSet set("nodes list", out);
        set.define("data", "data", "state directory");
        set.defineSwitch("json", "write JSON");
        errs::Error err = set.parse(c.args);
        if (!c.message.empty()) {
            EXPECT_EQ(err.message(), c.message);
            EXPECT_EQ(out.str(), c.message + "\n" + Listing);
            continue;
        }
        EXPECT_TRUE(err.ok()) << err.message();
        EXPECT_EQ(set.isOn("json"), c.json) << c.args.size();
        EXPECT_EQ(set.positional(), c.positional);
    }
}

}  // namespace

namespace {

TEST(FlagSet, RepeatableFlagKeepsEveryValueInOrder) {
    std::ostringstream out;
    flags::FlagSet set("serve", out);
    set.defineRepeatable("trusted-proxy", "proxy range");
    set.define("http", ":8080", "address");
    // The http flag sits between two of the ranges to show that their order survives other flags.
    ASSERT_TRUE(set.parse({"--trusted-proxy", "10.0.0.1", "-trusted-proxy=::1", "--http", ":1", "--trusted-proxy",
                           "192.168.0.0/16", "rest"})
                    .ok());
    EXPECT_EQ(set.values("trusted-proxy"), (std::vector<std::string>{"10.0.0.1", "::1", "192.168.0.0/16"}));
    EXPECT_EQ(set.value("http"), ":1");
    EXPECT_EQ(set.positional(), std::vector<std::string>{"rest"});
    EXPECT_EQ(set.listing(),
              "Usage of serve:\n"
              "  -http string\n    \taddress (default \":8080\")\n"
              "  -trusted-proxy string\n    \tproxy range (repeatable)\n");

    flags::FlagSet none("serve", out);
    none.defineRepeatable("trusted-proxy", "proxy range");
    // When it is not given, a repeatable flag has an empty list, not a list with one empty string.
    ASSERT_TRUE(none.parse({}).ok());
    EXPECT_TRUE(none.values("trusted-proxy").empty());
}

}  // namespace
