// Builds the Debian package from this build, installs it with dpkg, checks
// its files, its unit and its user, runs the installed program as the
// service user (range set, serve, nodes list), and removes the package again.
// Needs root.
#include "ops/shell.h"
#include "support/http_client.h"
#include "support/keys.h"
#include "support/process.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarnwick;

namespace {

using namespace std::chrono_literals;
using opstest::sh;

const std::string StateDir = "/var/lib/tarnwick-server";

bool installed() { return sh("dpkg-query -W -f='${Status}' tarnwick-server 2>/dev/null | grep -q 'ok installed'").status == 0; }

struct Mode {
    unsigned mode;
    std::string user, group;
};
Mode modeOf(const std::string& path) {
    auto r = sh("stat -c '%a %U %G' '" + path + "'");
    Mode m{0, "", ""};
    char user[64] = {}, group[64] = {};
    if (std::sscanf(r.out.c_str(), "%o %63s %63s", &m.mode, user, group) == 3) {
        m.user = user;
        m.group = group;
    }
    return m;
}

class Package : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "installing a package needs root";
        ASSERT_FALSE(installed()) << "tarnwick-server is installed already; this test would remove it";
        ASSERT_FALSE(std::filesystem::exists(StateDir)) << StateDir << " exists already";
        owned = true;
    }
    void TearDown() override {
        if (!owned) return;
        server.reset();
        if (installed()) sh("dpkg --purge tarnwick-server");
        std::filesystem::remove_all(StateDir);
    }

    bool owned = false;
    std::unique_ptr<testsupport::Process> server;
};

