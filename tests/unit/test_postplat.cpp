/*
 * Tests platform helpers for reading files in text mode, matching file name patterns, splitting
 * off the directory part, formatting times, telling what stands at a name and deciding whether two
 * output names reach one file. Each fixture test works in a scratch directory from ScratchTest.
 * Results are compared with fixed expectations or, for text reading and link following, with a
 * byte-by-byte model or the system's own open.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "postplat.h"
#include "scratch.h"

namespace {

using PlatTest = ScratchTest;

} // namespace

TEST_F(PlatTest, TextModeReading)
{
    // Text mode turns CR LF into LF, keeps a lone CR, ends the text at the first Ctrl-Z byte
    // (0x1a) and passes NUL bytes through. In "a\r\r\nb" the first CR stays and the second pair
    // becomes LF.
    struct Case {
        std::string bytes;
        std::string text;
    } cases[] = {
        {"a\r\nb\r\n", "a\nb\n"},
        {"a\rb\r", "a\rb\r"},
        {"a\r\r\nb", "a\r\nb"},
        {"ab\x1a" "cd\r\n", "ab"},
        {"\r", "\r"},
        {"", ""},
        {std::string("x\0y", 3), std::string("x\0y", 3)},
    };
    for (const Case &c : cases) {
        write("t.txt", c.bytes);
        EXPECT_EQ(read_text("t.txt"), c.text);
    }
}

TEST_F(PlatTest, CarriageReturnAcrossBlockBoundary)
{
    // The CR LF pair sits at offsets 65534 and 65535, so the text is one byte shorter than the
    // file and offset 65534 becomes LF. The CR that ends the file has nothing after it and is
    // kept.
    std::string bytes(65534, 'x');
    bytes += "\r\n";
    bytes += std::string(70000, 'y');
    bytes += "\r";
    write("big.txt", bytes);
    std::string text = read_text("big.txt");
    EXPECT_EQ(text.size(), bytes.size() - 1);
    EXPECT_EQ(text.substr(65532, 4), "xx\ny");
    EXPECT_EQ(text.back(), '\r');
}

// Random texts of carriage returns, line feeds and Ctrl-Z bytes, read in
// pieces of every size, read as a byte-by-byte reading of the rule would.
TEST_F(PlatTest, TextModeReadingInPiecesOfAnySize)
{
    // The model holds back each CR until the next byte arrives: an LF swallows it, and any other
    // byte lets it out first. A Ctrl-Z right after a CR drops the held CR as well, while a CR at
    // the end of the file is kept.
    auto expected = [](const std::string &bytes) {
        std::string text;
        bool held = false;
        for (char c : bytes) {
            if (c == '\x1a') break;
            if (held) {
                held = false;
                if (c != '\n') text += '\r';
            }
            if (c == '\r') {
                held = true;
            } else {
                text += c;
            }
        }
        if (held) text += '\r';
        return text;
    };
    const char alphabet[] = {'a', 'b', '\r', '\r', '\n', '\x1a'};
    uint32_t seed = 7;
    // A small linear congruential generator with a fixed seed, returning the upper bits, so every
    // run repeats.
    auto next = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    for (int round = 0; round < 300; ++round) {
        std::string bytes;
        // Rounds 280 and later write files longer than 65536 bytes.
        size_t length = round < 280 ? next() % 40 : 65536 + next() % 300;
        for (size_t k = 0; k < length; ++k) {
            // Every seventh round is mostly x, and every third round leaves Ctrl-Z out of the
            // draw, so that the whole file gets read.
            bytes += round % 7 == 0 && next() % 50 != 0 ? 'x' : alphabet[next() % (round % 3 == 0 ? 5 : 6)];
        }
        write("t.txt", bytes);
        FILE *f = plat_fopen(path("t.txt").c_str(), "r");
        ASSERT_NE(f, nullptr);
        std::setvbuf(f, nullptr, _IONBF, 0); // every read reaches the reader with its own size
        std::string text;
        char piece[100];
        for (;;) {
            size_t want = 1 + next() % sizeof piece;
            size_t got = std::fread(piece, 1, want, f);
            text.append(piece, got);
            // A short read marks the end, because fread returns fewer bytes than asked only at end
            // of file or on error.
            if (got < want) break;
        }
        std::fclose(f);
        ASSERT_EQ(text, expected(bytes)) << "round " << round;
    }
}

TEST_F(PlatTest, BackslashesAndDirectories)
{
    ASSERT_EQ(mkdir(path("sub").c_str(), 0755), 0);
    write("sub/a.sym", "z");
    // A backslash inside the name works as a directory separator.
    std::string name = dir_ + "/sub\\a.sym";
    FILE *f = plat_fopen(name.c_str(), "r");
    ASSERT_NE(f, nullptr);
    std::fclose(f);

    errno = 0;
    // Directories are refused with EISDIR in text and binary mode alike, and a missing name gives
    // ENOENT.
    EXPECT_EQ(plat_fopen(path("sub").c_str(), "r"), nullptr);
    EXPECT_EQ(errno, EISDIR);
    EXPECT_EQ(plat_fopen(path("sub").c_str(), "rb"), nullptr);
    EXPECT_EQ(errno, EISDIR);
    EXPECT_EQ(plat_fopen(path("missing").c_str(), "r"), nullptr);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(PlatTest, FileSearch)
{
    for (const char *name : {"b.sym", "a.sym", "B.sym", "a.dat", "ab.sym", "a.symx"}) write(name, "");
    ASSERT_EQ(mkdir(path("d.sym").c_str(), 0755), 0);

    using Names = std::vector<std::string>;
    // Patterns use * and ?. Matching is case-sensitive and includes directories, and results come
    // back in byte order, so B.sym sorts before a.sym.
    EXPECT_EQ(plat_find_files(path("*.sym").c_str()), (Names{"B.sym", "a.sym", "ab.sym", "b.sym", "d.sym"}));
    EXPECT_EQ(plat_find_files(path("?.sym").c_str()), (Names{"B.sym", "a.sym", "b.sym", "d.sym"}));
    EXPECT_EQ(plat_find_files(path("a*").c_str()), (Names{"a.dat", "a.sym", "a.symx", "ab.sym"}));
    EXPECT_EQ(plat_find_files(path("A.SYM").c_str()), Names{});
    EXPECT_EQ(plat_find_files(path("a.sym").c_str()), Names{"a.sym"});
    EXPECT_EQ(plat_find_files(path("d.sym").c_str()), Names{"d.sym"});
    EXPECT_EQ(plat_find_files(path("none*").c_str()), Names{});
    // A backslash before the pattern also works as the directory separator.
    EXPECT_EQ(plat_find_files((dir_ + "\\*.dat").c_str()), Names{"a.dat"});
    EXPECT_EQ(plat_find_files(path("[a].sym").c_str()), Names{});
}

TEST(PlatDirPart, Table)
{
    struct Case {
        const char *arg;
        const char *dir;
    } cases[] = {
        {"a.sym", ""}, {"sub/a.sym", "sub"}, {"sub\\a.sym", "sub"}, {"/x", "/"},
        {"\\x", "\\"}, {"a/b\\c/d", "a/b\\c"}, {"C:\\x", "C:"}, {"", ""},
    };
    // The directory part is whatever precedes the last slash or backslash. A lone leading
    // separator is kept as the root, and a name with no separator gives an empty string.
    for (const Case &c : cases) EXPECT_EQ(plat_dir_part(c.arg), c.dir) << c.arg;
}

TEST(PlatTime, AsctimeForm)
{
    // Forcing UTC makes the expected strings independent of the host's time zone.
    setenv("TZ", "UTC", 1);
    tzset();
    // Holds 24 characters in asctime form plus the terminating NUL.
    char text[25];
    plat_asctime(0, text);
    EXPECT_STREQ(text, "Thu Jan  1 00:00:00 1970");
    plat_asctime(1649427467, text);
    EXPECT_STREQ(text, "Fri Apr  8 14:17:47 2022");
    plat_asctime(4102444800LL, text); // beyond 2038
    EXPECT_STREQ(text, "Fri Jan  1 00:00:00 2100");
    plat_asctime(-1, text);
    EXPECT_STREQ(text, "Wed Dec 31 23:59:59 1969");
    // Times whose year cannot be printed in the form, namely both int64_t extremes and the first
    // second of year 10000, fill every field with question marks.
    for (int64_t t : {INT64_MAX, INT64_MIN, static_cast<int64_t>(253402300800LL)}) {
        plat_asctime(t, text);
        EXPECT_STREQ(text, "??? ??? ?? ??:??:?? ????");
    }
    plat_now_text(text);
    EXPECT_EQ(std::string(text).size(), 24u);
}

TEST_F(PlatTest, WhatStandsWhereATargetShould)
{
    ASSERT_EQ(mkdir(path("d").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo(path("f").c_str(), 0644), 0);
    write("r", "x");
    ASSERT_EQ(symlink("f", path("link").c_str()), 0);
    struct Case {
        std::string name;
        const char *text;
    } cases[] = {
        {path("d"), "Is a directory"},       {path("f"), "Is a FIFO"},
        {path("link"), "Is a FIFO"},         {"/dev/null", "Is a character device"},
        {path("r"), nullptr},                {path("missing"), nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Gives a description for a name that exists but is not a regular file, following links; a
        // regular file or a missing name gives null.
        const char *text = plat_not_regular_text(c.name.c_str());
        EXPECT_EQ(text == nullptr ? std::string("null") : std::string(text),
                  c.text == nullptr ? std::string("null") : std::string(c.text));
    }
}

TEST_F(PlatTest, OutputsThatWriteTheSameFile)
{
    write("in.sym", "x");
    write("other", "y");
    ASSERT_EQ(symlink("in.sym", path("link").c_str()), 0);
    ASSERT_EQ(link(path("in.sym").c_str(), path("hard").c_str()), 0);
    EXPECT_TRUE(plat_same_output(path("new.txt").c_str(), (dir_ + "/./new.txt").c_str()));
    EXPECT_TRUE(plat_same_output(path("new.txt").c_str(), (dir_ + "\\new.txt").c_str()));
    EXPECT_FALSE(plat_same_output(path("new.txt").c_str(), path("New.txt").c_str()));
    EXPECT_TRUE(plat_same_output(path("link").c_str(), path("hard").c_str()));
    EXPECT_FALSE(plat_same_output(path("other").c_str(), path("in.sym").c_str()));
    // /dev/null is never reported as the same output, not even with itself.
    EXPECT_FALSE(plat_same_output("/dev/null", "/dev/null")); // no file is overwritten there
}

// Links in a row are followed as far as the system follows them when it
// opens the name, and no further: a chain one link longer is a loop.
TEST_F(PlatTest, LinksAreFollowedAsFarAsTheSystemFollowsThem)
{
    write("t.dat", "x");
    ASSERT_EQ(symlink("t.dat", path("l1").c_str()), 0);
    // Builds a chain of 45 links, each pointing to the one before, ending at t.dat.
    for (int n = 2; n <= 45; ++n) {
        ASSERT_EQ(symlink(("l" + std::to_string(n - 1)).c_str(), path("l" + std::to_string(n)).c_str()), 0);
    }
    int longest = 0;
    for (int n = 1; n <= 45; ++n) {
        SCOPED_TRACE(n);
        std::string head = path("l" + std::to_string(n));
        int fd = open(head.c_str(), O_RDONLY);
        bool system_follows = fd >= 0;
        if (fd >= 0) close(fd);
        if (system_follows) longest = n;
        errno = 0;
        // plat_resolve_links must succeed exactly when the system's open does, giving the target's
        // path. Otherwise it gives an empty string with errno ELOOP.
        std::string resolved = plat_resolve_links(head.c_str());
        EXPECT_EQ(resolved, system_follows ? path("t.dat") : "");
        if (!system_follows) {
            EXPECT_EQ(errno, ELOOP);
        }
    }
    // The bounds confirm that the system's link limit falls inside the chain, so names on both
    // sides of the limit are tested.
    EXPECT_GE(longest, 8) << "the system followed too few links to tell";
    EXPECT_LT(longest, 45) << "the system followed every link made";
}
