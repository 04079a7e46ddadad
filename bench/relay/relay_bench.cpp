// Forwarding speed of the relay on 127.0.0.1, side by side with two bare
// forwarders that do nothing but move datagrams: a recvfrom/sendto loop and a
// recvmmsg/sendmmsg loop with batches of 32, and with itself counting what it
// does (as under serve --metrics). The forwarder under test runs on
// CPU 0; one driver thread on CPU 1 sends data frames from one registered
// session to the other and takes what arrives. Each setting (64 or 1200
// payload bytes, full speed or 100,000 datagrams per second) runs every
// forwarder several times, interleaved; the table gives each forwarder's best
// rate and its total loss. About a minute and a half with the defaults.
//
//   relay_bench [seconds per run, default 1.5] [rounds, default 3]

#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "frame/frame.h"
#include "ipv4/ipv4.h"
#include "relay/loopback.h"
#include "relay/server.h"

using namespace tarnwick;

namespace {

using namespace benchrelay;
using Clock = std::chrono::steady_clock;
constexpr std::size_t Batch = 32;

// Whether every thread of the benchmark runs at a real-time priority.
bool realtime = false;

void pinTo(int cpu) { benchrelay::pinTo(cpu, realtime); }

// Something that takes datagrams on one port and passes them on, run on CPU 0.
class Forwarder {
public:
    virtual ~Forwarder() = default;
    virtual const char* name() const = 0;
    virtual sockaddr_in address() const = 0;
    // Readies the forwarder to pass frames from `sender` to `receiver`.
    virtual void prepare(int sender, int receiver) = 0;
    virtual void stop() = 0;
};

class RelayForwarder : public Forwarder {
public:
    static constexpr frame::ID From{1}, To{2};

    // counting: the relay counts into Stats, as it does when serve has --metrics.
    explicit RelayForwarder(bool counting) : counting_(counting) {
        auto made = relay::Server::open("127.0.0.1:0", relay::Server::DefaultTimeout,
                                       [](const frame::ID&, std::string_view) { return true; });
        if (!made.ok()) {
            std::fprintf(stderr, "relay: %s\n", made.error().message().c_str());
            std::exit(1);
        }
        server_ = std::move(*made);
        if (counting) server_->countInto(&stats_);
        thread_ = std::thread([this] {
            pthread_setname_np(pthread_self(), "fwd-relay");
            pinTo(0);
            if (auto err = server_->serve(); !err.ok()) std::fprintf(stderr, "relay: %s\n", err.message().c_str());
        });
    }
    ~RelayForwarder() override { stop(); }
    const char* name() const override { return counting_ ? "relay counting" : "relay"; }
    sockaddr_in address() const override { return loopbackPort(ipv4::parseEndpoint(server_->addr())->port); }
    void prepare(int sender, int receiver) override {
        auto to = address();
        for (auto [fd, id] : {std::pair{sender, From}, std::pair{receiver, To}}) {
            auto session = frame::encode({frame::TypeSession, id, {}, {}});
            sendto(fd, session.data(), session.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        }
    }
    void stop() override {
        if (!thread_.joinable()) return;
        // Serve's own result is what the serving thread reports.
        server_->close().ignore();
        thread_.join();
    }

private:
    const bool counting_;
    relay::Stats stats_;
    std::unique_ptr<relay::Server> server_;
    std::thread thread_;
};

// A bare forwarder to one fixed destination; batch 1 is the plain
// recvfrom/sendto loop, more is recvmmsg/sendmmsg.
class BareForwarder : public Forwarder {
public:
    explicit BareForwarder(std::size_t batch) : batch_(batch), fd_(loopbackSocket(ForwarderBuffer)) {}
    ~BareForwarder() override {
        stop();
        close(fd_);
    }
    const char* name() const override { return batch_ == 1 ? "plain" : "batched"; }
    sockaddr_in address() const override { return addressOf(fd_); }
    void prepare(int, int receiver) override {
        to_ = addressOf(receiver);
        thread_ = std::thread([this] {
            pthread_setname_np(pthread_self(), batch_ == 1 ? "fwd-plain" : "fwd-batched");
            pinTo(0);
            batch_ == 1 ? runPlain() : runBatched();
        });
    }
    void stop() override {
        if (!thread_.joinable()) return;
        stopping_ = true;
        thread_.join();
    }

private:
    void runPlain() {
        std::vector<std::uint8_t> buffer(65535);
        while (!stopping_.load(std::memory_order_relaxed)) {
            sockaddr_in from;
            socklen_t len = sizeof from;
            ssize_t n = recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n < 0) continue;
            sendto(fd_, buffer.data(), static_cast<std::size_t>(n), 0, reinterpret_cast<sockaddr*>(&to_), sizeof to_);
        }
    }
    void runBatched() {
        std::vector<std::uint8_t> buffer(Batch * 65535);
        mmsghdr in[Batch] = {}, out[Batch] = {};
        iovec inVec[Batch], outVec[Batch];
        sockaddr_in from[Batch];
        for (std::size_t i = 0; i < Batch; ++i) {
            inVec[i] = {buffer.data() + i * 65535, 65535};
            in[i].msg_hdr.msg_iov = &inVec[i];
            in[i].msg_hdr.msg_iovlen = 1;
            in[i].msg_hdr.msg_name = &from[i];
            out[i].msg_hdr.msg_iov = &outVec[i];
            out[i].msg_hdr.msg_iovlen = 1;
            out[i].msg_hdr.msg_name = &to_;
            out[i].msg_hdr.msg_namelen = sizeof to_;
        }
        while (!stopping_.load(std::memory_order_relaxed)) {
            for (auto& m : in) m.msg_hdr.msg_namelen = sizeof from[0];
            int n = recvmmsg(fd_, in, Batch, MSG_WAITFORONE, nullptr);
            if (n <= 0) continue;
            for (int i = 0; i < n; ++i) outVec[i] = {inVec[i].iov_base, in[i].msg_len};
            for (int done = 0; done < n;) {
                int sent = sendmmsg(fd_, out + done, static_cast<unsigned>(n - done), 0);
                done += sent > 0 ? sent : 1;
            }
        }
    }

