#include "fsys/dir_lock.h"

#include "fsys/files.h"
#include "fsys/owner_only_windows.h"
#include "fsys/win32.h"

namespace tarnwick::fsys {

errs::Result<DirLock> DirLock::open(const std::string& dir) {
    if (auto err = makeDirs(dir); !err.ok()) return err;
    const std::string path = joinPath(dir, LockFileName);
    auto access = win32::OwnerOnly::make(win32::OwnerOnly::Target::File);
    if (!access.ok()) return access.error();
    // Shared opening, so that a second process gets as far as the lock and
    // is told that the directory is in use, not that the file is busy.
    win32::Handle file(::CreateFileW(win32::widen(path).c_str(), GENERIC_READ,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, access->attributes(),
                                     OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return win32::sysError("open", path, win32::lastError());
    OVERLAPPED whole{};
    if (!::LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD,
                      &whole)) {
        if (::GetLastError() == ERROR_LOCK_VIOLATION) return dirInUse(dir);
        return win32::sysError("lock", path, win32::lastError());
    }
    return DirLock(reinterpret_cast<std::intptr_t>(file.release()));
}

// Closing the handle releases its lock.
DirLock::~DirLock() {
    if (handle_ != Released) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

}  // namespace tarnwick::fsys
