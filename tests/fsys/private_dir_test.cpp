/*
 * Checks which modes and owners fsys::checkPrivate accepts for a data directory and the files
 * named to it. Each case fills a fresh temporary directory through madeDataDir, changes one thing
 * in it or nothing, and runs the check again. A refusal must be ErrNotPrivate, and its text is
 * compared too, because it carries the command the operator is to run. The cases about another
 * account's files change owners and so run only as root.
 */
#include "fsys/private_dir.h"

#include "fsys/dir_lock.h"
#include "fsys/files.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include <sys/stat.h>
#include <unistd.h>

using namespace tarnwick;

namespace {

using testsupport::TempDir;

// A data directory as the server makes and leaves it: 0700, its state file
// and lock file 0600.
std::string madeDataDir(const TempDir& tmp) {
    const std::string dir = tmp / "data";
    // EXPECT and not ASSERT, since a fatal assertion may stand only in a function that returns
    // void. After a failure here the path is still returned.
    EXPECT_TRUE(fsys::makeDirs(dir).ok());
    EXPECT_TRUE(fsys::writeFileSynced(fsys::joinPath(dir, "state.json"), "{}\n").ok());
    EXPECT_TRUE(fsys::writeFileSynced(fsys::joinPath(dir, fsys::LockFileName), "").ok());
    return dir;
}

errs::Error check(const std::string& dir) { return fsys::checkPrivate(dir, {"state.json", fsys::LockFileName}); }

TEST(PrivateDir, RefusesWhatOthersCanWriteWithTheCommandThatFixesIt) {
    struct Case {
        const char* name;
        std::function<void(const std::string& dir)> change;
        std::function<std::string(const std::string& dir)> want;  // empty: accepted
    };
    auto none = [](const std::string&) { return std::string(); };
    auto chmodDir = [](const std::string& dir) {
        return "data directory " + dir + " is writable by its group or others; run: chmod 700 " + dir;
    };
    // Only a write bit for the group or others leads to a refusal: 0755 and 0640 merely add
    // reading and pass, while 0770, 0703 and 0620 do not. The sticky bit in 01777 makes no
    // difference. A directory that does not exist passes as well.
    const Case cases[] = {
        {"as made", [](const std::string&) {}, none},
        {"missing", [](const std::string& dir) { std::filesystem::remove_all(dir); }, none},
        {"readable by all", [](const std::string& dir) { ::chmod(dir.c_str(), 0755); }, none},
        {"state file readable by its group",
         [](const std::string& dir) { ::chmod((dir + "/state.json").c_str(), 0640); }, none},
        {"group-writable", [](const std::string& dir) { ::chmod(dir.c_str(), 0770); }, chmodDir},
        {"writable by others", [](const std::string& dir) { ::chmod(dir.c_str(), 0703); }, chmodDir},
        {"shared like /tmp", [](const std::string& dir) { ::chmod(dir.c_str(), 01777); }, chmodDir},
        {"state file group-writable", [](const std::string& dir) { ::chmod((dir + "/state.json").c_str(), 0620); },
         [](const std::string& dir) {
             return dir + "/state.json is writable by its group or others; run: chmod 600 " + dir + "/state.json";
         }},
        {"lock file writable by others", [](const std::string& dir) { ::chmod((dir + "/state.lock").c_str(), 0666); },
         [](const std::string& dir) {
             // Spells out the value that fsys::LockFileName must have: with another name the chmod
             // above would hit no file and the check would accept the directory.
             return dir + "/state.lock is writable by its group or others; run: chmod 600 " + dir + "/state.lock";
         }},
    };
    for (const Case& c : cases) {
        // A new directory for each case, so that a mode set by one does not carry over into the
        // next.
        TempDir tmp;
        const std::string dir = madeDataDir(tmp);
        c.change(dir);
        const errs::Error err = check(dir);
        const std::string want = c.want(dir);
        if (want.empty()) {
            EXPECT_TRUE(err.ok()) << c.name << ": " << err.message();
        } else {
            EXPECT_TRUE(err.is(fsys::ErrNotPrivate)) << c.name << ": " << (err.ok() ? "accepted" : err.message());
            if (!err.ok()) EXPECT_EQ(err.message(), want) << c.name;
        }
    }
}

// Root reaches every file, and would silently take another account's
// directory over (leaving files that account can no longer write): it is
// refused like anyone else and told to run as the owner.
TEST(PrivateDir, RefusesADirectoryOrFileOfAnotherAccountEvenToRoot) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another account needs root";
    constexpr uid_t Nobody = 65534;
    {
        TempDir tmp;
        const std::string dir = madeDataDir(tmp);
        // A group of -1 leaves the group as it is, so the owner is the only difference from a
        // directory that passes.
        ASSERT_EQ(::chown(dir.c_str(), Nobody, static_cast<gid_t>(-1)), 0);
        const errs::Error err = check(dir);
        ASSERT_TRUE(err.is(fsys::ErrNotPrivate)) << (err.ok() ? "accepted" : err.message());
        EXPECT_TRUE(err.message().starts_with("data directory " + dir + " belongs to ")) << err.message();
        // The account's name differs between systems, so the text is matched before and after it
        // and never on the name itself.
        EXPECT_NE(err.message().find("uid 65534), not to user root (uid 0); run as its owner: sudo -u "),
                  std::string::npos)
            << err.message();
    }
    {
        TempDir tmp;
        const std::string dir = madeDataDir(tmp);
        const std::string file = dir + "/state.json";
        // The directory stays root's, so the file's own owner has to be looked at. The advice
        // differs as well: a directory of another account means running as that account, a single
        // file is to be given back.
        ASSERT_EQ(::chown(file.c_str(), Nobody, static_cast<gid_t>(-1)), 0);
        const errs::Error err = check(dir);
        ASSERT_TRUE(err.is(fsys::ErrNotPrivate)) << (err.ok() ? "accepted" : err.message());
        EXPECT_TRUE(err.message().starts_with(file + " belongs to ")) << err.message();
        EXPECT_TRUE(err.message().ends_with("; give it back: chown root " + file)) << err.message();
    }
}

}  // namespace