    std::size_t batch_;
    int fd_;
    sockaddr_in to_{};
    std::thread thread_;
    std::atomic<bool> stopping_{false};
};

// Drives one run on CPU 1 from a single thread, so that the load side never
// sleeps and never needs waking: sends copies of one data frame in batches of
// up to 32 and takes what reaches the receiver without blocking.
//
// At full speed (rate 0) it keeps up to Window datagrams in flight, as many
// as the forwarder's socket buffer holds with room to spare, so the
// forwarder always has work and the count is the forwarder's own pace rather
// than the system dropping a flood at a full queue. Paced, it sends `rate`
// datagrams per second on an even schedule.
class Driver {
public:
    static constexpr std::uint64_t Window = 512;
    // Paced datagrams go out in bursts of this many, 80 us apart at 100,000/s.
    static constexpr std::uint64_t Burst = 8;

    Driver(int sender, int receiver, const std::vector<std::uint8_t>& datagram)
        : sender_(sender), receiver_(receiver), inBuffer_(Batch * 2048) {
        outVec_ = {const_cast<std::uint8_t*>(datagram.data()), datagram.size()};
        for (std::size_t i = 0; i < Batch; ++i) {
            out_[i].msg_hdr.msg_iov = &outVec_;
            out_[i].msg_hdr.msg_iovlen = 1;
            inVec_[i] = {inBuffer_.data() + i * 2048, 2048};
            in_[i].msg_hdr.msg_iov = &inVec_[i];
            in_[i].msg_hdr.msg_iovlen = 1;
        }
    }

    void run(double seconds, double rate) {
        const auto start = Clock::now();
        const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        for (auto now = start; now < end; now = Clock::now()) {
            if (rate > 0) {
                auto due = static_cast<std::uint64_t>(std::chrono::duration<double>(now - start).count() * rate);
                if (due >= sent_ + Burst) {
                    send(std::min<std::uint64_t>(due - sent_, Batch));
                } else {
                    // Sleeping between bursts leaves the CPU to the system,
                    // which keeps real-time throttling away from the run.
                    receive();
                    sleepUntil(start + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(double(sent_ + Burst) / rate)));
                }
            } else if (sent_ - received_ < Window) {
                send(std::min<std::uint64_t>(Window - (sent_ - received_), Batch));
            }
            receive();
        }
        // What is still on its way arrives within a few milliseconds.
        for (auto drained = Clock::now() + std::chrono::milliseconds(300); Clock::now() < drained;) receive();
    }

