#include "control/channel.h"

#include "fsys/owner_only_windows.h"
#include "fsys/win32.h"

#include <windows.h>

namespace tarnwick::control {

// The socket file gets the data directory's owner-only access list of its
// own, protected, so that nothing is inherited from elsewhere. The socket
// file is a reparse point, opened as itself.
errs::Error restrictToOwner(const std::string& path) {
    auto access = fsys::win32::OwnerOnly::make(fsys::win32::OwnerOnly::Target::File);
    if (!access.ok()) return access.error();
    const std::wstring name = fsys::win32::widen(path);
    fsys::win32::Handle file(::CreateFileW(name.c_str(), WRITE_DAC, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                           nullptr, OPEN_EXISTING,
                                           FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.valid()) return fsys::win32::sysError("open", path, fsys::win32::lastError());
    return access->apply(file.get(), path);
}

}  // namespace tarnwick::control
