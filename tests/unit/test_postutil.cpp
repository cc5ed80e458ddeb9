#include <gtest/gtest.h>

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <list>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "no_memory.h"
#include "pipe_full.h"
#include "posterr.h"
#include "postutil.h"
#include "scratch.h"

TEST(PathCompare, Table)
{
    struct Case {
        const char *a;
        const char *b;
        int want;
    } cases[] = {
        {"SRC/MAIN.C", "src\\main.c", 0},
        {"src//a.c", "src/a.c", -1},    // doubled separator: '/' against 'A'
        {"src\\\\a.c", "src\\a.c", 1},  // doubled separator: '\' against 'A'
        {"a/", "a[", -1},               // the slash orders as itself, below '['
        {"a\\", "a[", 1},               // the backslash orders above '['
        {"a/b", "A\\B", 0},
        {"a.c ", "a.c", 1},
        {"a.c", "a.c ", -1},            // a proper prefix orders first
        {"abc", "abd", -1},
        {"abd", "abc", 1},
        {"a", "a\x80", 1},              // a byte of 0x80 or above is negative
        {"", "", 0},
        {"a_b", "a^b", 1},              // '_' is not folded: it stays below 'a' but above '^'
        {"./x", "x", -1},               // dot components are compared as they stand
    };
    for (const Case &c : cases) {
        EXPECT_EQ(path_compare(c.a, c.b), c.want) << c.a << " vs " << c.b;
        EXPECT_EQ(path_equal(c.a, c.b) != 0, c.want == 0) << c.a << " vs " << c.b;
        EXPECT_EQ(path_fold(c.a) == path_fold(c.b), c.want == 0) << c.a << " vs " << c.b;
    }
}

TEST(PathEndsWith, Table)
{
    EXPECT_TRUE(path_ends_with("RUN.DAT", ".dat"));
    EXPECT_TRUE(path_ends_with(".dat", ".dat"));
    EXPECT_TRUE(path_ends_with("mydat", "dat"));
    EXPECT_FALSE(path_ends_with("dat", ".dat"));
    EXPECT_FALSE(path_ends_with(nullptr, ".dat"));
    EXPECT_FALSE(path_ends_with("a.dat", nullptr));
    EXPECT_TRUE(path_ends_with("dir\\x/y", "X\\Y"));
}

TEST(PathIsStdout, OnlyTheTwoExactSpellings)
{
    struct Case {
        const char *name;
        bool want;
    } cases[] = {
        {"-", true},        {"stdout", true},      {"STDOUT", false}, {"Stdout", false},
        {"./-", false},     {"./stdout", false},   {"--", false},     {"stdout.txt", false},
        {"stdout ", false}, {"", false},
    };
    for (const Case &c : cases) EXPECT_EQ(path_is_stdout(c.name), c.want) << '"' << c.name << '"';
}

TEST(StrCopyBounded, CutsToSizeMinusOne)
{
    char buf[8];
    EXPECT_STREQ(str_copy_bounded(buf, "abcdefg", 5), "abcd");
    EXPECT_STREQ(str_copy_bounded(buf, "ab", 5), "ab");
    EXPECT_STREQ(str_copy_bounded(buf, "ab", 1), "");
}

TEST(StrReplaceAll, Table)
{
    struct Case {
        const char *text;
        const char *from;
        const char *to;
        const char *want;
    } cases[] = {
        {"a<b<c", "<", "&lt;", "a&lt;b&lt;c"},
        {"x &amp; y", "&", "&amp;", "x &amp;amp; y"},
        {"aaaa", "aa", "b", "bb"},
        {"aaa", "aa", "b", "ba"},
        {"none", "<", "&lt;", "none"},
        {"", "<", "&lt;", ""},
        {"<<", "<", "", ""},
        {"abcabc", "abc", "abcabc", "abcabcabcabc"},
    };
    for (const Case &c : cases) {
        char *text = mem_strdup(c.text);
        text = str_replace_all(text, c.from, c.to);
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, c.want) << c.text;
        mem_free(text);
    }
}

TEST(StrAppend, GrowsOrCreates)
{
    char *text = nullptr;
    str_append(&text, "ab");
    str_append(&text, "");
    str_append(&text, "cd");
    EXPECT_STREQ(text, "abcd");
    mem_free(text);

    char *block = mem_strdup("x");
    block = str_concat_realloc(block, "yz");
    EXPECT_STREQ(block, "xyz");
    mem_free(block);
}

TEST(Version, SameBufferEveryCall)
{
    const char *first = post_version_string();
    EXPECT_STREQ(first, "9.1.4.1");
    EXPECT_EQ(post_version_string(), first);
}

TEST(Counters, SaturateAndWrap)
{
    EXPECT_EQ(sat_add_u32(4294967290u, 5u), 4294967295u);
    EXPECT_EQ(sat_add_u32(4294967290u, 6u), 4294967295u);
    EXPECT_EQ(sat_add_u32(4294967295u, 4294967295u), 4294967295u);
    EXPECT_EQ(sat_add_u32(1u, 2u), 3u);
    EXPECT_EQ(wrap_add_u32(4294967295u, 2u), 1u);
}

