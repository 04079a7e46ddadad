// Request::queryValue: reading one parameter out of an URL query.
#include <optional>

#include "codec/hex.h"
#include "httpserve/message.h"

namespace httpserve {
namespace {

// Decodes %XX escapes and '+' (a blank); nothing when an escape is malformed.
std::optional<std::string> unescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] != '%') {
            out += text[i];
        } else {
            if (i + 2 >= text.size()) return std::nullopt;
            int high = codec::hexDigit(text[i + 1]);
            int low = codec::hexDigit(text[i + 2]);
            if (high < 0 || low < 0) return std::nullopt;
            out += static_cast<char>(high * 16 + low);
            i += 2;
        }
    }
    return out;
}

}  // namespace

std::string Request::queryValue(std::string_view key) const {
    std::string_view rest = query;
    while (!rest.empty()) {
        std::size_t amp = rest.find('&');
        std::string_view pair = rest.substr(0, amp);
        rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
        if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
        std::size_t eq = pair.find('=');
        std::optional<std::string> name = unescape(pair.substr(0, eq));
        std::optional<std::string> value =
            unescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
        if (name && value && *name == key) return std::move(*value);
    }
    return {};
}

}  // namespace httpserve
