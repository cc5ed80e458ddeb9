// The new content of a file, kept aside until it is complete: in a scratch
// file without a name in TMPDIR while that takes the bytes, the rest in
// memory. One content is kept at a time.
//
// What it promises:
// - Keeping fails only where memory runs out: a scratch folder that is full,
//   over its quota or the file-size limit, or that cannot hold a file at
//   all, leaves the rest to memory.
// - The content comes back byte for byte in order, from any offset; only a
//   scratch file that cannot be read back (a failing disk) fails it, and
//   that is told apart from a failing destination.
#ifndef POSTSTAGE_H
#define POSTSTAGE_H

#include <cstdint>
#include <cstdio>

// The stream that keeps what is written into it, or null with errno set;
// closing it keeps the content.
FILE *stage_open();
// The bytes kept.
uint64_t stage_size();

enum StageCopy : int32_t {
    STAGE_COPIED = 0,
    STAGE_READ_FAILED,  // the scratch file could not be read back
    STAGE_WRITE_FAILED, // the destination took no more
};

// Copies the bytes from..to of the content into the file open as fd, at the
// same offsets; *err receives the system error of a failure.
int32_t stage_copy(int fd, uint64_t from, uint64_t to, int *err);
// Lets go of the content.
void stage_drop();

#endif