    std::uint64_t sent() const { return sent_; }
    std::uint64_t received() const { return received_; }

private:
    void send(std::uint64_t count) {
        int n = sendmmsg(sender_, out_, static_cast<unsigned>(count), 0);
        if (n > 0) sent_ += static_cast<std::uint64_t>(n);
    }
    static void sleepUntil(Clock::time_point when) {
        auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
        timespec at{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
    }
    void receive() {
        int n = recvmmsg(receiver_, in_, Batch, MSG_DONTWAIT, nullptr);
        if (n > 0) received_ += static_cast<std::uint64_t>(n);
    }

    int sender_, receiver_;
    std::vector<std::uint8_t> inBuffer_;
    iovec outVec_;
    mmsghdr out_[Batch] = {}, in_[Batch] = {};
    iovec inVec_[Batch];
    std::uint64_t sent_ = 0, received_ = 0;
};

struct Result {
    double perSecond;
    std::uint64_t lost;
};

Result run(Forwarder& fwd, std::size_t payload, double seconds, double rate) {
    int sender = loopbackSocket(ForwarderBuffer);
    int receiver = loopbackSocket(ReceiverBuffer);
    auto to = fwd.address();
    if (connect(sender, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) die("connect");
    fwd.prepare(sender, receiver);

    auto datagram = frame::encode({frame::TypeData, RelayForwarder::From, RelayForwarder::To,
                                   std::vector<std::uint8_t>(payload, 0x42)});
    // One frame through first: the path is open before the clock starts.
    std::vector<std::uint8_t> buffer(65535);
    for (bool through = false; !through;) {
        send(sender, datagram.data(), datagram.size(), 0);
        through = recv(receiver, buffer.data(), buffer.size(), 0) > 0;
    }
    while (recv(receiver, buffer.data(), buffer.size(), MSG_DONTWAIT) > 0) {
    }

    Driver driver(sender, receiver, datagram);
    driver.run(seconds, rate);
    std::uint64_t sent = driver.sent(), received = driver.received();
    fwd.stop();
    close(sender);
    close(receiver);
    return {static_cast<double>(received) / seconds, sent > received ? sent - received : 0};
}

// Best rate and total loss of one forwarder over the rounds of one setting.
struct Tally {
    double best = 0;
    std::uint64_t lost = 0;
    void add(const Result& r) {
        best = std::max(best, r.perSecond);
        lost += r.lost;
    }
};

// 0: the relay, 1: the plain loop, 2: the batched loop, 3: the relay counting.
constexpr int Kinds = 4;
std::unique_ptr<Forwarder> makeForwarder(int kind) {
    if (kind == 0 || kind == 3) return std::make_unique<RelayForwarder>(kind == 3);
    return std::make_unique<BareForwarder>(kind == 1 ? 1 : Batch);
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = argc > 1 ? std::atof(argv[1]) : 1.5;
    int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    // Sixteen runs per round; the bound keeps the whole benchmark under two
    // minutes.
    if (seconds <= 0 || rounds < 1 || seconds * rounds > 6) {
        std::fprintf(stderr, "usage: relay_bench [seconds per run] [rounds], at most 6 seconds in all rounds\n");
        return 2;
    }
    if (std::thread::hardware_concurrency() < 2) {
        std::fprintf(stderr, "relay_bench needs two CPUs\n");
        return 1;
    }
    pinTo(1);  // the driver; the forwarders pin themselves to CPU 0
    realtime = tryRealtime();
    std::printf("%d rounds of %.1f s per forwarder and setting; best rate, total loss; %s\n", rounds, seconds,
                realtime ? "real-time priority" : "normal priority (not allowed real-time)");
    std::printf("%-8s %-9s | %12s %10s | %12s %10s | %12s %10s | %11s %13s | %12s %10s %14s\n", "payload", "rate",
                "relay/s", "relay lost", "plain/s", "plain lost", "batched/s", "batch lost", "relay/plain",
                "relay/batched", "counting/s", "count lost", "counting/relay");
    for (std::size_t payload : {64u, 1200u}) {
        for (double rate : {0.0, 100'000.0}) {
            Tally tally[Kinds];
            // Rounds interleave the forwarders, each round in another order, so
            // that a passing disturbance does not favour one of them.
            for (int round = 0; round < rounds; ++round) {
                for (int k = 0; k < Kinds; ++k) {
                    int kind = (k + round) % Kinds;
                    auto fwd = makeForwarder(kind);
                    tally[kind].add(run(*fwd, payload, seconds, rate));
                }
            }
            const Tally &r = tally[0], &p = tally[1], &b = tally[2], &c = tally[3];
            std::printf("%-8zu %-9s | %12.0f %10llu | %12.0f %10llu | %12.0f %10llu | %11.2f %13.2f | %12.0f %10llu "
                        "%14.2f\n",
                        payload, rate > 0 ? "100000/s" : "full", r.best, static_cast<unsigned long long>(r.lost),
                        p.best, static_cast<unsigned long long>(p.lost), b.best,
                        static_cast<unsigned long long>(b.lost), r.best / p.best, r.best / b.best, c.best,
                        static_cast<unsigned long long>(c.lost), c.best / r.best);
            std::fflush(stdout);
        }
    }
}
