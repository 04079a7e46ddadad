#include "relay/server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "crypto/crypto.h"
#include "frame/frame.h"
#include "frame/session_proof.h"
#include "relay/replay_guard.h"
#include "support/udp_client.h"

using namespace tarnwick;

namespace {

using namespace std::chrono_literals;
using testsupport::Bytes;
using testsupport::UdpClient;

frame::ID nodeID(std::uint8_t n) {
    frame::ID id{};
    id.fill(n);
    id[0] = 0xee;
    return id;
}

Bytes encode(std::uint8_t type, const frame::ID& src, const frame::ID& dst, std::string_view payload = {}) {
    return frame::encode({type, src, dst, Bytes(payload.begin(), payload.end())});
}

// A relay on 127.0.0.1 with a port of the system's choice, served on a
// thread of its own, with a clock that the test moves by hand.
class Relay : public ::testing::Test {
protected:
    static constexpr auto Timeout = 60s;
    const frame::ID a = nodeID(0xa0), b = nodeID(0xb0), c = nodeID(0xc0);

    // Accepts the token "good" for every node and notes every call.
    bool authorize(const frame::ID& id, std::string_view token) {
        std::lock_guard lock(authMu_);
        authCalls_.emplace_back(id, std::string(token));
        return token == "good";
    }

    void start(relay::Authenticator auth, relay::Stats* stats = nullptr,
               std::optional<relay::ProofCheck> proofs = std::nullopt) {
        auto made = relay::Server::open("127.0.0.1:0", Timeout, std::move(auth),
                                       [this] { return std::chrono::steady_clock::time_point(now_.load()); });
        ASSERT_TRUE(made.ok()) << made.error().message();
        server_ = std::move(*made);
        server_->countInto(stats);
        if (proofs) server_->checkProofs(std::move(*proofs));
        auto at = ipv4::parseEndpoint(server_->addr());
        ASSERT_TRUE(at);
        relay_ = *at;
        served_ = std::async(std::launch::async, [this] { return server_->serve(); });
    }
    void start() {
        start([this](const frame::ID& id, std::string_view token) { return authorize(id, token); });
    }

    void TearDown() override {
        if (!server_) return;
        server_->close().ignore();  // some tests have closed it already
        ASSERT_EQ(served_.wait_for(5s), std::future_status::ready);
        EXPECT_TRUE(served_.get().ok()) << "Serve failed";
    }

    void setClock(std::chrono::nanoseconds t) { now_.store(t); }

    void send(UdpClient& from, const Bytes& datagram) { from.sendTo(relay_, datagram); }

    // Asks the relay for the client's address and gives the first datagram
    // that comes back. The relay handles datagrams in order, so once the
    // answer is back, everything sent before it has been handled, and any
    // datagram that handling sent over loopback is already waiting.
    std::optional<Bytes> stunRoundTrip(UdpClient& client, const frame::ID& asker) {
        send(client, encode(frame::TypeStun, asker, {}));
        return client.receive();
    }

    // Fails unless the next datagram for client is the answer to a fresh
    // address query, that is, nothing else was sent to it.
    void expectNothingFor(UdpClient& client) {
        const frame::ID marker = nodeID(0x5a);
        auto got = stunRoundTrip(client, marker);
        ASSERT_TRUE(got) << "no address answer";
        auto f = frame::parse(*got);
        ASSERT_TRUE(f.ok());
        EXPECT_EQ(f->Type, frame::TypeStunResp) << "an unexpected datagram came first";
        EXPECT_EQ(f->Dst, marker) << "an unexpected datagram came first";
    }

    // Sends a session frame and waits until the relay has handled it.
    void registerAt(UdpClient& client, const frame::ID& id, std::string_view token = "good") {
        send(client, encode(frame::TypeSession, id, {}, token));
        expectNothingFor(client);
    }

    // Sends a data frame from `from` and checks whether `to` gets it,
    // unchanged, or nothing at all.
    void expectForwarded(UdpClient& from, UdpClient& to, const Bytes& datagram) {
        send(from, datagram);
        auto got = to.receive();
        ASSERT_TRUE(got) << "not forwarded";
        EXPECT_EQ(*got, datagram);
    }
    void expectDropped(UdpClient& from, UdpClient& to, const Bytes& datagram) {
        send(from, datagram);
        expectNothingFor(from);  // the relay has handled the data frame
        expectNothingFor(to);
    }

