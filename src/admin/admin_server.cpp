/*
 * Runs the admin listener with two threads of its own: the worker serves HTTP, and the ticker
 * pumps the event history and samples the counters. open() binds first and starts the threads only
 * when that worked. stop() ends things in a fixed order: the ticker, the waiting event requests,
 * the listener and last the worker. The mutex guards only the stopping flag.
 */
#include "admin/admin_server.h"

#include "admin/api_routes.h"
#include "admin/console_page.h"

namespace tarnwick::admin {

namespace {

using namespace std::chrono_literals;

constexpr auto HeaderReadTimeout = 10s;
constexpr auto StopLimit = 1s;
// New events reach waiting requests within this.
constexpr auto PumpEvery = 200ms;
// The activity's figures are sampled this often.
constexpr auto SampleEvery = 5s;
// Two threads: a change waits for its save on the thread that serves it,
// and the console asks for several things at once.
constexpr unsigned Threads = 2;

httpserve::ServerOptions optionsFor(const std::string& address, const std::vector<httpserve::AddressRange>& proxies) {
    httpserve::ServerOptions options{address, HeaderReadTimeout, Threads};
    options.trustedProxies = proxies;
    return options;
}

httpserve::Router routesOf(const ApiParts& parts) {
    httpserve::Router router;
    addApiRoutes(router, parts);
    addConsoleRoutes(router);
    return router;
}

}  // namespace

// The parameter is moved into sources_ first, so the later members must read sources_. The routes
// use the token check, history and activity, which are therefore declared before server_: they are
// built before it and destroyed after it.
AdminServer::AdminServer(const std::string& address, AdminSources sources)
    : sources_(std::move(sources)),
      tokens_(sources_.store, sources_.limits),
      history_(sources_.eventLog),
      server_(routesOf({sources_.store, sources_.actions, tokens_, history_, activity_}),
              optionsFor(address, sources_.trustedProxies)) {}

errs::Result<std::unique_ptr<AdminServer>> AdminServer::open(const std::string& address, AdminSources sources) {
    std::unique_ptr<AdminServer> admin(new AdminServer(address, std::move(sources)));
    // On failure the object is destroyed with no thread started, which stop() handles through its
    // joinable() tests.
    if (errs::Error err = admin->server_.listen(); !err.ok()) return err.wrap("admin: %w");
    // With a first sample taken now, the ticker's first one already completes a pair for the
    // rates.
    admin->activity_.sample(std::chrono::system_clock::now(), admin->sources_.actions.figures().counters);
    admin->ticker_ = std::thread([a = admin.get()] { a->tick(); });
    admin->worker_ = std::thread([server = &admin->server_] {
        server->serve().ignore();  // it ends with the shutdown that stop() starts
    });
    return admin;
}

AdminServer::~AdminServer() { stop(); }

void AdminServer::stop() {
    {
        sync::Lock lock(mu_);
        // The destructor calls stop() again after an explicit stop; the flag makes that harmless.
        if (stopping_) return;
        stopping_ = true;
    }
    wake_.notify_all();
    // Once the ticker is joined no pump can run beside or after history_.stop(), and the event
    // requests are answered before the listener's time limit starts.
    if (ticker_.joinable()) ticker_.join();
    history_.stop();
    server_.shutdown(std::chrono::steady_clock::now() + StopLimit);
    if (worker_.joinable()) worker_.join();
}

void AdminServer::tick() {
    auto nextSample = std::chrono::steady_clock::now() + SampleEvery;
    sync::Lock lock(mu_);
    while (!stopping_) {
        wake_.wait_for(lock.native(), PumpEvery, [this]() REQUIRES(mu_) { return stopping_; });
        if (stopping_) return;
        // Pumping and sampling run without the lock, so stop() can set the flag meanwhile.
        lock.unlock();
        const auto now = std::chrono::steady_clock::now();
        history_.pump(now);
        if (now >= nextSample) {
            activity_.sample(std::chrono::system_clock::now(), sources_.actions.figures().counters);
            // Counting from now, not from the missed time, avoids a burst of samples after a
            // delay.
            nextSample = now + SampleEvery;
        }
        lock.lock();
    }
}

}  // namespace tarnwick::admin
