/*
 * Builds the protected access list that new files and directories are created with, and puts the
 * same list on a file that is already open. The account's SID is read from the process token,
 * written into an SDDL string and converted by Windows into one descriptor. An OwnerOnly object
 * owns that descriptor, and both attributes() and apply() draw on it.
 */
#include "fsys/owner_only_windows.h"

#include "fsys/win32.h"

#include <aclapi.h>
#include <sddl.h>

#include <utility>
#include <vector>

namespace tarnwick::fsys::win32 {

namespace {

errs::Error securityError(std::string_view what) { return errs::Error::system(lastError(), what); }

}  // namespace

errs::Result<std::wstring> processUserSid() {
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) return securityError("open process token");
    Handle token(raw);
    // The first call is expected to fail: it only stores the needed byte count in size, which the
    // second call then fills.
    DWORD size = 0;
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (!::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) {
        return securityError("read process token");
    }
    LPWSTR text = nullptr;
    // The SID pointer leads into buffer, so buffer must outlive this conversion.
    if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
        return securityError("format account SID");
    }
    std::wstring sid(text);
    ::LocalFree(text);
    return sid;
}

errs::Result<OwnerOnly> OwnerOnly::make(Target target) {
    auto user = processUserSid();
    if (!user.ok()) return user.error();
    // P: protected, nothing inherited from above. FA: full access. OICI:
    // inherited by files and folders made inside. SY: SYSTEM, BA: the
    // Administrators group.
    const std::wstring flags = target == Target::Directory ? L"OICI" : L"";
    // For a file and user S-1-5-21-7 this gives D:P(A;;FA;;;S-1-5-21-7)(A;;FA;;;SY)(A;;FA;;;BA).
    const std::wstring sddl = L"D:P(A;" + flags + L";FA;;;" + *user + L")(A;" + flags + L";FA;;;SY)(A;" + flags +
                              L";FA;;;BA)";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
        return securityError("make access list");
    }
    return OwnerOnly(descriptor);
}

OwnerOnly::OwnerOnly(PSECURITY_DESCRIPTOR descriptor)
    : descriptor_(descriptor), attributes_{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE} {}

// Emptying other leaves a single owner to free the descriptor. attributes_ reads descriptor_,
// which is declared, and so initialized, first.
OwnerOnly::OwnerOnly(OwnerOnly&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, nullptr)), attributes_{sizeof(SECURITY_ATTRIBUTES), descriptor_, FALSE} {}

OwnerOnly::~OwnerOnly() {
    if (descriptor_ != nullptr) ::LocalFree(descriptor_);
}

errs::Error OwnerOnly::apply(HANDLE handle, const std::string& path) const {
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    // dacl points into descriptor_ and is not freed separately.
    if (!::GetSecurityDescriptorDacl(descriptor_, &present, &dacl, &defaulted)) return securityError("read access list");
    // The protected flag stops entries being inherited from the parent folder. The failure code is
    // the return value, not the last error.
    DWORD code = ::SetSecurityInfo(handle, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                   nullptr, nullptr, dacl, nullptr);
    if (code != ERROR_SUCCESS) {
        return sysError("set access list of", path,
                        boost::system::error_code(static_cast<int>(code), boost::system::system_category()));
    }
    return {};
}

}  // namespace tarnwick::fsys::win32
