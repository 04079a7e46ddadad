/*
 * Runs the relay's receive loop: it takes datagrams in batches, handles each by its frame type,
 * and sends the collected replies and forwards together. Session frames are checked by token or by
 * proof and then recorded in sessions_, which data frames are routed through. Proofs also pass
 * through replays_, before and after their MAC is verified. lifeMu_ guards only the start and end
 * of serving, so that close can be called from another thread while serve runs.
 */
#include "relay/server.h"

#include <algorithm>
#include <array>

#include "frame/session_proof.h"

namespace tarnwick::relay {

Server::Server(std::unique_ptr<UdpSocket> conn, std::chrono::nanoseconds timeout, Authenticator auth, Clock clock)
    : conn_(std::move(conn)), auth_(std::move(auth)), sessions_(timeout, std::move(clock)) {
    // Installs the refusing defaults, so that proofs_ holds callable functions even if checkProofs
    // is never called again.
    checkProofs({});
    // handle queues at most one datagram for each one received, so a batch fits without growing
    // either list.
    out_.reserve(UdpSocket::BatchMax);
    answers_.reserve(UdpSocket::BatchMax);
}

Server::~Server() {
    // After an earlier close this gives only "use of closed network
    // connection"; a destructor has nobody to tell either way.
    close().ignore();
}

errs::Result<std::unique_ptr<Server>> Server::open(std::string_view addr, std::chrono::nanoseconds timeout,
                                                  Authenticator auth) {
    return open(addr, timeout, std::move(auth), Clock());
}

errs::Result<std::unique_ptr<Server>> Server::open(std::string_view addr, std::chrono::nanoseconds timeout,
                                                  Authenticator auth, Clock clock) {
    if (timeout <= std::chrono::nanoseconds::zero()) timeout = DefaultTimeout;
    // Without an authenticator every token is refused, rather than every one accepted.
    if (!auth) auth = [](const frame::ID&, std::string_view) { return false; };
    if (!clock) clock = [] { return std::chrono::steady_clock::now(); };
    auto conn = UdpSocket::open(addr);
    if (!conn.ok()) return conn.error();
    return std::unique_ptr<Server>(new Server(std::move(*conn), timeout, std::move(auth), std::move(clock)));
}

void Server::checkProofs(ProofCheck check) {
    // An unset verifier refuses all proofs.
    if (!check.verify) check.verify = [](const frame::ID&, auto, auto) { return false; };
    if (!check.wallClock) check.wallClock = [] { return std::chrono::system_clock::now(); };
    proofs_ = std::move(check);
}

std::string Server::addr() const { return ipv4::formatEndpoint(conn_->localEndpoint()); }

errs::Error Server::serve() {
    {
        // The lock is released before the loop starts; otherwise close would wait for as long as
        // the relay serves.
        sync::Lock lock(lifeMu_);
        if (closed_) return {};
        if (serving_) return errs::Error::make("relay is already serving");
        serving_ = true;
    }
    errs::Error failure = receiveLoop();
    sync::Lock lock(lifeMu_);
    serving_ = false;
    // After a close, the loop's own error is dropped, since it may be no more than the effect of
    // the interruption.
    if (!closed_) return failure;
    return conn_->close();  // close left the closing to this thread
}

errs::Error Server::close() {
    sync::Lock lock(lifeMu_);
    if (closed_) return UdpSocket::closedError();
    closed_ = true;
    // Set before the interrupt, so that the loop finds it when it next tests its condition.
    done_.store(true, std::memory_order_relaxed);
    // While serve runs, the socket is only interrupted and serve closes it after its loop, so it
    // is not closed under a thread that is still receiving.
    if (!serving_) return conn_->close();
    conn_->interrupt();
    return {};
}

errs::Error Server::receiveLoop() {
    // One buffer for the whole call, a slot of DatagramMax bytes per datagram
    // of a batch.
    std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[UdpSocket::BatchMax * UdpSocket::DatagramMax]);
    std::span<std::uint8_t> slots(buffer.get(), UdpSocket::BatchMax * UdpSocket::DatagramMax);
    std::array<Incoming, UdpSocket::BatchMax> in;
    while (!done_.load(std::memory_order_relaxed)) {
        auto n = conn_->receive(slots, in);
        if (!n.ok()) return n.error();
        for (std::size_t i = 0; i < *n; ++i) handle(in[i].bytes, in[i].from);
        // Sent before the next receive, which reuses the slots that forwarded packets lie in.
        const std::size_t failed = conn_->sendAll(out_);
        if (stats_) stats_->sendFailed.add(failed);
        out_.clear();
        // Cleared only after sending, as the queued answers were made from these bytes.
        answers_.clear();
    }
    return {};
}

