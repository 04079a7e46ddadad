// Relay forwarding while 10,000 nodes renew their sessions at once, with
// session frames that carry the token and with session frames that prove it
// (one MAC each), side by side in one run. The relay runs on CPU 0 with the
// serve command's checks: the store's token check, or its check of a proof's
// MAC against the node's token. One driver thread on CPU 1 streams data
// frames between two nodes at full speed and, after a quiet phase, sends
// waves of 10,000 session frames back to back, one per node, keeping a few
// hundred of each kind in flight so that the relay's socket never overflows.
// Each round measures both forms, in alternating order; the figures are
// medians over the rounds.
//
//   relay_renewal_bench [waves per run, default 10] [rounds, default 3] [summary file]

#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "coord/store.h"
#include "frame/frame.h"
#include "frame/session_proof.h"
#include "ipv4/ipv4.h"
#include "relay/loopback.h"
#include "relay/server.h"
#include "store/state_fixture.h"
#include "store/summary.h"

using namespace tarnwick;
using namespace tarnwick::benchrelay;

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t Renewers = 10'000;
constexpr std::size_t Batch = 32;
constexpr std::uint64_t DataWindow = 512;     // data frames in flight
constexpr std::uint64_t RenewalWindow = 512;  // session frames in flight
constexpr double QuietSeconds = 0.3;

struct Node {
    frame::ID id;
    std::string token;
};

enum class Form { Token, Proof };
const char* nameOf(Form form) { return form == Form::Token ? "token" : "proof"; }

std::uint64_t wallMillis() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

// The session frames of `waves` waves: for the token form one frame per node
// that every wave sends again; for the proof form fresh proofs per wave,
// stamped now, with the wave's number as counter.
std::vector<Bytes> sessionFrames(Form form, const std::vector<Node>& renewers, std::size_t waves) {
    std::vector<Bytes> frames;
    const std::uint64_t stamp = wallMillis();
    for (std::size_t w = 0; w < (form == Form::Token ? 1 : waves); ++w) {
        for (const Node& n : renewers) {
            Bytes payload(n.token.begin(), n.token.end());
            if (form == Form::Proof) {
                auto proof = frame::sessionProofPayload(n.id, n.token, stamp, w + 1);
                if (!proof.ok()) {
                    std::fprintf(stderr, "proof: %s\n", proof.error().message().c_str());
                    std::exit(1);
                }
                payload = std::move(*proof);
            }
            frames.push_back(frame::encode({frame::TypeSession, n.id, {}, std::move(payload)}));
        }
    }
    return frames;
}

// The relay with the serve command's checks, serving on CPU 0.
class RelayUnderTest {
public:
    RelayUnderTest(coord::Store& store, bool realtime) {
        auto made = relay::Server::open(
            "127.0.0.1:0", relay::Server::DefaultTimeout,
            [&store](const frame::ID& id, std::string_view token) {
                return store.Authorize({.nodeID = frame::formatID(id), .token = token}).has_value();
            });
        if (!made.ok()) {
            std::fprintf(stderr, "relay: %s\n", made.error().message().c_str());
            std::exit(1);
        }
        server_ = std::move(*made);
        server_->checkProofs({[&store](const frame::ID& id, std::span<const std::uint8_t> message,
                                       std::span<const std::uint8_t> mac) {
                                  return store.AuthorizeProof(frame::formatID(id), message, mac);
                              },
                              false,
                              {}});
        server_->countInto(&stats_);
        thread_ = std::thread([this, realtime] {
            pthread_setname_np(pthread_self(), "relay");
            pinTo(0, realtime);
            if (auto err = server_->serve(); !err.ok()) std::fprintf(stderr, "relay: %s\n", err.message().c_str());
        });
    }
    ~RelayUnderTest() {
        // Serve's own result is what the serving thread reports.
        server_->close().ignore();
        thread_.join();
    }
    sockaddr_in address() const { return loopbackPort(ipv4::parseEndpoint(server_->addr())->port); }
    const relay::Stats& stats() const { return stats_; }

private:
    relay::Stats stats_;
    std::unique_ptr<relay::Server> server_;
    std::thread thread_;
};

struct Figures {
    double quietData = 0;    // data frames forwarded per second, no renewals
    double renewingData = 0;  // data frames forwarded per second during the waves
    double renewals = 0;     // session frames handled per second during the waves
    std::uint64_t refused = 0;
};

