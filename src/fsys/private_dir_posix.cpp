#include "fsys/private_dir.h"

#include "fsys/account_name.h"
#include "fsys/files.h"
#include "fsys/posix_error.h"

#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::fsys {

namespace {

constexpr mode_t WritableByOthers = S_IWGRP | S_IWOTH;

errs::Error notPrivate(std::string message) { return errs::Error::of(ErrNotPrivate, std::move(message)); }

errs::Error checkDir(const std::string& dir, const struct stat& st, uid_t me) {
    if (st.st_uid != me) {
        return notPrivate("data directory " + dir + " belongs to " + describeAccount(st.st_uid) + ", not to " + describeAccount(me) +
                          "; run as its owner: sudo -u " + accountArgument(st.st_uid) + " tarnwick-server ...");
    }
    if (st.st_mode & WritableByOthers) {
        return notPrivate("data directory " + dir + " is writable by its group or others; run: chmod 700 " + dir);
    }
    return {};
}

// A file is looked at as itself: a link is judged by its own owner, and its
// mode, which means nothing, is not read.
errs::Error checkFile(const std::string& path, uid_t me) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return {};
        return posix::sysError("stat", path);
    }
    if (st.st_uid != me) {
        return notPrivate(path + " belongs to " + describeAccount(st.st_uid) + ", not to " + describeAccount(me) +
                          ", the owner of its data directory; give it back: chown " + accountArgument(me) + " " + path);
    }
    if (!S_ISLNK(st.st_mode) && (st.st_mode & WritableByOthers)) {
        return notPrivate(path + " is writable by its group or others; run: chmod 600 " + path);
    }
    return {};
}

}  // namespace

errs::Error checkPrivate(const std::string& dir, std::initializer_list<const char*> files) {
    // The directory is followed when it is a link: the place the state is
    // kept is what matters.
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) {
        if (errno == ENOENT) return {};
        return posix::sysError("stat", dir);
    }
    if (!S_ISDIR(st.st_mode)) return posix::sysError("open", dir, ENOTDIR);
    const uid_t me = ::geteuid();
    if (auto err = checkDir(dir, st, me); !err.ok()) return err;
    for (const char* name : files) {
        if (auto err = checkFile(joinPath(dir, name), me); !err.ok()) return err;
    }
    return {};
}

}  // namespace tarnwick::fsys
