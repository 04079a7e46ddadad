/*
 * Formats a sample event as logfmt and as JSON and checks that awkward host names can neither
 * break the line nor pose as other fields. joined() puts the host name between two fixed fields,
 * so a check can see where its value ends. The JSON line is also read back through the table in
 * jsonFields, which shows what a consumer gets after decoding.
 */
#include "events/line_format.h"

#include "jsontext/fields.h"
#include "jsontext/reader.h"

#include <gtest/gtest.h>

using namespace tarnwick;

namespace {

events::Event joined(std::string hostname) {
    events::Event e = events::Event::make(events::Kind::NodeJoined);
    // 1700000000 seconds after the start of 1970 is 2023-11-14T22:13:20Z, the time the checks
    // below expect.
    e.time = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
    return e.text("node", "0123456789abcdef0123456789abcdef").text("hostname", std::move(hostname))
        .text("address", "100.64.0.1");
}

struct JoinedLine {
    std::string time;
    std::string event;
    std::string hostname;
    // Starts at -1 so that a count the reader never filled cannot pass for the 42 on the line.
    std::int64_t count = -1;
};

// The unnamed pointer only selects this overload by type. Keys on the line that are not listed
// here, such as node and address, must not make the read fail.
constexpr auto jsonFields(const JoinedLine*) {
    using jsontext::always;
    return std::tuple{always("time", &JoinedLine::time), always("event", &JoinedLine::event),
                      always("hostname", &JoinedLine::hostname), always("count", &JoinedLine::count)};
}

}  // namespace

// Whatever a host name holds, the line stays one line, fields cannot be
// forged, and a terminal is shown text rather than commands.
TEST(EventLine, LogfmtQuotesAndEscapesValues) {
    struct Case {
        std::string hostname;
        std::string shown;
    };
    // Each expected text runs on to the next key, address=, so a value that is cut short or runs
    // over fails the match. The csi literal is split in two because \x9b2 would otherwise be read
    // as one hex escape.
    const Case cases[] = {
        {"laptop", "hostname=laptop address="},
        {"", "hostname=\"\" address="},
        {"my laptop", "hostname=\"my laptop\" address="},
        {"a=b", "hostname=\"a=b\" address="},
        {"x\"y", "hostname=\"x\\\"y\" address="},
        {"back\\slash", "hostname=\"back\\\\slash\" address="},
        {"x\nevent=node.removed node=1", "hostname=\"x\\nevent=node.removed node=1\" address="},
        {"cr\rtab\t", "hostname=\"cr\\rtab\\t\" address="},
        {"\x1b[31mred", "hostname=\"\\u001b[31mred\" address="},
        {"del\x7f", "hostname=\"del\\u007f\" address="},
        {"csi\xc2\x9b" "2J", "hostname=\"csi\\u009b2J\" address="},
        {"rtl\xe2\x80\xae", "hostname=\"rtl\\u202e\" address="},
    };
    for (const Case& c : cases) {
        const std::string line = events::formatLine(joined(c.hostname), events::Format::Logfmt, false);
        EXPECT_TRUE(line.starts_with("event=node.joined node=0123456789abcdef0123456789abcdef ")) << line;
        EXPECT_NE(line.find(" " + c.shown), std::string::npos) << line;
        for (unsigned char ch : line) EXPECT_TRUE(ch >= 0x20 && ch != 0x7f) << line;
    }
}

TEST(EventLine, LogfmtLeadsWithTimeWhenAsked) {
    EXPECT_TRUE(events::formatLine(joined("h"), events::Format::Logfmt, true)
                    .starts_with("time=2023-11-14T22:13:20Z event=node.joined "));
}

TEST(EventLine, JsonIsOneObjectWithTimeAndTypedFields) {
    const std::string hostname = "evil\n{\"event\":\"x\"}\xc2\x9b";
    events::Event e = joined(hostname);
    e.number("count", 42).flag("token_replaced", true);
    // The JSON form carries its time even though the time argument is false.
    const std::string line = events::formatLine(e, events::Format::Json, false);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_TRUE(line.starts_with("{\"time\":\"2023-11-14T22:13:20Z\",\"event\":\"node.joined\",\"node\":")) << line;
    EXPECT_NE(line.find(",\"count\":42,\"token_replaced\":true}"), std::string::npos) << line;
    JoinedLine read;
    ASSERT_TRUE(jsontext::readWhole(line, read).ok()) << line;
    EXPECT_EQ(read.time, "2023-11-14T22:13:20Z");
    EXPECT_EQ(read.event, "node.joined");
    EXPECT_EQ(read.hostname, "evil\n{\"event\":\"x\"}\\u009b");
    EXPECT_EQ(read.count, 42);
}

TEST(EventLine, FormatNames) {
    EXPECT_EQ(*events::parseFormat("logfmt"), events::Format::Logfmt);
    EXPECT_EQ(*events::parseFormat("json"), events::Format::Json);
    auto bad = events::parseFormat("JSON");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().message(), "--log-format takes logfmt or json, not \"JSON\"");
}
