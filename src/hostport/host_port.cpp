/*
 * Splits an address at its last colon, checks the host's bracket form, then has parsePort() read
 * the rest. The first check to fail decides the reason in the error.
 */
#include "hostport/host_port.h"

#include <charconv>

namespace tarnwick::hostport {
namespace {

errs::Error invalid(std::string_view text, std::string_view reason) {
    return errs::Error::make("address " + std::string(text) + ": " + std::string(reason));
}

}  // namespace

std::optional<std::uint16_t> parsePort(std::string_view text) {
    std::uint16_t number = 0;
    const char* end = text.data() + text.size();
    auto [stop, status] = std::from_chars(text.data(), end, number);
    // from_chars stops at the first non-digit, so "80x" fails on stop != end, and "70000" fails on
    // status because it overflows 16 bits.
    if (text.empty() || status != std::errc() || stop != end) return std::nullopt;
    return number;
}

errs::Result<HostPort> parseHostPort(std::string_view text) {
    std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return invalid(text, "missing port in address");
    std::string_view host = text.substr(0, colon);
    if (host.starts_with('[')) {
        if (!host.ends_with(']')) return invalid(text, "missing ']' in address");
        // Both brackets are known to be there, so size() - 2 cannot wrap: "[::1]:80" gives host
        // "::1", and "[]:80" an empty one.
        host = host.substr(1, host.size() - 2);
    } else if (host.find_first_of("[]") != std::string_view::npos) {
        return invalid(text, "unexpected bracket in address");
    } else if (host.find(':') != std::string_view::npos) {
        return invalid(text, "too many colons in address");
    }
    auto port = parsePort(text.substr(colon + 1));
    if (!port) return invalid(text, "invalid port");
    return HostPort{std::string(host), *port};
}

}  // namespace tarnwick::hostport
