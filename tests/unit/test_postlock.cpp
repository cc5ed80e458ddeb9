#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "postlock.h"
#include "scratch.h"

namespace {

using LockTest = ScratchTest;

} // namespace

// A target named through a link to a descriptor is the file open there, and
// one without a name is refused; tries that keep starting from the same file
// (a link to the run's own descriptor) end as a loop of links does.
TEST_F(LockTest, TargetNamedThroughADescriptorLink)
{
    // A file that keeps its name is the target, under that name.
    write("named.dat", "x");
    int named = open(path("named.dat").c_str(), O_RDONLY);
    ASSERT_GE(named, 0);
    ASSERT_EQ(symlink(("/proc/self/fd/" + std::to_string(named)).c_str(), path("a.dat").c_str()), 0);
    EXPECT_EQ(lock_take(path("a.dat").c_str(), {}), 0);
    lock_release();
    close(named);

    // One without a name is refused, though a file stands under the link's text.
    write("gone.dat", "x");
    write("gone.dat (deleted)", "unrelated");
    int gone = open(path("gone.dat").c_str(), O_RDONLY);
    ASSERT_GE(gone, 0);
    ASSERT_EQ(unlink(path("gone.dat").c_str()), 0);
    ASSERT_EQ(symlink(("/proc/self/fd/" + std::to_string(gone)).c_str(), path("b.dat").c_str()), 0);
    EXPECT_EQ(lock_take(path("b.dat").c_str(), {}), ENOENT);
    lock_release();
    close(gone);

    // The lowest free descriptor is the one the lock's folder is opened as.
    int free_fd = open("/dev/null", O_RDONLY);
    ASSERT_GE(free_fd, 0);
    close(free_fd);
    for (const char *prefix : {"/proc/self/fd/", "/dev/fd/"}) {
        SCOPED_TRACE(prefix);
        std::string link = path("own.dat");
        unlink(link.c_str());
        ASSERT_EQ(symlink((prefix + std::to_string(free_fd)).c_str(), link.c_str()), 0);
        EXPECT_TRUE(in_bounded_copy([&] { return lock_take(link.c_str(), {}) == ELOOP; }));
    }
}

// What stands at the name is looked at without opening it: a folder, a FIFO
// or a device is refused, and what it is is told.
TEST_F(LockTest, WhatIsNoRegularFileIsRefusedUnopened)
{
    ASSERT_EQ(mkdir(path("d").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo(path("f").c_str(), 0644), 0);
    ASSERT_EQ(symlink("/dev/null", path("null").c_str()), 0);
    struct Case {
        const char *name;
        int failure;
        const char *kind;
    } cases[] = {
        {"d", EISDIR, "Is a directory"},
        {"f", EINVAL, "Is a FIFO"},
        {"null", EINVAL, "Is a character device"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lock_take(path(c.name).c_str(), {}), c.failure);
        ASSERT_NE(lock_kind(), nullptr);
        EXPECT_STREQ(lock_kind(), c.kind);
        lock_release();
    }
}

// A target reached through as many links in a row as the system follows is
// held; one link more is a loop, also where a linked folder is that one.
TEST_F(LockTest, TargetThroughTheLongestChainOfLinksIsHeld)
{
    write("t.dat", "x");
    ASSERT_EQ(symlink(".", path("via").c_str()), 0);
    std::string last = "t.dat";
    for (int n = 1; n < 100; ++n) {
        std::string name = "l" + std::to_string(n);
        ASSERT_EQ(symlink(last.c_str(), path(name).c_str()), 0);
        last = name;
    }
    // Directly, and through a linked folder, which counts as one more link.
    for (const char *folder : {"", "via/"}) {
        SCOPED_TRACE(folder);
        for (int n = 1;; ++n) {
            std::string name = path(folder + std::string("l") + std::to_string(n));
            int fd = open(name.c_str(), O_RDONLY);
            if (fd < 0) {
                ASSERT_EQ(errno, ELOOP);
                EXPECT_EQ(lock_take(name.c_str(), {}), ELOOP);
                EXPECT_EQ(lock_take(path(folder + std::string("l") + std::to_string(n - 1)).c_str(), {}), 0);
                EXPECT_GE(lock_file(), 0);
                lock_release();
                break;
            }
            close(fd);
            ASSERT_LT(n, 99) << "the system follows every link made";
        }
    }
}