    std::vector<std::pair<frame::ID, std::string>> authCalls() {
        std::lock_guard lock(authMu_);
        return authCalls_;
    }

    // Counted into by the server until TearDown has ended it, so it outlives
    // the server and every test body.
    relay::Stats stats_;
    std::unique_ptr<relay::Server> server_;
    ipv4::Endpoint relay_;
    std::future<errs::Error> served_;

private:
    std::atomic<std::chrono::nanoseconds> now_{1000h};
    std::mutex authMu_;
    std::vector<std::pair<frame::ID, std::string>> authCalls_;
};

TEST_F(Relay, AnswersAnyAddressQueryWithTheSendersEndpoint) {
    start();
    UdpClient client;
    send(client, encode(frame::TypeStun, a, b, "payload is not read"));
    auto got = client.receive();
    ASSERT_TRUE(got);
    std::string where = ipv4::formatEndpoint(client.endpoint());
    EXPECT_EQ(*got, encode(frame::TypeStunResp, {}, a, where));
    EXPECT_EQ(got->size(), frame::HeaderLen + where.size());
    EXPECT_TRUE(authCalls().empty());
}

TEST_F(Relay, OffersTheTokenAsSentAndRecordsNothingOnRefusal) {
    start();
    UdpClient ca, cb;
    registerAt(cb, b);
    registerAt(ca, a, "bad");
    registerAt(ca, a, "");
    registerAt(ca, a, " good");
    expectDropped(ca, cb, encode(frame::TypeData, a, b, "x"));
    auto calls = authCalls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0], std::make_pair(b, std::string("good")));
    EXPECT_EQ(calls[1], std::make_pair(a, std::string("bad")));
    EXPECT_EQ(calls[2], std::make_pair(a, std::string("")));
    EXPECT_EQ(calls[3], std::make_pair(a, std::string(" good")));
}

TEST_F(Relay, WithoutAnAuthenticatorRefusesEverySession) {
    start(nullptr);
    UdpClient ca, cb;
    registerAt(ca, a);
    registerAt(cb, b);
    expectDropped(ca, cb, encode(frame::TypeData, a, b, "x"));
    expectDropped(cb, ca, encode(frame::TypeData, b, a, "x"));
}

TEST_F(Relay, ForwardsOnlyBetweenLiveSessionsFromTheSendersAddress) {
    start();
    UdpClient ca, cb, other;
    registerAt(cb, b);
    // The sender has no session yet.
    expectDropped(ca, cb, encode(frame::TypeData, a, b, "no src session"));
    registerAt(ca, a);
    // The addressee has no session.
    expectDropped(ca, cb, encode(frame::TypeData, a, c, "no dst session"));
    // The sender's session is at another port.
    expectDropped(other, cb, encode(frame::TypeData, a, b, "wrong port"));
    // All conditions hold, in both directions.
    expectForwarded(ca, cb, encode(frame::TypeData, a, b, "hello b"));
    expectForwarded(cb, ca, encode(frame::TypeData, b, a, "hello a"));
    // Nothing else was sent to the third socket.
    expectNothingFor(other);
}

TEST_F(Relay, CountsDatagramsByTypeAndDropsByReason) {
    relay::Stats& stats = stats_;
    start([this](const frame::ID& id, std::string_view token) { return authorize(id, token); }, &stats);
    UdpClient ca, cb, other;
    registerAt(ca, a);
    registerAt(cb, b);
    registerAt(ca, a, "bad");                                       // refused; a keeps its session
    expectDropped(ca, cb, encode(frame::TypeData, a, c, "to c"));   // c has no session
    expectDropped(other, cb, encode(frame::TypeData, a, b, "spoof"));  // not from a's address
    expectForwarded(ca, cb, encode(frame::TypeData, a, b, "hello"));
    send(ca, encode(frame::TypeStunResp, a, b));
    send(ca, encode(frame::TypeProbe, a, b));
    send(ca, Bytes{'T', 'R', 'W', 'K'});
    expectNothingFor(ca);

    // Every registerAt and expectNothingFor sends one address query of its
    // own, every expectDropped two.
    const struct {
        const char* name;
        const relay::Stats::Count& count;
        std::uint64_t want;
    } expected[] = {
        {"stun", stats.stun, 8},          {"answered", stats.answered, 8},
        {"session", stats.session, 3},    {"data", stats.data, 3},
        {"forwarded", stats.forwarded, 1}, {"forwardedBytes", stats.forwardedBytes, frame::HeaderLen + 5},
        {"stunAnswer", stats.stunAnswer, 1},
        {"probe", stats.probe, 1},        {"notForRelay", stats.notForRelay, 2},
        {"invalid", stats.invalid, 1},    {"badFrame", stats.badFrame, 1},
        {"unauthorized", stats.unauthorized, 1}, {"noSession", stats.noSession, 1},
        {"unknownDestination", stats.unknownDestination, 1}, {"sendFailed", stats.sendFailed, 0},
    };
    for (const auto& e : expected) EXPECT_EQ(e.count.value(), e.want) << e.name;

    EXPECT_EQ(server_->liveSessions(), 2u);
    setClock(1000h + Timeout + 1ns);
    EXPECT_EQ(server_->liveSessions(), 0u);
}

