// The access lists that directories and files get on Windows.
//
// Windows stores the list that was set and gives it back. Wine does not: it
// keeps only a Unix mode, derived from the list set, and gives back a list
// derived from that mode. Under wine the tests therefore check the list that
// the program builds, that every call setting it succeeds, and that the list
// read back admits nobody but the account, SYSTEM and Administrators (a file
// open to everyone reads back so). Wine enforces none of it.
#include "fsys/dir_lock.h"
#include "fsys/files.h"
#include "fsys/owner_only_windows.h"
#include "fsys/private_dir.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <aclapi.h>
#include <sddl.h>
#include <windows.h>

#include <filesystem>
#include <regex>
#include <vector>

using namespace tarnwick;

namespace {

using testsupport::TempDir;

// The account running the test, as SID text.
std::wstring userSid() {
    HANDLE token = nullptr;
    EXPECT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token));
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    EXPECT_TRUE(::GetTokenInformation(token, TokenUser, buffer.data(), size, &size));
    ::CloseHandle(token);
    LPWSTR text = nullptr;
    EXPECT_TRUE(::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text));
    std::wstring sid(text);
    ::LocalFree(text);
    return sid;
}

std::wstring sddlOf(PSECURITY_DESCRIPTOR descriptor) {
    LPWSTR text = nullptr;
    ::ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                           &text, nullptr);
    std::wstring sddl(text ? text : L"");
    ::LocalFree(text);
    return sddl;
}

// The access list of path as SDDL text, with its protection flag.
std::wstring accessList(const std::string& path) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    DWORD code = ::GetNamedSecurityInfoW(std::filesystem::path(path).wstring().c_str(), SE_FILE_OBJECT,
                                         DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr, nullptr, &descriptor);
    if (code != ERROR_SUCCESS) return L"error " + std::to_wstring(code);
    std::wstring sddl = sddlOf(descriptor);
    ::LocalFree(descriptor);
    return sddl;
}

// Full access for the account, SYSTEM and Administrators; nothing inherited.
std::wstring ownerOnly(const std::wstring& inherit) {
    return L"D:P(A;" + inherit + L";FA;;;" + userSid() + L")(A;" + inherit + L";FA;;;SY)(A;" + inherit + L";FA;;;BA)";
}

// Gives everyone full access to path, as a file put there by hand might.
void openToEveryone(const std::string& path) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;WD)", SDDL_REVISION_1,
                                                                       &descriptor, nullptr));
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    ::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
    std::wstring wide = std::filesystem::path(path).wstring();
    EXPECT_EQ(::SetNamedSecurityInfoW(wide.data(), SE_FILE_OBJECT,
                                      DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                      nullptr, dacl, nullptr),
              static_cast<DWORD>(ERROR_SUCCESS));
    ::LocalFree(descriptor);
}

