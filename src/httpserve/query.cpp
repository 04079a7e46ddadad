// Request::queryValue: reading one parameter out of an URL query.
#include <optional>

#include "httpserve/message.h"
#include "httpserve/percent.h"

namespace tarnwick::httpserve {

// The first pair whose decoded name equals key wins: "a=1&a=2" gives "1" for "a". An absent
// parameter and an empty one both come back as an empty string.
std::string Request::queryValue(std::string_view key) const {
    std::string_view rest = query;
    while (!rest.empty()) {
        std::size_t amp = rest.find('&');
        std::string_view pair = rest.substr(0, amp);
        rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
        if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
        std::size_t eq = pair.find('=');
        std::optional<std::string> name = percentDecode(pair.substr(0, eq), Plus::Blank);
        std::optional<std::string> value =
            percentDecode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1), Plus::Blank);
        // A pair whose name or value fails to decode is passed over, so a later pair with the same
        // name can still match.
        if (name && value && *name == key) return std::move(*value);
    }
    return {};
}

}  // namespace tarnwick::httpserve
