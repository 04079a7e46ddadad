// Every command that opens a data directory refuses one that is not its
// running account's alone, saying what to fix, and changes nothing in it.
#include "support/process.h"
#include "support/server_fixture.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace tarnwick;

namespace {

using testsupport::TempDir;

// The commands, each with the data directory's flag to be added.
const std::vector<std::vector<std::string>> Commands = {
    {"range", "show"},
    {"range", "set", "10.0.0.0/8"},
    {"nodes", "list"},
    {"key", "rotate"},
    {"serve", "--http", "127.0.0.1:0", "--relay", "127.0.0.1:0"},
};

testsupport::RunResult runOn(const std::string& dir, std::vector<std::string> args) {
    args.insert(args.begin() + (args[0] == "serve" ? 1 : 2), {"--data", dir});
    // A server that is not refused would serve on: it is stopped well
    // before the usual time-out.
    return testsupport::run(TARNWICK_SERVER_BIN, args, {}, std::chrono::seconds(10));
}

void expectRefusedUntouched(const std::string& dir, const std::string& message) {
    const std::string before = testsupport::readAll(dir + "/state.json");
    for (const auto& args : Commands) {
        auto r = runOn(dir, args);
        EXPECT_EQ(r.status, 1) << args[0] << " " << args[1] << ": " << r.out << r.err;
        EXPECT_NE(r.err.find(message), std::string::npos) << args[0] << " " << args[1] << ": " << r.err;
    }
    EXPECT_EQ(testsupport::readAll(dir + "/state.json"), before);
    EXPECT_FALSE(std::filesystem::exists(dir + "/control.sock"));
}

TEST(DataDirCli, RefusesADirectoryItsGroupOrOthersCanWrite) {
    TempDir tmp;
    const std::string dir = tmp / "data";
    servetest::ensureRange(dir);
    ASSERT_EQ(::chmod(dir.c_str(), 0770), 0);
    expectRefusedUntouched(dir, "data directory " + dir + " is writable by its group or others; run: chmod 700 " + dir +
                                    "\n");

    // Following the advice is enough.
    ASSERT_EQ(::chmod(dir.c_str(), 0700), 0);
    auto shown = runOn(dir, {"range", "show"});
    EXPECT_EQ(shown.status, 0) << shown.err;
}

// Root would otherwise take the service account's files over: a key rotated
// as root left a state file the service could no longer read.
TEST(DataDirCli, RefusesRootAnotherAccountsDirectory) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a directory to another account needs root";
    TempDir tmp;
    const std::string dir = tmp / "data";
    servetest::ensureRange(dir);
    for (const char* path : {"", "/state.json", "/state.lock"}) {
        const std::string file = dir + path;
        if (std::filesystem::exists(file)) {
            ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0) << file;
        }
    }
    expectRefusedUntouched(dir, "; run as its owner: sudo -u ");
    struct stat st {};
    ASSERT_EQ(::stat((dir + "/state.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
}

}  // namespace
