/*
 * Declares the limit flags of serve and turns their parsed text into numbers and durations for the
 * HTTP server and the API. defineLimitFlags has to run before the command line is parsed,
 * readLimitFlags after it. Reading goes flag by flag through small helpers that write their target
 * only when the text is good, and it stops at the first error. After an error the two output
 * structures may therefore be partly filled and should not be used.
 */
#include "cmd/server/limit_flags.h"

#include <algorithm>
#include <charconv>
#include <string_view>

#include "cmd/server/duration_text.h"
#include "cmd/server/flag_defaults.h"
#include "cmd/server/open_file_limit.h"

namespace tarnwick::cmd {

namespace {

using namespace std::chrono_literals;

// Descriptors kept for what is not an HTTP connection: the state files, the
// relay, the control channel, the metrics listener, the database.
constexpr std::size_t ReservedDescriptors = 64;
// This is the upper end of the automatic cap, and the cap itself where no open-file limit can be
// read. A number given with --max-connections is not held to it.
constexpr std::size_t MostConnections = 10000;

// The text must be a number from end to end: "", "12x", "-1" and a number too large for size_t
// give nothing. The count is unsigned, so from_chars takes no minus sign.
std::optional<std::size_t> parseCount(std::string_view text) {
    std::size_t n = 0;
    auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (text.empty() || status != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return n;
}

errs::Error badValue(std::string_view flag, std::string_view value, std::string_view takes) {
    return errs::Error::make("invalid value \"" + std::string(value) + "\" for --" + std::string(flag) + ": " +
                             std::string(takes));
}

// On an error the target keeps its earlier value, and the message repeats the text the operator
// gave.
errs::Error readDuration(const flags::FlagSet& set, const char* flag, std::chrono::milliseconds& into) {
    auto parsed = parseDuration(set.value(flag), LargestUnit::Minutes);
    if (!parsed) return badValue(flag, set.value(flag), "a duration such as 500ms, 30s or 2m");
    into = *parsed;
    return {};
}

// The least value differs by flag: 0 is good for registrations-per-minute, where it means no
// limit, while the other counts start at 1.
errs::Error readCount(const flags::FlagSet& set, const char* flag, std::size_t least, std::size_t& into) {
    auto parsed = parseCount(set.value(flag));
    if (!parsed || *parsed < least) {
        return badValue(flag, set.value(flag), "a whole number of at least " + std::to_string(least));
    }
    into = *parsed;
    return {};
}

// Below the open-file limit, so that the server never runs out of
// descriptors for its own files while clients hold connections.
std::size_t automaticConnectionCap() {
    auto limit = openFileLimit();
    if (!limit) return MostConnections;
    // The comparison comes before the subtraction because both numbers are unsigned: a limit of 50
    // less 64 would wrap to a huge value. So 1024 gives 960, 64 or less gives 1, and 1048576 gives
    // 10000.
    return std::clamp(*limit > ReservedDescriptors ? *limit - ReservedDescriptors : 1, std::size_t{1},
                      MostConnections);
}

}  // namespace

void defineLimitFlags(flags::FlagSet& set) {
    set.define("idle-timeout", DefaultIdleTimeout, "close a kept-alive HTTP connection idle this long");
    set.define("body-timeout", DefaultBodyTimeout, "time for a client to send a request body");
    set.define("write-timeout", DefaultWriteTimeout, "time for a client to take an answer");
    // The help text repeats the values of MostConnections and ReservedDescriptors as plain
    // numbers, so a change to either constant has to be made here as well.
    set.define("max-connections", DefaultMaxConnections,
               "open HTTP connections at most; auto: 10000, or the open-file limit less 64 when lower");
    set.define("max-connections-per-ip", DefaultMaxConnectionsPerIp,
               "open HTTP connections from one address at most (trusted proxies have no cap)");
    set.define("join-key-failures", DefaultJoinKeyFailures,
               "wrong join keys from one address a minute; beyond, registrations from it get 429");
    set.define("endpoint-burst", DefaultEndpointBurst, "endpoint changes of a node at once, before --endpoint-interval");
    set.define("endpoint-interval", DefaultEndpointInterval, "then one endpoint change of a node per this time");
    set.define("registrations-per-minute", DefaultRegistrationsPerMinute,
               "registrations from one address a minute; 0: no limit");
    set.defineRepeatable("trusted-proxy",
                         "address or CIDR of a proxy whose X-Forwarded-For names the client");
}

errs::Error readLimitFlags(const flags::FlagSet& set, httpserve::ServerOptions& http,
                           coord::RequestLimitRules& rules) {
    if (auto err = readDuration(set, "idle-timeout", http.idleTimeout); !err.ok()) return err;
    if (auto err = readDuration(set, "body-timeout", http.bodyTimeout); !err.ok()) return err;
    if (auto err = readDuration(set, "write-timeout", http.writeTimeout); !err.ok()) return err;
    // The comparison is on the text, so typing the default out has the same effect as leaving the
    // flag away. Any other text must be a count of at least 1.
    if (set.value("max-connections") == DefaultMaxConnections) {
        http.maxConnections = automaticConnectionCap();
    } else if (auto err = readCount(set, "max-connections", 1, http.maxConnections); !err.ok()) {
        return err;
    }
    if (auto err = readCount(set, "max-connections-per-ip", 1, http.maxConnectionsPerAddress); !err.ok()) return err;
    if (auto err = readCount(set, "join-key-failures", 1, rules.wrongKeysPerMinute); !err.ok()) return err;
    if (auto err = readCount(set, "endpoint-burst", 1, rules.endpointBurst); !err.ok()) return err;
    if (auto err = readDuration(set, "endpoint-interval", rules.endpointInterval); !err.ok()) return err;
    if (auto err = readCount(set, "registrations-per-minute", 0, rules.registrationsPerMinute); !err.ok()) return err;
    // Ranges are added to those already in the list, in the order given, and a repeated one is
    // added again. Without the flag the loop does nothing; one bad entry refuses the whole command
    // line.
    for (const std::string& text : set.values("trusted-proxy")) {
        auto range = httpserve::parseAddressRange(text);
        if (!range.ok()) return badValue("trusted-proxy", text, "an IP address or CIDR range");
        http.trustedProxies.push_back(*range);
    }
    return {};
}

}  // namespace tarnwick::cmd
