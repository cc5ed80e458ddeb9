#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include "postsig.h"

namespace {

volatile sig_atomic_t usr1_seen;

void note_usr1(int)
{
    usr1_seen = 1;
}

int marker_pipe = -1;

void write_marker()
{
    const char mark = 'x';
    (void)!write(marker_pipe, &mark, 1);
}

void (*handler_of(int sig))(int)
{
    struct sigaction now;
    sigaction(sig, nullptr, &now);
    return now.sa_handler;
}

} // namespace

// A signal ignored at the start is never handled; the others are only while
// something is to be removed, and then do again what they did at the start.
TEST(SigTest, IgnoredSignalsStayIgnored)
{
    std::signal(SIGHUP, SIG_IGN);
    std::signal(SIGTERM, SIG_DFL);
    sig_init();
    sig_on_end(write_marker);
    EXPECT_EQ(handler_of(SIGHUP), SIG_IGN);
    EXPECT_NE(handler_of(SIGTERM), SIG_DFL);
    sig_on_end(nullptr);
    EXPECT_EQ(handler_of(SIGHUP), SIG_IGN);
    EXPECT_EQ(handler_of(SIGTERM), SIG_DFL);
    sig_reset();
    std::signal(SIGHUP, SIG_DFL);
}

// A signal that comes while the ending signals are held takes effect, with
// the handler the caller gave it, only once the hold ends.
TEST(SigTest, HeldSignalTakesEffectWhenTheHoldEnds)
{
    std::signal(SIGUSR1, note_usr1);
    usr1_seen = 0;
    {
        SignalHold hold;
        raise(SIGUSR1);
        EXPECT_EQ(usr1_seen, 0);
    }
    EXPECT_EQ(usr1_seen, 1);
    std::signal(SIGUSR1, SIG_DFL);
}

// An ending signal first removes what is to be removed, then ends the run by
// that signal, as its default action would: also a fault that does not come
// again by itself once the handler returns (a machine check reported late, a
// call a filter trapped), sent here as the kernel would send it.
TEST(SigTest, EndingSignalRemovesFirstThenEndsTheRun)
{
    struct Case {
        int sig;
        int code; // 0: raised
    } cases[] = {{SIGUSR2, 0}, {SIGBUS, BUS_MCEERR_AO}, {SIGSYS, 1 /* a filter's trap */}};
    for (const Case &c : cases) {
        SCOPED_TRACE(strsignal(c.sig));
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(ends[0]);
            marker_pipe = ends[1];
            struct rlimit no_core = {0, 0};
            setrlimit(RLIMIT_CORE, &no_core);
            std::signal(c.sig, SIG_DFL);
            sig_init();
            sig_on_end(write_marker);
            if (c.code == 0) {
                raise(c.sig);
            } else {
                siginfo_t info = {};
                info.si_signo = c.sig;
                info.si_code = c.code;
                syscall(SYS_rt_tgsigqueueinfo, getpid(), gettid(), c.sig, &info);
            }
            _exit(0);
        }
        close(ends[1]);
        char mark = 0;
        EXPECT_EQ(read(ends[0], &mark, 1), 1);
        close(ends[0]);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), c.sig);
    }
}
