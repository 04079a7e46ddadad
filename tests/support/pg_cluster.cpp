#include "support/pg_cluster.h"

#include "pgsql/conn.h"
#include "support/process.h"
#include "support/tempdir.h"

#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace tarnwick::testsupport {

namespace {

const std::string BinDir = TARNWICK_PG_BINDIR;

// The server must not run as root; as root, its programs run as postgres.
std::vector<std::string> asServerUser(std::vector<std::string> command) {
    if (::geteuid() != 0) return command;
    command.insert(command.begin(), {"/usr/sbin/runuser", "-u", "postgres", "--"});
    return command;
}

RunResult runCommand(const std::vector<std::string>& command) {
    return run(command[0], std::vector<std::string>(command.begin() + 1, command.end()), {}, 120s);
}

std::string quoted(const std::vector<std::string>& words) {
    std::string out;
    for (const auto& w : words) out += "'" + w + "' ";  // paths from mkdtemp: no quotes inside
    return out;
}

}  // namespace

PgCluster::PgCluster(const Options& options) {
    std::string pattern = "/tmp/tarnwick-pg-XXXXXX";
    if (!::mkdtemp(pattern.data())) {
        failure_ = "mkdtemp failed";
        return;
    }
    dir_ = pattern;
    if (::geteuid() == 0) {
        const passwd* pw = ::getpwnam("postgres");
        if (!pw || ::chown(dir_.c_str(), pw->pw_uid, pw->pw_gid) != 0) {
            failure_ = "running as root needs the postgres user to own the cluster";
            return;
        }
    }
    startGuard();
    start(options);
}

// The guard waits for its standard input to close, which happens when this
// object goes away or the process ends in any way, then stops the cluster and
// removes its directory. It runs in a session of its own, so a signal to the
// test's process group does not take it along.
void PgCluster::startGuard() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    std::string script = "cat >/dev/null; " +
                         quoted(asServerUser({BinDir + "/pg_ctl", "-D", dir_ + "/data", "-m", "immediate", "stop"})) +
                         ">/dev/null 2>&1; rm -rf '" + dir_ + "'";
    guardPid_ = ::fork();
    if (guardPid_ == 0) {
        ::setsid();
        ::dup2(fds[0], 0);
        int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
        ::execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[0]);
    guardPipe_ = fds[1];
}

void PgCluster::start(const Options& options) {
    auto made = runCommand(asServerUser({BinDir + "/initdb", "-D", dir_ + "/data", "-A", "trust", "-U", "tarnwick",
                                         "-E", "UTF8", "--locale=C", "-N", "--no-instructions"}));
    if (made.status != 0) {
        failure_ = "initdb: " + made.err;
        return;
    }
    std::string settings = "-k " + dir_ + " -c listen_addresses= -p 5432";
    if (!options.durable) settings += " -F";
    auto started = runCommand(asServerUser(
        {BinDir + "/pg_ctl", "-D", dir_ + "/data", "-l", dir_ + "/log", "-w", "-t", "60", "-o", settings, "start"}));
    if (started.status != 0) failure_ = "pg_ctl start: " + started.err + readAll(dir_ + "/log");
}

PgCluster::~PgCluster() {
    if (guardPipe_ >= 0) ::close(guardPipe_);
    if (guardPid_ > 0) ::waitpid(guardPid_, nullptr, 0);
}

std::string PgCluster::conninfo(const std::string& database) const {
    return "host=" + dir_ + " port=5432 user=tarnwick dbname=" + database;
}

std::string PgCluster::newDatabase() {
    std::string name = "net" + std::to_string(++databases_);
    auto admin = pgsql::Conn::open(conninfo());
    if (!admin.ok()) return "";
    if (!admin->exec("CREATE DATABASE " + name).ok()) return "";
    return conninfo(name);
}

}  // namespace tarnwick::testsupport
