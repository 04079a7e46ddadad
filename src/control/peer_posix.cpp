/*
 * Compares user IDs to settle who may talk over the control socket. For the client the data
 * directory's owner is the measure: the socket file's owner is compared first, then the account
 * the kernel reports for the connected peer, and the first mismatch ends the check. For the server
 * the same peer lookup is held against the process's own effective ID and root.
 */
#include "control/peer.h"

#include "fsys/account_name.h"
#include "control/channel.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>

namespace tarnwick::control {

namespace {

// The account of the process at the other end, as the system recorded it
// when that process connected or listened; nothing when it cannot say.
std::optional<uid_t> peerAccount(int fd) {
#ifdef SO_PEERCRED
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return std::nullopt;
    return credentials.uid;
#else
    uid_t uid = 0;
    gid_t gid = 0;
    if (::getpeereid(fd, &uid, &gid) != 0) return std::nullopt;
    return uid;
#endif
}

errs::Error foreign(std::string message) { return errs::Error::of(ErrForeignServer, std::move(message)); }

// With followLink a symbolic link counts by its target (stat), without it by the link itself
// (lstat).
errs::Result<uid_t> ownerOf(const std::string& path, bool followLink) {
    struct stat st {};
    if ((followLink ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) {
        return errs::Error::system(std::error_code(errno, std::generic_category()), "stat " + path);
    }
    return st.st_uid;
}

}  // namespace

errs::Error checkServer(boost::asio::local::stream_protocol::socket& socket, const std::string& dataDir,
                        const std::string& path) {
    auto owner = ownerOf(dataDir, /*followLink=*/true);
    if (!owner.ok()) return owner.error();
    const std::string expected = "the owner of data directory " + dataDir + ", " + fsys::describeAccount(*owner);
    // A link put at the socket's path is judged by its own owner, so pointing it at a file of the
    // right owner does not pass.
    auto fileOwner = ownerOf(path, /*followLink=*/false);
    if (!fileOwner.ok()) return fileOwner.error();
    if (*fileOwner != *owner) {
        return foreign("the control socket " + path + " belongs to " + fsys::describeAccount(*fileOwner) +
                       ", not to " + expected + "; nothing was sent");
    }
    const std::optional<uid_t> peer = peerAccount(socket.native_handle());
    if (!peer) return foreign("the server on " + path + " cannot be identified; nothing was sent");
    if (*peer != *owner) {
        return foreign("the server on " + path + " runs as " + fsys::describeAccount(*peer) + ", not as " + expected +
                       "; nothing was sent");
    }
    return {};
}

bool clientMayControl(boost::asio::local::stream_protocol::socket& socket) {
    const std::optional<uid_t> peer = peerAccount(socket.native_handle());
    // A peer that cannot be identified is refused, and the test of peer must come first because
    // the comparisons dereference it.
    return peer && (*peer == ::geteuid() || *peer == 0);
}

}  // namespace tarnwick::control
