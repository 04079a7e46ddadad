/*
 * Turns admin HTTP requests into control actions and lookups, and writes the results as JSON.
 * addApiRoutes puts one shared Routes object behind all the paths. For the ordinary routes a
 * wrapper checks the token, calls the handler with it and sets the security headers. Inside a
 * handler, readBody, wellFormed and failed write the error answer themselves, so the handler only
 * has to return. The event route answers later, through a callback, and so does its own token
 * check and headers.
 */
#include "admin/api_routes.h"

#include "admin/json_answer.h"
#include "admin/security_headers.h"
#include "coord/api/api.h"
#include "datetext/date_text.h"
#include "jsontext/reader.h"
#include "version/version.h"

#include <algorithm>
#include <charconv>

namespace tarnwick::admin {

namespace {

using namespace std::chrono_literals;
using httpserve::Request;
using httpserve::Response;

// How long a request for new events may wait, at most.
constexpr auto MaxEventWait = 30s;
// A node counts as online when seen this recently.
constexpr auto RecentlySeen = 2min;

struct Overview {
    std::string range;
    std::int64_t used = 0;
    std::int64_t free = 0;
    std::int64_t nodes = 0;
    std::int64_t nodesSeenRecently = 0;
    std::int64_t relaySessions = 0;
    std::int64_t datagramsPerSecond = 0;
    std::int64_t bytesPerSecond = 0;
    std::string lastSave;  // RFC 3339, or empty: none yet
    bool lastSaveFailed = false;
    std::string role;
    std::string version;
    std::vector<Minute> lastHour;
};

// The pointer parameter has no name and is never read; its type alone selects the overload for
// this record.
constexpr auto jsonFields(const Overview*) {
    using jsontext::always;
    return std::tuple{always("range", &Overview::range),
                      always("used", &Overview::used),
                      always("free", &Overview::free),
                      always("nodes", &Overview::nodes),
                      always("nodesSeenRecently", &Overview::nodesSeenRecently),
                      always("relaySessions", &Overview::relaySessions),
                      always("datagramsPerSecond", &Overview::datagramsPerSecond),
                      always("bytesPerSecond", &Overview::bytesPerSecond),
                      always("lastSave", &Overview::lastSave),
                      always("lastSaveFailed", &Overview::lastSaveFailed),
                      always("role", &Overview::role),
                      always("version", &Overview::version),
                      always("lastHour", &Overview::lastHour)};
}

struct NodesAnswer {
    std::vector<control::NodeEntry> nodes;
};
constexpr auto jsonFields(const NodesAnswer*) { return std::tuple{jsontext::always("nodes", &NodesAnswer::nodes)}; }

struct KeysAnswer {
    std::vector<control::KeyEntry> keys;
    bool networkKeyDisabled = false;
};
constexpr auto jsonFields(const KeysAnswer*) {
    using jsontext::always;
    return std::tuple{always("keys", &KeysAnswer::keys), always("networkKeyDisabled", &KeysAnswer::networkKeyDisabled)};
}

struct NetworkKey {
    std::string key;
};
constexpr auto jsonFields(const NetworkKey*) { return std::tuple{jsontext::always("key", &NetworkKey::key)}; }

// The body of a removal or a revocation.
struct ByID {
    std::string id;
};
constexpr auto jsonFields(const ByID*) { return std::tuple{jsontext::always("id", &ByID::id)}; }

struct Done {
    bool done = true;
};
constexpr auto jsonFields(const Done*) { return std::tuple{jsontext::always("done", &Done::done)}; }

// Fills dst from the body. On false the 400 answer is already written, and the caller must return
// without writing another.
template <class T>
bool readBody(Response& w, const Request& r, T& dst) {
    if (r.bodyUnreadable || !jsontext::readFirst(r.body, dst).ok()) {
        writeError(w, 400, "the body is not the JSON object this route takes");
        return false;
    }
    return true;
}

// Whether the request names a thing by an ID of the form the control
// channel takes; a 400 answer is written when not.
bool wellFormed(Response& w, const control::Request& r, std::string_view what) {
    // The request is written out and parsed back, so the control channel's own parser decides and
    // no second copy of its rule is needed here.
    if (control::parseRequest(control::formatRequest(r)).ok()) return true;
    writeError(w, 400, "that is not a " + std::string(what) + " ID");
    return false;
}

// The answer of an action that failed, or nothing when it did not.
bool failed(Response& w, const control::Answer& a) {
    // An empty error text is the sign of success. Any other becomes a 500, so handlers test for
    // the caller's own mistakes before they act.
    if (a.error.empty()) return false;
    writeError(w, 500, a.error);
    return true;
}

// The handlers are const and keep what belongs to a request in local variables, because the
// server's threads share the one object.
class Routes {
public:
    explicit Routes(const ApiParts& parts) : p_(parts) {}