TEST_F(Package, InstallsRunsAsItsUserAndRemoves) {
    testsupport::TempDir out;
    auto packaged = sh(std::string(TARNWICK_SOURCE_DIR) + "/scripts/package.sh '" + TARNWICK_BUILD_DIR + "' '" +
                       out.path() + "'");
    ASSERT_EQ(packaged.status, 0) << packaged.out << packaged.err;
    const std::string deb = packaged.out.substr(packaged.out.rfind('\n', packaged.out.size() - 2) + 1);
    const std::string debPath = deb.substr(0, deb.size() - 1);
    // Debian's own checker finds nothing to report, errors or warnings.
    auto linted = sh("lintian --fail-on error,warning '" + debPath + "'");
    EXPECT_EQ(linted.status, 0) << linted.out << linted.err;
    auto install = sh("dpkg -i '" + debPath + "'");
    ASSERT_EQ(install.status, 0) << install.out << install.err;

    // Files, owners and modes.
    const struct {
        const char* path;
        unsigned mode;
        const char* user;
        const char* group;
    } files[] = {
        {"/usr/bin/tarnwick-server", 0755, "root", "root"},
        {"/lib/systemd/system/tarnwick-server.service", 0644, "root", "root"},
        {"/etc/default/tarnwick-server", 0640, "root", "tarnwick"},
        {"/usr/share/doc/tarnwick-server/examples/nginx-tls.conf", 0644, "root", "root"},
        {"/usr/share/doc/tarnwick-server/docs/operating.md", 0644, "root", "root"},
        {"/usr/share/doc/tarnwick-server/docs/api.md", 0644, "root", "root"},
        {"/usr/share/doc/tarnwick-server/copyright", 0644, "root", "root"},
        {"/usr/share/doc/tarnwick-server/changelog.gz", 0644, "root", "root"},
        {"/usr/share/man/man8/tarnwick-server.8.gz", 0644, "root", "root"},
        {"/var/lib/tarnwick-server", 0700, "tarnwick", "tarnwick"},
    };
    for (const auto& f : files) {
        Mode m = modeOf(f.path);
        EXPECT_EQ(m.mode, f.mode) << f.path;
        EXPECT_EQ(m.user, f.user) << f.path;
        EXPECT_EQ(m.group, f.group) << f.path;
    }
    EXPECT_NE(sh("dpkg-query -W -f='${Conffiles}' tarnwick-server").out.find("/etc/default/tarnwick-server"),
              std::string::npos);
    auto user = sh("getent passwd tarnwick");
    EXPECT_NE(user.out.find(":" + StateDir + ":/usr/sbin/nologin"), std::string::npos) << user.out;
    EXPECT_LT(std::stoi(sh("id -u tarnwick").out), 1000);

    auto verified = sh("systemd-analyze verify /lib/systemd/system/tarnwick-server.service");
    EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
    EXPECT_EQ(verified.out + verified.err, "");

    // The range is set once as the service user, then the program serves as
    // that user with the flags of the environment file (ports moved to free
    // ones on 127.0.0.1).
    auto range = sh("runuser -u tarnwick -- tarnwick-server range set --data " + StateDir + " 100.64.0.0/24");
    EXPECT_EQ(range.status, 0) << range.err;
    EXPECT_EQ(range.out, "range: 100.64.0.0/24\nused: 0\nfree: 254\n");
    const std::uint16_t httpPort = testsupport::freeTcpPort(), metricsPort = testsupport::freeTcpPort();
    server = std::make_unique<testsupport::Process>(
        "/bin/sh", std::vector<std::string>{
                       "-c", ". /etc/default/tarnwick-server && exec setpriv --reuid=tarnwick --regid=tarnwick --init-groups tarnwick-server serve "
                             "--data " + StateDir + " $TARNWICK_SERVE_FLAGS --http 127.0.0.1:" +
                                 std::to_string(httpPort) + " --relay 127.0.0.1:0 --metrics 127.0.0.1:" +
                                 std::to_string(metricsPort)});
    // The environment file's --advertise 127.0.0.1 brings the notice after the banner.
    ASSERT_TRUE(server->waitForOutput("advertise host is")) << server->err();
    ASSERT_TRUE(opstest::waitForOk(metricsPort, "/healthz")) << server->err();
    const std::string banner = server->out();
    const auto keyAt = banner.find("auth key: ") + 10;
    const std::string key = banner.substr(keyAt, banner.find('\n', keyAt) - keyAt + 1);
    ASSERT_EQ(key.size(), 65u) << banner;
    auto registered = testsupport::httpRequest(httpPort, "POST", "/v1/register",
                                               R"({"authKey":")" + key.substr(0, key.size() - 1) +
                                                   R"(","publicKey":")" + testsupport::publicKeyFor(1) +
                                                   R"(","hostname":"pkg"})");
    EXPECT_EQ(registered.status, 200) << registered.body;
    // The node commands reach the running service through its control socket
    // in the state directory, which only the service user may open.
    auto nodes = sh("runuser -u tarnwick -- tarnwick-server nodes list --data " + StateDir);
    EXPECT_EQ(nodes.status, 0) << nodes.err;
    EXPECT_NE(nodes.out.find("100.64.0.1"), std::string::npos) << nodes.out;
    EXPECT_NE(nodes.out.find("pkg"), std::string::npos) << nodes.out;
    server->signal(SIGTERM);
    EXPECT_EQ(server->wait(10s), 0) << server->err();
    Mode state = modeOf(StateDir + "/state.json");
    EXPECT_EQ(state.mode, 0600u);
    EXPECT_EQ(state.user, "tarnwick");

    // An upgrade (here to the same version) keeps the state, the edited
    // environment file and the user.
    sh("echo '# kept' >> /etc/default/tarnwick-server");
    auto upgrade = sh("dpkg -i '" + debPath + "'");
    EXPECT_EQ(upgrade.status, 0) << upgrade.out << upgrade.err;
    EXPECT_NE(testsupport::readAll("/etc/default/tarnwick-server").find("# kept"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(StateDir + "/state.json"));
    EXPECT_EQ(sh("getent passwd tarnwick").status, 0);

    // Removal takes the program, the unit and (on purge) the user, and keeps
    // the state.
    auto purge = sh("dpkg --purge tarnwick-server");
    EXPECT_EQ(purge.status, 0) << purge.out << purge.err;
    EXPECT_FALSE(std::filesystem::exists("/usr/bin/tarnwick-server"));
    EXPECT_FALSE(std::filesystem::exists("/lib/systemd/system/tarnwick-server.service"));
    EXPECT_FALSE(std::filesystem::exists("/etc/default/tarnwick-server"));
    EXPECT_NE(sh("getent passwd tarnwick").status, 0);
    EXPECT_TRUE(std::filesystem::exists(StateDir + "/state.json"));
}

}  // namespace
