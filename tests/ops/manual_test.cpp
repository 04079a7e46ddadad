// The manual page says what the program says: every command line of the
// usage text, every flag of serve's listing and the version stand in it, so a
// command or flag added to the program without its manual entry fails here.
#include "support/process.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>

using namespace tarnwick;

namespace {

// The page's text as a reader sees it: roff's escaped hyphens plain, and the
// font requests at the start of a line dropped.
std::string plainManual() {
    std::string text = testsupport::readAll(TARNWICK_SOURCE_DIR "/packaging/tarnwick-server.8");
    text = std::regex_replace(text, std::regex(R"(\\-)"), "-");
    return std::regex_replace(text, std::regex(R"((^|\n)\.(B|BI|I) )"), "$1");
}

TEST(Manual, ListsEveryCommandLineOfTheUsageText) {
    const std::string manual = plainManual();
    const auto usage = testsupport::run(TARNWICK_SERVER_BIN, {}, {{{"TARNWICK_DATABASE", "\x01unset"}}, ""});
    std::istringstream lines(usage.err);
    int commands = 0;
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("  tarnwick-server ") || line.find(" --advertise 203") != std::string::npos ||
            line.find(" 100.64.0.0/24") != std::string::npos) {
            continue;  // not a command line, or one of the examples
        }
        ++commands;
        EXPECT_NE(manual.find("\n" + line.substr(2) + "\n"), std::string::npos) << line;
    }
    EXPECT_GT(commands, 0) << usage.err;
}

TEST(Manual, DescribesEveryServeFlagAndTheVersion) {
    const std::string manual = plainManual();
    const auto listing = testsupport::run(TARNWICK_SERVER_BIN, {"serve", "-h"});
    const std::regex flag(R"(\n  -([a-z-]+) )");
    int flags = 0;
    for (std::sregex_iterator it(listing.err.begin(), listing.err.end(), flag), end; it != end; ++it) {
        ++flags;
        EXPECT_NE(manual.find("\n--" + (*it)[1].str() + " "), std::string::npos) << (*it)[1];
    }
    EXPECT_GT(flags, 0) << listing.err;
    EXPECT_NE(manual.find("\"tarnwick-server " TARNWICK_VERSION "\""), std::string::npos);
}

}  // namespace
