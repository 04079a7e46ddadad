#include "httpserve/connection.h"

// g++ 12 wrongly reports Asio's coroutine frames, which have a matching
// operator new and delete of their own, as freed by a mismatched function.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <algorithm>
#include <exception>
#include <iterator>
#include <optional>
#include <span>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/container/small_vector.hpp>

#include "datetext/date_text.h"
#include "httpserve/ascii.h"
#include "httpserve/exception_text.h"
#include "httpserve/pending_reply.h"
#include "httpserve/response_wire.h"
#include "logline/log.h"

namespace tarnwick::httpserve {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using boost::system::error_code;

namespace {

constexpr std::uint32_t HeaderLimit = 64 * 1024;   // request line and header fields together
constexpr std::size_t KeptBuffer = 1024;           // room for the next request that a kept-alive connection keeps
constexpr std::size_t BodyStep = 16 * 1024;        // body bytes taken from the parser at a time,
constexpr std::size_t FirstBodyStep = 1024;        // and at first: a body grows as it arrives
constexpr std::size_t SkipLimit = 256 * 1024;      // unread body skipped to keep a connection open,
constexpr auto SkipTime = std::chrono::seconds(1); // within this time
constexpr auto AsTuple = asio::as_tuple(asio::use_awaitable);

// The server's own answers to requests it does not pass to a route.
Response badRequest() { return plainText(400, "400 bad request\n"); }
Response headerTooLarge() { return plainText(431, "431 request header fields too large\n"); }
Response handlerFailed() { return plainText(500, "500 internal server error\n"); }

// A malformed request gets an answer; a closed, reset or timed-out
// connection just ends.
std::optional<Response> answerToReadError(error_code error) {
    if (error == http::error::header_limit || error == http::error::buffer_overflow) return headerTooLarge();
    if (error.category() != http::make_error_code(http::error::bad_method).category()) return std::nullopt;
    if (error == http::error::end_of_stream || error == http::error::partial_message) return std::nullopt;
    return badRequest();
}

// The request of a header; nothing when its target is neither a path nor an
// absolute URL, or holds a malformed escape.
std::optional<Request> requestOf(const http::request_header<>& head) {
    Request request;
    request.method = std::string(head.method_string());
    if (!request.setTarget(std::string(head.target()))) return std::nullopt;
    request.headers.reserve(static_cast<std::size_t>(std::distance(head.begin(), head.end())));
    for (const auto& field : head) {
        request.headers.push_back({std::string(field.name_string()), std::string(field.value())});
    }
    return request;
}

std::size_t countHeaders(const Request& request, std::string_view name) {
    return std::count_if(request.headers.begin(), request.headers.end(),
                         [&](const Header& h) { return equalFold(h.name, name); });
}

// Requests refused before routing (the parser has refused versions other than
// 1.0 and 1.1 already, requestOf() unusable targets): a missing or repeated
// Host, or a body whose end cannot be found (a transfer coding other than
// chunked last).
std::optional<Response> refusal(const Request& request, unsigned version, bool chunked) {
    std::size_t hosts = countHeaders(request, "Host");
    if (hosts > 1 || (version == 11 && hosts == 0)) return badRequest();
    if (countHeaders(request, "Transfer-Encoding") > 0 && !chunked) return badRequest();
    return std::nullopt;
}

void logFailure(const Request& request, std::string_view failure) {
    logline::line("http: handler for " + request.method + " " + request.path + " failed: " + std::string(failure));
}

// The answer a route gave, unless it gave none or one whose status is outside
// 200..999: then 500 in its place, and a line in the log.
Response checkedAnswer(const Request& request, std::optional<Response> answer) {
    if (!answer) {
        logFailure(request, "no answer given");
        return handlerFailed();
    }
    if (answer->status < 200 || answer->status > 999) {
        logFailure(request, "invalid status " + std::to_string(answer->status));
        return handlerFailed();
    }
    return std::move(*answer);
}

// The answer of a route's admission check when it refuses the request.
std::optional<Response> admission(const BodyReader& reader, const Request& request) {
    if (!reader.admit) return std::nullopt;
    Response refusal;
    try {
        if (reader.admit(request, refusal)) return std::nullopt;
    } catch (...) {
        logFailure(request, exceptionText(std::current_exception()));
        return handlerFailed();
    }
    return checkedAnswer(request, std::move(refusal));
}

}  // namespace

struct Connection::Parser : http::request_parser<http::buffer_body> {};

Connection::Connection(asio::ip::tcp::socket socket, asio::ip::address peer, const ConnectionContext& context)
    : stream_(std::move(socket)),
      watchdog_(stream_.get_executor()),
      peer_(std::move(peer)),
      peerText_(peer_.to_string()),
      peerIsProxy_(isTrustedProxy(peer_, context.trustedProxies)),
      buffer_(HeaderLimit),
      context_(context) {}

asio::any_io_executor Connection::executor() { return stream_.get_executor(); }

// From another thread the socket is only shut down, which ends the pending
// read on the connection's loop; both calls used here just read the
// descriptor and make one system call, and the lock keeps it open. The
// close itself is posted to the loop, for systems where a shutdown does not
// end a pending read.
void Connection::closeIfIdle() {
    {
        sync::Lock lock(closeMu_);
        error_code ignored;
        if (!idle_ || stream_.socket().available(ignored) > 0) return;
        stream_.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        idle_ = false;
    }
    asio::post(stream_.get_executor(), [self = shared_from_this()] { self->close(); });
}

void Connection::close() {
    sync::Lock lock(closeMu_);
    idle_ = false;
    stream_.close();
}

bool Connection::becomeIdle() {
    sync::Lock lock(closeMu_);
    if (context_.shuttingDown || !stream_.socket().is_open()) return false;
    idle_ = true;
    return true;
}

void Connection::stopIdling() {
    sync::Lock lock(closeMu_);
    idle_ = false;
}

void Connection::dropPendingReply() {
    if (pendingReply_) pendingReply_->close();
}

// co_await stays out of loop and if conditions here: g++ 12 miscompiles some
// of those (a resumed frame then traps).
asio::awaitable<void> Connection::run() {
    // Writes are tried at once, and wait for the loop only when the system
    // cannot take all of an answer.
    error_code ignored;
    stream_.socket().non_blocking(true, ignored);
    // An answer leaves in one write; it need not wait for the client's
    // acknowledgement of the previous one.
    stream_.socket().set_option(asio::ip::tcp::no_delay(true), ignored);
    const auto now = std::chrono::steady_clock::now();
    headerDeadline_ = now + context_.headerTimeout;  // the first request's, from the start
    armWatchdog(now + shortestWait());
    for (;;) {
        const bool keepOpen = co_await serveRequest();
        if (!keepOpen) break;
    }
    co_await closeGracefully();
}

// Serves one request; true when the connection stays open for the next one.
asio::awaitable<bool> Connection::serveRequest() {
    if (context_.shuttingDown) co_return false;
    Parser parser;
    parser.header_limit(HeaderLimit);
    parser.body_limit(boost::none);  // routes bound what they read; the rest is skipped or the connection closed

    // A kept-alive connection waits up to the idle time for its next request;
    // a new one has the header time for its first from the start.
    if (buffer_.size() == 0) {
        const auto waitUntil =
            headerDeadline_ ? *headerDeadline_ : std::chrono::steady_clock::now() + context_.idleTimeout;
        const bool arrived = co_await awaitFirstBytes(waitUntil);
        if (!arrived) co_return false;
    }
    if (!headerDeadline_) headerDeadline_ = std::chrono::steady_clock::now() + context_.headerTimeout;
    error_code headerError = parseBuffered(parser);
    if (headerError == http::error::need_more) {
        stream_.expires_at(*headerDeadline_);
        auto [readError, readBytes] = co_await http::async_read_header(stream_, buffer_, parser, AsTuple);
        stream_.expires_never();
        headerError = readError;
    }
    headerDeadline_.reset();  // the next request's time runs from its first byte
    const auto started =
        context_.observer ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
    if (headerError) {
        if (auto answer = answerToReadError(headerError)) {
            const int status = answer->status;
            co_await answerLast(std::move(*answer));
            answered({}, status, started);
        }
        co_return false;
    }

    const auto& head = parser.get();
    std::optional<Request> received = requestOf(head);
    if (received) {
        received->clientAddress =
            peerIsProxy_ ? clientAddress(peer_, received->headers, context_.trustedProxies) : peerText_;
    }
    std::optional<Response> refused = received ? refusal(*received, head.version(), parser.chunked()) : badRequest();
    if (refused) {
        const int status = refused->status;
        co_await answerLast(std::move(*refused));
        answered({}, status, started);
        co_return false;
    }
    Request& request = *received;
    Router::Match match = context_.router.match(request);
    BodyProgress body;
    body.expectsContinue = head.version() == 11 && equalFold(request.header("Expect"), "100-continue");
    std::optional<Response> response = std::move(match.answer);
    if (match.route) response = co_await serveRoute(*match.route, parser, request, body);
    if (!response) co_return false;

    // A body left unread is skipped before the next request, unless the client
    // waits for a 100 Continue it was not given or the rest is known to be too
    // long. A body that broke off cannot be skipped.
    const bool bodyLeft = !parser.is_done();
    const auto bodyRemaining = parser.content_length_remaining();
    const bool cannotSkip = (body.expectsContinue && !body.continued) || body.broken ||
                            (bodyRemaining && *bodyRemaining > SkipLimit);
    Framing framing;
    framing.headRequest = request.method == "HEAD";
    framing.http10 = head.version() == 10;
    framing.keepAlive = head.keep_alive() && !context_.shuttingDown && !(bodyLeft && cannotSkip);
    const bool written = co_await write(*response, framing);
    answered(match.route ? std::string_view(request.path) : std::string_view(), response->status, started);
    if (!written || !framing.keepAlive) co_return false;
    if (bodyLeft) {
        const bool skipped = co_await skipBody(parser);
        if (!skipped) co_return false;
    }
    // An idle connection keeps only a small buffer, which the next request
    // is read into.
    if (buffer_.size() == 0 && buffer_.capacity() > KeptBuffer) buffer_.shrink_to_fit();
    co_return true;
}

// Parses a request header that is whole in the buffer already, so that the
// common request (its header read in one piece) waits for nothing more;
// need_more when more must be read.
error_code Connection::parseBuffered(Parser& parser) {
    error_code error;
    const std::size_t used = parser.put(buffer_.data(), error);
    buffer_.consume(used);
    if (!error && !parser.is_header_done()) error = http::error::need_more;
    return error;
}

// Waits until the first bytes of a request are here, and reads them; false
// when the client closed, or the connection was closed meanwhile (by the
// deadline, or as idle while the server shuts down). The read is tried at
// once: the request is often here already, and a read that finds nothing
// waits for the next edge the system reports, without changing what it
// watches.
asio::awaitable<bool> Connection::awaitFirstBytes(std::chrono::steady_clock::time_point deadline) {
    if (!becomeIdle()) co_return false;
    startWaiting(deadline);
    auto [error, bytes] = co_await stream_.socket().async_read_some(buffer_.prepare(KeptBuffer), AsTuple);
    stopIdling();
    buffer_.commit(bytes);
    stopWaiting();
    co_return !error && stream_.socket().is_open();
}

std::chrono::milliseconds Connection::shortestWait() const {
    return std::min({context_.headerTimeout, context_.idleTimeout, context_.bodyTimeout, context_.writeTimeout});
}

// The watchdog fires no later than one shortest wait from now, so a wait
// started now ends after it fires: it need not move.
void Connection::startWaiting(std::chrono::milliseconds timeout) {
    waitDeadline_ = std::chrono::steady_clock::now() + timeout;
}

// The handler holds the connection weakly: the watchdog does not keep a
// connection that ended alive, and one that ended is not watched again.
void Connection::armWatchdog(std::chrono::steady_clock::time_point at) {
    watchdog_.expires_at(at);
    watchdog_.async_wait([weak = weak_from_this()](error_code error) {
        if (auto self = weak.lock(); self && !error) self->watchdogFired();
    });
}

void Connection::watchdogFired() {
    if (!stream_.socket().is_open()) return;
    const auto now = std::chrono::steady_clock::now();
    if (waitDeadline_ && *waitDeadline_ <= now) return close();
    auto next = now + shortestWait();
    if (waitDeadline_) next = std::min(next, *waitDeadline_);
    armWatchdog(next);
}

// Serves a request through its route: the route's admission check, then its
// body, then its handler. Nothing when the connection was closed meanwhile
// (by a shutdown, or since the client had gone).
asio::awaitable<std::optional<Response>> Connection::serveRoute(const Route& route, Parser& parser,
                                                                Request& request, BodyProgress& body) {
    const BodyReader& reader = route.body;
    if (std::optional<Response> refused = admission(reader, request)) co_return refused;
    if (reader.limit > 0 && !parser.is_done()) {
        if (body.expectsContinue) {
            body.continued = co_await write("HTTP/1.1 100 Continue\r\n\r\n");
            if (!body.continued) co_return std::nullopt;
        }
        startWaiting(context_.bodyTimeout);
        const error_code bodyError = co_await readBody(parser, reader, request.body);
        stopWaiting();
        if (bodyError == asio::error::operation_aborted || !stream_.socket().is_open()) co_return std::nullopt;
        body.broken = request.bodyUnreadable = static_cast<bool>(bodyError);
    }
    Response response = co_await respond(route, request);
    co_return response;
}

// Runs the route's handler and takes its answer. A handler that answers
// before it returns (most do) is answered at once; otherwise the coroutine
// waits without holding a thread: the handler's Reply posts the answer to
// this connection's strand through the PendingReply, which the server can
// close when it stops. A handler that throws, sets a status outside 200..999
// or drops its Reply unanswered gets a 500 answer in place of its own, and a
// line in the log.
asio::awaitable<Response> Connection::respond(const Route& route, const Request& request) {
    pendingReply_ = std::make_shared<PendingReply>();
    {
        // Gone before the answer is looked for: a handler that kept no copy
        // and gave no answer has then given its "nothing".
        Reply reply([pending = pendingReply_](std::optional<Response> answer) { pending->deliver(std::move(answer)); });
        try {
            route.handler(request, reply);
        } catch (...) {
            logFailure(request, exceptionText(std::current_exception()));
            reply(handlerFailed());
        }
    }
    // While the server shuts down, even an answer given at once goes through
    // the strand: a server that gives up waiting queues the connection's
    // close there, and that close must come before the answer.
    std::optional<Response> answer;
    if (context_.shuttingDown || !pendingReply_->takeAnswer(answer)) {
        auto wait = [this](auto completion) {
            auto strand = asio::get_associated_executor(completion);
            auto waiting = std::make_shared<decltype(completion)>(std::move(completion));
            pendingReply_->wait(strand, [waiting](std::optional<Response> given) {
                std::move(*waiting)(std::move(given));
            });
        };
        answer = co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::optional<Response>)>(
            wait, asio::use_awaitable);
    }
    // Waits, if need be, until the answering thread has let go of the strand:
    // once this connection ends, the io_context may go.
    pendingReply_->close();
    pendingReply_.reset();
    co_return checkedAnswer(request, std::move(answer));
}

