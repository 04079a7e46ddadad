/*
 * Looks up an account's name in the system's user database, falling back to its number.
 */
#include "fsys/account_name.h"

#include <pwd.h>

#include <vector>

namespace tarnwick::fsys {

namespace {

std::string nameOf(uid_t uid) {
    std::vector<char> buffer(4096);
    passwd entry{};
    passwd* found = nullptr;
    // An unknown account gives 0 with found null, so both are tested; a failed lookup also counts
    // as no name.
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return {};
    // Copied into the result here, since pw_name points into buffer.
    return entry.pw_name;
}

}  // namespace

std::string describeAccount(uid_t uid) {
    const std::string name = nameOf(uid);
    const std::string number = "uid " + std::to_string(uid);
    return name.empty() ? number : "user " + name + " (" + number + ")";
}

std::string accountArgument(uid_t uid) {
    const std::string name = nameOf(uid);
    // Quoted, because a shell takes a word that starts with # as a comment.
    return name.empty() ? "'#" + std::to_string(uid) + "'" : name;
}

}  // namespace tarnwick::fsys
