#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "pipe_full.h"
#include "postahead.h"
#include "postio.h"
#include "postsig.h"

namespace {

// A report larger than a pipe holds.
constexpr int32_t BIG_REPORT = 6;

std::string big_text()
{
    std::string text;
    char line[32];
    for (int k = 0; k < 20000; ++k) {
        std::snprintf(line, sizeof line, "line %06d\n", k);
        text += line;
    }
    return text;
}

// What a copy writing report kind does, whole or in parts.
void write_for_test(int32_t kind, const char *, FILE *out, const ReportPart *part)
{
    if (part != nullptr) {
        // Each part adds one to what the parts before pass on.
        int32_t count = 0;
        if (part->number > 1 && !ahead_receive(*part, &count, sizeof count)) ahead_give_up();
        count++;
        if (part->number < part->count && !ahead_send(*part, &count, sizeof count)) ahead_give_up();
        std::fprintf(out, "part %d of %d, count %d\n", part->number, part->count, count);
        std::fclose(out);
        return;
    }
    if (kind == BIG_REPORT) {
        std::fputs(big_text().c_str(), out);
        std::fclose(out);
        return;
    }
    std::fprintf(out, "report %d\n", kind);
    std::fclose(out);
    if (kind == 2) io_exit(1);
    if (kind == 3) std::fputs("a word on standard error\n", stderr);
    if (kind == 4) std::fputs("a stray word\n", stdout);
}

class AheadTest : public testing::Test {
protected:
    void SetUp() override
    {
        char templ[] = "/tmp/vivizur-ahead-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir_ = templ;
        ahead_reset();
        ahead_set_processors(12);
    }
    void TearDown() override
    {
        ahead_reset();
        std::system(("rm -rf " + dir_).c_str());
    }

    std::string path(const std::string &name) const { return dir_ + "/" + name; }

    std::string read_file(const std::string &name) const
    {
        FILE *f = std::fopen(path(name).c_str(), "rb");
        if (f == nullptr) return "<none>";
        std::string text;
        int c;
        while ((c = std::fgetc(f)) != EOF) text += static_cast<char>(c);
        std::fclose(f);
        return text;
    }

    std::string dir_;
};

} // namespace

// A report is taken from its copy only while every copy so far ended cleanly;
// from the first that did not on, the run writes the reports itself and
// nothing of the copies is left.
TEST_F(AheadTest, TextsAreTakenUntilACopyFails)
{
    struct Case {
        int32_t kind;
        bool taken;
        const char *text;
    } cases[] = {
        {0, true, "part 1 of 3, count 1\npart 2 of 3, count 2\npart 3 of 3, count 3\n"},
        {1, true, "report 1\n"},
        {2, false, "<none>"}, // status 1
        {5, false, "<none>"}, // let go with the one before
    };
    std::string names[4];
    AheadReport reports[4];
    for (size_t k = 0; k < 4; ++k) {
        names[k] = path("r" + std::to_string(k) + ".txt");
        reports[k] = {cases[k].kind, names[k].c_str(), cases[k].kind == 0 ? 3 : 1};
    }
    ahead_start(reports, 4, write_for_test);
    for (size_t k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(ahead_take(cases[k].kind, names[k].c_str()), cases[k].taken);
        EXPECT_EQ(read_file("r" + std::to_string(k) + ".txt"), cases[k].text);
    }
    // A report taken as a new file has the mode that creating it gives.
    struct stat info;
    ASSERT_EQ(stat(names[1].c_str(), &info), 0);
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
}

TEST_F(AheadTest, FailuresAreNotTaken)
{
    for (int32_t kind : {2, 3, 4}) {
        SCOPED_TRACE(kind);
        ahead_reset();
        ahead_set_processors(2);
        std::string name = path("r.txt");
        AheadReport report = {kind, name.c_str(), 1};
        ahead_start(&report, 1, write_for_test);
        EXPECT_FALSE(ahead_take(kind, name.c_str()));
        EXPECT_EQ(read_file("r.txt"), "<none>");
    }
}