TEST(ErrWriteStderr, WritesUnchanged)
{
    testing::internal::CaptureStderr();
    err_write_stderr("line one\nno end");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "line one\nno end");
}

TEST(Fmt, NumbersAsSnprintfWritesThem)
{
    const uint32_t unsigned_values[] = {0u, 9u, 10u, 99u, 100u, 99999u, 100000u, 1234567u,
                                        999999999u, 1000000000u, 2147483648u, 4294967295u};
    const int32_t signed_values[] = {0, 9, -9, 10, -10, 99999, -99999, 100000,
                                     2147483647, -2147483647, -2147483647 - 1};
    const uint32_t widths[] = {0, 1, 3, 5, 10, 11, 12};
    char want[32];
    char got[32];
    for (uint32_t width : widths) {
        for (uint32_t value : unsigned_values) {
            snprintf(want, sizeof want, "%*u", static_cast<int>(width), value);
            *fmt_u32(got, value, width) = '\0';
            EXPECT_STREQ(got, want) << "%" << width << "u of " << value;
        }
        for (int32_t value : signed_values) {
            snprintf(want, sizeof want, "%*d", static_cast<int>(width), value);
            *fmt_i32(got, value, width) = '\0';
            EXPECT_STREQ(got, want) << "%" << width << "d of " << value;
        }
    }
    for (uint32_t value : unsigned_values) {
        snprintf(want, sizeof want, "%08x", value);
        *fmt_hex8(got, value) = '\0';
        EXPECT_STREQ(got, want) << value;
    }
}

namespace {

std::string file_text(const char *name)
{
    std::string text;
    if (FILE *in = std::fopen(name, "rb")) {
        char block[4096];
        for (size_t n; (n = std::fread(block, 1, sizeof block, in)) > 0;) text.append(block, n);
        std::fclose(in);
    }
    return text;
}

} // namespace

TEST(Out, PiecesOfEverySizeArriveInOrder)
{
    const char *name = "test_postutil_out.txt";
    FILE *stream = std::fopen(name, "w");
    ASSERT_NE(stream, nullptr);
    std::string big(300 * 1024, 'b');
    std::string huge(700 * 1024, 'h');
    std::string want;
    out_open(stream, name);
    for (int k = 0; k < 20000; k++) {
        out_text("line ");
        out_u32(static_cast<uint32_t>(k), 6);
        out_char(' ');
        out_i32(-k, 0);
        out_char(' ');
        out_hex8(static_cast<uint32_t>(k));
        out_printf(" %s.\n", "end");
        char expected[64];
        snprintf(expected, sizeof expected, "line %6d %d %08x end.\n", k, -k, k);
        want += expected;
    }
    // Texts larger than the buffer, written whole and formatted whole.
    out_write(big.data(), big.size());
    out_printf("%s|\n", huge.c_str());
    char *room = out_room(3);
    room[0] = 'x';
    room[1] = '\n';
    out_used(room + 2);
    out_close();
    std::fclose(stream);
    want += big + huge + "|\nx\n";
    EXPECT_EQ(file_text(name), want);
    std::remove(name);
}

TEST(OutDeathTest, FailedWriteNamesTheOutput)
{
    EXPECT_EXIT(
        {
            FILE *stream = std::fopen("/dev/full", "w");
            out_open(stream, "/dev/full");
            out_text("short");
            out_close();
        },
        testing::ExitedWithCode(1), "VIVIzur error 17: Cannot write file /dev/full: No space");
    // A report on standard output is written before text for standard error.
    EXPECT_EXIT(
        {
            if (!std::freopen("/dev/full", "w", stdout)) std::exit(3);
            out_open(stdout, "stdout");
            out_text("short");
            err_write_stderr("never shown\n");
        },
        testing::ExitedWithCode(1),
        "^VIVIzur error 17: Cannot write file stdout: No space left on device\n$");
}

namespace {

int probes_destroyed = 0;

// State as the modules hold it: containers and plain values.
struct Probe {
    std::unordered_map<std::string, std::vector<int>> by_name;
    std::list<int> order;
    std::string text;
    int count;
    ~Probe() { ++probes_destroyed; }
};

} // namespace

// A module's state starts with empty containers and zero values, takes no
// memory for that (so nothing can fail before main), and is never destroyed.
TEST(Lasting, StartsWithoutMemoryAndIsNeverDestroyed)
{
    size_t before = mallinfo2().uordblks;
    {
        Lasting<Probe> probe;
        EXPECT_EQ(mallinfo2().uordblks, before);
        EXPECT_TRUE(probe.state.by_name.empty());
        EXPECT_TRUE(probe.state.order.empty());
        EXPECT_TRUE(probe.state.text.empty());
        EXPECT_EQ(probe.state.count, 0);
    }
    EXPECT_EQ(probes_destroyed, 0);
}

