/*
 * Writes a time point as UTC text for HTTP headers or in RFC 3339 form. Both functions first split
 * the time into calendar day and time of day through one helper, then print the parts with fixed
 * widths, so they agree on how fractions are dropped.
 */
#include "datetext/date_text.h"

#include <cstdio>

namespace tarnwick::datetext {

namespace {

// A time broken down into its calendar day and time of day.
struct Civil {
    std::chrono::sys_days day;
    std::chrono::year_month_day date;
    int hours, minutes, seconds;
};

Civil civil(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    // Floor rounds towards the past, also before 1970: one second before the epoch becomes
    // 1969-12-31 23:59:59. A plain cast would round towards zero and leave a negative time of day.
    const sys_days day = floor<days>(when);
    const hh_mm_ss time{floor<seconds>(when - day)};
    return Civil{day, year_month_day{day}, static_cast<int>(time.hours().count()),
                 static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count())};
}

}  // namespace

std::string httpDate(std::chrono::system_clock::time_point when) {
    // Fixed English names keep the text independent of the process's locale.
    static constexpr const char* weekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const Civil c = civil(when);
    // With a four-digit year the text is 29 characters plus the terminator.
    char text[32];
    std::snprintf(text, sizeof text, "%s, %02u %s %04d %02d:%02d:%02d GMT",
                  weekdays[std::chrono::weekday{c.day}.c_encoding()], static_cast<unsigned>(c.date.day()),
                  months[static_cast<unsigned>(c.date.month()) - 1], static_cast<int>(c.date.year()), c.hours,
                  c.minutes, c.seconds);
    return text;
}

std::string rfc3339(std::chrono::system_clock::time_point when) {
    const Civil c = civil(when);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(c.date.year()),
                  static_cast<unsigned>(c.date.month()), static_cast<unsigned>(c.date.day()), c.hours, c.minutes,
                  c.seconds);
    return text;
}

}  // namespace tarnwick::datetext
