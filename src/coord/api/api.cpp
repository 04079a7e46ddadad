#include "coord/api/api.h"

#include "apimessages/messages.h"
#include "coord/api/error_status.h"
#include "coord/errors.h"
#include "coord/text.h"
#include "frame/frame.h"
#include "httpserve/ascii.h"
#include "ipv4/ipv4.h"
#include "jsontext/reader.h"
#include "jsontext/writer.h"
#include "logline/log.h"

#include <cstdio>

namespace tarnwick::coord {

namespace {

using httpserve::Request;
using httpserve::Response;

template <class T>
void writeJSON(Response& w, int code, const T& v) {
    w.set("Content-Type", "application/json");
    w.status = code;
    w.body = jsontext::toText(v, jsontext::Layout::Compact);
}

void writeErr(Response& w, int code, std::string msg) { writeJSON(w, code, apimessages::ErrorResponse{std::move(msg)}); }

// The answer's text is the message of a store error kind. Any other failure
// (a save that failed, the random source) may name paths and system errors:
// the answer says only that the state was not saved, and the process log
// gets the whole message.
void writeStoreErr(Response& w, const errs::Error& err, std::string_view route) {
    const int status = httpStatus(err);
    if (status != 500) return writeErr(w, status, err.message());
    logline::line("api: " + std::string(route) + ": " + err.message());
    writeErr(w, status, std::string(InternalErrorText));
}

void writeTooMany(Response& w, std::chrono::seconds retryAfter) {
    writeErr(w, 429, "too many requests; retry after " + std::to_string(retryAfter.count()) + "s");
    w.set("Retry-After", std::to_string(retryAfter.count()));
}

// The body was read by the route's body reader: at most MaxBodyBytes, up to
// the end of its first JSON value. A body that broke off before that is as
// bad as malformed JSON.
template <class T>
bool readJSON(Response& w, const Request& r, T& dst) {
    if (r.bodyUnreadable || !jsontext::readFirst(r.body, dst).ok()) {
        writeErr(w, 400, "invalid JSON");
        return false;
    }
    return true;
}

// A JSON string as the answers write it.
std::string jsonString(std::string_view text) {
    jsontext::Writer w(jsontext::Layout::Compact);
    w.string(text);
    return w.take();
}

// The NetmapResponse for the asking node: the range, the relay and the
// asking node's entry made here, then every other node's entry in list order
// sent from the text the map's answers share.
void writeNetmapBody(Response& w, const NetmapEntries& map, std::string_view relayAddr) {
    static constexpr std::string_view End = "]}\n";
    w.body = "{\"cidr\":" + jsonString(map.cidr) + ",\"relay\":" + jsonString(relayAddr) + ",\"self\":";
    w.body += map.joined->entry(map.self);
    w.body += ",\"peers\":[";
    const auto [before, after] = map.joined->without(map.self);
    w.sharedBody = {{map.joined, before}, {map.joined, after}, {nullptr, End}};
}

// Names the bytes of one node's network map: the store's epoch and map
// version, and the node's place in the list.
std::string netmapTag(const NetmapEntries& map) {
    char tag[64];
    std::snprintf(tag, sizeof tag, "\"%016llx-%llx-%zx\"", static_cast<unsigned long long>(map.epoch),
                  static_cast<unsigned long long>(map.version), map.self);
    return tag;
}

// Whether an If-None-Match value names tag: "*", or a list of tags separated
// by commas, each possibly marked weak with W/ (compared weakly, as for GET).
bool noneMatch(std::string_view value, std::string_view tag) {
    while (!value.empty()) {
        std::size_t comma = value.find(',');
        std::string_view one = trimSpace(value.substr(0, comma));
        if (one.starts_with("W/")) one.remove_prefix(2);
        if (one == "*" || one == tag) return true;
        if (comma == std::string_view::npos) break;
        value.remove_prefix(comma + 1);
    }
    return false;
}

}  // namespace

std::string bearer(const Request& r) {
    std::string_view value = r.header("Authorization");
    if (value.size() < 7 || !httpserve::equalFold(value.substr(0, 7), "Bearer ")) return "";
    return std::string(trimSpace(value.substr(7)));
}

bool validAddr(std::string_view s) { return s.empty() || ipv4::parseEndpoint(s).has_value(); }

bool validAddrs(const std::vector<std::string>& list) {
    for (const auto& s : list) {
        if (!validAddr(s)) return false;
    }
    return true;
}

std::optional<API::NodeAuth> API::auth(Response& w, const Request& r) const {
    std::string id = r.queryValue("node");
    std::string token = bearer(r);
    if (!frame::parseID(id).ok() || token.empty()) {
        writeErr(w, 401, "missing node or token");
        return std::nullopt;
    }
    if (!store->Authorize(id, token)) {
        writeErr(w, 401, "invalid token");
        return std::nullopt;
    }
    if (seen) seen->touch(id);
    return NodeAuth{std::move(id), std::move(token)};
}

// The answer waits for the save of the registration without holding a thread
// of the server: the store's completion gives it.
void API::registerNode(const Request& r, httpserve::Reply reply) const {
    Response w;
    if (auto wait = limits ? limits->joinRefused(r) : std::nullopt) {
        writeTooMany(w, *wait);
        return reply(std::move(w));
    }
    apimessages::RegisterRequest req;
    if (!readJSON(w, r, req)) return reply(std::move(w));
    if (!store->CheckJoinKey(req.JoinKey)) {
        if (limits) limits->wrongKey(r);
        writeErr(w, 401, "invalid auth key");
        return reply(std::move(w));
    }
    if (auto wait = limits ? limits->takeRegistration(r) : std::nullopt) {
        writeTooMany(w, *wait);
        return reply(std::move(w));
    }
    // The completion may run after this API record is gone, so it takes what
    // it needs; the store outlives its completions.
    // A node that presents its current token keeps it; see Store::Register.
    // A key of its own that has no use left is refused here, with the same
    // answer as a wrong key.
    store->Join(req.PublicKey, req.Hostname, req.JoinKey, bearer(r),
                    [store = store, relay = relayAddr, seen = seen, reply](errs::Result<Node> node) {
                        Response answer;
                        if (!node.ok()) {
                            writeStoreErr(answer, node.error(), "register");
                        } else {
                            if (seen) seen->touch(node->ID);
                            writeJSON(answer, 200,
                                      apimessages::RegisterResponse{node->ID, node->Token, node->Address,
                                                                store->Range().cidr, relay});
                        }
                        reply(std::move(answer));
                    });
}

// Like the registration, the answer waits for the save without a thread.
void API::endpoints(const Request& r, httpserve::Reply reply) const {
    Response w;
    const std::optional<NodeAuth> a = auth(w, r);
    if (!a) return reply(std::move(w));
    apimessages::EndpointsRequest req;
    if (!readJSON(w, r, req)) return reply(std::move(w));
    if (req.Local.size() > MaxLocalAddrs) {
        writeErr(w, 400, "too many local addresses");
        return reply(std::move(w));
    }
    if (!validAddr(req.Public) || !validAddrs(req.Local)) {
        writeErr(w, 400, "addresses must be IPv4 host:port");
        return reply(std::move(w));
    }
    if (auto wait = limits ? limits->takeEndpointChange(a->id) : std::nullopt) {
        writeTooMany(w, *wait);
        return reply(std::move(w));
    }
    store->SetEndpoints(a->id, a->token, req.Public, req.Local, [reply](errs::Error err) {
        Response answer;
        if (!err.ok()) {
            writeStoreErr(answer, err, "endpoints");
        } else {
            answer.status = 204;
        }
        reply(std::move(answer));
    });
}

// The answer carries an ETag that changes whenever its bytes would; a request
// whose If-None-Match names it gets 304 without a body.
void API::netmap(Response& w, const Request& r) const {
    const std::optional<NodeAuth> a = auth(w, r);
    if (!a) return;
    auto map = store->NetmapTexts(a->id, a->token);
    if (!map.ok()) return writeStoreErr(w, map.error(), "netmap");
    std::string tag = netmapTag(*map);
    if (noneMatch(r.header("If-None-Match"), tag)) {
        w.status = 304;
        w.set("ETag", std::move(tag));
        return;
    }
    w.set("Content-Type", "application/json");
    w.set("ETag", std::move(tag));
    w.status = 200;
    writeNetmapBody(w, *map, relayAddr);
}

void API::network(Response& w, const Request&) const {
    RangeInfo info = store->Range();
    if (!info.ok) return writeErr(w, 409, std::string(ErrNoRange.message));
    writeJSON(w, 200, apimessages::NetworkResponse{info.cidr, info.used, info.free});
}

httpserve::Router API::handler() const {
    const httpserve::BodyReader firstJSONValue{MaxBodyBytes, jsontext::firstValueComplete};
    // The node is authenticated before anything of its body is read.
    httpserve::BodyReader firstJSONValueOfANode = firstJSONValue;
    firstJSONValueOfANode.admit = [this](const Request& r, Response& w) { return auth(w, r).has_value(); };
    auto bind = [this](void (API::*handler)(Response&, const Request&) const) {
        return [this, handler](const Request& r, Response& w) { (this->*handler)(w, r); };
    };
    auto bindLater = [this](void (API::*handler)(const Request&, httpserve::Reply) const) {
        return [this, handler](const Request& r, httpserve::Reply reply) { (this->*handler)(r, std::move(reply)); };
    };
    httpserve::Router router;
    router.handleAsync("POST", "/v1/register", bindLater(&API::registerNode), firstJSONValue);
    router.handleAsync("POST", "/v1/endpoints", bindLater(&API::endpoints), firstJSONValueOfANode);
    router.handle("GET", "/v1/netmap", bind(&API::netmap));
    router.handle("GET", "/v1/network", bind(&API::network));
    return router;
}

}  // namespace tarnwick::coord