void Connection::answered(std::string_view route, int status, std::chrono::steady_clock::time_point started) {
    if (!context_.observer) return;
    context_.observer->requestAnswered(route, status, std::chrono::steady_clock::now() - started);
}

// Reads the body into `body` until it is complete, `limit` bytes are in, or
// the reader's completion test is satisfied. The room for it doubles as it
// fills, so that a body that stalls early holds little memory.
asio::awaitable<error_code> Connection::readBody(Parser& parser, const BodyReader& reader, std::string& body) {
    while (!parser.is_done() && body.size() < reader.limit) {
        const std::size_t have = body.size();
        const std::size_t room = std::min(reader.limit - have, std::clamp(have, FirstBodyStep, BodyStep));
        body.resize(have + room);
        parser.get().body().data = body.data() + have;
        parser.get().body().size = room;
        auto [error, bytes] = co_await http::async_read_some(stream_, buffer_, parser, AsTuple);
        body.resize(have + room - parser.get().body().size);
        if (error && error != http::error::need_buffer) co_return error;
        if (reader.complete && reader.complete(body)) break;
    }
    co_return error_code{};
}

// Discards the rest of a body so that the next request starts where it
// ends; false when that takes too many bytes or too long.
asio::awaitable<bool> Connection::skipBody(Parser& parser) {
    std::string scratch(BodyStep, '\0');
    std::size_t skipped = 0;
    stream_.expires_after(SkipTime);
    while (!parser.is_done() && skipped <= SkipLimit) {
        parser.get().body().data = scratch.data();
        parser.get().body().size = scratch.size();
        auto [error, bytes] = co_await http::async_read_some(stream_, buffer_, parser, AsTuple);
        skipped += scratch.size() - parser.get().body().size;
        if (error && error != http::error::need_buffer) co_return false;
    }
    stream_.expires_never();
    co_return parser.is_done();
}

