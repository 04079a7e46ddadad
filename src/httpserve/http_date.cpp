/*
 * Formats a time point as a header date in UTC, dropping fractions of a second. The English names
 * come from fixed tables, so the process locale cannot change them.
 */
#include "httpserve/http_date.h"

#include <cstdio>

namespace tarnwick::httpserve {

std::string httpDate(std::chrono::system_clock::time_point when) {
    // Starts with Sunday because c_encoding() counts from Sunday as 0.
    static constexpr const char* weekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    using namespace std::chrono;
    // floor rounds towards the past, so the time of day is never negative: one second before the
    // epoch gives 31 Dec 1969, 23:59:59.
    const sys_days day = floor<days>(when);
    const year_month_day date{day};
    const hh_mm_ss time{floor<seconds>(when - day)};
    char text[32];
    std::snprintf(text, sizeof text, "%s, %02u %s %04d %02d:%02d:%02d GMT",
                  weekdays[weekday{day}.c_encoding()], static_cast<unsigned>(date.day()),
                  months[static_cast<unsigned>(date.month()) - 1], static_cast<int>(date.year()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return text;
}

}  // namespace tarnwick::httpserve
