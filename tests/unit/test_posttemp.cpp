#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>

#include "posttemp.h"
#include "refuse_calls.h"
#include "scratch.h"

namespace {

using TempTest = ScratchTest;

} // namespace

// The run's named temporary has a temporary's name, is created with the mode
// asked for (less the umask), so that a caller asking for 0600 gets a file
// no one else may open whatever the umask, and every end of the run removes
// it.
TEST_F(TempTest, NamedTemporaryTakesTheModeAskedAndIsRemoved)
{
    struct Case {
        mode_t mode;
        mode_t mask;
        mode_t got;
    } cases[] = {{0600, 0, 0600}, {0600, 077, 0600}, {0666, 0, 0666}, {0666, 022, 0644}};
    int dir = open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dir, 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + " " + std::to_string(c.mask));
        mode_t saved = umask(c.mask);
        int fd = temp_create_named(dir, c.mode);
        umask(saved);
        ASSERT_GE(fd, 0);
        std::string entries = folder_entries(dir_);
        EXPECT_TRUE(std::regex_match(entries, std::regex("\\.vivizur-[A-Za-z0-9]{12}\\.tmp ")));
        struct stat info;
        ASSERT_EQ(fstat(fd, &info), 0);
        EXPECT_EQ(info.st_mode & 07777, c.got);
        temp_cleanup();
        EXPECT_EQ(folder_entries(dir_), "");
        close(fd);
    }
    close(dir);
}

// A file without a name gets a temporary's name only to be renamed over its
// destination.
TEST_F(TempTest, UnnamedTemporaryIsNamedAndRenamedOver)
{
    write("t.dat", "old");
    int dir = open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dir, 0);
    int fd = temp_unnamed_at(dir, 0600);
    if (fd < 0) GTEST_SKIP() << "this file system has no files without a name";
    EXPECT_EQ(folder_entries(dir_), "t.dat ");
    ASSERT_EQ(pwrite(fd, "new", 3, 0), 3);
    ASSERT_TRUE(temp_can_be_named(fd));
    ASSERT_TRUE(temp_name_unnamed(fd, dir));
    EXPECT_EQ(folder_entries(dir_).size(), std::string(".vivizur-123456789012.tmp t.dat ").size());
    struct stat old;
    ASSERT_EQ(stat(path("t.dat").c_str(), &old), 0);
    std::string aside;
    ASSERT_EQ(temp_rename_over(dir, "t.dat", &old, &aside), TEMP_RENAMED);
    EXPECT_EQ(folder_entries(dir_), "t.dat ");
    EXPECT_EQ(read_text("t.dat"), "new");
    temp_cleanup(); // nothing is left to remove
    EXPECT_EQ(folder_entries(dir_), "t.dat ");
    close(fd);
    close(dir);
}

// The temporary takes the place of the file the caller holds only, or of
// none where it holds none: where another file, a link, a folder or nothing
// stands at the name, that stays as it was, and so does the temporary, until
// it is removed. Where the file system cannot exchange two names, the same
// holds by a look just before the rename.
TEST_F(TempTest, TemporaryReplacesOnlyTheFileHeld)
{
    // What differs from that, after each swap in turn; empty where nothing
    // does.
    auto replaces_only_the_file_held = [&] {
        std::string wrong;
        int dir = open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
        for (std::string swap : {"none", "file", "link", "folder", "nothing", "new", "new, file"}) {
            auto expect = [&](bool fact, const char *what) {
                if (!fact) wrong += swap + ": " + what + "\n";
            };
            bool is_new = swap.rfind("new", 0) == 0;
            write(is_new ? "t.locked" : "t.dat", "held");
            struct stat held, now;
            stat(path("t.dat").c_str(), &held);
            if (swap != "none" && !is_new) rename(path("t.dat").c_str(), path("t.locked").c_str());
            if (swap == "file" || swap == "new, file") write("t.dat", "other");
            if (swap == "link") symlink("t.locked", path("t.dat").c_str());
            if (swap == "folder") mkdir(path("t.dat").c_str(), 0755);
            int fd = temp_create_named(dir, 0600);
            expect(fd >= 0 && ::write(fd, "new", 3) == 3, "no temporary");
            close(fd);
            std::string before = folder_entries(dir_);
            std::string aside;
            int32_t put = temp_rename_over(dir, "t.dat", is_new ? nullptr : &held, &aside);
            expect(aside.empty(), "something set aside");
            if (swap == "none" || swap == "new") {
                expect(put == TEMP_RENAMED, "not renamed");
                expect(read_text("t.dat") == "new", "not the new content");
                expect(folder_entries(dir_) == (is_new ? "t.dat t.locked " : "t.dat "), "something left beside it");
            } else {
                expect(put == TEMP_NOT_OVER, "not refused");
                expect(folder_entries(dir_) == before, "the folder changed");
                expect(read_text("t.locked") == "held", "the file held changed");
                bool stands = lstat(path("t.dat").c_str(), &now) == 0;
                if (swap.find("file") != std::string::npos) expect(read_text("t.dat") == "other", "the other file changed");
                if (swap == "link") expect(stands && S_ISLNK(now.st_mode), "the link changed");
                if (swap == "folder") expect(stands && S_ISDIR(now.st_mode), "the folder changed");
                if (swap == "nothing") expect(!stands, "something stands at the name");
            }
            temp_cleanup();
            expect(folder_entries(dir_).find(".vivizur-") == std::string::npos, "the temporary is left");
            expect(std::system(("rm -rf '" + dir_ + "'/t.*").c_str()) == 0, "not cleared");
        }
        close(dir);
        return wrong;
    };
    EXPECT_EQ(replaces_only_the_file_held(), "");
    if (!in_bounded_copy(refuse_rename_flags)) GTEST_SKIP() << "renames that exchange or replace nothing cannot be refused here";
    EXPECT_TRUE(in_bounded_copy([&] {
        std::string wrong = refuse_rename_flags() ? replaces_only_the_file_held() : "no filter";
        std::fputs(wrong.c_str(), stderr);
        return wrong.empty();
    }));
}

// A scratch file lies in TMPDIR and has no name there.
TEST_F(TempTest, ScratchFileHasNoName)
{
    const char *saved = std::getenv("TMPDIR");
    std::string old = saved != nullptr ? saved : "";
    setenv("TMPDIR", dir_.c_str(), 1);
    EXPECT_EQ(std::string(temp_scratch_folder()), dir_);
    int fd = temp_scratch_file();
    if (saved != nullptr) {
        setenv("TMPDIR", old.c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "x", 1), 1);
    EXPECT_EQ(folder_entries(dir_), "");
    close(fd);
}
