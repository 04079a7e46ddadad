// The HTTP control API: four routes that put the store before the nodes.
//
//   POST /v1/register   join key in the body; answers the node's ID, token and address
//                       (a registered node keeps its token only when it presents
//                       it as its bearer token; otherwise it gets a new one)
//   POST /v1/endpoints  node ID (query "node") and bearer token; records endpoints
//   GET  /v1/netmap     node ID and bearer token; the node and all its peers
//                       (with since=TAG, what changed since; with wait=SECONDS
//                       as well, once something has)
//   GET  /v1/network    no authentication; the range with used and free counts
//
// The API keeps the texts of the network map (MapTexts), made from the
// store's change feed, and the rate limits in RequestLimits. Handlers hold no lock while
// they read a body or write an answer, and each store operation locks by
// itself. The two routes that
// change the state answer from the store's completion, once the change is
// saved; no thread of the server waits for the disk.
#pragma once

#include "coord/api/map_texts.h"
#include "coord/api/map_waiters.h"
#include "coord/api/request_limits.h"
#include "coord/store.h"
#include "errs/error.h"
#include "httpserve/router.h"

#include <chrono>
#include <memory>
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
// The longest a request for the map may wait for it to change.
inline constexpr std::chrono::seconds MaxMapWait{120};
// The most local endpoints a node may publish.
inline constexpr std::size_t MaxLocalAddrs = 32;

struct API {
    coord::Store* store;    // shared with the relay's authenticator
    std::string relayAddr;  // host:port handed to nodes
    RequestLimits* limits = nullptr;  // when set, answers 429 to join keys, registrations and endpoint changes over it
    std::shared_ptr<MapTexts> maps = std::make_shared<MapTexts>();  // shared by the copies of this record
    MapWaiters* waiters = nullptr;  // when set, a request for the map may wait for a change

    // A new router with the four routes bound to this record.
    httpserve::Router handler() const;

    // These two answer once the store has saved the change, through the
    // Reply, without holding a thread of the server while they wait; the
    // map's answer may wait for a change of the map the same way.
    void registerNode(const httpserve::Request& r, httpserve::Reply reply) const;
    void endpoints(const httpserve::Request& r, httpserve::Reply reply) const;
    void netmap(const httpserve::Request& r, httpserve::Reply reply) const;
    void network(httpserve::Response& w, const httpserve::Request& r) const;

    // A request for what changed in the map since the tag `since`.
    struct MapQuery {
        Store* store;
        std::shared_ptr<MapTexts> maps;
        MapWaiters* waiters;
        std::string relayAddr;
        AuthorizedNode node;
        std::string since;

        MapQuery(const API& api, AuthorizedNode node, std::string since)
            : store(api.store), maps(api.maps), waiters(api.waiters), relayAddr(api.relayAddr),
              node(std::move(node)), since(std::move(since)) {}
        void answer(MapWaiters::Clock::time_point deadline, httpserve::Reply reply) const;
    };

    // Checks the node ID and bearer token (the store notes the node as seen);
    // when they do not name a node, the 401 answer is written and nothing is
    // returned.
    std::optional<AuthorizedNode> authorize(httpserve::Response& w, const httpserve::Request& r) const;
};

// The bearer token of the Authorization header, or empty text.
std::string bearer(const httpserve::Request& r);

// Empty text, or an IPv4 address and port ("1.2.3.4:80").
bool validAddr(std::string_view s);
bool validAddrs(const std::vector<std::string>& list);


}  // namespace tarnwick::coord