// The driver's side of one run: a data stream from `from` to `to` and waves
// of session frames from one more socket.
class Driver {
public:
    Driver(const RelayUnderTest& relay, const Bytes& data) : relay_(relay), data_(data) {
        sender_ = loopbackSocket(ForwarderBuffer);
        receiver_ = loopbackSocket(ReceiverBuffer);
        renewer_ = loopbackSocket(ForwarderBuffer);
        auto to = relay.address();
        for (int fd : {sender_, renewer_}) {
            if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) die("connect");
        }
        inBuffer_.resize(Batch * 2048);
        for (std::size_t i = 0; i < Batch; ++i) {
            inVec_[i] = {inBuffer_.data() + i * 2048, 2048};
            in_[i].msg_hdr.msg_iov = &inVec_[i];
            in_[i].msg_hdr.msg_iovlen = 1;
            dataOut_[i].msg_hdr.msg_iov = &dataVec_;
            dataOut_[i].msg_hdr.msg_iovlen = 1;
            renewOut_[i].msg_hdr.msg_iov = &renewVec_[i];
            renewOut_[i].msg_hdr.msg_iovlen = 1;
        }
        dataVec_ = {const_cast<std::uint8_t*>(data_.data()), data_.size()};
    }
    ~Driver() {
        close(sender_);
        close(receiver_);
        close(renewer_);
    }

    // Opens the two streaming nodes' sessions and waits until data flows.
    void open(const Bytes& fromSession, const Bytes& toSession) {
        auto to = relay_.address();
        sendto(receiver_, toSession.data(), toSession.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        send(sender_, fromSession.data(), fromSession.size(), 0);
        Bytes buffer(65535);
        for (bool through = false; !through;) {
            send(sender_, data_.data(), data_.size(), 0);
            through = recv(receiver_, buffer.data(), buffer.size(), 0) > 0;
        }
        while (recv(receiver_, buffer.data(), buffer.size(), MSG_DONTWAIT) > 0) {
        }
    }

    // Streams alone for a while, then with the waves of session frames.
    Figures run(const std::vector<Bytes>& sessions, std::size_t waves) {
        Figures f;
        const std::uint64_t sessionsBefore = relay_.stats().session.value();
        const std::uint64_t refusedBefore = relay_.stats().unauthorized.value();

        const auto quietEnd = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                 std::chrono::duration<double>(QuietSeconds));
        const std::uint64_t quietStart = received_;
        const auto quietBegan = Clock::now();
        while (Clock::now() < quietEnd) stream();
        f.quietData = double(received_ - quietStart) / std::chrono::duration<double>(Clock::now() - quietBegan).count();

        const std::uint64_t total = Renewers * waves;
        const std::uint64_t renewingStart = received_;
        const auto began = Clock::now();
        std::uint64_t sent = 0;
        for (std::uint64_t handled = 0; handled < total; handled = relay_.stats().session.value() - sessionsBefore) {
            stream();
            if (sent < total && sent - handled < RenewalWindow) {
                sent += sendSessions(sessions, sent, std::min<std::uint64_t>({Batch, total - sent,
                                                                              RenewalWindow - (sent - handled)}));
            }
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
        f.renewingData = double(received_ - renewingStart) / seconds;
        f.renewals = double(total) / seconds;
        f.refused = relay_.stats().unauthorized.value() - refusedBefore;
        return f;
    }

private:
    // Tops up the data in flight and takes what arrived.
    void stream() {
        if (sent_ - received_ < DataWindow) {
            int n = sendmmsg(sender_, dataOut_, static_cast<unsigned>(std::min<std::uint64_t>(DataWindow - (sent_ - received_), Batch)), 0);
            if (n > 0) sent_ += static_cast<std::uint64_t>(n);
        }
        int n = recvmmsg(receiver_, in_, Batch, MSG_DONTWAIT, nullptr);
        if (n > 0) received_ += static_cast<std::uint64_t>(n);
    }

    // Sends count session frames from the next'th on (wrapping around the
    // token form's single wave); gives how many went.
    std::uint64_t sendSessions(const std::vector<Bytes>& sessions, std::uint64_t next, std::uint64_t count) {
        for (std::uint64_t i = 0; i < count; ++i) {
            const Bytes& f = sessions[(next + i) % sessions.size()];
            renewVec_[i] = {const_cast<std::uint8_t*>(f.data()), f.size()};
        }
        int n = sendmmsg(renewer_, renewOut_, static_cast<unsigned>(count), 0);
        return n > 0 ? static_cast<std::uint64_t>(n) : 0;
    }

    const RelayUnderTest& relay_;
    const Bytes& data_;
    int sender_, receiver_, renewer_;
    Bytes inBuffer_;
    iovec dataVec_{}, inVec_[Batch], renewVec_[Batch];
    mmsghdr dataOut_[Batch] = {}, renewOut_[Batch] = {}, in_[Batch] = {};
    std::uint64_t sent_ = 0, received_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    const int waves = argc > 1 ? std::atoi(argv[1]) : 10;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    const std::string summary = argc > 3 ? argv[3] : "";
    if (waves < 1 || waves > 100 || rounds < 1 || rounds > 20) {
        std::fprintf(stderr, "usage: relay_renewal_bench [waves per run, 1-100] [rounds, 1-20] [summary file]\n");
        return 2;
    }
    if (std::thread::hardware_concurrency() < 2) {
        std::fprintf(stderr, "relay_renewal_bench needs two CPUs\n");
        return 1;
    }

    // The streaming pair and the renewers, registered in a store as serve has it.
    auto fixture = benchstate::makeState(Renewers + 2);
    auto opened = coord::Store::Open(fixture->dir.path());
    if (!opened.ok()) {
        std::fprintf(stderr, "store: %s\n", opened.error().message().c_str());
        return 1;
    }
    coord::Store& store = **opened;
    std::vector<Node> nodes;
    for (const coord::DiskNode& n : fixture->state.Nodes) nodes.push_back({*frame::parseID(n.ID), n.Token});
    const Node from = nodes[0], to = nodes[1];
    const std::vector<Node> renewers(nodes.begin() + 2, nodes.end());
    auto tokenSession = [](const Node& n) {
        return frame::encode({frame::TypeSession, n.id, {}, Bytes(n.token.begin(), n.token.end())});
    };
    const Bytes data = frame::encode({frame::TypeData, from.id, to.id, Bytes(64, 0x42)});

    pinTo(1, false);  // the driver; the relay pins itself to CPU 0
    const bool realtime = tryRealtime();
    std::printf("%d rounds of %d waves of %zu session frames per form, 64-byte data frames at full speed; %s\n",
                rounds, waves, Renewers, realtime ? "real-time priority" : "normal priority (not allowed real-time)");
    std::printf("%-5s %-5s | %14s %14s %10s | %12s %8s\n", "round", "form", "quiet data/s", "renewing data/s",
                "of quiet", "renewals/s", "refused");
    std::vector<double> quiet[2], renewing[2], renewals[2];
    for (int round = 0; round < rounds; ++round) {
        for (int k = 0; k < 2; ++k) {
            const Form form = (k + round) % 2 == 0 ? Form::Token : Form::Proof;
            // Made before the relay starts, so that making proofs stays out of the run.
            const auto sessions = sessionFrames(form, renewers, static_cast<std::size_t>(waves));
            RelayUnderTest relay(store, realtime);
            Driver driver(relay, data);
            driver.open(tokenSession(from), tokenSession(to));
            const Figures f = driver.run(sessions, static_cast<std::size_t>(waves));
            const int i = form == Form::Token ? 0 : 1;
            quiet[i].push_back(f.quietData);
            renewing[i].push_back(f.renewingData);
            renewals[i].push_back(f.renewals);
            std::printf("%-5d %-5s | %14.0f %14.0f %10.2f | %12.0f %8llu\n", round + 1, nameOf(form), f.quietData,
                        f.renewingData, f.renewingData / f.quietData, f.renewals,
                        static_cast<unsigned long long>(f.refused));
            std::fflush(stdout);
        }
    }
    // Each round's proof figure over its token figure, so that a round in
    // which the machine's other work slowed everything compares like with like.
    std::vector<double> dataRatio, shareRatio, renewalRatio;
    for (int r = 0; r < rounds; ++r) {
        dataRatio.push_back(renewing[1][r] / renewing[0][r]);
        shareRatio.push_back((renewing[1][r] / quiet[1][r]) / (renewing[0][r] / quiet[0][r]));
        renewalRatio.push_back(renewals[1][r] / renewals[0][r]);
    }
    const double ratio = benchstate::median(dataRatio);
    std::printf("median over rounds, proof/token: data forwarded while renewing %.2f (%.2f of each run's quiet rate), "
                "renewals handled %.2f\n",
                ratio, benchstate::median(shareRatio), benchstate::median(renewalRatio));
    benchstate::appendSummary(summary, {"relay forwarding while 10k nodes renew, proof vs token", "64 B",
                                        benchstate::withUnit(benchstate::median(renewing[1]), "dgram/s"),
                                        "token " + benchstate::withUnit(benchstate::median(renewing[0]), "dgram/s"),
                                        ratio, "", std::nullopt});
}