bool underWine() { return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

// True when the list has entries and every one names the account, SYSTEM or
// Administrators.
bool admitsOnlyOwner(const std::wstring& sddl) {
    const std::wregex entry(L"\\(([^;]*);[^;]*;[^;]*;[^;]*;[^;]*;([^)]*)\\)");
    int entries = 0;
    for (std::wsregex_iterator it(sddl.begin(), sddl.end(), entry), end; it != end; ++it, ++entries) {
        const std::wstring sid = (*it)[2];
        if (sid != userSid() && sid != L"SY" && sid != L"BA") return false;
    }
    return entries > 0;
}

// The list read back from path is the one set (under wine: admits only the
// owner, see above).
void expectOwnerOnly(const std::string& path, const std::wstring& set) {
    const std::wstring got = accessList(path);
    if (underWine()) {
        EXPECT_TRUE(admitsOnlyOwner(got)) << path << ": " << got;
    } else {
        EXPECT_EQ(got, set) << path;
    }
}

TEST(OwnerOnlyAccess, TheListGrantsTheAccountSystemAndAdministratorsOnly) {
    using Target = fsys::win32::OwnerOnly::Target;
    for (auto [target, inherit] : {std::pair{Target::Directory, L"OICI"}, std::pair{Target::File, L""}}) {
        auto access = fsys::win32::OwnerOnly::make(target);
        ASSERT_TRUE(access.ok()) << access.error().message();
        EXPECT_EQ(sddlOf(access->attributes()->lpSecurityDescriptor), ownerOnly(inherit));
        EXPECT_FALSE(access->attributes()->bInheritHandle);
    }
}

TEST(OwnerOnlyAccess, DirectoriesLockFileAndStateFiles) {
    TempDir tmp;
    const std::wstring directory = ownerOnly(L"OICI"), file = ownerOnly(L"");

    ASSERT_TRUE(fsys::makeDirs(tmp / "a/b").ok());
    expectOwnerOnly(tmp / "a", directory);
    expectOwnerOnly(tmp / "a/b", directory);

    auto lock = fsys::DirLock::open(tmp / "data");
    ASSERT_TRUE(lock.ok()) << lock.error().message();
    expectOwnerOnly(tmp / "data", directory);
    expectOwnerOnly(tmp / "data" + "/" + fsys::LockFileName, file);

    // A new file, and files left under the name that everyone may use, one
    // of them read-only: each is written with owner-only access, and the
    // file renamed from it keeps it.
    const std::string tmpFile = tmp / "data/state.json.tmp", state = tmp / "data/state.json";
    ASSERT_TRUE(fsys::writeFileSynced(tmpFile, "{}\n").ok());
    expectOwnerOnly(tmpFile, file);
    for (bool readOnly : {false, true}) {
        std::filesystem::remove(tmpFile);
        testsupport::writeAll(tmpFile, "left over");
        openToEveryone(tmpFile);
        if (readOnly) std::filesystem::permissions(tmpFile, std::filesystem::perms::owner_read);
        ASSERT_FALSE(admitsOnlyOwner(accessList(tmpFile))) << accessList(tmpFile);
        ASSERT_TRUE(fsys::writeFileSynced(tmpFile, "{}\n").ok()) << "read-only " << readOnly;
        expectOwnerOnly(tmpFile, file);
        testsupport::writeAll(state, "old");
        ASSERT_TRUE(fsys::replaceFile(tmpFile, state).ok());
        expectOwnerOnly(state, file);
        EXPECT_EQ(testsupport::readAll(state), "{}\n");
    }
}

// A data directory made here passes the check of who may write in it; one
// that everyone may write, or whose state file everyone may write, is
// refused.
TEST(OwnerOnlyAccess, ADataDirectoryOthersCanWriteIsRefused) {
    TempDir tmp;
    const std::string dir = tmp / "data", state = fsys::joinPath(dir, "state.json");
    ASSERT_TRUE(fsys::makeDirs(dir).ok());
    ASSERT_TRUE(fsys::writeFileSynced(state, "{}\n").ok());
    const errs::Error made = fsys::checkPrivate(dir, {"state.json"});
    EXPECT_TRUE(made.ok()) << made.message();

    openToEveryone(state);
    const errs::Error openFile = fsys::checkPrivate(dir, {"state.json"});
    EXPECT_TRUE(openFile.is(fsys::ErrNotPrivate)) << (openFile.ok() ? "accepted" : openFile.message());
    if (!openFile.ok()) {
        EXPECT_TRUE(openFile.message().starts_with(state + " is writable by ")) << openFile.message();
    }

    openToEveryone(dir);
    const errs::Error openDir = fsys::checkPrivate(dir, {});
    EXPECT_TRUE(openDir.is(fsys::ErrNotPrivate)) << (openDir.ok() ? "accepted" : openDir.message());
    if (!openDir.ok()) {
        EXPECT_TRUE(openDir.message().starts_with("data directory " + dir + " is writable by ")) << openDir.message();
    }
}

}  // namespace