// The C library's ENOMEM ends the run as out of memory; other errors return.
TEST(MemDeathTest, TheLibrarysWantOfMemoryEndsTheRun)
{
    for (int error : {0, ENOENT, EACCES, EIO, ENOSPC}) mem_check_failure(error);
    EXPECT_EXIT(mem_check_failure(ENOMEM), testing::ExitedWithCode(1),
                "^VIVIzur error 15: Out of memory\n$");
}

using OutMemoryDeathTest = ScratchTest;

// A report whose stream the C library cannot make for want of memory ends
// the run as out of memory, not as a file that cannot be created.
TEST_F(OutMemoryDeathTest, AReportOpenedWithoutMemoryEndsTheRunAsOutOfMemory)
{
    if (!memory_can_run_out()) GTEST_SKIP() << "memory cannot be taken away under AddressSanitizer";
    EXPECT_EXIT(
        {
            if (chdir(dir_.c_str()) != 0) std::exit(2);
            exhaust_memory();
            out_open_named("r.txt");
            std::exit(3);
        },
        testing::ExitedWithCode(1), "^VIVIzur error 15: Out of memory\n$");
    EXPECT_EQ(folder_entries(dir_), "");
}

TEST(Out, NamedReportFileIsClosedAndStandardOutputStaysOpen)
{
    const char *name = "test_postutil_named.txt";
    FILE *stream = out_open_named(name);
    ASSERT_NE(stream, nullptr);
    EXPECT_NE(stream, stdout);
    out_text("in the file\n");
    out_finish();
    EXPECT_EQ(file_text(name), "in the file\n");
    std::remove(name);

    testing::internal::CaptureStdout();
    for (const char *spelling : {"-", "stdout"}) {
        EXPECT_EQ(out_open_named(spelling), stdout);
        out_text(spelling);
        out_char('\n');
        out_finish();
    }
    std::fputs("after\n", stdout);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "-\nstdout\nafter\n");
}

TEST(OutDeathTest, NamedReportFailuresNameIt)
{
    EXPECT_EXIT(out_open_named("/nonexistent-dir/x.txt"), testing::ExitedWithCode(1),
                "^VIVIzur error 8: Cannot create file /nonexistent-dir/x.txt: No such file or "
                "directory\n$");
    // Standard output is "stdout" in messages, however it was named.
    EXPECT_EXIT(
        {
            if (!std::freopen("/dev/full", "w", stdout)) std::exit(3);
            out_open_named("-");
            out_text("short");
            out_finish();
        },
        testing::ExitedWithCode(1),
        "^VIVIzur error 17: Cannot write file stdout: No space left on device\n$");
}

namespace {

// Where a writer's text goes: a stream of its own, or standard output or
// standard error.
enum Writer { REPORT_STREAM, REPORT_STDOUT, TEXT_STDOUT, TEXT_STDERR };

// Writes a text larger than a pipe holds, by the writer, into a pipe in
// non-blocking mode whose reader comes late; ends the process with 0 where
// the reader got the whole text and the pipe kept its mode.
[[noreturn]] void write_into_late_pipe(Writer writer)
{
    std::string text;
    for (int k = 0; text.size() < (size_t{2} << 20); ++k) text += "line " + std::to_string(k) + "\n";
    int ends[2];
    if (pipe(ends) != 0 || fcntl(ends[1], F_SETFL, O_NONBLOCK) != 0) std::exit(3);
    int fd = writer == REPORT_STREAM ? ends[1] : writer == TEXT_STDERR ? STDERR_FILENO : STDOUT_FILENO;
    if (fd != ends[1] && (dup2(ends[1], fd) < 0 || close(ends[1]) != 0)) std::exit(3);
    std::string got;
    bool full = false;
    std::thread reader([&] {
        // Reads only once the pipe is full, so that the writer has had to
        // wait for room.
        full = wait_until_full(fd);
        char block[4096];
        for (ssize_t n; (n = read(ends[0], block, sizeof block)) > 0;) got.append(block, n);
    });
    FILE *stream = writer == REPORT_STREAM ? fdopen(fd, "w") : stdout;
    if (writer == REPORT_STREAM || writer == REPORT_STDOUT) {
        out_open(stream, "pipe");
        out_write(text.data(), text.size());
        out_close();
    } else if (writer == TEXT_STDOUT) {
        out_write_stdout(text.c_str());
    } else {
        err_write_stderr(text.c_str());
    }
    bool still = (fcntl(fd, F_GETFL) & O_NONBLOCK) != 0;
    if (writer == REPORT_STREAM) {
        std::fclose(stream);
    } else {
        close(fd);
    }
    reader.join();
    std::exit(!full ? 5 : still && got == text ? 0 : 4);
}

} // namespace

// A stream that the caller left non-blocking is waited on while it is full:
// nothing is lost, nothing fails, and its mode stays.
TEST(OutDeathTest, NonBlockingPipeIsWaitedOn)
{
    for (Writer writer : {REPORT_STREAM, REPORT_STDOUT, TEXT_STDOUT, TEXT_STDERR}) {
        SCOPED_TRACE(writer);
        EXPECT_EXIT(write_into_late_pipe(writer), testing::ExitedWithCode(0), "");
    }
}
