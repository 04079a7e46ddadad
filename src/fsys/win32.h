// What the Windows files of this module share: the last Win32 error with the
// system's message, paths widened from UTF-8, and a handle closed on every
// way out.
#pragma once

#include "errs/error.h"

#include <boost/system/error_code.hpp>
#include <windows.h>

#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace tarnwick::fsys::win32 {

// The calling thread's last Win32 error, with the system's message.
inline std::error_code lastError() {
    return boost::system::error_code(static_cast<int>(::GetLastError()), boost::system::system_category());
}

inline errs::Error sysError(std::string_view op, const std::string& path, std::error_code code) {
    return errs::Error::system(code, std::string(op) + " " + path);
}

inline std::wstring widen(const std::string& utf8) {
    if (utf8.empty()) return {};
    int size = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
    return wide;
}

class Handle {
public:
    explicit Handle(HANDLE h) : h_(h) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (valid()) ::CloseHandle(h_);
    }
    bool valid() const { return h_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return h_; }
    HANDLE release() { return std::exchange(h_, INVALID_HANDLE_VALUE); }

private:
    HANDLE h_;
};

}  // namespace tarnwick::fsys::win32
