/*
 * Builds the head of an HTTP/1.1 answer as one string and decides whether the body follows it. The
 * handler's headers are filtered and copied first; the server's own lines come after them, chosen
 * by the status and the framing.
 */
#include "httpserve/response_wire.h"

#include <boost/beast/http/status.hpp>

#include "httpserve/ascii.h"

namespace tarnwick::httpserve {
namespace {

namespace http = boost::beast::http;

bool bodyAllowed(int status) { return status >= 200 && status != 204 && status != 304; }

bool isTokenChar(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool sendable(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name) {
        if (!isTokenChar(c)) return false;
    }
    // responseWire writes the length and connection lines itself, so a handler's copy would put a
    // second, possibly conflicting, one in the head.
    return !equalFold(name, "Content-Length") && !equalFold(name, "Transfer-Encoding") &&
           !equalFold(name, "Connection");
}

// A line break inside a value becomes a space: a value cannot add lines.
void appendHeader(std::string& out, std::string_view name, std::string_view value) {
    out += name;
    out += ": ";
    // Only the bytes from here on are scanned, which keeps the line ends of the headers already in
    // out.
    const std::size_t at = out.size();
    out += value;
    for (std::size_t i = at; i < out.size(); ++i) {
        if (out[i] == '\r' || out[i] == '\n') out[i] = ' ';
    }
    out += "\r\n";
}

std::string_view reasonPhrase(int status) {
    http::status known = http::int_to_status(static_cast<unsigned>(status));
    // The space after the code stays even without a phrase, as the status line requires: 299 gives
    // "HTTP/1.1 299 " and the line end.
    if (known == http::status::unknown) return {};
    return http::obsolete_reason(known);
}

}  // namespace

Wire responseWire(const Response& response, const Framing& framing, std::string_view date) {
    const bool withBody = bodyAllowed(response.status);
    std::string out;
    out.reserve(256);
    out += "HTTP/1.1 " + std::to_string(response.status) + " ";
    out += reasonPhrase(response.status);
    out += "\r\n";
    bool hasDate = false;
    for (const Header& h : response.headers) {
        if (!sendable(h.name)) continue;
        hasDate = hasDate || equalFold(h.name, "Date");
        appendHeader(out, h.name, h.value);
    }
    if (!hasDate) appendHeader(out, "Date", date);
    // A HEAD answer also states this length, though its sendsBody is false.
    if (withBody) appendHeader(out, "Content-Length", std::to_string(response.bodySize()));
    // HTTP/1.1 connections persist by default, so keep-alive is spelled out for HTTP/1.0 alone.
    if (!framing.keepAlive) {
        appendHeader(out, "Connection", "close");
    } else if (framing.http10) {
        appendHeader(out, "Connection", "keep-alive");
    }
    out += "\r\n";
    return Wire{std::move(out), withBody && !framing.headRequest};
}

}  // namespace tarnwick::httpserve
