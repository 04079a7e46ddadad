#include "localctl/channel.h"

#include "fsys/win32.h"

#include <windows.h>

#include <aclapi.h>

#include <memory>
#include <system_error>
#include <vector>

namespace localctl {

namespace {

errs::Error lastError(const std::string& context) { return errs::Error::system(fsys::win32::lastError(), context); }

// The user account of this process, as the bytes of its TOKEN_USER.
errs::Result<std::vector<std::uint8_t>> processUser() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return lastError("open process token");
    std::unique_ptr<void, decltype(&::CloseHandle)> closer(token, &::CloseHandle);
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<std::uint8_t> user(size);
    if (!::GetTokenInformation(token, TokenUser, user.data(), size, &size)) return lastError("read process user");
    return user;
}

}  // namespace

// The file gets a protected access list with one entry: full access for the
// account that runs this process. Nothing is inherited from the directory.
errs::Error restrictToOwner(const std::string& path) {
    auto user = processUser();
    if (!user.ok()) return user.error();
    PSID sid = reinterpret_cast<TOKEN_USER*>(user->data())->User.Sid;

    const DWORD aclSize = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + ::GetLengthSid(sid);
    std::vector<std::uint8_t> aclBytes(aclSize);
    auto* acl = reinterpret_cast<PACL>(aclBytes.data());
    if (!::InitializeAcl(acl, aclSize, ACL_REVISION) || !::AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, sid)) {
        return lastError("make access list for " + path);
    }
    std::wstring name = fsys::win32::widen(path);
    DWORD status = ::SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                           DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                           nullptr, acl, nullptr);
    if (status != ERROR_SUCCESS) {
        ::SetLastError(status);
        return lastError("set access list of " + path);
    }
    return {};
}

}  // namespace localctl
