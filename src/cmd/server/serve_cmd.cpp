#include "cmd/server/commands.h"

#include "cmd/server/control_actions.h"
#include "cmd/server/flag_defaults.h"
#include "cmd/server/join_key.h"
#include "cmd/server/limit_flags.h"
#include "cmd/server/serve_events.h"
#include "cmd/server/storage.h"
#include "codec/utf8.h"
#include "coord/api/api.h"
#include "coord/store.h"
#include "flags/flagset.h"
#include "frame/frame.h"
#include "hostport/host_port.h"
#include "httpserve/server.h"
#include "interrupt/notifier.h"
#include "localctl/channel.h"
#include "logline/log.h"
#include "metrics/health.h"
#include "monitor/metrics_server.h"
#include "monitor/routes.h"
#include "relay/server.h"

#include <cstdlib>
#include <iostream>
#include <thread>

namespace tarnwick::cmd {

namespace {

using namespace std::chrono_literals;

constexpr auto HeaderReadTimeout = 10s;
constexpr auto ShutdownLimit = 3s;

// How long a server waits for another that still answers on the control
// socket of its data directory: a server on a database that lost its session
// stops on its own, but may not yet have when the one taking over gets here.
constexpr auto ChannelBusyLimit = 10s;
constexpr auto ChannelBusyRetry = 50ms;

errs::Result<std::unique_ptr<localctl::Listener>> openControlChannel(const std::string& dataDir,
                                                                     const localctl::Listener::Handler& handler) {
    const auto giveUp = std::chrono::steady_clock::now() + ChannelBusyLimit;
    while (true) {
        auto control = localctl::Listener::open(dataDir, handler);
        if (control.ok() || !control.error().is(localctl::ErrChannelInUse) ||
            std::chrono::steady_clock::now() >= giveUp) {
            return control;
        }
        std::this_thread::sleep_for(ChannelBusyRetry);
    }
}

// Closes the relay on every way out of the command; a second Close after an
// earlier one is harmless.
struct RelayCloser {
    relay::Server& relay;
    ~RelayCloser() { relay.close().ignore(); }
};

// Stops telling the relay of replaced tokens before the relay goes away.
struct TokenWatchEnder {
    coord::Store& store;
    ~TokenWatchEnder() { store.WatchTokens({}); }
};

// Stops the metrics listener before the sources it reads go away: they are
// made after the listener, which answers from the start.
struct MetricsStopper {
    std::unique_ptr<monitor::MetricsServer>& server;
    ~MetricsStopper() { server.reset(); }
};

}  // namespace

errs::Error serveCmd(const Args& args) {
    flags::FlagSet set("serve", std::cerr);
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
    defineLimitFlags(set);
    if (auto err = set.parse(args); !err.ok()) return err;
    httpserve::ServerOptions httpOptions{set.value("http"), HeaderReadTimeout};
    coord::RequestLimitRules limitRules;
    if (auto err = readLimitFlags(set, httpOptions, limitRules); !err.ok()) return err;
    const std::string& metricsAddress = set.value("metrics");
    const bool counting = !metricsAddress.empty();

    const std::string& advertise = set.value("advertise");
    if (advertise.find(':') != std::string::npos) {
        return errs::Error::make("--advertise takes a host or IP, not a port");
    }
    const std::string& relayAuth = set.value("relay-auth");
    if (relayAuth != "any" && relayAuth != "proof") {
        return errs::Error::make("--relay-auth takes any or proof, not \"" + relayAuth + "\"");
    }
    auto givenKey = givenJoinKey(set);
    if (!givenKey.ok()) return givenKey.error();
    // The key is kept in JSON text, where bytes that are not UTF-8 would be
    // replaced: the stored key would differ from the one given, and no node
    // could send the one given.
    if (!codec::isValidUtf8(*givenKey)) {
        return errs::Error::make(set.given("auth-key-file")
                                     ? "the join key (--auth-key-file) is not valid UTF-8"
                                     : "the join key (--auth-key or TARNWICK_AUTH_KEY) is not valid UTF-8");
    }

    // Declared before what they count, so that they outlive it.
    coord::StoreStats storeStats;
    relay::Stats relayStats;
    metrics::Health health;

    // With --metrics, health and process metrics answer from here on: while
    // the store opens and while a standby waits, too.
    monitor::SourcesSlot sourcesSlot;
    std::unique_ptr<monitor::MetricsServer> metricsServer;
    if (counting) {
        auto started = monitor::MetricsServer::start(metricsAddress, monitor::routes(sourcesSlot, health));
        if (!started.ok()) return started.error();
        metricsServer = std::move(*started);
    }

    // Outlives the store, whose completions note registrations in it.
    coord::SeenTimes seen;

    // The store is this process's alone for as long as it serves: a second
    // server would hand out the same addresses and overwrite its saves. Events
    // are made first: a database store's watch puts a lost session on them.
    ServeEvents events;
    auto opened = openServeStore(set, events, health);
    if (!opened.ok()) return opened.error();
    if (opened->interrupted) return {};
    coord::Store& store = *opened->store;

    coord::RangeInfo range = store.Range();
    if (!range.ok) return errs::Error::make("no IP range yet; run: tarnwick-server range set 100.64.0.0/24");

    auto key = store.EnsureAuthKey(*givenKey);
    if (!key.ok()) return key.error();

    auto authenticator = [&store](const frame::ID& id, std::string_view token) {
        return store.Authorize(frame::formatID(id), token);
    };
    auto made = relay::Server::create(set.value("relay"), relay::Server::DefaultTimeout, authenticator);
    if (!made.ok()) return made.error().wrap("relay: %w");
    relay::Server& relayServer = **made;
    RelayCloser closeRelay{relayServer};
    relayServer.checkProofs({[&store](const frame::ID& id, std::span<const std::uint8_t> message,
                                      std::span<const std::uint8_t> mac) {
                                 return store.AuthorizeProof(frame::formatID(id), message, mac);
                             },
                             relayAuth == "proof", {}});
    // A node whose token a registration replaced loses its relay session at
    // once: the session was taken with the old token.
    store.WatchTokens([&relayServer](std::string_view nodeID) {
        if (auto id = frame::parseID(nodeID); id.ok()) relayServer.endSession(*id);
    });
    TokenWatchEnder endTokenWatch{store};

    auto bound = hostport::parseHostPort(relayServer.addr());
    if (!bound.ok()) return bound.error();
    const std::string publicRelay = advertise + ":" + std::to_string(bound->port);

    coord::RequestLimits limits(limitRules);
    const coord::API api{&store, publicRelay, &seen, &limits};
    httpserve::Router apiRoutes = api.handler();
    monitor::HttpCounts httpCounts(apiRoutes.paths());
    httpOptions.observer = counting ? &httpCounts : nullptr;
    httpserve::Server http(std::move(apiRoutes), std::move(httpOptions));

    const monitor::Sources sources{store, storeStats, relayServer, relayStats, httpCounts};
    MetricsStopper stopMetrics{metricsServer};
    if (counting) {
        store.CountInto(&storeStats);
        relayServer.countInto(&relayStats);
        sourcesSlot.publish(&sources);
    }

    // The node and key commands act through this server while it runs, over
    // a channel in its data directory; a server on a database opens it once
    // it is the active one, and names that database on request. On a system
    // without local sockets it serves without the channel; the commands then
    // find the data directory in use and say why.
    const ServingState serving{relayServer, seen, !givenKey->empty(), opened->databaseIdentity};
    auto control = openControlChannel(set.value("data"), [&](const localctl::Request& r) {
        return localctl::formatAnswer(act(store, r, &serving));
    });
    if (!control.ok() && !control.error().is(localctl::ErrNoLocalSockets)) {
        return control.error().wrap("control channel: %w");
    }
    localctl::Listener* channel = control.ok() ? control->get() : nullptr;

    if (!opened->interrupts) {
        opened->interrupts = std::make_unique<interrupt::Notifier>([&events] { events.interrupt(); });
    }

    std::thread relayWorker([&] { events.putResult(relayServer.serve()); });
    std::thread httpWorker([&] { events.putResult(http.listenAndServe()); });
    std::thread controlWorker([channel] {
        if (channel) channel->run();
    });

    std::cout << "range: " << range.cidr << "\nhttp: " << set.value("http") << "\nrelay: " << publicRelay
              << "\nauth key: " << *key << "\n";
    if (!metricsAddress.empty()) std::cout << "metrics: " << metricsAddress << "\n";
    if (advertise == DefaultAdvertiseHost) {
        std::cout << "advertise host is " << DefaultAdvertiseHost
                  << ". Remote computers need --advertise set to this machine's public IP or DNS name.\n";
    }
    std::cout.flush();
    if (std::string warning = weakJoinKeyWarning(*key); !warning.empty()) logline::line(warning);
    health.setPhase(metrics::Phase::Serving);

    ServeEvents::Event event = events.wait();
    health.setPhase(metrics::Phase::ShuttingDown);
    errs::Error outcome;
    if (event.interrupted) {
        http.shutdown(std::chrono::steady_clock::now() + ShutdownLimit);
    } else if (!event.result.ok() && !event.result.is(httpserve::ErrServerClosed)) {
        // The process ends with this error; the other worker is stopped at
        // once so that it can be joined.
        outcome = event.result;
        http.shutdown(std::chrono::steady_clock::now());
    } else {
        http.shutdown(std::chrono::steady_clock::now() + ShutdownLimit);
    }
    if (channel) channel->stop();
    controlWorker.join();
    // Closing only ends the relay's Serve: what went wrong there, closing
    // included, comes back through its worker's result.
    relayServer.close().ignore();
    relayWorker.join();
    httpWorker.join();
    // A worker that failed while the command was already ending still tells.
    for (errs::Error& late : events.takeResults()) {
        if (outcome.ok() && !late.ok() && !late.is(httpserve::ErrServerClosed)) outcome = std::move(late);
    }
    return outcome;
}

}  // namespace tarnwick::cmd
