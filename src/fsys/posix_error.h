// The error of a failed system call on a path, with the system's message
// ("open data/state.json: permission denied"). Shared by the POSIX files of
// this module.
#pragma once

#include "errs/error.h"

#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>

namespace tarnwick::fsys::posix {

inline errs::Error sysError(std::string_view op, const std::string& path, int code = errno) {
    return errs::Error::system(std::error_code(code, std::generic_category()), std::string(op) + " " + path);
}

}  // namespace tarnwick::fsys::posix