    void overview(const Request&, Response& w, const std::string& token) const {
        Overview o;
        // Without a range the three fields keep their defaults, an empty text and zeros.
        if (auto range = p_.store.Range()) {
            o.range = range->cidr;
            o.used = range->used;
            o.free = range->free;
        }
        const control::Answer listed = p_.actions.act({control::Op::ListNodes, ""}, token);
        // At 12:10:30 the limit is 12:08:30, and a node last seen exactly then still counts.
        const std::string since = datetext::rfc3339(std::chrono::system_clock::now() - RecentlySeen);
        o.nodes = static_cast<std::int64_t>(listed.nodes.size());
        for (const control::NodeEntry& n : listed.nodes) {
            // RFC 3339 times in UTC compare as text.
            if (!n.lastSeen.empty() && n.lastSeen >= since) ++o.nodesSeenRecently;
        }
        const ServerFigures figures = p_.actions.figures();
        o.relaySessions = figures.relaySessions;
        const Rates rates = p_.activity.rates();
        o.datagramsPerSecond = rates.datagramsPerSecond;
        o.bytesPerSecond = rates.bytesPerSecond;
        // A zero means no save yet; formatting it would show a date in 1970, so the text stays
        // empty.
        if (figures.lastSave != 0) {
            o.lastSave = datetext::rfc3339(std::chrono::system_clock::time_point{std::chrono::seconds{figures.lastSave}});
        }
        o.lastSaveFailed = figures.lastSaveFailed;
        o.role = "active";
        o.version = std::string(version::number());
        // The minutes end at the one holding this moment, even when no sample has fallen into it
        // yet; it then shows zeros.
        o.lastHour = p_.activity.lastHour(std::chrono::system_clock::now());
        writeJson(w, 200, o);
    }

    void nodes(const Request&, Response& w, const std::string& token) const {
        control::Answer a = p_.actions.act({control::Op::ListNodes, ""}, token);
        if (failed(w, a)) return;
        writeJson(w, 200, NodesAnswer{std::move(a.nodes)});
    }

    void removeNode(const Request& r, Response& w, const std::string& token) const {
        ByID body;
        if (!readBody(w, r, body)) return;
        const control::Request remove{control::Op::RemoveNode, body.id};
        if (!wellFormed(w, remove, "node")) return;
        // The list is fetched first so that an unknown ID gets a 404; an error from the removal
        // itself would come out as a 500.
        const control::Answer listed = p_.actions.act({control::Op::ListNodes, ""}, token);
        if (std::none_of(listed.nodes.begin(), listed.nodes.end(), [&](const auto& n) { return n.id == body.id; })) {
            return writeError(w, 404, "no node ID " + body.id);
        }
        if (failed(w, p_.actions.act(remove, token))) return;
        writeJson(w, 200, Done{});
    }

    void keys(const Request&, Response& w, const std::string& token) const {
        control::Answer a = p_.actions.act({control::Op::ListKeys, ""}, token);
        if (failed(w, a)) return;
        // Only the flag is taken from this answer; the listing gives join keys but not the network
        // key.
        const control::Answer shown = p_.actions.act({control::Op::ShowKey, ""}, token);
        writeJson(w, 200, KeysAnswer{std::move(a.keys), shown.keyDisabled});
    }

    void createKey(const Request& r, Response& w, const std::string& token) const {
        control::KeyCreation c;
        if (!readBody(w, r, c)) return;
        // The expiry starts out unset and is filled in below only when the body gives one.
        coord::JoinKeyOptions options{c.uses, c.reusable, std::nullopt, c.ephemeral, c.note};
        // Zero stands for no expiry given, so only a negative number is refused here.
        if (c.expiresIn < 0) return writeError(w, 400, "a key expires after now");
        if (c.expiresIn != 0) options.expiresIn = std::chrono::seconds{c.expiresIn};
        // The options are checked before the action runs, so that a bad one is answered with 400
        // and the reason; after act() any error text becomes a 500.
        if (auto err = coord::checkJoinKeyOptions(options); !err.ok()) return writeError(w, 400, err.message());
        control::Answer a = p_.actions.act({control::Op::CreateKey, {}, {}, c}, token);
        if (failed(w, a)) return;
        // The answer below takes the first created entry, so exactly one must be there.
        if (a.created.size() != 1) return writeError(w, 500, "no key was made");
        // The secret travels in this answer, beside the entry of the new key.
        writeJson(w, 201, control::CreatedKey{std::move(a.created[0]), std::move(a.secret)});
    }

    void revokeKey(const Request& r, Response& w, const std::string& token) const {
        ByID body;
        if (!readBody(w, r, body)) return;
        // A join key's ID goes into the third field of the request, with the second left empty; a
        // node's ID goes into the second.
        const control::Request revoke{control::Op::RevokeKey, {}, body.id};
        if (!wellFormed(w, revoke, "join key")) return;
        const control::Answer listed = p_.actions.act({control::Op::ListKeys, ""}, token);
        // As with nodes, an ID that is well formed but not listed gets a 404 before anything is
        // revoked.
        if (std::none_of(listed.keys.begin(), listed.keys.end(), [&](const auto& k) { return k.id == body.id; })) {
            return writeError(w, 404, "no join key ID " + body.id);
        }
        if (failed(w, p_.actions.act(revoke, token))) return;
        writeJson(w, 200, Done{});
    }

