// The files a run reads. Each is opened through here and, where it is a
// regular file, remembered, so that no output of the run overwrites one.
// A symbol or data file is read under a shared lock on its content, held
// until its stream is closed: it waits while another run writes that file in
// place, and keeps such a run from starting to until the file is read. An
// input that gave the run's own adding target when the run took hold of it
// (postlock) is read through the file the run holds, whatever its name
// gives now, under the run's own lock, which keeps every writer off; one
// that gives that file only when it is opened is read as the same file,
// without a shared lock. A file that takes no lock (a file system without
// locks) is read as it is.
//
// Each input's stream, and with it its shared lock, must be closed before
// the run's own target is written in place: runs that add crosswise (into A
// reading B, into B reading A) never wait on each other for ever only
// because of that, since locks of open files have no deadlock detection.
//
// A symbol or data file is read twice (its header first, then the whole),
// so one that no second open could give again, a FIFO, a socket or a
// character device (a terminal, or /dev/zero, which never ends), is refused
// without being opened; a block device is read as a file is.
#ifndef POSTINPUT_H
#define POSTINPUT_H

#include <cstdio>

// Opens a file to read (mode "r", text, or "rb"), as plat_fopen does, and
// remembers it. Memory that runs out on the way ends the run with error 15
// (ENOMEM: a stream the C library cannot make), as anywhere in the run.
FILE *input_open(const char *name, const char *mode);
// input_open for a symbol or data file, under the shared lock.
FILE *input_open_shared(const char *name, const char *mode);
// Why the last input_open_shared failed: the system's text of its error, or
// what stood at the name where it was refused ("Is a FIFO").
const char *input_failure();

// The name under which an input was opened that name denotes as well
// (same device and inode, links followed), or null.
const char *input_named_by(const char *name);
// The name under which an input was opened that is the file held as the
// adding target (the same file, whatever name gives it now), or null.
const char *input_held_as_target();

// Forgets the inputs (tests only).
void input_reset();

#endif