TEST_F(Relay, ForwardsTheReceivedBytesUnchangedAtEverySize) {
    start();
    UdpClient ca, cb;
    registerAt(ca, a);
    registerAt(cb, b);
    expectForwarded(ca, cb, encode(frame::TypeData, a, b));  // 38 bytes
    for (std::size_t size : {39u, 1200u, 65507u}) {
        Bytes datagram = encode(frame::TypeData, a, b);
        for (std::size_t i = datagram.size(); i < size; ++i) datagram.push_back(static_cast<std::uint8_t>(i * 31));
        expectForwarded(ca, cb, datagram);
    }
}

TEST_F(Relay, SessionsLastUpToTheTimeOutInclusiveAndDataDoesNotRenewThem) {
    start();
    UdpClient ca, cb;
    const auto t0 = 1000h;
    setClock(t0);
    registerAt(ca, a);
    registerAt(cb, b);
    const Bytes ab = encode(frame::TypeData, a, b, "ab"), ba = encode(frame::TypeData, b, a, "ba");
    setClock(t0 + Timeout / 2);
    expectForwarded(ca, cb, ab);  // does not renew either session
    setClock(t0 + Timeout);
    expectForwarded(ca, cb, ab);
    expectForwarded(cb, ca, ba);
    setClock(t0 + Timeout + 1ns);
    expectDropped(ca, cb, ab);
    expectDropped(cb, ca, ba);
    // A fresh session of the addressee is not enough: the sender's own
    // session has expired too.
    registerAt(cb, b);
    expectDropped(ca, cb, ab);
    registerAt(ca, a);
    expectForwarded(ca, cb, ab);
}

TEST_F(Relay, ANewSessionFromANewPortTakesOver) {
    start();
    UdpClient ca, oldB, newB;
    registerAt(ca, a);
    registerAt(oldB, b);
    expectForwarded(ca, oldB, encode(frame::TypeData, a, b, "to old"));
    registerAt(newB, b);
    expectForwarded(ca, newB, encode(frame::TypeData, a, b, "to new"));
    expectNothingFor(oldB);
    expectDropped(oldB, ca, encode(frame::TypeData, b, a, "from old"));
    expectForwarded(newB, ca, encode(frame::TypeData, b, a, "from new"));
}

TEST_F(Relay, TellsOfSessionsAndARemovedNodeIsCutOffForGood) {
    start();
    UdpClient ca, cb;
    const auto t0 = 1000h;
    setClock(t0);
    EXPECT_FALSE(server_->session(a));
    const auto before = std::chrono::system_clock::now();
    registerAt(ca, a);
    registerAt(cb, b);
    auto state = server_->session(a);
    ASSERT_TRUE(state);
    EXPECT_TRUE(state->live);
    EXPECT_GE(state->accepted, before);
    EXPECT_LE(state->accepted, std::chrono::system_clock::now());
    setClock(t0 + Timeout + 1ns);
    EXPECT_FALSE(server_->session(a)->live);
    setClock(t0);

    server_->removeSession(b);
    EXPECT_FALSE(server_->session(b));
    expectDropped(ca, cb, encode(frame::TypeData, a, b, "to removed"));
    expectDropped(cb, ca, encode(frame::TypeData, b, a, "from removed"));
    // Its token still passes this authenticator, as it may have just before
    // the removal: the session frame is ignored all the same.
    registerAt(cb, b);
    EXPECT_FALSE(server_->session(b));
    expectDropped(ca, cb, encode(frame::TypeData, a, b, "to removed"));
    EXPECT_TRUE(server_->session(a));
}

