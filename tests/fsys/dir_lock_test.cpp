#include "fsys/dir_lock.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <optional>

using namespace tarnwick;

namespace {

using testsupport::TempDir;

TEST(DirLock, OneHolderAtATime) {
    TempDir tmp;
    const std::string dir = tmp / "a/b";
    std::optional<fsys::DirLock> held;
    {
        auto first = fsys::DirLock::open(dir);  // creates the missing directories
        ASSERT_TRUE(first.ok()) << first.error().message();
        held.emplace(std::move(*first));
    }
    EXPECT_TRUE(std::filesystem::is_directory(dir));

    // A second hold, from this process or any other, is refused while the
    // first lives, also after the first was moved.
    auto second = fsys::DirLock::open(dir);
    ASSERT_FALSE(second.ok());
    EXPECT_TRUE(second.error().is(fsys::ErrDirInUse));
    EXPECT_EQ(second.error().message(), "data directory " + dir + " is in use by a running server");

    held.reset();
    auto again = fsys::DirLock::open(dir);
    EXPECT_TRUE(again.ok()) << again.error().message();
}

TEST(DirLock, DirectoryThatCannotBeMadeIsTheFileSystemsError) {
    TempDir tmp;
    testsupport::writeAll(tmp / "file", "x");
    auto lock = fsys::DirLock::open(tmp / "file");
    ASSERT_FALSE(lock.ok());
    EXPECT_FALSE(lock.error().is(fsys::ErrDirInUse));
    EXPECT_NE(lock.error().message().find(tmp / "file"), std::string::npos) << lock.error().message();
}

}  // namespace
