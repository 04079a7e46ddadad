// The requests and responses that handlers see. They hold plain strings and
// know nothing of sockets, so handlers and their tests need no network code.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::httpserve {

struct Header {
    std::string name, value;
};

struct Request {
    std::string method;            // as received, e.g. "GET"
    std::string target;            // request target as received
    std::string path;              // the target's path, percent-decoded; "/" when an absolute-form target has none
    std::string query;             // after the first '?', without it, as received; empty when none
    std::vector<Header> headers;   // in arrival order
    std::string body;              // the bytes the route's BodyReader took (may be a prefix of the body)
    bool bodyUnreadable = false;   // the body broke off (malformed framing, the client stopped sending)
                                   // before the BodyReader was done; `body` holds what came before
    std::string clientAddress;     // the IP address the request comes from (see clientAddress())

    // Sets target, path and query from a request target in origin form
    // ("/path?query") or absolute form ("http://host:port/path?query");
    // false when it is in neither, or its path holds a malformed escape.
    bool setTarget(std::string requestTarget);
    // First value of the header, name matched without regard to case; empty when absent.
    std::string_view header(std::string_view name) const;
    // First value of a query parameter, percent-decoded ('+' is a blank; pairs
    // with bad escapes or a ';' are skipped); empty when absent.
    std::string queryValue(std::string_view key) const;
};

// Bytes that several answers share, kept alive by `owner` (none for text
// that lives as long as the program).
struct SharedBytes {
    std::shared_ptr<const void> owner;
    std::string_view bytes;
};

struct Response {
    int status = 200;
    std::vector<Header> headers;
    std::string body;
    // More of the body, sent after `body`: text shared with other answers,
    // sent from where it is instead of being copied into each answer.
    std::vector<SharedBytes> sharedBody;

    // The length of body and sharedBody together.
    std::size_t bodySize() const;

    // Sets a header, replacing any value set before under that name (any case).
    void set(std::string_view name, std::string value);
};

// A short plain-text answer, as the server and the router give on their own.
Response plainText(int status, std::string body);

using Handler = std::function<void(const Request&, Response&)>;

// The answer to one request, given once, from any thread, at once or later.
// A handler that takes a Reply (an AsyncHandler) may keep copies of it and
// return before answering: while it waits (for a disk write, say), no thread
// of the server's pool waits with it, and the request it was given stays
// valid until the answer is given or the server stops. The first answer
// counts and later ones are ignored; when the last copy goes away
// unanswered, the request is answered with 500. A Reply may outlive the
// server: an answer given after the server stopped goes nowhere.
class Reply {
public:
    // Receives the answer, or nothing when the last copy went away unanswered.
    using Deliver = std::function<void(std::optional<Response>)>;

    explicit Reply(Deliver deliver);
    void operator()(Response response) const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

using AsyncHandler = std::function<void(const Request&, Reply)>;

// Whether and how much of a request body a route reads before its handler
// runs: first `admit`, when set, looks at the request; when it gives false,
// the answer it wrote is sent and nothing of the body is read (nor "100
// Continue" sent). Otherwise never more than `limit` bytes are read, and
// reading stops early once `complete(bytesSoFar)` is true.
struct BodyReader {
    std::size_t limit = 0;                          // 0: the body is not read at all
    std::function<bool(std::string_view)> complete{}; // optional
    std::function<bool(const Request&, Response&)> admit{};  // optional
};

}  // namespace tarnwick::httpserve
