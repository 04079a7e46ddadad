#include "interrupt/notifier.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <csignal>
#include <thread>

namespace tarnwick::interrupt {

struct Notifier::Impl {
    explicit Impl(std::function<void()> callback) : onInterrupt(std::move(callback)), signals(io) {
        signals.add(SIGINT);
#ifdef SIGTERM
        signals.add(SIGTERM);
#endif
#ifdef SIGHUP
        // A closed terminal or a stray kill -HUP stops the server as cleanly
        // as a stop does, instead of killing it and leaving its socket behind.
        signals.add(SIGHUP);
#endif
        arm();
        watcher = std::thread([this] { io.run(); });
    }

    ~Impl() {
        boost::system::error_code ignored;
        signals.clear(ignored);  // restores the default dispositions
        io.stop();
        watcher.join();
    }

    // Waits for the next signal; every signal is reported, and the watch is
    // renewed so that a later one is reported too.
    void arm() {
        signals.async_wait([this](const boost::system::error_code& ec, int) {
            if (ec) return;
            onInterrupt();
            arm();
        });
    }

    std::function<void()> onInterrupt;
    boost::asio::io_context io;
    boost::asio::signal_set signals;
    std::thread watcher;
};

Notifier::Notifier(std::function<void()> onInterrupt) : impl_(std::make_unique<Impl>(std::move(onInterrupt))) {}

Notifier::~Notifier() = default;

}  // namespace tarnwick::interrupt