// A node whose token was replaced: its live session stops forwarding at once,
// a check that passed the old token just before the replacement records
// nothing, and the holder of the new token gets a session as usual.
TEST_F(Relay, AnEndedSessionStopsForwardingUntilTheNewTokensSession) {
    std::atomic<bool> oldTokenValid{true};
    std::atomic<bool> replaceDuringCheck{false};
    start([&](const frame::ID& id, std::string_view token) {
        if (token == "new") return true;
        if (token != "old" || !oldTokenValid) return false;
        if (replaceDuringCheck) {
            // The token was read as valid; the replacement lands before the
            // relay records the session.
            oldTokenValid = false;
            server_->endSession(id);
        }
        return true;
    });
    UdpClient ca, cb, thief;
    registerAt(ca, a, "new");
    registerAt(thief, b, "old");
    expectForwarded(ca, thief, encode(frame::TypeData, a, b, "to b"));
    expectForwarded(thief, ca, encode(frame::TypeData, b, a, "from b"));

    oldTokenValid = false;
    server_->endSession(b);
    EXPECT_FALSE(server_->session(b));
    expectDropped(ca, thief, encode(frame::TypeData, a, b, "to the old session"));
    expectDropped(thief, ca, encode(frame::TypeData, b, a, "from the old session"));
    registerAt(thief, b, "old");
    EXPECT_FALSE(server_->session(b));

    // Unlike a removed node, the node itself comes back with its new token.
    registerAt(cb, b, "new");
    expectForwarded(ca, cb, encode(frame::TypeData, a, b, "to b again"));
    expectDropped(thief, ca, encode(frame::TypeData, b, a, "from the old address"));

    // The race: the old token passes its check, then is replaced before the
    // session is recorded. Nothing is recorded, before or after the end.
    UdpClient cc;
    oldTokenValid = true;
    replaceDuringCheck = true;
    registerAt(cc, c, "old");
    EXPECT_FALSE(server_->session(c));
    expectDropped(cc, ca, encode(frame::TypeData, c, a, "from the raced session"));
    replaceDuringCheck = false;
    registerAt(cc, c, "new");
    expectForwarded(cc, ca, encode(frame::TypeData, c, a, "from c's new session"));
}

TEST_F(Relay, IgnoresAnswersAndProbes) {
    start();
    UdpClient ca, cb;
    registerAt(ca, a);
    registerAt(cb, b);
    expectDropped(ca, cb, encode(frame::TypeStunResp, a, b, "1.2.3.4:5"));
    expectDropped(ca, cb, encode(frame::TypeProbe, a, b, "probe"));
    // Neither frame type renews a session.
    setClock(1000h + Timeout + 1ns);
    send(ca, encode(frame::TypeProbe, a, b));
    send(cb, encode(frame::TypeStunResp, b, a));
    expectDropped(ca, cb, encode(frame::TypeData, a, b));
    EXPECT_EQ(authCalls().size(), 2u);
}

TEST_F(Relay, DropsBadDatagramsOfEverySizeAndKeepsServing) {
    start();
    UdpClient flood, ca, cb;
    registerAt(ca, a);
    registerAt(cb, b);
    auto good = encode(frame::TypeData, a, b, "payload");
    std::vector<Bytes> bad = {{}, Bytes(1, 'T'), Bytes(good.begin(), good.begin() + 37)};
    for (std::uint8_t type : {0, 6, 255}) {
        auto d = good;
        d[5] = type;
        bad.push_back(d);
    }
    for (std::size_t at = 0; at < 5; ++at) {
        auto d = good;
        d[at] ^= 0x01;  // one magic byte or the version
        bad.push_back(d);
    }
    for (std::size_t size = 0; size <= 65507; size += size < 100 ? 1 : 997) {
        Bytes d(size);
        for (std::size_t i = 0; i < size; ++i) d[i] = static_cast<std::uint8_t>(i * 131 + size);
        bad.push_back(d);
    }
    bad.push_back(Bytes(65507, 0xff));
    // Several rounds, more than the relay's receive buffer can hold at once:
    // what the system drops and what the relay drops are both fine.
    for (int round = 0; round < 20; ++round) {
        for (const auto& d : bad) send(flood, d);
    }
    // The relay still answers; the query may take a few tries while the flood
    // drains, because the system drops datagrams while the buffer is full.
    std::optional<Bytes> answer;
    for (int attempt = 0; attempt < 10 && !answer; ++attempt) {
        send(flood, encode(frame::TypeStun, c, {}));
        answer = flood.receive(1s);
    }
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, encode(frame::TypeStunResp, {}, c, ipv4::formatEndpoint(flood.endpoint())));
    expectForwarded(ca, cb, good);
    EXPECT_EQ(authCalls().size(), 2u);
}

