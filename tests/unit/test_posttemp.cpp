#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <string>

#include "posttemp.h"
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
    ASSERT_TRUE(temp_rename_over(dir, "t.dat"));
    EXPECT_EQ(folder_entries(dir_), "t.dat ");
    EXPECT_EQ(read_text("t.dat"), "new");
    temp_cleanup(); // nothing is left to remove
    EXPECT_EQ(folder_entries(dir_), "t.dat ");
    close(fd);
    close(dir);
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
