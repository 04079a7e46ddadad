#include "fsys/files.h"

#include <gtest/gtest.h>

#include "support/tempdir.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace tarnwick;

namespace {

#ifdef _WIN32
constexpr const char* Sep = "\\";
#else
constexpr const char* Sep = "/";
#endif

TEST(FsysJoinPath, AddsOneSeparatorWhereNeeded) {
    struct Case {
        std::string dir, want;
    };
    const Case cases[] = {
        {"", "state.json"},
        {"data", std::string("data") + Sep + "state.json"},
        {"data/", "data/state.json"},
        {"/var/lib/x", std::string("/var/lib/x") + Sep + "state.json"},
        {"d\xc3\xa4ta", std::string("d\xc3\xa4ta") + Sep + "state.json"},  // UTF-8 stays as it is
#ifdef _WIN32
        {"data\\", "data\\state.json"},
#endif
    };
    for (const Case& c : cases) EXPECT_EQ(fsys::joinPath(c.dir, "state.json"), c.want) << c.dir;
}

TEST(FsysMakeDirs, CreatesEveryMissingLevelAndAcceptsExistingOnes) {
    testsupport::TempDir tmp;
    const std::string deep = tmp / "a/b/c";
    ASSERT_TRUE(fsys::makeDirs(deep).ok());
    EXPECT_TRUE(std::filesystem::is_directory(deep));
    EXPECT_TRUE(fsys::makeDirs(deep).ok());
    EXPECT_TRUE(fsys::makeDirs(tmp / "a").ok());
#ifndef _WIN32
    for (const char* level : {"a", "a/b", "a/b/c"}) {
        EXPECT_EQ(std::filesystem::status(tmp / level).permissions(), std::filesystem::perms::owner_all) << level;
    }
#endif
}

TEST(FsysMakeDirs, RefusesAFileInThePath) {
    testsupport::TempDir tmp;
    const std::string file = tmp / "file";
    testsupport::writeAll(file, "x");
    // The error names the level that is not a directory.
    for (const std::string& dir : {file, file + "/sub"}) {
        auto err = fsys::makeDirs(dir);
        ASSERT_FALSE(err.ok()) << dir;
        EXPECT_EQ(err.systemCode(), std::errc::not_a_directory) << err.message();
        EXPECT_TRUE(err.message().starts_with("mkdir " + file + ": ")) << err.message();
    }
}

TEST(FsysReplaceFile, PutsTheNewFileUnderTheNameOrSaysWhyNot) {
    testsupport::TempDir tmp;
    const std::string from = tmp / "state.json.tmp", to = tmp / "state.json";
    testsupport::writeAll(to, "old");
    ASSERT_TRUE(fsys::writeFileSynced(from, "new").ok());
    ASSERT_TRUE(fsys::replaceFile(from, to).ok());
    EXPECT_EQ(testsupport::readAll(to), "new");
    EXPECT_FALSE(std::filesystem::exists(from));

    auto missing = fsys::replaceFile(from, to);
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(fsys::isNotExist(missing)) << missing.message();
    EXPECT_TRUE(missing.message().starts_with("rename " + from + " " + to + ": ")) << missing.message();
    EXPECT_EQ(testsupport::readAll(to), "new");
}

// Someone reading the old file (a backup, a status command) holds it open
// for a moment: the replacement waits for it rather than failing the save.
TEST(FsysReplaceFile, WaitsForAReaderThatHoldsTheOldFileOpen) {
    testsupport::TempDir tmp;
    const std::string from = tmp / "state.json.tmp", to = tmp / "state.json";
    testsupport::writeAll(to, "old");
    ASSERT_TRUE(fsys::writeFileSynced(from, "new").ok());
    std::ifstream reader(to, std::ios::binary);
    ASSERT_TRUE(reader.is_open());
    std::thread closer([&reader] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        reader.close();
    });
    const errs::Error err = fsys::replaceFile(from, to);
    closer.join();
    ASSERT_TRUE(err.ok()) << err.message();
    EXPECT_EQ(testsupport::readAll(to), "new");
}

#ifndef _WIN32
// Someone who could write in the directory puts a pipe or a link where the
// next save writes its temporary file, to read the state as it is written
// or to have it written over another file. The save makes a new file in
// its place: the pipe's reader gets nothing and the link's target stays.
TEST(FsysWriteFileSynced, MakesANewFileWhereAPipeOrALinkStood) {
    testsupport::TempDir tmp;
    const std::string path = tmp / "state.json.tmp", target = tmp / "elsewhere";
    // Read only once it is a regular file: reading a pipe would wait.
    auto expectNewFile = [&] {
        struct stat st {};
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        ASSERT_TRUE(S_ISREG(st.st_mode)) << "not a new regular file, mode " << std::oct << st.st_mode;
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(testsupport::readAll(path), "secret");
    };

    ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0);
    // Open before the save, so that a writer through the pipe neither waits
    // for it nor fails to open.
    const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const errs::Error throughPipe = fsys::writeFileSynced(path, "secret");
    char buf[16];
    const ssize_t leaked = ::read(reader, buf, sizeof buf);
    ::close(reader);
    EXPECT_TRUE(throughPipe.ok()) << throughPipe.message();
    EXPECT_LE(leaked, 0) << "the pipe's reader got "
                         << std::string(buf, static_cast<std::size_t>(std::max<ssize_t>(leaked, 0)));
    expectNewFile();

    std::filesystem::remove(path);
    testsupport::writeAll(target, "untouched");
    std::filesystem::create_symlink(target, path);
    const errs::Error throughLink = fsys::writeFileSynced(path, "secret");
    EXPECT_TRUE(throughLink.ok()) << throughLink.message();
    EXPECT_EQ(testsupport::readAll(target), "untouched");
    expectNewFile();
}
#endif

}  // namespace
