// For cases that need a writer to find a pipe full: waits until the pipe's
// write end fd takes no more bytes.
#ifndef PIPE_FULL_H
#define PIPE_FULL_H

#include <poll.h>
#include <unistd.h>

// True once fd is found full; false where it still had room after a minute.
inline bool wait_until_full(int fd)
{
    for (int look = 0; look < 60000; ++look) {
        struct pollfd room = {fd, POLLOUT, 0};
        if (poll(&room, 1, 0) == 0) return true;
        usleep(1000);
    }
    return false;
}

#endif