asio::awaitable<bool> Connection::write(std::string bytes) {
    startWaiting(context_.writeTimeout);
    auto [error, written] = co_await asio::async_write(stream_, asio::buffer(bytes), AsTuple);
    stopWaiting();
    co_return !error;
}

// The Date of an answer, formatted once a second at most.
std::string_view Connection::dateNow() {
    const auto second = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    if (second != dateSecond_ || date_.empty()) {
        date_ = datetext::httpDate(second);
        dateSecond_ = second;
    }
    return date_;
}

// Writes an answer's head and body in one gathered write: the body's parts
// are sent from the response itself. An answer has at most five pieces (a
// network map: head, own part, two shared slices, end), which then need no
// allocation.
asio::awaitable<bool> Connection::write(const Response& response, const Framing& framing) {
    const Wire wire = responseWire(response, framing, dateNow());
    boost::container::small_vector<asio::const_buffer, 5> pieces{asio::buffer(wire.head)};
    if (wire.sendsBody) {
        pieces.push_back(asio::buffer(response.body));
        for (const SharedBytes& part : response.sharedBody) pieces.push_back(asio::buffer(part.bytes));
    }
    // Most answers fit in the socket's send buffer and leave at once; the
    // rest is written as the system takes it.
    const std::span<const asio::const_buffer> all(pieces);
    error_code tried;
    const std::size_t sent = stream_.socket().write_some(all, tried);
    if (sent == asio::buffer_size(all)) co_return true;
    if (tried && tried != asio::error::would_block) co_return false;
    beast::buffers_suffix<std::span<const asio::const_buffer>> rest(all);
    rest.consume(sent);
    startWaiting(context_.writeTimeout);
    auto [error, written] = co_await asio::async_write(stream_, rest, AsTuple);
    stopWaiting();
    co_return !error;
}

// Writes an answer after which the connection closes.
asio::awaitable<void> Connection::answerLast(Response answer) {
    Framing framing;
    framing.keepAlive = false;
    co_await write(answer, framing);
}

// Ends the sending side after the last answer, then reads and drops what the
// client still sends until it closes as well (within bounds): closing with
// unread input would make the system reset the connection, and a reset can
// destroy the answer before the client has read it. On a connection that is
// already closed or reset this ends at once.
asio::awaitable<void> Connection::closeGracefully() {
    if (!stream_.socket().is_open()) co_return;
    error_code ignored;
    stream_.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    stream_.expires_after(SkipTime);
    buffer_.clear();
    for (std::size_t dropped = 0; dropped < SkipLimit;) {
        auto [error, bytes] = co_await stream_.async_read_some(buffer_.prepare(BodyStep), AsTuple);
        if (error) break;
        dropped += bytes;
    }
    close();
}

}  // namespace tarnwick::httpserve