namespace {

// Adds to a count when counting is on.
inline void count(Stats* stats, Stats::Count Stats::*which, std::uint64_t n = 1) {
    if (stats) (stats->*which).add(n);
}

}  // namespace

void Server::handle(std::span<const std::uint8_t> pkt, const ipv4::Endpoint& from) {
    auto header = frame::parseHeader(pkt);
    if (!header.ok()) {
        // A malformed packet adds to both the total of invalid ones and its own reason, and gets
        // no reply.
        count(stats_, &Stats::invalid);
        count(stats_, &Stats::badFrame);
        return;
    }
    switch (header->Type) {
    case frame::TypeStun:
        count(stats_, &Stats::stun);
        // Answered without a session, so a node can learn its public endpoint before it has one.
        answerStun(header->Src, from);
        count(stats_, &Stats::answered);
        break;
    case frame::TypeSession: {
        count(stats_, &Stats::session);
        // Read before the check: a session ended while the check runs is not
        // brought back by a token that was replaced meanwhile.
        const std::uint64_t checkedAt = sessions_.generation(header->Src);
        if (acceptSession(header->Src, pkt.subspan(frame::HeaderLen))) {
            // checkedAt lets the table tell whether the session was ended since the check began.
            sessions_.record(header->Src, from, checkedAt);
        } else {
            count(stats_, &Stats::unauthorized);
        }
        break;
    }
    case frame::TypeData: {
        count(stats_, &Stats::data);
        // Forwarded as received, header and all.
        const SessionTable::Routing routing = sessions_.route(header->Src, header->Dst, from);
        if (routing.refusal == SessionTable::Refusal::None) {
            out_.push_back({pkt, routing.to});
            count(stats_, &Stats::forwarded);
            count(stats_, &Stats::forwardedBytes, pkt.size());
        } else {
            count(stats_, routing.refusal == SessionTable::Refusal::NoSession ? &Stats::noSession
                                                                              : &Stats::unknownDestination);
        }
        break;
    }
    default:
        // Address answers and probes are not for the relay.
        count(stats_, header->Type == frame::TypeStunResp ? &Stats::stunAnswer : &Stats::probe);
        count(stats_, &Stats::notForRelay);
        break;
    }
}

// A payload in proof form is judged as a proof alone: if it fails, it is not tried as a token.
// With proofOnly set, tokens are refused without asking auth_.
bool Server::acceptSession(const frame::ID& id, std::span<const std::uint8_t> payload) {
    if (frame::isSessionProof(payload)) return acceptProof(id, payload);
    if (proofs_.proofOnly) return false;
    return auth_(id, std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
}

bool Server::acceptProof(const frame::ID& id, std::span<const std::uint8_t> payload) {
    auto proof = frame::parseSessionProof(payload);
    if (!proof) return false;
    const auto sinceEpoch = proofs_.wallClock().time_since_epoch();
    // A clock before 1970 counts as 0, because a negative value would become a huge unsigned time.
    const auto now = static_cast<std::uint64_t>(
        std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count()));
    // The cheap checks first: a replayed or stale proof costs no MAC.
    if (!replays_.admits(id, proof->stamp, proof->counter, now)) return false;
    if (!proofs_.verify(id, frame::proofMessage(id, proof->stamp, proof->counter), proof->mac)) return false;
    // Noted only after the MAC holds. Otherwise a forged proof with a high stamp would make the
    // guard refuse the node's genuine ones.
    replays_.accept(id, proof->stamp, proof->counter, now);
    return true;
}

// The answer's payload is the sender's endpoint as text, as seen by the relay, and its destination
// is the asker's ID.
void Server::answerStun(const frame::ID& asker, const ipv4::Endpoint& from) {
    std::string where = ipv4::formatEndpoint(from);
    frame::Frame answer{frame::TypeStunResp, {}, asker, {where.begin(), where.end()}};
    answers_.push_back(frame::encode(answer));
    out_.push_back({answers_.back(), from});
}

}  // namespace tarnwick::relay
