// The data directory's access on Windows: its owner and the entries of its
// access list that grant anything like write access.
#include "fsys/private_dir.h"

#include "fsys/files.h"
#include "fsys/owner_only_windows.h"
#include "fsys/win32.h"

#include <aclapi.h>
#include <sddl.h>

#include <array>

namespace tarnwick::fsys {

namespace {

using win32::widen;

// SYSTEM and the Administrators group reach every file anyway; "owner
// rights" stands for the owner itself.
constexpr std::array<const wchar_t*, 3> AlwaysTrusted = {L"S-1-5-18", L"S-1-5-32-544", L"S-1-3-4"};

constexpr ACCESS_MASK WriteAccess = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES |
                                    FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

std::string narrow(const std::wstring& wide) {
    if (wide.empty()) return {};
    int size = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size, nullptr, nullptr);
    return text;
}

std::wstring sidText(PSID sid) {
    LPWSTR text = nullptr;
    if (!::ConvertSidToStringSidW(sid, &text)) return L"?";
    std::wstring result(text);
    ::LocalFree(text);
    return result;
}

// "DOMAIN\name" when the account can be looked up, else its SID text.
std::string accountName(PSID sid) {
    wchar_t name[256], domain[256];
    DWORD nameSize = 256, domainSize = 256;
    SID_NAME_USE use;
    if (!::LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &use)) return narrow(sidText(sid));
    return domainSize > 0 ? narrow(std::wstring(domain) + L"\\" + name) : narrow(name);
}

bool trusted(PSID sid, const std::wstring& user) {
    const std::wstring text = sidText(sid);
    if (text == user) return true;
    for (const wchar_t* always : AlwaysTrusted) {
        if (text == always) return true;
    }
    return false;
}

errs::Error notPrivate(std::string message) { return errs::Error::of(ErrNotPrivate, std::move(message)); }

// The owner and access list of an existing path; `what` names it in messages
// ("data directory data").
errs::Error checkPath(const std::string& path, const std::string& what, const std::wstring& user, bool isDir) {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    DWORD code = ::GetNamedSecurityInfoW(widen(path).c_str(), SE_FILE_OBJECT,
                                         OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                                         &dacl, nullptr, &descriptor);
    if (code != ERROR_SUCCESS) {
        return win32::sysError("read access list of", path,
                               boost::system::error_code(static_cast<int>(code), boost::system::system_category()));
    }
    struct Freed {
        PSECURITY_DESCRIPTOR d;
        ~Freed() { ::LocalFree(d); }
    } freed{descriptor};
    if (!trusted(owner, user)) {
        return notPrivate(what + " belongs to " + accountName(owner) +
                          ", not to the account running this program; run as its owner");
    }
    const std::string fix = isDir ? "; give it an owner-only access list: icacls \"" + path +
                                        "\" /inheritance:r /grant:r \"%USERNAME%:(OI)(CI)F\""
                                  : "; give it an owner-only access list: icacls \"" + path +
                                        "\" /inheritance:r /grant:r \"%USERNAME%:F\"";
    // No access list at all lets everybody do everything.
    if (dacl == nullptr) return notPrivate(what + " has no access list" + fix);
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        if (!::GetAce(dacl, i, &entry)) continue;
        auto* header = static_cast<ACE_HEADER*>(entry);
        // Entries only inherited by what is made inside do not apply here.
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE)) continue;
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        PSID grantee = reinterpret_cast<PSID>(&allowed->SidStart);
        if ((allowed->Mask & WriteAccess) && !trusted(grantee, user)) {
            return notPrivate(what + " is writable by " + accountName(grantee) + fix);
        }
    }
    return {};
}

bool exists(const std::string& path) { return ::GetFileAttributesW(widen(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

}  // namespace

errs::Error checkPrivate(const std::string& dir, std::initializer_list<const char*> files) {
    if (!exists(dir)) return {};
    auto user = win32::processUserSid();
    if (!user.ok()) return user.error();
    if (auto err = checkPath(dir, "data directory " + dir, *user, /*isDir=*/true); !err.ok()) return err;
    for (const char* name : files) {
        const std::string path = joinPath(dir, name);
        if (!exists(path)) continue;
        if (auto err = checkPath(path, path, *user, /*isDir=*/false); !err.ok()) return err;
    }
    return {};
}

}  // namespace tarnwick::fsys
