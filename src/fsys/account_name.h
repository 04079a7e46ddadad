// Accounts as messages name them, on POSIX systems.
#pragma once

#include <string>

#include <sys/types.h>

namespace tarnwick::fsys {

// "user tarnwick (uid 998)", or "uid 998" for an account the system has no
// name for.
std::string describeAccount(uid_t uid);

// The name sudo -u and chown take: the account's name, or '#998'.
std::string accountArgument(uid_t uid);

}  // namespace tarnwick::fsys
