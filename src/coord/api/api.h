// The HTTP control API: four routes that put the store before the nodes.
//
//   POST /v1/register   join key in the body; answers the node's ID, token and address
//                       (a registered node keeps its token only when it presents
//                       it as its bearer token; otherwise it gets a new one)
//   POST /v1/endpoints  node ID (query "node") and bearer token; records endpoints
//   GET  /v1/netmap     node ID and bearer token; the node and all its peers
//   GET  /v1/network    no authentication; the range with used and free counts
//
// The API keeps no state of its own (when each node was last seen is kept
// apart, in SeenTimes, and the rate limits in RequestLimits); handlers hold no lock while they read a body or write
// an answer, and each store operation locks by itself. The two routes that
// change the state answer from the store's completion, once the change is
// saved; no thread of the server waits for the disk.
#pragma once

#include "coord/api/request_limits.h"
#include "coord/seen_times.h"
#include "coord/store.h"
#include "errs/error.h"
#include "httpserve/router.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::coord {

// Request bodies are read only as far as their first JSON value, and never
// beyond this many bytes.
inline constexpr std::size_t MaxBodyBytes = 65536;
// The error text of every answer with status 500; what went wrong goes to the
// process log only.
inline constexpr std::string_view InternalErrorText = "internal error: state not saved";
// The most local endpoints a node may publish.
inline constexpr std::size_t MaxLocalAddrs = 32;

struct API {
    coord::Store* store;    // shared with the relay's authenticator
    std::string relayAddr;  // host:port handed to nodes
    SeenTimes* seen = nullptr;  // when set, notes each node that registers or passes auth
    RequestLimits* limits = nullptr;  // when set, answers 429 to join keys, registrations and endpoint changes over it

    // A new router with the four routes bound to this record.
    httpserve::Router handler() const;

    // These two answer once the store has saved the change, through the
    // Reply, without holding a thread of the server while they wait.
    void registerNode(const httpserve::Request& r, httpserve::Reply reply) const;
    void endpoints(const httpserve::Request& r, httpserve::Reply reply) const;
    void netmap(httpserve::Response& w, const httpserve::Request& r) const;
    void network(httpserve::Response& w, const httpserve::Request& r) const;

    // Checks the node ID and bearer token; when they do not name a node, the
    // 401 answer is written and nothing is returned.
    std::optional<AuthorizedNode> authorize(httpserve::Response& w, const httpserve::Request& r) const;
    // authorize, and notes the node as seen: the check of a request's handler.
    std::optional<AuthorizedNode> auth(httpserve::Response& w, const httpserve::Request& r) const;
};

// The bearer token of the Authorization header, or empty text.
std::string bearer(const httpserve::Request& r);

// Empty text, or an IPv4 address and port ("1.2.3.4:80").
bool validAddr(std::string_view s);
bool validAddrs(const std::vector<std::string>& list);


}  // namespace tarnwick::coord
