// The file-system operations on the Win32 API. Paths arrive as UTF-8 and go
// to the wide-character functions. Windows has no POSIX permission bits:
// directories and files made here get an owner-only access list instead.
#include "fsys/files.h"

#include "fsys/owner_only_windows.h"
#include "fsys/win32.h"

#include <algorithm>
#include <utility>

namespace tarnwick::fsys {

namespace {

using win32::Handle;
using win32::lastError;
using win32::sysError;
using win32::widen;

enum class PathKind { Missing, Directory, Other };

PathKind kindOf(const std::string& path) {
    DWORD attributes = ::GetFileAttributesW(widen(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::Missing;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::Directory : PathKind::Other;
}

errs::Error notADirectory(const std::string& dir) {
    return sysError("mkdir", dir, std::make_error_code(std::errc::not_a_directory));
}

// Windows refuses to open a directory as a file with "access denied"; the
// error says what the path is instead, as it does on other systems.
errs::Error openError(const std::string& path) {
    std::error_code code = lastError();
    if (kindOf(path) == PathKind::Directory) code = std::make_error_code(std::errc::is_a_directory);
    return sysError("open", path, code);
}

errs::Error makeOneDir(const std::string& dir, win32::OwnerOnly& access) {
    if (::CreateDirectoryW(widen(dir).c_str(), access.attributes())) return {};
    std::error_code code = lastError();
    switch (kindOf(dir)) {
        case PathKind::Directory: return {};
        case PathKind::Other: return notADirectory(dir);
        case PathKind::Missing: break;
    }
    return sysError("mkdir", dir, code);
}

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// Clears the read-only attribute of an existing file; false, with the last
// error as it was, when there was none to clear.
bool clearReadOnly(const std::wstring& path) {
    const DWORD failure = ::GetLastError();
    DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
        ::SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) {
        return true;
    }
    ::SetLastError(failure);
    return false;
}

}  // namespace

errs::Error makeDirs(const std::string& dir) {
    switch (kindOf(dir)) {
        case PathKind::Directory: return {};
        case PathKind::Other: return notADirectory(dir);
        case PathKind::Missing: break;
    }
    auto access = win32::OwnerOnly::make(win32::OwnerOnly::Target::Directory);
    if (!access.ok()) return access.error();
    // Create each missing level from the top down; a drive ("C:") is never
    // created.
    for (std::size_t pos = dir.find_first_of("/\\", 1); pos != std::string::npos;
         pos = dir.find_first_of("/\\", pos + 1)) {
        if (isSeparator(dir[pos - 1]) || dir[pos - 1] == ':') continue;
        if (auto err = makeOneDir(dir.substr(0, pos), *access); !err.ok()) return err;
    }
    return makeOneDir(dir, *access);
}

errs::Result<std::string> readFile(const std::string& path) {
    Handle file(::CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return openError(path);
    std::string content;
    // Room for the size the file has now, so a large file is not copied as
    // the text grows; a file that grows meanwhile is still read to its end.
    LARGE_INTEGER size{};
    if (::GetFileSizeEx(file.get(), &size) && size.QuadPart > 0) content.reserve(static_cast<std::size_t>(size.QuadPart));
    char buf[65536];
    while (true) {
        DWORD n = 0;
        if (!::ReadFile(file.get(), buf, sizeof buf, &n, nullptr)) return sysError("read", path, lastError());
        if (n == 0) break;
        content.append(buf, n);
    }
    return content;
}

bool isNotExist(const errs::Error& err) { return err.systemCode() == std::errc::no_such_file_or_directory; }

errs::Result<SyncedFile> SyncedFile::open(const std::string& path) {
    auto access = win32::OwnerOnly::make(win32::OwnerOnly::Target::File);
    if (!access.ok()) return access.error();
    const std::wstring wide = widen(path);
    auto open = [&] {
        return ::CreateFileW(wide.c_str(), GENERIC_WRITE | WRITE_DAC, 0, access->attributes(), CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    };
    HANDLE file = open();
    // A read-only file left under the name cannot be opened for writing;
    // it is replaced all the same.
    if (file == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_ACCESS_DENIED && clearReadOnly(wide)) file = open();
    if (file == INVALID_HANDLE_VALUE) return openError(path);
    const bool existed = ::GetLastError() == ERROR_ALREADY_EXISTS;
    SyncedFile created(path, reinterpret_cast<std::intptr_t>(file));
    // A file left under the name (by a crash, or put there by hand) keeps
    // its own access list when emptied, and the file renamed from it would
    // carry that list, so it is set here.
    if (existed) {
        if (auto err = access->apply(file, path); !err.ok()) return err;
    }
    return created;
}

SyncedFile::~SyncedFile() {
    if (handle_ != Closed) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

errs::Error SyncedFile::write(std::string_view data) {
    while (!data.empty()) {
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
        DWORD n = 0;
        if (!::WriteFile(reinterpret_cast<HANDLE>(handle_), data.data(), chunk, &n, nullptr)) {
            return sysError("write", path_, lastError());
        }
        data.remove_prefix(n);
    }
    return {};
}

errs::Error SyncedFile::finish() {
    if (!::FlushFileBuffers(reinterpret_cast<HANDLE>(handle_))) return sysError("sync", path_, lastError());
    if (!::CloseHandle(reinterpret_cast<HANDLE>(std::exchange(handle_, Closed)))) {
        return sysError("close", path_, lastError());
    }
    return {};
}

errs::Error replaceFile(const std::string& from, const std::string& to) {
    const std::wstring source = widen(from), target = widen(to);
    // Windows refuses to replace a file that someone holds open (a backup,
    // a virus scanner, a reader of the state) with "access denied" or a
    // sharing violation until it is closed: the rename is tried again for
    // about a second before the save fails.
    constexpr int Attempts = 10;
    std::error_code failed;
    for (int attempt = 0; attempt < Attempts; ++attempt) {
        // With write-through the call returns only once the new name is on
        // stable storage, which a directory flush gives on other systems.
        if (::MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            return {};
        }
        failed = lastError();
        const auto error = static_cast<DWORD>(failed.value());
        if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) break;
        ::Sleep(static_cast<DWORD>(1u << attempt));  // 1 ms, doubling: 1,023 ms in all
    }
    std::string context = "rename ";
    context.append(from).append(" ").append(to);
    return errs::Error::system(failed, context);
}

}  // namespace tarnwick::fsys
