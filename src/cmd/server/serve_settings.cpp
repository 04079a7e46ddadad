/*
 * Declares serve's flags and turns the parsed ones into one checked ServeSettings.
 * defineServeFlags has to run before parsing, as it also puts the environment's join key in place
 * as a default. readServeSettings then copies plain texts such as listen addresses as given,
 * checks the values that have a fixed form, and returns the first error in place of any settings.
 */
#include "cmd/server/serve_settings.h"

#include "cmd/server/duration_text.h"
#include "cmd/server/flag_defaults.h"
#include "cmd/server/join_key.h"
#include "cmd/server/limit_flags.h"
#include "cmd/server/store_choice.h"
#include "codec/utf8.h"

#include <cstdlib>

namespace tarnwick::cmd {

namespace {

using namespace std::chrono_literals;

// No flag changes this time; it goes into the server options directly.
constexpr auto HeaderReadTimeout = 10s;

}  // namespace

void defineServeFlags(flags::FlagSet& set) {
    // getenv gives null when the variable is not set, which becomes an empty default below. As the
    // variable is just a default, --auth-key on the command line wins over it. The default is kept
    // out of the help text because it may be the real key.
    const char* envKey = std::getenv("TARNWICK_AUTH_KEY");
    set.define("data", DefaultDataDir, "state directory");
    set.define("http", DefaultHttpAddress, "HTTP listen address");
    set.define("relay", DefaultRelayAddress, "UDP relay listen address");
    set.define("relay-auth", DefaultRelayAuth,
               "session frames the relay accepts: any (token or proof) or proof");
    set.define("advertise", DefaultAdvertiseHost, "host clients use to reach this server");
    set.define("auth-key", envKey ? envKey : "", "join key", /*showDefault=*/false);
    set.define("auth-key-file", "", "file whose first line is the join key (instead of --auth-key)");
    defineDatabaseFlag(set);
    set.define("metrics", DefaultMetricsAddress,
               "metrics and health listen address (GET /metrics, GET /healthz); empty: off");
    set.define("admin", "", "admin console and admin API listen address, such as 127.0.0.1:8081; empty: off");
    defineLimitFlags(set);
    set.define("log-format", DefaultLogFormat, "how event lines are written: logfmt or json");
    set.define("ephemeral-after", DefaultEphemeralAfter,
               "remove a node that an ephemeral join key admitted once it is unseen this long");
}

errs::Result<ServeSettings> readServeSettings(const flags::FlagSet& set) {
    ServeSettings settings;
    // This assignment replaces the whole structure, so it has to come before readLimitFlags fills
    // in the time-outs and caps; the other way round they would be lost.
    settings.http = {set.value("http"), HeaderReadTimeout};
    if (auto err = readLimitFlags(set, settings.http, settings.limitRules); !err.ok()) return err;
    settings.metricsAddress = set.value("metrics");
    settings.adminAddress = set.value("admin");
    auto logFormat = events::parseFormat(set.value("log-format"));
    if (!logFormat.ok()) return logFormat.error();
    settings.logFormat = *logFormat;
    settings.relayAddress = set.value("relay");
    const std::string& ephemeralAfter = set.value("ephemeral-after");
    const auto after = parseDuration(ephemeralAfter, LargestUnit::Days);
    // The test comes before the cut to whole seconds below, so 999 ms is refused rather than
    // stored as 0, and 1500 ms is stored as 1 s.
    if (!after || *after < 1s) {
        return errs::Error::make("--ephemeral-after takes a duration such as 30s, 30m or 12h, not \"" +
                                 ephemeralAfter + "\"");
    }
    settings.ephemeralAfter = std::chrono::duration_cast<std::chrono::seconds>(*after);

    settings.advertise = set.value("advertise");
    // The test is for a colon anywhere in the text, so "host.example:8080" is refused.
    if (settings.advertise.find(':') != std::string::npos) {
        return errs::Error::make("--advertise takes a host or IP, not a port");
    }
    const std::string& relayAuth = set.value("relay-auth");
    // The match is exact, so "Proof" is refused. Once past this check, a value other than "proof"
    // can only be "any", and the single flag below is enough to hold the choice.
    if (relayAuth != "any" && relayAuth != "proof") {
        return errs::Error::make("--relay-auth takes any or proof, not \"" + relayAuth + "\"");
    }
    settings.proofOnly = relayAuth == "proof";
    // An empty key is a good result and means that none was given; it also passes the UTF-8 check
    // and is stored as empty text.
    auto givenKey = givenJoinKey(set);
    if (!givenKey.ok()) return givenKey.error();
    // The key is kept in JSON text, where bytes that are not UTF-8 would be
    // replaced: the stored key would differ from the one given, and no node
    // could send the one given.
    if (!codec::isValidUtf8(*givenKey)) {
        // The message names where the key came from and leaves the key itself out. Asking for
        // --auth-key-file is enough, as givenJoinKey has already refused both flags together.
        return errs::Error::make(set.given("auth-key-file")
                                     ? "the join key (--auth-key-file) is not valid UTF-8"
                                     : "the join key (--auth-key or TARNWICK_AUTH_KEY) is not valid UTF-8");
    }
    settings.givenKey = std::move(*givenKey);
    return settings;
}

}  // namespace tarnwick::cmd
