#include "coord/api/api.h"
#include "coord/store.h"
#include "httpserve/server.h"

#include <cctype>
#include <thread>

#include "fuzz/checks/checks.h"
#include "support/http_client.h"
#include "support/tempdir.h"

namespace tarnwick::fuzzcheck {

namespace {

constexpr std::string_view JoinKey = "fuzz-join-key";
constexpr std::string_view RangeText = "100.64.0.0/24";

std::unique_ptr<coord::Store> openStore(const std::string& dir) {
    auto store = coord::Store::Open(dir);
    if (!store.ok()) std::abort();
    if (!(*store)->SetRange(RangeText).ok() || !(*store)->EnsureJoinKey(std::string(JoinKey)).ok()) std::abort();
    return std::move(*store);
}

// One control API for the whole process, over a store in a fresh temporary
// directory, with one registered node whose ID and token the input can use:
// "@NODE@" and "@TOKEN@" in the input are replaced by them. The exchange ends
// its sending side, so no input waits for the header time-out; the time-out
// only has to be long enough that a busy machine never trips it.
class ApiRig {
public:
    ApiRig()
        : store_(openStore(dir_ / "data")),
          node_(*store_->Register({.publicKey = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=", .hostname = "fuzz"})),
          nodeID_(node_->id.text()),
          nodeToken_(node_->token.text()),
          api_{store_.get(), "127.0.0.1:3478"},
          server_(api_.handler(), {"127.0.0.1:0", std::chrono::seconds(5), 2}) {
        if (!server_.listen().ok()) std::abort();
        serving_ = std::thread([this] { server_.serve().ignore(); });
    }
    ~ApiRig() {
        server_.shutdown(std::chrono::steady_clock::now() + std::chrono::seconds(1));
        serving_.join();
    }

    std::string run(std::string_view input);

private:
    std::string substitute(std::string_view input) const;

    testsupport::TempDir dir_;
    std::unique_ptr<coord::Store> store_;
    coord::RecordPtr node_;
    std::string nodeID_, nodeToken_;
    coord::API api_;
    httpserve::Server server_;
    std::thread serving_;
};

std::string ApiRig::substitute(std::string_view input) const {
    std::string out(input);
    for (auto [mark, value] : {std::pair<std::string_view, const std::string&>{"@NODE@", nodeID_},
                               std::pair<std::string_view, const std::string&>{"@TOKEN@", nodeToken_}}) {
        for (std::size_t at = 0; (at = out.find(mark, at)) != std::string::npos; at += value.size()) {
            out.replace(at, mark.size(), value);
        }
    }
    return out;
}

// Empty text, or what an answer starts with: "HTTP/1.1 ", a status below 500
// and a blank.
bool answerStart(const std::string& reply) {
    if (reply.empty()) return true;
    if (reply.size() < 13 || reply.compare(0, 9, "HTTP/1.1 ") != 0 || reply[12] != ' ') return false;
    for (std::size_t i = 9; i < 12; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(reply[i]))) return false;
    }
    return reply[9] >= '1' && reply[9] <= '4';
}

std::string ApiRig::run(std::string_view input) {
    // The whole input, then a half-close, so that the server sees the end of
    // the input at once and no exchange waits for a time-out.
    std::string reply = testsupport::rawExchange(server_.port(), substitute(input), true, std::chrono::seconds(2));
    if (!answerStart(reply)) return "the answer does not start with a status line below 500: " + reply.substr(0, 80);
    // A machine busy with other work can starve the server's threads for a
    // moment, so a normal request gets three tries before the server counts
    // as broken.
    testsupport::HttpReply after;
    for (int attempt = 0; attempt < 3; ++attempt) {
        after = testsupport::httpRequest(server_.port(), "GET", "/v1/network");
        if (after.status == 200 && after.body.find(RangeText) != std::string::npos) return {};
    }
    return "the server no longer answers a normal request: " + after.raw.substr(0, 80);
}

}  // namespace

std::string checkHttp(Input in) {
    static ApiRig rig;
    return rig.run(asText(in));
}

}  // namespace tarnwick::fuzzcheck
