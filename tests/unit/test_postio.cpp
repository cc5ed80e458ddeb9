#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "postio.h"

TEST(IoRoom, ResetWaitsForRoomAgain)
{
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    io_never_wait_for_room();
    EXPECT_FALSE(io_wait_for_room(ends[1], 0));
    io_reset();
    EXPECT_TRUE(io_wait_for_room(ends[1], 0));
    close(ends[0]);
    close(ends[1]);
}

// A descriptor that poll finds ready but that takes nothing (an event
// counter with room for less than the value written) is not asked again at
// once, over and over: the writer pauses, and is found asleep there.
TEST(IoRoom, AWriteThatPollFindsReadyButTakesNothingIsNotAskedAgainAtOnce)
{
    int counter = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    ASSERT_GE(counter, 0);
    const uint64_t nearly_full = UINT64_MAX - 2; // room for 1 more
    ASSERT_EQ(write(counter, &nearly_full, sizeof nearly_full), 8);
    const uint64_t five = 5;
    ASSERT_EQ(write(counter, &five, sizeof five), -1);
    ASSERT_EQ(errno, EAGAIN);
    struct pollfd ready = {counter, POLLOUT, 0};
    ASSERT_EQ(poll(&ready, 1, 0), 1) << "poll does not find the counter ready here";

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        io_write_all(counter, &five, sizeof five);
        _exit(1);
    }
    // A writer that asks again at once never sleeps; one that pauses is
    // found asleep (state S) sooner or later.
    bool asleep = false;
    for (int look = 0; look < 2000 && !asleep; ++look) {
        FILE *stat = std::fopen(("/proc/" + std::to_string(child) + "/stat").c_str(), "r");
        ASSERT_NE(stat, nullptr);
        char line[512] = {};
        std::fgets(line, sizeof line, stat);
        std::fclose(stat);
        const char *after = std::strrchr(line, ')');
        asleep = after != nullptr && after[1] == ' ' && after[2] == 'S';
        if (!asleep) usleep(5000);
    }
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    close(counter);
    EXPECT_TRUE(asleep) << "the writer never paused";
}
