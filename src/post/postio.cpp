#include "postio.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

constexpr int ROOM_PAUSE_MAX_MS = 100; // the longest pause before asking a full descriptor again

struct IoState {
    bool never_wait = false; // a full descriptor fails a write at once (a copy writing ahead)
    bool quick_exit = false; // io_exit runs no exit handlers (a copy of the process)
};

IoState io0;

} // namespace

size_t io_write_all(int fd, const void *data, size_t size)
{
    const char *from = static_cast<const char *>(data);
    size_t written = 0;
    int idle = 0;
    while (written < size) {
        ssize_t done = write(fd, from + written, size - written);
        if (done > 0) {
            written += static_cast<size_t>(done);
            idle = 0;
            continue;
        }
        if (done < 0 && errno == EINTR) continue;
        if (done < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && io_wait_for_room(fd, idle++)) continue;
        // A write that takes nothing without a reason would be tried forever.
        if (done == 0) errno = EIO;
        break;
    }
    return written;
}

bool io_wait_for_room(int fd, int idle)
{
    if (io0.never_wait) {
        errno = EAGAIN;
        return false;
    }
    // A descriptor that poll found ready and that still took nothing would be
    // found ready again at once: it is asked again only after a pause, which
    // grows from a millisecond.
    if (idle > 0) {
        int ms = idle > 7 ? ROOM_PAUSE_MAX_MS : std::min(ROOM_PAUSE_MAX_MS, 1 << (idle - 1));
        struct timespec pause = {0, static_cast<long>(ms) * 1000000L};
        while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
        }
    }
    struct pollfd room = {fd, POLLOUT, 0};
    for (;;) {
        // An error or a hang-up also ends the wait: the next write says what
        // it is.
        if (poll(&room, 1, -1) > 0) return true;
        if (errno != EINTR) return false;
    }
}

void io_never_wait_for_room()
{
    io0.never_wait = true;
}

void io_hold_standard_streams()
{
    // A descriptor opened only as a path fails reads and writes with EBADF,
    // as a closed one does; the lowest free number is taken first.
    for (;;) {
        int fd = open("/", O_PATH);
        if (fd < 0) return;
        if (fd > STDERR_FILENO) {
            close(fd);
            return;
        }
    }
}

void io_set_quick_exit()
{
    io0.quick_exit = true;
}

[[noreturn]] void io_exit(int status)
{
    std::fflush(stdout);
    std::fflush(stderr);
    if (io0.quick_exit) _exit(status);
    std::exit(status);
}

void io_reset()
{
    io0 = IoState{};
}
