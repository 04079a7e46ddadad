// The UDP relay: on one IPv4 socket it answers address queries, records the
// sessions of nodes that the authenticator accepts, and forwards data frames
// unchanged between nodes whose sessions count. Everything else is dropped
// without a trace, and nothing is sent of the relay's own accord.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "errs/error.h"
#include "frame/frame.h"
#include "ipv4/ipv4.h"
#include "relay/replay_guard.h"
#include "relay/session_table.h"
#include "relay/stats.h"
#include "relay/udp_socket.h"
#include "sync/mutex.h"

namespace tarnwick::relay {

// Whether the node `id` may register a session with `token` (the session
// frame's payload as it came). Called on the serving thread, with no relay
// lock held.
using Authenticator = std::function<bool(const frame::ID& id, std::string_view token)>;

// Whether mac is the HMAC-SHA-256 of message keyed by the current token of the
// node `id`: the check of a session frame of the proof form. Called as an
// Authenticator is.
using ProofAuthenticator = std::function<bool(const frame::ID& id, std::span<const std::uint8_t> message,
                                              std::span<const std::uint8_t> mac)>;

// A reading of the wall clock, against which the stamps of proofs are checked.
using WallClock = std::function<std::chrono::system_clock::time_point()>;

// How session frames of the proof form are checked, and whether those that
// carry the token itself still count.
struct ProofCheck {
    ProofAuthenticator verify;  // none: every proof is refused
    bool proofOnly = false;     // session frames that carry the token are refused
    WallClock wallClock;        // none: the system's clock
};

class Server {
public:
    // How long a session counts when create is given no positive time-out.
    static constexpr std::chrono::seconds DefaultTimeout{60};
    // How far the stamp of a proof may be from the relay's wall clock, either way.
    static constexpr std::chrono::minutes ProofWindow{2};

    // Binds addr ("host:port"; host an IPv4 address, a name looked up for
    // IPv4, or empty for all addresses). A time-out of zero or less means
    // DefaultTimeout; no authenticator means one that refuses everything.
    // Resolution and bind failures are given unchanged.
    static errs::Result<std::unique_ptr<Server>> open(std::string_view addr, std::chrono::nanoseconds timeout,
                                                      Authenticator auth);
    // The same, with the monotonic clock that session ages are read on
    // replaced (when clock is not empty), so that tests can move time.
    static errs::Result<std::unique_ptr<Server>> open(std::string_view addr, std::chrono::nanoseconds timeout,
                                                      Authenticator auth, Clock clock);

    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;
    // Closes the socket if close has not; serve must have returned.
    ~Server();

    // The bound address: dotted quad, colon, port (the chosen one for port 0).
    std::string addr() const;
    // How long a session counts after its session frame.
    std::chrono::nanoseconds timeout() const { return sessions_.timeout(); }
    // How many sessions count now.
    std::size_t liveSessions() const { return sessions_.live(); }

    // Counts what the relay does into stats from now on; call before serve.
    // stats must outlive the server.
    void countInto(Stats* stats) { stats_ = stats; }

    // Checks session frames of the proof form with check from now on; call
    // before serve. Until then every proof is refused and every token is
    // offered to the authenticator.
    void checkProofs(ProofCheck check);

    // Ends the node's session at once: data frames to it and from it are
    // dropped from now on, and its session frames are ignored for good.
    // Safe on any thread.
    void removeSession(const frame::ID& id) { sessions_.remove(id); }
    // Ends the node's session at once, as for a node whose token was
    // replaced: data frames to it and from it are dropped until a session
    // frame that passes the authenticator from now on. Safe on any thread.
    void endSession(const frame::ID& id) { sessions_.end(id); }
    // The node's session, or nothing when it has none. Safe on any thread.
    std::optional<SessionState> session(const frame::ID& id) const { return sessions_.lookup(id); }

    // Receives and handles datagrams, one at a time in arrival order, until
    // the socket is closed (empty error, or the failure to close it) or a
    // receive fails (the failure).
    errs::Error serve() EXCLUDES(lifeMu_);

    // Stops the server; safe on any thread and at any time. A waiting serve
    // returns at once. Gives the result of closing the socket, so a second
    // call gives "use of closed network connection".
    errs::Error close() EXCLUDES(lifeMu_);

private:
    Server(std::unique_ptr<UdpSocket> conn, std::chrono::nanoseconds timeout, Authenticator auth, Clock clock);

    errs::Error receiveLoop();
    // Handles one datagram; what it sends is queued in out_ for the batch.
    void handle(std::span<const std::uint8_t> pkt, const ipv4::Endpoint& from);
    void answerStun(const frame::ID& asker, const ipv4::Endpoint& from);
    // Whether the session frame of id with this payload is accepted.
    bool acceptSession(const frame::ID& id, std::span<const std::uint8_t> payload);
    bool acceptProof(const frame::ID& id, std::span<const std::uint8_t> payload);

    const std::unique_ptr<UdpSocket> conn_;
    const Authenticator auth_;
    ProofCheck proofs_;
    ReplayGuard replays_{ProofWindow};  // the serving thread's alone
    SessionTable sessions_;
    Stats* stats_ = nullptr;  // none: nothing is counted

    // Who may touch conn_: close closes it itself only while no serve runs,
    // and otherwise leaves the closing to the serving thread.
    sync::Mutex lifeMu_;
    bool serving_ GUARDED_BY(lifeMu_) = false;
    bool closed_ GUARDED_BY(lifeMu_) = false;
    std::atomic<bool> done_{false};  // the stop signal, read between batches

    // Sends produced by the batch being handled, in order; answers_ holds the
    // bytes of the address answers among them.
    std::vector<Outgoing> out_;
    std::vector<std::vector<std::uint8_t>> answers_;
};

}  // namespace tarnwick::relay
