#include "cmd/server/server_assembly.h"

#include "cmd/server/busy_retry.h"
#include "cmd/server/event_feed.h"
#include "cmd/server/flag_defaults.h"
#include "cmd/server/join_key.h"
#include "events/records.h"
#include "frame/frame.h"
#include "hostport/host_port.h"
#include "interrupt/notifier.h"
#include "logline/log.h"
#include "monitor/routes.h"

namespace tarnwick::cmd {

namespace {

using namespace std::chrono_literals;

constexpr auto ShutdownLimit = 3s;

// A server on a database that lost its session stops on its own, but may
// still answer on the control socket of its data directory when the one
// taking over gets here.
errs::Result<std::unique_ptr<control::Listener>> openControlChannel(const std::string& dataDir,
                                                                     const control::Listener::Handler& handler,
                                                                     const control::Listener::Feeder& feeder) {
    return retryWhileBusy([&] { return control::Listener::open(dataDir, handler, feeder); },
                          [](const auto& control) {
                              return !control.ok() && control.error().is(control::ErrChannelInUse);
                          });
}

}  // namespace

ServerAssembly::ServerAssembly(ServeSettings settings)
    : settings_(std::move(settings)),
      httpAddress_(settings_.http.address),
      trustedProxies_(settings_.http.trustedProxies),
      eventLog_(settings_.logFormat) {}

ServerAssembly::~ServerAssembly() {
    stopWorkers(std::chrono::steady_clock::now());
    release();
}

errs::Error ServerAssembly::startMetrics() {
    if (settings_.metricsAddress.empty()) return {};
    auto started = monitor::MetricsServer::open(settings_.metricsAddress, monitor::routes(sourcesSlot_, health_));
    if (!started.ok()) return started.error();
    metrics_ = std::move(*started);
    return {};
}

errs::Error ServerAssembly::assemble(OpenedStore opened, const std::string& dataDir) {
    opened_.emplace(std::move(opened));
    coord::Store& store = *opened_->store;

    const std::optional<coord::RangeInfo> range = store.Range();
    if (!range) return errs::Error::make("no IP range yet; run: tarnwick-server range set 100.64.0.0/24");
    rangeCidr_ = range->cidr;

    auto key = store.EnsureJoinKey(settings_.givenKey);
    if (!key.ok()) return key.error();
    joinKey_ = std::move(*key);

    auto authenticator = [&store](const frame::ID& id, std::string_view token) {
        return store.Authorize({.nodeID = frame::formatID(id), .token = token}).has_value();
    };
    auto made = relay::Server::open(settings_.relayAddress, relay::Server::DefaultTimeout, authenticator);
    if (!made.ok()) return made.error().wrap("relay: %w");
    relay_ = std::move(*made);
    relay::Server& relayServer = *relay_;
    relayServer.checkProofs({[&store](const frame::ID& id, std::span<const std::uint8_t> message,
                                      std::span<const std::uint8_t> mac) {
                                 return store.AuthorizeProof(frame::formatID(id), message, mac);
                             },
                             settings_.proofOnly, {}});
    // A node whose token a registration replaced loses its relay session at
    // once: the session was taken with the old token.
    store.WatchTokens([&relayServer](std::string_view nodeID) {
        if (auto id = frame::parseID(nodeID); id.ok()) relayServer.endSession(*id);
    });
    watchingTokens_ = true;

    auto bound = hostport::parseHostPort(relayServer.addr());
    if (!bound.ok()) return bound.error();
    publicRelay_ = settings_.advertise + ":" + std::to_string(bound->port);

    store.TellEvents(&eventLog_);
    limits_.emplace(settings_.limitRules);
    store.SeenEvery(EphemeralSweep::seenStepFor(settings_.ephemeralAfter));
    api_.emplace(coord::API{&store, publicRelay_, &*limits_});
    mapWaiters_.emplace(store, *api_->maps);
    api_->waiters = &*mapWaiters_;
    httpserve::Router apiRoutes = api_->handler();
    httpCounts_.emplace(apiRoutes.paths());
    // The admin console shows the relay's traffic and the last save, so it
    // counts them as the metrics do.
    const bool counting = metrics_ != nullptr || !settings_.adminAddress.empty();
    refusals_.emplace(eventLog_);
    refusalEvents_.emplace(*refusals_, counting ? &*httpCounts_ : nullptr);
    settings_.http.observer = &*refusalEvents_;
    http_.emplace(std::move(apiRoutes), std::move(settings_.http));

    sources_.emplace(monitor::Sources{store, storeStats_, relayServer, relayStats_, *httpCounts_, eventLog_});
    if (counting) {
        store.CountInto(&storeStats_);
        relayServer.countInto(&relayStats_);
        if (metrics_) sourcesSlot_.publish(&*sources_);
    }

    // The node and key commands act through this server while it runs, over
    // a channel in its data directory; a server on a database opens it once
    // it is the active one, and names that database on request. On a system
    // without local sockets it serves without the channel; the commands then
    // find the data directory in use and say why.
    serving_.emplace(
        ServingState{relayServer, !settings_.givenKey.empty(), opened_->databaseIdentity, eventLog_});
    sweep_.emplace(store, *serving_, settings_.ephemeralAfter);
    auto control = openControlChannel(
        dataDir, [this](const control::Request& r) { return control::formatAnswer(act(*opened_->store, r, &*serving_)); },
        [this](const control::Request& r) { return eventFeed(eventLog_, r.json); });
    if (!control.ok() && !control.error().is(control::ErrNoLocalSockets)) {
        return control.error().wrap("control channel: %w");
    }
    if (control.ok()) control_ = std::move(*control);
    return openAdmin();
}

errs::Error ServerAssembly::openAdmin() {
    if (settings_.adminAddress.empty()) return {};
    adminActions_.emplace(*opened_->store, *serving_, storeStats_, relayStats_);
    auto admin = admin::AdminServer::open(settings_.adminAddress,
                                          {*opened_->store, *adminActions_, eventLog_, settings_.limitRules,
                                           trustedProxies_});
    if (!admin.ok()) return admin.error();
    admin_ = std::move(*admin);
    return {};
}

void ServerAssembly::start() {
    if (!opened_->interrupts) {
        opened_->interrupts = std::make_unique<interrupt::Notifier>([this] { events_.interrupt(); });
    }
    running_ = true;
    relayWorker_ = std::thread([this] { events_.putResult(relay_->serve()); });
    httpWorker_ = std::thread([this] { events_.putResult(http_->listenAndServe()); });
    controlWorker_ = std::thread([channel = control_.get()] {
        if (channel) channel->run();
    });
    sweepWorker_ = std::thread([this] { sweep_->run(); });
}

void ServerAssembly::announce(std::ostream& out) {
    out << "range: " << rangeCidr_ << "\nhttp: " << httpAddress_ << "\nrelay: " << publicRelay_
        << "\nauth key: " << joinKey_ << "\n";
    if (!settings_.metricsAddress.empty()) out << "metrics: " << settings_.metricsAddress << "\n";
    if (!settings_.adminAddress.empty()) out << "admin: " << settings_.adminAddress << "\n";
    if (settings_.advertise == DefaultAdvertiseHost) {
        out << "advertise host is " << DefaultAdvertiseHost
            << ". Remote computers need --advertise set to this machine's public IP or DNS name.\n";
    }
    out.flush();
    if (std::string warning = weakJoinKeyWarning(joinKey_); !warning.empty()) logline::line(warning);
    health_.setPhase(metrics::Phase::Serving);
    eventLog_.emit(events::serverActive());
}

errs::Error ServerAssembly::stop(ServeEvents::Event event) {
    health_.setPhase(metrics::Phase::ShuttingDown);
    errs::Error outcome;
    auto deadline = std::chrono::steady_clock::now() + ShutdownLimit;
    if (!event.interrupted && !event.result.ok() && !event.result.is(httpserve::ErrServerClosed)) {
        // The process ends with this error; the other workers are stopped at
        // once so that they can be joined.
        outcome = std::move(event.result);
        deadline = std::chrono::steady_clock::now();
    }
    stopWorkers(deadline);
    // A worker that failed while the server was already stopping still tells.
    for (errs::Error& late : events_.takeResults()) {
        if (outcome.ok() && !late.ok() && !late.is(httpserve::ErrServerClosed)) outcome = std::move(late);
    }
    release();
    return outcome;
}

void ServerAssembly::stopWorkers(std::chrono::steady_clock::time_point deadline) {
    if (!running_) return;
    running_ = false;
    // Requests waiting for the map are answered first, or the HTTP server
    // would wait for them until its deadline.
    mapWaiters_->stop();
    // The admin listener stops first: its actions use the relay and the store.
    if (admin_) admin_->stop();
    http_->shutdown(deadline);
    if (control_) control_->stop();
    controlWorker_.join();
    sweep_->stop();
    sweepWorker_.join();
    // Closing only ends the relay's serve: what went wrong there, closing
    // included, comes back through its worker's result.
    relay_->close().ignore();
    relayWorker_.join();
    httpWorker_.join();
}

void ServerAssembly::release() {
    admin_.reset();
    adminActions_.reset();
    control_.reset();
    sweep_.reset();
    serving_.reset();
    // The metrics listener stops before the sources it reads go away.
    metrics_.reset();
    sourcesSlot_.publish(nullptr);
    sources_.reset();
    http_.reset();
    refusalEvents_.reset();
    // Tells the refusals still counted.
    refusals_.reset();
    httpCounts_.reset();
    mapWaiters_.reset();
    api_.reset();
    limits_.reset();
    // Stops telling the relay of replaced tokens before the relay goes away.
    if (watchingTokens_) {
        opened_->store->WatchTokens({});
        watchingTokens_ = false;
    }
    if (relay_) {
        // A second close after the one that stopped its worker is harmless.
        relay_->close().ignore();
        relay_.reset();
    }
    if (opened_) {
        opened_->interrupts.reset();
        // The store's last save comes before the lock that kept it this
        // process's own is released.
        opened_->store.reset();
        opened_->dirLock.reset();
        opened_.reset();
    }
}

}  // namespace tarnwick::cmd
