/*
 * Tests the error module: how reports are formatted from stored arguments, where usage and hint
 * text go, which codes end the run with which status, and how notices are printed, counted and
 * kept. err_set_args and err_set_line store values that the next err_report formats and then
 * clears, so each test sets them right before the report it checks. ErrTest resets that state
 * before and after each test, because it survives between calls.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "posterr.h"
#include "postutil.h"

namespace {

class ErrTest : public testing::Test {
protected:
    void SetUp() override { err_reset(); }
    void TearDown() override { err_reset(); }
};

// Reports in the mode that returns, and hands back what was printed on standard error.
std::string report_stderr(int32_t code)
{
    testing::internal::CaptureStderr();
    err_report(code, ERR_MODE_CONTINUE);
    return testing::internal::GetCapturedStderr();
}

} // namespace

TEST_F(ErrTest, NullArgumentShowsAsNull)
{
    err_set_args(nullptr, "No such file or directory");
    // A null argument is printed as "(null)".
    EXPECT_EQ(report_stderr(ERR_OPEN),
              "VIVIzur error 14: Cannot open file (null): No such file or directory\n");
}

TEST_F(ErrTest, LongArgumentsAreCutByBufferAndPrecision)
{
    std::string long_text(1200, 'x');
    err_set_args(long_text.c_str(), nullptr);
    // One long argument is cut to 900 characters; with two, each is cut to 450.
    EXPECT_EQ(report_stderr(ERR_BAD_DATAFILE),
              "VIVIzur error 2: Bad data file " + std::string(900, 'x') + "\n");
    err_set_args(long_text.c_str(), long_text.c_str());
    EXPECT_EQ(report_stderr(ERR_READ), "VIVIzur error 16: Cannot read file " +
                                           std::string(450, 'x') + ": " + std::string(450, 'x') +
                                           "\n");
}

TEST_F(ErrTest, LineNumberComesLast)
{
    err_set_args("A = 1", "zor.ini");
    err_set_line(7);
    EXPECT_EQ(report_stderr(ERR_CONF_FORMAT),
              "VIVIzur error 1: Bad configuration format \"A = 1\" in file zor.ini at line 7\n");
}

TEST_F(ErrTest, ArgumentsAreClearedAfterAReport)
{
    err_set_args("TICK", "x");
    report_stderr(ERR_CONF_VALUE);
    // The report after the first one prints empty arguments, since reporting cleared them.
    EXPECT_EQ(report_stderr(ERR_CONF_VALUE),
              "VIVIzur error 0: Configuration parameter  has illegal value \"\"\n");
    EXPECT_EQ(report_stderr(ERR_CONF_FORMAT),
              "VIVIzur error 1: Bad configuration format \"\" in file  at line 0\n");
}

TEST_F(ErrTest, CodeOutsideTheTableIsAnInternalError)
{
    // Codes outside the message table print the internal-error banner naming posterr;
    // err_is_real_error is false for them and for the usage code.
    EXPECT_EQ(report_stderr(42), "** Please notify vendor about error on\n** line 241, module "
                                 "posterr\n\nVIVIzur error 11: Internal error\n");
    EXPECT_EQ(report_stderr(-1).substr(0, 38), "** Please notify vendor about error on");
    EXPECT_FALSE(err_is_real_error(42));
    EXPECT_FALSE(err_is_real_error(ERR_USAGE));
    EXPECT_TRUE(err_is_real_error(ERR_CONF_VALUE));
    EXPECT_TRUE(err_is_real_error(ERR_WRITE));
}

TEST_F(ErrTest, ModeTwoReturnsForAnOutOfRangeCode)
{
    testing::internal::CaptureStderr();
    // An out-of-range code in this mode prints and returns rather than ending the run.
    err_report(99, ERR_MODE_EXIT_IF_FATAL);
    testing::internal::GetCapturedStderr();
    SUCCEED();
}

TEST(ErrDeathTest, ExitStatuses)
{
    EXPECT_EXIT(
        {
            err_set_args("a.lst", "Input/output error");
            err_report(ERR_CLOSE, ERR_MODE_EXIT_IF_FATAL);
        },
        testing::ExitedWithCode(1), "VIVIzur error 6: Cannot close file a.lst: Input/output error\n");
    // A close failure and lack of memory end the run with status 1; the usage code ends it with 0
    // even in the continuing mode.
    EXPECT_EXIT(err_report(ERR_NO_MEMORY, ERR_MODE_EXIT), testing::ExitedWithCode(1),
                "VIVIzur error 15: Out of memory\n");
    EXPECT_EXIT(err_report(ERR_USAGE, ERR_MODE_CONTINUE), testing::ExitedWithCode(0), "");
    // err_internal_fatal prints the module and number it is given before the internal-error line.
    EXPECT_EXIT(err_internal_fatal("postsym", 1681), testing::ExitedWithCode(1),
                "\\*\\* line 1681, module postsym\n\nVIVIzur error 11: Internal error\n");
    EXPECT_EXIT(err_format_notice(11), testing::ExitedWithCode(1), "line 302, module posterr");
}

// The usage text goes to standard output, and the run ends with status 0
// and nothing on standard error. The copy of the process that reports it
// writes into pipes, so that nothing of it outlives the test.
TEST(ErrDeathTest, UsageGoesToStandardOutput)
{
    int out[2], err[2];
    ASSERT_EQ(pipe(out), 0);
    ASSERT_EQ(pipe(err), 0);
    // Flushing first keeps buffered output from being written twice, once by each process.
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (dup2(out[1], STDOUT_FILENO) < 0 || dup2(err[1], STDERR_FILENO) < 0) _exit(90);
        err_report(ERR_USAGE, ERR_MODE_EXIT);
        // Reached only if err_report returns; status 91 then fails the check for 0.
        _exit(91);
    }
    // The parent closes its write ends so each read sees end of file once the child exits.
    close(out[1]);
    close(err[1]);
    auto drain = [](int fd) {
        std::string text;
        char block[4096];
        for (ssize_t n; (n = read(fd, block, sizeof block)) > 0;) text.append(block, static_cast<size_t>(n));
        close(fd);
        return text;
    };
    std::string out_text = drain(out[0]);
    std::string err_text = drain(err[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(out_text.find("\nUsage:\nvivizur [general-options]"), std::string::npos) << out_text;
    EXPECT_EQ(err_text, "");
}

TEST_F(ErrTest, CommandLineErrorAddsTheHintOnStandardOutput)
{
    err_set_args("unknown option", "-q");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    err_report(ERR_COMMAND_LINE, ERR_MODE_CONTINUE);
    std::string err_text = testing::internal::GetCapturedStderr();
    std::string out_text = testing::internal::GetCapturedStdout();
    // The error line goes to standard error and the hint to standard output.
    EXPECT_EQ(err_text, "VIVIzur error 9: Erroneous command line, unknown option -q\n");
    EXPECT_EQ(out_text, "Type 'zorpost -h' for usage information\n");
}

TEST_F(ErrTest, NoticesAreCountedAndListedInOrder)
{
    EXPECT_EQ(err_notice_count(), 0u);
    // Before any notice the count is 0 and there is no list.
    EXPECT_EQ(err_notice_list(), nullptr);

    testing::internal::CaptureStderr();
    err_set_notice_args("a.c", "a.sym");
    err_print_notice(NOTICE_SYM_NEWER);
    err_set_notice_args("b.c", "t.dat");
    err_print_notice(NOTICE_DATA_UNKNOWN_FILE);
    err_set_notice_args("h.h", "s.c");
    err_print_notice(NOTICE_HEADER_DIFFERENT);
    std::string printed = testing::internal::GetCapturedStderr();

    const char *texts[] = {
        "Different (+newer) instrumentation for a file \"a.c\" in symbol file \"a.sym\" "
        "encountered (overrides the previous).",
        "Counter data for an unknown file \"b.c\" encountered coming from datafile \"t.dat\" "
        "(discarded).",
        "Header file \"h.h\" included at or via source file \"s.c\" is different from what it "
        "was when it was extracted previously (this header file was not extracted).",
    };
    std::string want;
    for (const char *t : texts) want += std::string("VIVIzur notice: ") + t + "\n";
    EXPECT_EQ(printed, want);
    EXPECT_EQ(err_notice_count(), 3u);
    // The list keeps each notice text in printing order, without the prefix printed before it.
    SList *list = err_notice_list();
    ASSERT_NE(list, nullptr);
    int i = 0;
    for (void *t = slist_first(list); t != nullptr; t = slist_next(list), ++i) {
        ASSERT_LT(i, 3);
        EXPECT_STREQ(static_cast<const char *>(t), texts[i]);
    }
    EXPECT_EQ(i, 3);
}
