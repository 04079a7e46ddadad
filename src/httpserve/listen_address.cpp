#include "httpserve/listen_address.h"

namespace httpserve {
namespace {

errs::Error invalid(std::string_view text, std::string_view reason) {
    return errs::Error::make("address " + std::string(text) + ": " + std::string(reason));
}

}  // namespace

errs::Result<ListenAddress> parseListenAddress(std::string_view text) {
    if (text.empty()) return ListenAddress{"", 80};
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
    if (port.empty()) return invalid(text, "invalid port");
    unsigned number = 0;
    for (char c : port) {
        if (c < '0' || c > '9') return invalid(text, "invalid port");
        number = number * 10 + static_cast<unsigned>(c - '0');
        if (number > 65535) return invalid(text, "invalid port");
    }
    return ListenAddress{std::string(host), static_cast<std::uint16_t>(number)};
}

}  // namespace httpserve
