#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "no_memory.h"
#include "posterr.h"
#include "postinput.h"
#include "postlock.h"
#include "scratch.h"

namespace {

using InputTest = ScratchTest;

// The whole of a stream.
std::string all_of(FILE *f)
{
    std::string text;
    int c;
    while ((c = std::fgetc(f)) != EOF) text += static_cast<char>(c);
    return text;
}

// The lock that another open of the file at name meets where it asks for
// kind on length bytes from start: F_UNLCK where none stands in the way.
short lock_met(const std::string &name, short kind, off_t start, off_t length)
{
    int fd = open(name.c_str(), O_RDWR);
    if (fd < 0) return -1;
    struct flock lock = {};
    lock.l_type = kind;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = length;
    int rc = fcntl(fd, F_OFD_GETLK, &lock);
    close(fd);
    return rc == 0 ? lock.l_type : -1;
}

} // namespace

TEST_F(InputTest, InputsAreRememberedUnderEveryNameOfTheirFile)
{
    input_reset();
    write("in.sym", "x");
    write("other", "y");
    ASSERT_EQ(symlink("in.sym", path("link").c_str()), 0);
    ASSERT_EQ(link(path("in.sym").c_str(), path("hard").c_str()), 0);
    std::string in = path("in.sym");
    FILE *f = input_open(in.c_str(), "r");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    for (const char *name : {"in.sym", "link", "hard"}) {
        const char *input = input_named_by(path(name).c_str());
        ASSERT_NE(input, nullptr) << name;
        EXPECT_EQ(std::string(input), in);
    }
    EXPECT_EQ(input_named_by(path("other").c_str()), nullptr);
    EXPECT_EQ(input_named_by(path("missing").c_str()), nullptr);

    input_reset();
}

// A symbol or data file is read under a shared lock on its content, which a
// writer in place meets and another reader does not, and which leaves the
// turn of adding runs free; a configuration file is read without.
TEST_F(InputTest, SymbolAndDataFilesAreReadUnderASharedLock)
{
    input_reset();
    write("in.dat", "data");
    write("zor.ini", "TICK = 1\n");
    FILE *shared = input_open_shared(path("in.dat").c_str(), "rb");
    ASSERT_NE(shared, nullptr);
    FILE *plain = input_open(path("zor.ini").c_str(), "r");
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(lock_met(path("in.dat"), F_WRLCK, 0, 1), F_RDLCK);
    EXPECT_EQ(lock_met(path("in.dat"), F_WRLCK, LOCK_TURN_BYTE - 1, 1), F_RDLCK);
    EXPECT_EQ(lock_met(path("in.dat"), F_RDLCK, 0, 0), F_UNLCK);
    EXPECT_EQ(lock_met(path("in.dat"), F_WRLCK, LOCK_TURN_BYTE, 1), F_UNLCK);
    EXPECT_EQ(lock_met(path("zor.ini"), F_WRLCK, 0, 0), F_UNLCK);
    std::fclose(shared);
    std::fclose(plain);
    EXPECT_EQ(lock_met(path("in.dat"), F_WRLCK, 0, 0), F_UNLCK);
    input_reset();
}

