/*
 * Splits a listen address into host and port without resolving the host. The text is cut at a
 * colon, the brackets are checked and removed, and the port is parsed last; the first check that
 * fails returns an error quoting the whole text.
 */
#include "httpserve/listen_address.h"

#include <charconv>

namespace tarnwick::httpserve {
namespace {

errs::Error invalid(std::string_view text, std::string_view reason) {
    return errs::Error::make("address " + std::string(text) + ": " + std::string(reason));
}

}  // namespace

errs::Result<ListenAddress> parseListenAddress(std::string_view text) {
    if (text.empty()) return ListenAddress{"", 80};
    // The last colon separates the port, since an IPv6 host has colons of its own: "[::1]:80"
    // gives "[::1]" and "80".
    std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return invalid(text, "missing port in address");
    std::string_view host = text.substr(0, colon);
    std::string_view port = text.substr(colon + 1);
    if (host.starts_with('[')) {
        if (!host.ends_with(']')) return invalid(text, "missing ']' in address");
        host = host.substr(1, host.size() - 2);
    } else if (host.find_first_of("[]") != std::string_view::npos) {
        return invalid(text, "unexpected bracket in address");
    } else if (host.find(':') != std::string_view::npos) {
        return invalid(text, "too many colons in address");
    }
    std::uint16_t number = 0;
    auto [end, status] = std::from_chars(port.data(), port.data() + port.size(), number);
    // The 16-bit target makes 65536 out of range, and the end check rejects trailing characters,
    // as in "80x".
    if (port.empty() || status != std::errc() || end != port.data() + port.size()) return invalid(text, "invalid port");
    return ListenAddress{std::string(host), number};
}

}  // namespace tarnwick::httpserve