// An existing report receives a copy of the text, as writing it would give.
TEST_F(AheadTest, ExistingReportReceivesTheText)
{
    FILE *f = std::fopen(path("r.txt").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("an old and much longer text than the new one\n", f);
    std::fclose(f);
    ASSERT_EQ(chmod(path("r.txt").c_str(), 0640), 0);
    std::string name = path("r.txt");
    AheadReport report = {0, name.c_str(), 2};
    ahead_start(&report, 1, write_for_test);
    EXPECT_TRUE(ahead_take(0, name.c_str()));
    EXPECT_EQ(read_file("r.txt"), "part 1 of 2, count 1\npart 2 of 2, count 2\n");
    struct stat info;
    ASSERT_EQ(stat(name.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
}

// On one processor nothing is written ahead.
TEST_F(AheadTest, OneProcessorWritesInOrder)
{
    ahead_set_processors(1);
    std::string name = path("r.txt");
    AheadReport report = {1, name.c_str(), 1};
    ahead_start(&report, 1, write_for_test);
    EXPECT_FALSE(ahead_take(1, name.c_str()));
    EXPECT_EQ(read_file("r.txt"), "<none>");
}

namespace {

// Takes the big report into standard output, the file name opened with
// flags at its end, under a file-size limit of size bytes; ends the process
// with 0 where the report was not taken and standard output did not move.
[[noreturn]] void take_into_log(const char *name, int flags, rlim_t size)
{
    int fd = open(name, flags);
    off_t end = fd >= 0 ? lseek(fd, 0, SEEK_END) : -1;
    if (end < 0 || dup2(fd, STDOUT_FILENO) < 0) std::exit(3);
    close(fd);
    sig_init();
    AheadReport report = {BIG_REPORT, "-", 1};
    ahead_start(&report, 1, write_for_test);
    // The copy writing ahead keeps its own limit; this one is the run's.
    struct rlimit limit = {size, RLIM_INFINITY};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) std::exit(3);
    bool taken = ahead_take(BIG_REPORT, "-");
    std::exit(!taken && lseek(STDOUT_FILENO, 0, SEEK_CUR) == end ? 0 : 4);
}

// Takes the big report into standard output, a pipe in non-blocking mode
// whose reader comes late; ends the process with 0 where the reader got the
// whole text and the pipe kept its mode.
[[noreturn]] void take_into_late_pipe()
{
    AheadReport report = {BIG_REPORT, "-", 1};
    ahead_start(&report, 1, write_for_test);
    int ends[2];
    if (pipe(ends) != 0 || fcntl(ends[1], F_SETFL, O_NONBLOCK) != 0) std::exit(3);
    int saved = dup(STDOUT_FILENO);
    if (saved < 0 || dup2(ends[1], STDOUT_FILENO) < 0) std::exit(3);
    close(ends[1]);
    std::string got;
    bool full = false;
    std::thread reader([&] {
        // Reads only once the pipe is full, so that the writer has had to
        // wait for room.
        full = wait_until_full(STDOUT_FILENO);
        char block[4096];
        for (ssize_t n; (n = read(ends[0], block, sizeof block)) > 0;) got.append(block, n);
    });
    bool taken = ahead_take(BIG_REPORT, "-");
    bool still = (fcntl(STDOUT_FILENO, F_GETFL) & O_NONBLOCK) != 0;
    dup2(saved, STDOUT_FILENO);
    reader.join();
    std::exit(!full ? 5 : taken && still && got == big_text() ? 0 : 4);
}

} // namespace

// Standard output is the caller's: others may append to the same file. A
// copy into it that fails is never cut back or moved. Where nothing went out
// the run writes the report in order; else the write failed as it fails in
// order, and what went out stays.
TEST_F(AheadTest, StandardOutputIsNeverCutBack)
{
    struct Case {
        const char *label;
        int flags;   // how standard output is open
        rlim_t room; // bytes the file-size limit leaves for the report
        bool ends;   // the run ends with error 17
    } cases[] = {
        {"appending, room for a part", O_WRONLY | O_APPEND, 1000, true},
        {"at its end, room for a part", O_WRONLY, 1000, true},
        {"appending, no room", O_WRONLY | O_APPEND, 0, false},
    };
    const std::string before = "a line of another process\n";
    std::string name = path("shared.log");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        FILE *f = std::fopen(name.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs(before.c_str(), f);
        std::fclose(f);
        EXPECT_EXIT(take_into_log(name.c_str(), c.flags, before.size() + c.room),
                    testing::ExitedWithCode(c.ends ? 1 : 0),
                    c.ends ? "^VIVIzur error 17: Cannot write file stdout: File too large\n$" : "^$");
        EXPECT_EQ(read_file("shared.log"), before + big_text().substr(0, c.ends ? c.room : 0));
    }
}

// Standard output that the caller left non-blocking is waited on while the
// pipe is full, and keeps its mode.
TEST_F(AheadTest, NonBlockingStandardOutputIsWaitedOn)
{
    EXPECT_EXIT(take_into_late_pipe(), testing::ExitedWithCode(0), "^$");
}