TEST_F(Relay, SendsToClosedPortsDoNotEndServe) {
    start();
    UdpClient ca;
    registerAt(ca, a);
    {
        UdpClient gone;
        registerAt(gone, b);
    }
    // Each forward and each answer goes to a closed port and draws an ICMP
    // port-unreachable report.
    for (int i = 0; i < 20; ++i) {
        send(ca, encode(frame::TypeData, a, b, "to nobody"));
        UdpClient asker;
        send(asker, encode(frame::TypeStun, c, {}));
    }
    expectNothingFor(ca);
    EXPECT_EQ(served_.wait_for(0s), std::future_status::timeout) << "Serve ended";
}

TEST_F(Relay, CloseFromAnotherThreadEndsAWaitingServe) {
    start();
    UdpClient client;
    ASSERT_TRUE(stunRoundTrip(client, a));  // Serve is running and has nothing left to handle
    auto closed = std::async(std::launch::async, [this] { return server_->close(); });
    EXPECT_TRUE(closed.get().ok());
    ASSERT_EQ(served_.wait_for(2s), std::future_status::ready);
    EXPECT_TRUE(served_.get().ok());
    EXPECT_FALSE(server_->close().ok()) << "a second Close reports the closed socket";
    EXPECT_FALSE(server_->close().ok());
    server_.reset();
}

TEST(RelayLifecycle, CloseBeforeServe) {
    auto made = relay::Server::open("127.0.0.1:0", 1s, nullptr);
    ASSERT_TRUE(made.ok());
    auto& server = *made;
    EXPECT_TRUE(server->close().ok());
    EXPECT_FALSE(server->close().ok());
    EXPECT_TRUE(server->serve().ok());
}

TEST(RelayLifecycle, CloseWhileServeIsBusy) {
    auto made = relay::Server::open("127.0.0.1:0", 1s, nullptr);
    ASSERT_TRUE(made.ok());
    auto& server = *made;
    auto to = *ipv4::parseEndpoint(server->addr());
    auto served = std::async(std::launch::async, [&] { return server->serve(); });
    std::atomic<bool> stop{false};
    std::promise<bool> answered;
    auto flood = std::async(std::launch::async, [&] {
        UdpClient client;
        auto query = encode(frame::TypeStun, nodeID(1), {});
        client.sendTo(to, query);
        answered.set_value(client.receive().has_value());
        while (!stop) client.sendTo(to, query);
    });
    // Serve is busy with the flood once it has answered its first query.
    EXPECT_TRUE(answered.get_future().get());
    EXPECT_TRUE(server->close().ok());
    EXPECT_EQ(served.wait_for(2s), std::future_status::ready);
    stop = true;
    flood.get();
    EXPECT_TRUE(served.get().ok());
}

TEST(RelayNew, TimeOutOfZeroOrLessMeansSixtySeconds) {
    for (auto [given, want] : std::vector<std::pair<std::chrono::nanoseconds, std::chrono::nanoseconds>>{
             {0s, 60s}, {-1ns, 60s}, {-5s, 60s}, {1ns, 1ns}, {5s, 5s}}) {
        auto made = relay::Server::open("127.0.0.1:0", given, nullptr);
        ASSERT_TRUE(made.ok());
        EXPECT_EQ((*made)->timeout(), want) << given.count();
    }
}