// The inputs whose names give the adding target once it is held are the
// target from then on: by its name, another spelling, a hard link or any
// chain of links (beside it, relative or absolute from another folder, two
// in a row). They are read through the file held and without a shared lock
// (the run's own turn keeps writers off), whatever happens afterwards: the
// target's name swapped for another file, a link or a FIFO (never opened),
// its folder replaced by a link to another folder, or each alias itself
// replaced. A name that gave another file, or none, when it was looked at
// is read as it stands; where it gives the file held only then, it reads
// the same bytes, also without waiting for the run's own lock.
TEST_F(InputTest, TheInputsThatGaveTheTargetHeldAreReadThroughIt)
{
    input_reset();
    for (const char *folder : {"real", "sub", "else", "else/sub"}) ASSERT_EQ(mkdir(path(folder).c_str(), 0755), 0);
    write("real/t.dat", "held");
    write("other.dat", "other");
    ASSERT_EQ(symlink("real/t.dat", path("t.dat").c_str()), 0);
    ASSERT_EQ(symlink("t.dat", path("T.dat").c_str()), 0);
    ASSERT_EQ(symlink("t.dat", path("real/beside.dat").c_str()), 0);
    ASSERT_EQ(link(path("real/t.dat").c_str(), path("real/hard.dat").c_str()), 0);
    ASSERT_EQ(symlink("../real/t.dat", path("sub/relative.dat").c_str()), 0);
    ASSERT_EQ(symlink(path("real/t.dat").c_str(), path("sub/absolute.dat").c_str()), 0);
    ASSERT_EQ(symlink("relative.dat", path("sub/chain.dat").c_str()), 0);
    const std::vector<std::string> aliases = {"T.dat",           "t.dat",           "real/t.dat",
                                              "./real/t.dat",    "sub/../real/t.dat", "real/beside.dat",
                                              "real/hard.dat",   "sub/relative.dat", "sub/absolute.dat",
                                              "sub/chain.dat"};
    std::vector<std::string> names;
    for (const std::string &alias : aliases) names.push_back(path(alias));
    names.push_back(path("other.dat"));
    names.push_back(path("later.dat"));
    ASSERT_EQ(lock_take(path("T.dat").c_str(), names), 0);
    // A name of the file held that no input gives.
    ASSERT_EQ(link(path("real/t.dat").c_str(), path("kept.dat").c_str()), 0);
    // What a name gives after the look may be anything.
    auto swap_name = [&](const char *swap) {
        ASSERT_EQ(unlink(path("real/t.dat").c_str()), 0);
        if (std::string(swap) == "file") write("real/t.dat", "swapped");
        if (std::string(swap) == "link") {
            ASSERT_EQ(symlink("../other.dat", path("real/t.dat").c_str()), 0);
        }
        if (std::string(swap) == "fifo") {
            ASSERT_EQ(mkfifo(path("real/t.dat").c_str(), 0644), 0);
        }
    };
    auto reads_held = [&](const std::string &when) {
        for (const std::string &alias : aliases) {
            SCOPED_TRACE(when + ": " + alias);
            EXPECT_TRUE(lock_names_target(path(alias).c_str()));
            EXPECT_TRUE(in_bounded_copy([&] {
                FILE *f = input_open_shared(path(alias).c_str(), "rb");
                return f != nullptr && all_of(f) == "held" && lock_met(path("kept.dat"), F_WRLCK, 0, 1) == F_UNLCK;
            }));
        }
    };
    for (const char *swap : {"file", "link", "fifo"}) {
        swap_name(swap);
        reads_held(std::string("the name swapped for a ") + swap);
    }
    // The target's folder becomes a link to another folder with the same names.
    ASSERT_EQ(rename(path("real").c_str(), path("real.aside").c_str()), 0);
    for (const char *name : {"else/t.dat", "else/beside.dat", "else/hard.dat"}) write(name, "swapped");
    ASSERT_EQ(symlink("else", path("real").c_str()), 0);
    reads_held("the folder replaced by a link");
    // Each alias itself replaced by another file.
    ASSERT_EQ(unlink(path("real").c_str()), 0);
    ASSERT_EQ(rename(path("real.aside").c_str(), path("real").c_str()), 0);
    for (const char *alias : {"T.dat", "t.dat", "real/t.dat", "real/beside.dat", "real/hard.dat", "sub/relative.dat",
                              "sub/absolute.dat", "sub/chain.dat"}) {
        ASSERT_EQ(unlink(path(alias).c_str()), 0);
        write(alias, "swapped");
    }
    reads_held("each alias replaced");
    // Names that gave another file, or none, are read as they stand; one that
    // gives the file held only now reads the same bytes.
    EXPECT_FALSE(lock_names_target(path("other.dat").c_str()));
    EXPECT_FALSE(lock_names_target(path("later.dat").c_str()));
    FILE *other = input_open_shared(path("other.dat").c_str(), "rb");
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(all_of(other), "other");
    std::fclose(other);
    ASSERT_EQ(symlink("kept.dat", path("later.dat").c_str()), 0);
    EXPECT_TRUE(in_bounded_copy([&] {
        FILE *f = input_open_shared(path("later.dat").c_str(), "rb");
        return f != nullptr && all_of(f) == "held" && lock_met(path("kept.dat"), F_WRLCK, 0, 1) == F_UNLCK;
    }));
    lock_release();
    input_reset();
}

// A symbol or data file is read twice, which a FIFO or a socket could not
// give again: refused at once with what stands there, never waited on. A
// folder is refused as it is elsewhere.
TEST_F(InputTest, WhatCannotBeReadTwiceIsRefusedWithoutWaiting)
{
    input_reset();
    ASSERT_EQ(mkfifo(path("f.dat").c_str(), 0644), 0);
    ASSERT_EQ(mkdir(path("d.dat").c_str(), 0755), 0);
    EXPECT_TRUE(in_bounded_copy([&] {
        return input_open_shared(path("f.dat").c_str(), "rb") == nullptr && std::string(input_failure()) == "Is a FIFO";
    }));
    EXPECT_EQ(input_open_shared(path("d.dat").c_str(), "rb"), nullptr);
    EXPECT_STREQ(input_failure(), "Is a directory");
    // A character device may never end (/dev/zero).
    ASSERT_EQ(symlink("/dev/zero", path("z.sym").c_str()), 0);
    EXPECT_EQ(input_open_shared(path("z.sym").c_str(), "r"), nullptr);
    EXPECT_STREQ(input_failure(), "Is a character device");
    EXPECT_EQ(input_open_shared(path("missing.dat").c_str(), "rb"), nullptr);
    EXPECT_STREQ(input_failure(), "No such file or directory");
    input_reset();
}

// Where memory runs out while an input is opened (the C library cannot make
// its stream), the run ends as out of memory, never as a file that does not
// open. The copy that runs out handles exhausted memory as the run does.
TEST_F(InputTest, AnInputOpenedWithoutMemoryEndsTheRunAsOutOfMemory)
{
    if (!memory_can_run_out()) GTEST_SKIP() << "memory cannot be taken away under AddressSanitizer";
    write("x.dat", "data");
    struct Case {
        FILE *(*open)(const char *, const char *);
        const char *mode;
    } cases[] = {{input_open, "r"}, {input_open, "rb"}, {input_open_shared, "r"}, {input_open_shared, "rb"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        EXPECT_EXIT(
            {
                if (chdir(dir_.c_str()) != 0) std::exit(2);
                std::set_new_handler([] { err_fatal(ERR_NO_MEMORY); });
                exhaust_memory();
                c.open("x.dat", c.mode);
                std::exit(3);
            },
            testing::ExitedWithCode(1), "^VIVIzur error 15: Out of memory\n$");
    }
}
