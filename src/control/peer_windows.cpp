// Peers on Windows: the system gives the process at the other end of a local
// socket, and that process's token gives its account.
#include "control/peer.h"

#include "fsys/owner_only_windows.h"
#include "control/channel.h"

#include <winsock2.h>
#include <windows.h>
#include <sddl.h>

#include <optional>
#include <vector>

#ifndef SIO_AF_UNIX_GETPEERPID
#define SIO_AF_UNIX_GETPEERPID _WSAIOR(IOC_VENDOR, 256)
#endif

namespace tarnwick::control {

namespace {

constexpr const wchar_t* SystemAccount = L"S-1-5-18";

// The account, as SID text, of the process at the other end; nothing when
// the system cannot say (before Windows 10 1809, or a process gone).
std::optional<std::wstring> peerAccount(SOCKET socket) {
    ULONG pid = 0;
    DWORD returned = 0;
    if (::WSAIoctl(socket, SIO_AF_UNIX_GETPEERPID, nullptr, 0, &pid, sizeof pid, &returned, nullptr, nullptr) != 0) {
        return std::nullopt;
    }
    HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process == nullptr) return std::nullopt;
    HANDLE token = nullptr;
    const bool opened = ::OpenProcessToken(process, TOKEN_QUERY, &token);
    ::CloseHandle(process);
    if (!opened) return std::nullopt;
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    const bool read = size > 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
    ::CloseHandle(token);
    if (!read) return std::nullopt;
    LPWSTR text = nullptr;
    if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) return std::nullopt;
    std::wstring account(text);
    ::LocalFree(text);
    return account;
}

}  // namespace

// The data directory passed the same check as the program's own account,
// so the server must run as that account.
errs::Error checkServer(boost::asio::local::stream_protocol::socket& socket, const std::string&,
                        const std::string& path) {
    auto me = fsys::win32::processUserSid();
    if (!me.ok()) return me.error();
    const std::optional<std::wstring> peer = peerAccount(socket.native_handle());
    if (!peer) {
        return errs::Error::of(ErrForeignServer,
                               "the server on " + path + " cannot be identified; nothing was sent");
    }
    if (*peer != *me) {
        return errs::Error::of(ErrForeignServer, "the server on " + path +
                                                     " runs as another account than this program; nothing was sent");
    }
    return {};
}

bool clientMayControl(boost::asio::local::stream_protocol::socket& socket) {
    auto me = fsys::win32::processUserSid();
    const std::optional<std::wstring> peer = peerAccount(socket.native_handle());
    return me.ok() && peer && (*peer == *me || *peer == SystemAccount);
}

}  // namespace tarnwick::control