TEST(RelayNew, AddrGivesTheBoundAddressAndChosenPort) {
    for (auto [listen, host] : std::vector<std::pair<std::string, std::string>>{
             {"127.0.0.1:0", "127.0.0.1"}, {":0", "0.0.0.0"}, {"0.0.0.0:0", "0.0.0.0"}, {"localhost:0", "127.0.0.1"}}) {
        auto made = relay::Server::open(listen, 0s, nullptr);
        ASSERT_TRUE(made.ok()) << listen << ": " << made.error().message();
        auto at = ipv4::parseEndpoint((*made)->addr());
        ASSERT_TRUE(at) << (*made)->addr();
        EXPECT_EQ(ipv4::formatAddr(at->addr), host) << listen;
        EXPECT_NE(at->port, 0) << listen;
    }
}

TEST(RelayNew, PassesOnResolveAndBindFailures) {
    auto first = relay::Server::open("127.0.0.1:0", 0s, nullptr);
    ASSERT_TRUE(first.ok());
    auto taken = relay::Server::open((*first)->addr(), 0s, nullptr);
    ASSERT_FALSE(taken.ok());
    EXPECT_TRUE(taken.error().systemCode()) << taken.error().message();
    EXPECT_TRUE(taken.error().systemCode() == std::errc::address_in_use) << taken.error().message();
    for (std::string_view bad : {"127.0.0.1", "127.0.0.1:65536", "127.0.0.1:-1", "[::1]:0"}) {
        auto r = relay::Server::open(bad, 0s, nullptr);
        EXPECT_FALSE(r.ok()) << bad;
        EXPECT_FALSE(r.error().message().empty()) << bad;
    }
}

// A relay that takes session frames of the proof form too, with MACs keyed
// by the token "good" and stamps checked against a wall clock that the test
// sets.
class RelayProof : public Relay {
protected:
    static constexpr std::uint64_t Wall = 1'767'225'600'000;  // milliseconds since 1970
    static constexpr std::uint64_t Window = 120'000;

    void start(bool proofOnly) {
        relay::ProofCheck check{
            [](const frame::ID&, std::span<const std::uint8_t> message, std::span<const std::uint8_t> mac) {
                auto expected = crypto::hmacSha256(crypto::bytesOf("good"), message);
                return expected.ok() && crypto::constantTimeEqual(*expected, mac);
            },
            proofOnly,
            [] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(Wall)); }};
        Relay::start([this](const frame::ID& id, std::string_view token) { return authorize(id, token); }, &stats_,
                     std::move(check));
    }

    static Bytes proof(const frame::ID& id, std::uint64_t stamp, std::uint64_t counter,
                       std::string_view token = "good") {
        return frame::encode({frame::TypeSession, id, {}, *frame::sessionProofPayload(id, token, stamp, counter)});
    }

    // Sends a session frame from client and tells whether the relay accepted it.
    bool accepted(UdpClient& client, const Bytes& session) {
        const std::uint64_t refusedBefore = stats_.unauthorized.value();
        send(client, session);
        expectNothingFor(client);
        return stats_.unauthorized.value() == refusedBefore;
    }
};

TEST_F(RelayProof, AProofOpensASessionThatForwards) {
    start(false);
    UdpClient ca, cb;
    EXPECT_TRUE(accepted(ca, proof(a, Wall, 1)));
    EXPECT_TRUE(accepted(cb, proof(b, Wall, 1)));
    ASSERT_TRUE(server_->session(a));
    EXPECT_TRUE(server_->session(a)->live);
    expectForwarded(ca, cb, encode(frame::TypeData, a, b, "hello b"));
    expectForwarded(cb, ca, encode(frame::TypeData, b, a, "hello a"));
    EXPECT_TRUE(authCalls().empty());  // a proof is never offered as a token
}

// A captured proof is worth nothing again: sent from another address it does
// not move the session there, and sent from the node's own address it does
// not renew the session, which then runs out.
TEST_F(RelayProof, AReplayedProofIsRefusedFromAnyAddress) {
    start(false);
    UdpClient ca, cb, thief;
    const Bytes captured = proof(a, Wall, 7);
    ASSERT_TRUE(accepted(ca, captured));
    ASSERT_TRUE(accepted(cb, proof(b, Wall, 1)));

    EXPECT_FALSE(accepted(thief, captured));
    expectDropped(thief, cb, encode(frame::TypeData, a, b, "from the thief"));
    expectForwarded(ca, cb, encode(frame::TypeData, a, b, "still a"));

    setClock(1000h + 50s);
    EXPECT_FALSE(accepted(ca, captured));
    ASSERT_TRUE(accepted(cb, proof(b, Wall, 2)));
    setClock(1000h + Timeout + 1s);
    expectDropped(ca, cb, encode(frame::TypeData, a, b, "a's session ran out"));
}

