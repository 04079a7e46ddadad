// Owner-only access on Windows, the counterpart of the modes 0700 and 0600:
// a security descriptor whose access list grants full control to the account
// running the process, to SYSTEM and to the Administrators group (who can
// read every file anyway), and to nobody else. The list is protected, so
// nothing is inherited from the folder above.
#pragma once

#include "errs/error.h"

#include <windows.h>

#include <string>

namespace tarnwick::fsys::win32 {

// The account running this process, as SID text ("S-1-5-21-...").
errs::Result<std::wstring> processUserSid();

class OwnerOnly {
public:
    // For a directory, the entries are inherited by everything made inside
    // it later; for a file they are not.
    enum class Target { Directory, File };

    static errs::Result<OwnerOnly> make(Target target);

    OwnerOnly(OwnerOnly&& other) noexcept;
    OwnerOnly& operator=(OwnerOnly&&) = delete;
    ~OwnerOnly();

    // For CreateDirectoryW and CreateFileW. A file that exists already keeps
    // its own access list: use apply() on it.
    SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

    // Replaces the access list of an open handle (opened with WRITE_DAC);
    // path names it in the error.
    errs::Error apply(HANDLE handle, const std::string& path) const;

private:
    explicit OwnerOnly(PSECURITY_DESCRIPTOR descriptor);

    PSECURITY_DESCRIPTOR descriptor_;
    SECURITY_ATTRIBUTES attributes_;
};

}  // namespace tarnwick::fsys::win32
