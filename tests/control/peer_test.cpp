// Another account on the machine posing as the server, or using the
// channel of a server that is not its own. Giving a process another account
// needs root: without it these tests are skipped.
#include "control/answer.h"
#include "control/channel.h"
#include "support/control_channel.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tarnwick;

namespace {

using namespace std::chrono_literals;

constexpr uid_t Nobody = 65534;

sockaddr_un addressOf(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    return address;
}

// Whether a byte arrives on fd within the time; the child's way to tell
// whether the client sent anything before it gave up.
bool anythingArrives(int fd, int milliseconds) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, milliseconds) <= 0) return false;
    char byte;
    return ::read(fd, &byte, 1) == 1;
}

// Runs body in a child process and gives its exit status; the child is
// stopped by an alarm should it hang.
template <typename Body>
int inChild(Body body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::alarm(20);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

std::string echo(const control::Request&) {
    control::Answer a;
    a.key = "answered";
    return control::formatAnswer(a);
}

// A listener of another account on the socket's path (its file made by
// root, so only the process behind it gives it away), and a socket file
// given to another account, are both refused before the request is sent.
TEST(ControlPeer, TheClientRefusesAServerOfAnotherAccountBeforeSendingAnything) {
    if (::geteuid() != 0) GTEST_SKIP() << "running a listener as another account needs root";
    testsupport::TempDir dir;
    const std::string path = control::socketPath(dir.path());
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::alarm(20);
        ::close(ready[0]);
        const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
        const sockaddr_un address = addressOf(path);
        if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) ::_exit(3);
        if (::setgid(Nobody) != 0 || ::setuid(Nobody) != 0) ::_exit(4);
        if (::listen(listener, 1) != 0) ::_exit(5);
        (void)!::write(ready[1], "r", 1);
        const int connection = ::accept(listener, nullptr, nullptr);
        if (connection < 0) ::_exit(6);
        // The client drops the connection unused: the end comes, no byte.
        ::_exit(anythingArrives(connection, 5000) ? 1 : 0);
    }
    ::close(ready[1]);
    char byte;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);

    auto posing = control::exchange(dir.path(), {control::Op::RotateKey, ""}, 3s);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_FALSE(posing.ok());
    EXPECT_TRUE(posing.error().is(control::ErrForeignServer)) << posing.error().message();
    EXPECT_NE(posing.error().message().find("runs as "), std::string::npos) << posing.error().message();
    EXPECT_NE(posing.error().message().find("uid 65534)"), std::string::npos) << posing.error().message();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the posing server got the request, status " << status;
    std::filesystem::remove(path);

    std::atomic<int> handled{0};
    testsupport::ServingChannel serving(dir.path(), [&](const control::Request& r) {
        ++handled;
        return echo(r);
    });
    ASSERT_EQ(::chown(path.c_str(), Nobody, Nobody), 0);
    auto givenAway = control::exchange(dir.path(), {control::Op::RotateKey, ""}, 3s);
    ASSERT_FALSE(givenAway.ok());
    EXPECT_TRUE(givenAway.error().is(control::ErrForeignServer)) << givenAway.error().message();
    EXPECT_TRUE(givenAway.error().message().starts_with("the control socket " + path + " belongs to "))
        << givenAway.error().message();
    EXPECT_EQ(handled, 0);
}

// Should the socket be reachable by others (its directory and file opened up
// by hand), the server still drops their connections unanswered, while its
// own account is served.
TEST(ControlPeer, TheServerDropsClientsOfAnotherAccount) {
    if (::geteuid() != 0) GTEST_SKIP() << "connecting as another account needs root";
    testsupport::TempDir dir;
    std::atomic<int> handled{0};
    testsupport::ServingChannel serving(dir.path(), [&](const control::Request& r) {
        ++handled;
        return echo(r);
    });
    const std::string path = control::socketPath(dir.path());
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);

    const int status = inChild([&] {
        if (::setgid(Nobody) != 0 || ::setuid(Nobody) != 0) return 4;
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        const sockaddr_un address = addressOf(path);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return 3;
        const char request[] = "key show\n";
        // The server may have closed the connection already.
        (void)!::send(fd, request, sizeof request - 1, MSG_NOSIGNAL);
        return anythingArrives(fd, 5000) ? 1 : 0;
    });
    EXPECT_EQ(status, 0) << (status == 1 ? "another account was answered" : "the child failed");
    EXPECT_EQ(handled, 0);
    EXPECT_EQ(testsupport::channelExchange(dir.path(), "key show\n"), "{\"key\":\"answered\"}\n");
    EXPECT_EQ(handled, 1);
}

}  // namespace