// Stamps are compared first, counters break ties; only a pair after the last
// accepted one counts.
TEST_F(RelayProof, OnlyALaterStampAndCounterIsAccepted) {
    start(false);
    UdpClient ca;
    ASSERT_TRUE(accepted(ca, proof(a, Wall, 5)));
    struct Case {
        std::uint64_t stamp, counter;
        bool accepted;
    };
    const Case sequence[] = {
        {Wall, 5, false},     {Wall, 4, false},     {Wall - 1, 9, false}, {Wall, 6, true},
        {Wall + 1, 0, true},  {Wall + 1, 0, false}, {Wall, 100, false},   {Wall + 2000, 0, true},
    };
    for (const Case& c : sequence) {
        EXPECT_EQ(accepted(ca, proof(a, c.stamp, c.counter)), c.accepted) << c.stamp - Wall << "/" << c.counter;
    }
    // Another node's proofs are judged on their own.
    EXPECT_TRUE(accepted(ca, proof(b, Wall, 0)));
}

TEST_F(RelayProof, StampsOutsideTheClockWindowAndWrongMacsAreRefused) {
    start(false);
    UdpClient client;
    struct Case {
        const char* what;
        Bytes session;
        bool accepted;
    };
    std::uint8_t n = 0;
    auto node = [&n] { return nodeID(++n); };
    Bytes truncated = proof(node(), Wall, 1);
    truncated.pop_back();
    Bytes tampered = proof(node(), Wall, 1);
    tampered[frame::HeaderLen + 9] ^= 1;  // the counter, under the MAC
    const Case cases[] = {
        {"at the window's far edge", proof(node(), Wall + Window, 1), true},
        {"at the window's near edge", proof(node(), Wall - Window, 1), true},
        {"just ahead of the window", proof(node(), Wall + Window + 1, 1), false},
        {"just behind the window", proof(node(), Wall - Window - 1, 1), false},
        {"stamp zero", proof(node(), 0, 1), false},
        {"largest stamp", proof(node(), ~std::uint64_t{0}, 1), false},
        {"keyed by another token", proof(node(), Wall, 1, "bad"), false},
        {"keyed by an empty token", proof(node(), Wall, 1, ""), false},
        {"one byte short", truncated, false},
        {"changed under the MAC", tampered, false},
    };
    for (const Case& c : cases) EXPECT_EQ(accepted(client, c.session), c.accepted) << c.what;
    EXPECT_TRUE(authCalls().empty());
}

TEST_F(RelayProof, TheTokenFormCountsUnlessProofsAlone) {
    for (bool proofOnly : {false, true}) {
        start(proofOnly);
        UdpClient ca, cb;
        const std::size_t offered = authCalls().size();
        EXPECT_EQ(accepted(ca, encode(frame::TypeSession, a, {}, "good")), !proofOnly) << proofOnly;
        EXPECT_EQ(authCalls().size() - offered, proofOnly ? 0u : 1u);
        EXPECT_TRUE(accepted(cb, proof(b, Wall, 1))) << proofOnly;
        TearDown();
        server_.reset();
    }
}

// The guard holds one entry per node that proved itself lately: entries whose
// stamp left the window go, and with them nothing that the window would not
// refuse anyway.
TEST(ReplayGuard, ForgetsNodesWhoseProofsLeftTheWindow) {
    constexpr std::uint64_t T = 1'767'225'600'000, W = 120'000;
    relay::ReplayGuard guard{std::chrono::milliseconds(W)};
    for (std::uint8_t n = 0; n < 100; ++n) guard.accept(nodeID(n), T, 1, T);
    EXPECT_EQ(guard.size(), 100u);
    EXPECT_FALSE(guard.admits(nodeID(7), T, 1, T + W));

    const frame::ID late = nodeID(200);
    guard.accept(late, T + 2 * W, 1, T + 2 * W);
    EXPECT_EQ(guard.size(), 1u);
    EXPECT_FALSE(guard.admits(nodeID(7), T, 1, T + 2 * W));  // the window refuses it now
    EXPECT_FALSE(guard.admits(late, T + 2 * W, 1, T + 2 * W));
    EXPECT_TRUE(guard.admits(late, T + 2 * W, 2, T + 2 * W));
}

}  // namespace
