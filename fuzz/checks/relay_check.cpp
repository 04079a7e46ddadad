#include "relay/server.h"

#include <array>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "fuzz/checks/checks.h"
#include "support/udp_client.h"

namespace tarnwick::fuzzcheck {

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t SenderCount = 3;
constexpr std::size_t DatagramLimit = 64;

frame::ID filledID(std::uint8_t byte) {
    frame::ID id;
    id.fill(byte);
    return id;
}

// The two nodes that may hold sessions, each with its token.
bool accepts(const frame::ID& id, std::string_view token) {
    return (id == filledID(0xA1) && token == "token-a") || (id == filledID(0xB2) && token == "token-b");
}

Bytes stunAnswer(const frame::ID& asker, const ipv4::Endpoint& from) {
    std::string where = ipv4::formatEndpoint(from);
    return frame::encode({frame::TypeStunResp, {}, asker, {where.begin(), where.end()}});
}

// One relay for the whole process, serving on its own thread, with senders
// that keep their addresses from one input to the next, and a model of the
// relay's sessions: which sender each accepted node registered from. The
// relay's clock stands still, so no session ever runs out and the model
// needs no time.
class RelayRig {
public:
    RelayRig()
        : server_(std::move(*relay::Server::open("127.0.0.1:0", std::chrono::nanoseconds::zero(), accepts,
                                                 [] { return std::chrono::steady_clock::time_point{}; }))),
          at_(*ipv4::parseEndpoint(server_->addr())),
          serving_([this] {
              errs::Error err = server_->serve();
              std::lock_guard lock(endMu_);
              ended_ = "Serve returned: " + (!err.ok() ? err.message() : "no error");
          }) {}
    ~RelayRig() {
        server_->close().ignore();  // serve() reports how it ended
        serving_.join();
    }

    std::string run(Input in);

private:
    // Sends one datagram from sender k and notes what the relay must send for it.
    void send(std::size_t k, Input datagram);
    // The relay must still answer an address query, after everything sent before it.
    std::string probe();

    // Why the serving thread ended; empty while it runs.
    std::string ended();

    std::unique_ptr<relay::Server> server_;
    ipv4::Endpoint at_;
    std::mutex endMu_;
    std::string ended_;
    std::thread serving_;
    std::array<testsupport::UdpClient, SenderCount> senders_;
    testsupport::UdpClient prober_;
    std::uint64_t probes_ = 0;
    std::map<frame::ID, std::size_t> sessions_;
    std::array<std::vector<Bytes>, SenderCount> expected_;
};

void RelayRig::send(std::size_t k, Input datagram) {
    senders_[k].sendTo(at_, datagram);
    auto header = frame::parseHeader(datagram);
    if (!header.ok()) return;
    if (header->Type == frame::TypeStun) {
        expected_[k].push_back(stunAnswer(header->Src, senders_[k].endpoint()));
    } else if (header->Type == frame::TypeSession) {
        if (accepts(header->Src, asText(datagram.subspan(frame::HeaderLen)))) sessions_[header->Src] = k;
    } else if (header->Type == frame::TypeData) {
        auto src = sessions_.find(header->Src);
        auto dst = sessions_.find(header->Dst);
        if (src != sessions_.end() && src->second == k && dst != sessions_.end()) {
            expected_[dst->second].emplace_back(datagram.begin(), datagram.end());
        }
    }
}

std::string RelayRig::ended() {
    std::lock_guard lock(endMu_);
    return ended_;
}

// Each probe asks under an ID of its own, so that a late answer to an earlier
// probe is never taken for this one's. UDP may drop a datagram when a receive
// queue overflows, and a machine busy with other work can delay the relay, so
// a relay counts as broken only when it answers none of three queries.
std::string RelayRig::probe() {
    frame::ID asker = filledID(0x77);
    ++probes_;
    std::memcpy(asker.data(), &probes_, sizeof probes_);
    Bytes query = frame::encode({frame::TypeStun, asker, {}, {}});
    Bytes expected = stunAnswer(asker, prober_.endpoint());
    for (int attempt = 0; attempt < 3; ++attempt) {
        prober_.sendTo(at_, query);
        while (auto answer = prober_.receive(std::chrono::seconds(2))) {
            auto header = frame::parseHeader(*answer);
            if (header.ok() && header->Dst != asker) continue;  // a late answer to an earlier probe
            return *answer == expected ? "" : "the relay answers an address query wrongly";
        }
        if (std::string why = ended(); !why.empty()) return "the relay stopped serving; " + why;
    }
    return "the relay answers no address query";
}

// The input is a series of datagrams, each written as one byte that picks the
// sender, two bytes of length (low byte first) and that many bytes; the last
// one takes what is left when the input ends early. Only the first
// DatagramLimit are sent, so that no burst overflows a receive queue.
std::string RelayRig::run(Input in) {
    for (auto& e : expected_) e.clear();
    for (std::size_t sent = 0; !in.empty() && sent < DatagramLimit; ++sent) {
        std::size_t k = in[0] % SenderCount;
        std::size_t length = in.size() >= 3 ? in[1] | (std::size_t{in[2]} << 8) : 0;
        in = in.subspan(std::min<std::size_t>(3, in.size()));
        Input datagram = in.first(std::min(length, in.size()));
        in = in.subspan(datagram.size());
        send(k, datagram);
    }
    if (std::string problem = probe(); !problem.empty()) return problem;
    // The probe's answer comes after everything the relay sent for the input.
    for (std::size_t k = 0; k < SenderCount; ++k) {
        std::vector<Bytes> got;
        while (auto datagram = senders_[k].receive(std::chrono::milliseconds(0))) got.push_back(std::move(*datagram));
        if (got != expected_[k]) {
            return "sender " + std::to_string(k) + " received " + std::to_string(got.size()) + " datagrams, " +
                   std::to_string(expected_[k].size()) + " expected, or other bytes";
        }
    }
    return {};
}

}  // namespace

std::string checkRelay(Input in) {
    static RelayRig rig;
    return rig.run(in);
}

}  // namespace tarnwick::fuzzcheck
