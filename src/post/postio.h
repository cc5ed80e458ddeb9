// Writing to descriptors that others hand over, and the process's own
// streams and end.
//
// What it promises:
// - Standard output and standard error are the caller's, and may be in
//   non-blocking mode as the caller left them (a pipe); they stay so. A
//   write that finds a descriptor full (EAGAIN) waits for room (poll for
//   POLLOUT) and carries on, so nothing is lost and the run does not fail
//   for it; one that poll finds ready and that still takes nothing is asked
//   again only after a pause that grows, so that waiting never spins.
// - A standard stream that is closed at the start stays closed for the run:
//   no file of the run takes its place.
#ifndef POSTIO_H
#define POSTIO_H

#include <cstddef>

// Writes the size bytes at data to fd, waiting for room where fd is full.
// The bytes written: size, or fewer with errno set for the failure that
// stopped the write (what went out stays).
size_t io_write_all(int fd, const void *data, size_t size);
// Waits until fd, found full, takes bytes again; idle counts the waits just
// before this one after which fd still took nothing (0 for the first). False
// with errno set.
bool io_wait_for_room(int fd, int idle);
// In a copy of the process whose standard streams go to a channel that is
// read only after it ends: from now on a full descriptor fails the write
// (EAGAIN) instead of waiting for room that never comes.
void io_never_wait_for_room();

// Every standard stream that is closed at start is held by a descriptor that
// fails reads and writes as a closed one does ("Bad file descriptor").
void io_hold_standard_streams();
// From now on io_exit ends the process at once, running no exit handlers
// (a copy of the process that shares the run's files).
void io_set_quick_exit();
// Ends the process with status after the standard streams are flushed.
[[noreturn]] void io_exit(int status);

// Puts the module back to its start values (tests only).
void io_reset();

#endif
