#include "datetext/date_text.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace tarnwick;

namespace {

TEST(DateText, BothFormsOfOneTime) {
    using namespace std::chrono;
    struct Case {
        system_clock::time_point when;
        const char* http;
        const char* rfc3339;
    };
    const Case cases[] = {
        {sys_days{1970y / 1 / 1}, "Thu, 01 Jan 1970 00:00:00 GMT", "1970-01-01T00:00:00Z"},
        {sys_days{1994y / 11 / 6} + 8h + 49min + 37s, "Sun, 06 Nov 1994 08:49:37 GMT", "1994-11-06T08:49:37Z"},
        // A leap day's last second, its fraction dropped rather than rounded
        // into the next day.
        {sys_days{2024y / 2 / 29} + 23h + 59min + 59s + 999ms, "Thu, 29 Feb 2024 23:59:59 GMT",
         "2024-02-29T23:59:59Z"},
        // Before 1970 the fraction still goes toward the earlier second.
        {sys_days{1970y / 1 / 1} - 500ms, "Wed, 31 Dec 1969 23:59:59 GMT", "1969-12-31T23:59:59Z"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(datetext::httpDate(c.when), c.http);
        EXPECT_EQ(datetext::rfc3339(c.when), c.rfc3339);
    }
}

}  // namespace
