/*
 * Reads a duration by matching its unit suffix, then requiring that everything before it is one
 * whole number.
 */
#include "cmd/server/duration_text.h"

#include <charconv>
#include <cstdint>

namespace tarnwick::cmd {

std::optional<std::chrono::milliseconds> parseDuration(std::string_view text, LargestUnit largest) {
    using namespace std::chrono_literals;
    struct Unit {
        std::string_view suffix;
        std::chrono::milliseconds size;
    };
    // "ms" must come before "s": "500ms" also ends in "s", which would leave "500m" as the digits
    // and fail.
    for (const Unit& unit : {Unit{"ms", 1ms}, Unit{"s", 1s}, Unit{"m", 1min}, Unit{"h", 1h}, Unit{"d", 24h}}) {
        if (!text.ends_with(unit.suffix)) continue;
        if (largest == LargestUnit::Minutes && unit.size > 1min) return std::nullopt;
        const std::string_view digits = text.substr(0, text.size() - unit.suffix.size());
        std::int64_t n = 0;
        auto [end, status] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
        if (digits.empty() || status != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
        // The upper bound also keeps the product in range, even for days.
        if (n <= 0 || n > 1000000) return std::nullopt;
        return unit.size * n;
    }
    return std::nullopt;
}

}  // namespace tarnwick::cmd
