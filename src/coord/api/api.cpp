#include "coord/api/api.h"

#include "apimessages/messages.h"
#include "coord/api/error_status.h"
#include "coord/api/netmap_body.h"
#include "coord/errors.h"
#include "coord/text.h"
#include "frame/frame.h"
#include "httpserve/ascii.h"
#include "ipv4/ipv4.h"
#include "jsontext/reader.h"
#include "jsontext/writer.h"
#include "logline/log.h"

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

// The wait a request asks for: whole seconds from 0 to MaxMapWait.
std::optional<std::chrono::seconds> mapWait(std::string_view text) {
    if (text.empty() || text.size() > 3) return std::nullopt;
    int seconds = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        seconds = seconds * 10 + (c - '0');
    }
    if (seconds > MaxMapWait.count()) return std::nullopt;
    return std::chrono::seconds(seconds);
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

std::optional<AuthorizedNode> API::authorize(Response& w, const Request& r) const {
    const std::string id = r.queryValue("node");
    const std::string token = bearer(r);
    // A node may write its ID in either case; only the lowercase text names
    // a node, so an ID in upper case passes here and then finds no node.
    if (!frame::parseID(frame::foldIDCase(id)).ok() || token.empty()) {
        writeErr(w, 401, "missing node or token");
        return std::nullopt;
    }
    std::optional<AuthorizedNode> node = store->Authorize({.nodeID = id, .token = token});
    if (!node) writeErr(w, 401, "invalid token");
    return node;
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
    const std::string presented = bearer(r);
    store->Join({.publicKey = req.PublicKey, .hostname = req.Hostname, .token = presented}, req.JoinKey,
                [store = store, relay = relayAddr, reply](errs::Result<RecordPtr> node) {
                        Response answer;
                        if (!node.ok()) {
                            writeStoreErr(answer, node.error(), "register");
                        } else {
                            const NodeRecord& n = **node;
                            writeJSON(answer, 200,
                                      apimessages::RegisterResponse{n.id.text(), n.token.text(), n.address.text(),
                                                                    store->Range().value_or(RangeInfo{}).cidr, relay});
                        }
                        reply(std::move(answer));
                    });
}

// Like the registration, the answer waits for the save without a thread.
void API::endpoints(const Request& r, httpserve::Reply reply) const {
    Response w;
    // Checked again: the route's admission checked the token before the body
    // was read, and the node may have been removed or given a new token since.
    const std::optional<AuthorizedNode> node = authorize(w, r);
    if (!node) return reply(std::move(w));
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
    if (auto wait = limits ? limits->takeEndpointChange(node->id().text()) : std::nullopt) {
        writeTooMany(w, *wait);
        return reply(std::move(w));
    }
    store->SetEndpoints(*node, req.Public, req.Local, [reply](errs::Error err) {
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
// whose If-None-Match names it gets 304 without a body. A request that names
// the tag it holds as `since` gets what changed since, and with `wait` it
// waits for a change without holding a thread of the server.
void API::netmap(const Request& r, httpserve::Reply reply) const {
    Response w;
    const std::optional<AuthorizedNode> node = authorize(w, r);
    if (!node) return reply(std::move(w));
    const std::string since = r.queryValue("since");
    const std::string waitText = r.queryValue("wait");
    std::chrono::seconds wait{0};
    if (!waitText.empty()) {
        const auto asked = mapWait(waitText);
        if (!asked || since.empty()) {
            writeErr(w, 400, asked ? "wait needs since" : "wait must be whole seconds from 0 to 120");
            return reply(std::move(w));
        }
        wait = *asked;
    }
    if (!since.empty()) return MapQuery{*this, *node, since}.answer(MapWaiters::Clock::now() + wait, std::move(reply));

    auto map = maps->forNode(*store, *node);
    if (!map.ok()) {
        writeStoreErr(w, map.error(), "netmap");
        return reply(std::move(w));
    }
    if (noneMatch(r.header("If-None-Match"), map->tag)) {
        w.status = 304;
        w.set("ETag", std::move(map->tag));
        return reply(std::move(w));
    }
    w.set("Content-Type", "application/json");
    w.set("ETag", map->tag);
    w.status = 200;
    writeWholeMap(w, *map, relayAddr, false);
    reply(std::move(w));
}

// Answers with what changed since the tag, the whole map when that is not
// known or not smaller, or, when nothing changed, 304 once the deadline has
// passed or waiting is not on offer. It keeps copies of what it needs: a
// waiting request outlives the handler that took it.
void API::MapQuery::answer(MapWaiters::Clock::time_point deadline, httpserve::Reply reply) const {
    Response w;
    auto map = maps->forNode(*store, node);
    if (!map.ok()) {
        writeStoreErr(w, map.error(), "netmap");
        return reply(std::move(w));
    }
    const std::optional<std::uint64_t> known = maps->versionOfTag(since);
    if (known && *known == map->texts->textVersion) {
        if (waiters && deadline > MapWaiters::Clock::now()) {
            return waiters->wait(*known, deadline, [query = *this, reply] { query.answer({}, reply); });
        }
        w.status = 304;
        w.set("ETag", std::move(map->tag));
        return reply(std::move(w));
    }
    w.status = 200;
    w.set("Content-Type", "application/json");
    w.set("ETag", map->tag);
    const auto changes = known ? map->texts->changesSince(*known) : nullptr;
    if (!changes || !writeMapChanges(w, *map, *changes, node.id().text(), relayAddr)) writeWholeMap(w, *map, relayAddr, true);
    reply(std::move(w));
}

void API::network(Response& w, const Request&) const {
    const std::optional<RangeInfo> info = store->Range();
    if (!info) return writeErr(w, 409, std::string(ErrNoRange.message));
    writeJSON(w, 200, apimessages::NetworkResponse{info->cidr, info->used, info->free});
}

httpserve::Router API::handler() const {
    const httpserve::BodyReader firstJSONValue{MaxBodyBytes, jsontext::firstValueComplete};
    // The node is authenticated before anything of its body is read.
    httpserve::BodyReader firstJSONValueOfANode = firstJSONValue;
    firstJSONValueOfANode.admit = [this](const Request& r, Response& w) { return authorize(w, r).has_value(); };
    auto bind = [this](void (API::*handler)(Response&, const Request&) const) {
        return [this, handler](const Request& r, Response& w) { (this->*handler)(w, r); };
    };
    auto bindLater = [this](void (API::*handler)(const Request&, httpserve::Reply) const) {
        return [this, handler](const Request& r, httpserve::Reply reply) { (this->*handler)(r, std::move(reply)); };
    };
    httpserve::Router router;
    router.handleAsync("POST", "/v1/register", bindLater(&API::registerNode), firstJSONValue);
    router.handleAsync("POST", "/v1/endpoints", bindLater(&API::endpoints), firstJSONValueOfANode);
    router.handleAsync("GET", "/v1/netmap", bindLater(&API::netmap));
    router.handle("GET", "/v1/network", bind(&API::network));
    return router;
}

}  // namespace tarnwick::coord