    void rotateNetworkKey(const Request&, Response& w, const std::string& token) const {
        control::Answer a = p_.actions.act({control::Op::RotateKey, ""}, token);
        if (failed(w, a)) return;
        // The new network key is returned in the answer, so the console can show it without asking
        // again.
        writeJson(w, 200, NetworkKey{std::move(a.key)});
    }

    void disableNetworkKey(const Request&, Response& w, const std::string& token) const {
        if (failed(w, p_.actions.act({control::Op::DisableKey, ""}, token))) return;
        writeJson(w, 200, Done{});
    }

    // ?after=N gives the events after number N; with &wait=S (seconds, at
    // most MaxEventWait) a request that finds none waits for the next.
    void events(const Request& r, httpserve::Reply reply) const {
        Response w;
        // When the check fails it has already filled w, which only needs the headers before it is
        // sent.
        if (!p_.tokens.check(r, w)) {
            setSecurityHeaders(w);
            return reply(std::move(w));
        }
        std::uint64_t after = 0;
        std::uint64_t wait = 0;
        // With both parameters absent, after and wait stay 0: events are asked for from the start,
        // without waiting.
        if (!number(r.queryValue("after"), after) || !number(r.queryValue("wait"), wait)) {
            writeError(w, 400, "after and wait are whole numbers");
            setSecurityHeaders(w);
            return reply(std::move(w));
        }
        // The limit is applied while the number is still unsigned, so even the largest 64-bit
        // value becomes 30 seconds and cannot overflow the duration.
        const auto waitFor = std::chrono::seconds{std::min<std::uint64_t>(wait, MaxEventWait.count())};
        // The history may call this after events() has returned, so the lambda keeps its own copy
        // of reply and sets the headers itself.
        p_.events.answer(after, waitFor, httpserve::Reply([reply](std::optional<Response> answer) {
            if (!answer) return;  // the last copy went away: the server gives its own answer
            setSecurityHeaders(*answer);
            reply(std::move(*answer));
        }));
    }

    // An absent parameter is 0.
    static bool number(const std::string& text, std::uint64_t& value) {
        if (text.empty()) return true;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        // The whole text must be used up: "12x" stops at the x and fails, "-1" has no unsigned
        // reading, and a number beyond 64 bits sets ec.
        return ec == std::errc{} && end == text.data() + text.size();
    }

    const ApiParts& parts() const { return p_; }

private:
    ApiParts p_;
};

}  // namespace

void addApiRoutes(httpserve::Router& router, const ApiParts& parts) {
    // Each handler below holds a copy of this pointer, which keeps the object alive after this
    // function returns.
    auto routes = std::make_shared<const Routes>(parts);
    using Method = void (Routes::*)(const Request&, Response&, const std::string&) const;
    // Every route: the token first, then the route's work, and the same
    // headers on every answer.
    auto checked = [routes](Method m) {
        return [routes, m](const Request& r, Response& w) {
            // A refused token skips the handler, and the answer the check wrote goes out with the
            // same headers.
            if (auto token = routes->parts().tokens.check(r, w)) ((*routes).*m)(r, w, *token);
            setSecurityHeaders(w);
        };
    };
    // A body is read only once the token passed.
    httpserve::BodyReader body{coord::MaxBodyBytes, jsontext::firstValueComplete};
    // This hook can only say yes or no, so the wrapper checks the token again to get the value
    // that the handlers pass to act().
    body.admit = [routes](const Request& r, Response& w) {
        if (routes->parts().tokens.check(r, w)) return true;
        setSecurityHeaders(w);
        return false;
    };
    router.handle("GET", "/admin/api/overview", checked(&Routes::overview));
    router.handle("GET", "/admin/api/nodes", checked(&Routes::nodes));
    router.handle("POST", "/admin/api/nodes/remove", checked(&Routes::removeNode), body);
    router.handle("GET", "/admin/api/keys", checked(&Routes::keys));
    router.handle("POST", "/admin/api/keys/create", checked(&Routes::createKey), body);
    router.handle("POST", "/admin/api/keys/revoke", checked(&Routes::revokeKey), body);
    // This handler and the next ignore the body, but passing the reader still puts the token check
    // ahead of reading one.
    router.handle("POST", "/admin/api/network-key/rotate", checked(&Routes::rotateNetworkKey), body);
    router.handle("POST", "/admin/api/network-key/disable", checked(&Routes::disableNetworkKey), body);
    // This route bypasses the wrapper, so events() must keep its own token check.
    router.handleAsync("GET", "/admin/api/events",
                       [routes](const Request& r, httpserve::Reply reply) { routes->events(r, std::move(reply)); });
}

}  // namespace tarnwick::admin
