// The new content of a file, kept aside until it is complete: in a scratch
// file without a name in TMPDIR while that takes the bytes, the rest in
// memory. One content is kept at a time.
//
// What it promises:
// - Keeping fails only where memory runs out: a scratch folder that is full,
//   over its quota or the file-size limit, or that cannot hold a file at
//   all, leaves the rest to memory.
// - The content comes back whole, byte for byte, before the caller changes
//   anything with it: only a scratch file that cannot be read back (a
//   failing disk), or memory that runs out while it is, fails it, and the two
//   are told apart.
#ifndef POSTSTAGE_H
#define POSTSTAGE_H

#include <cstdint>
#include <cstdio>

// The stream that keeps what is written into it, or null with errno set;
// closing it keeps the content.
FILE *stage_open();
// The bytes kept.
uint64_t stage_size();

enum StageTake : int32_t {
    STAGE_TAKEN = 0,
    STAGE_READ_FAILED, // the scratch file could not be read back
    STAGE_NO_MEMORY,   // memory ran out for what the scratch file held
};

// Reads back what the scratch file holds, so that the whole content lies in
// memory at *data (stage_size bytes, valid until stage_drop); *err receives
// the system error of a failure.
int32_t stage_take(const char **data, int *err);
// Lets go of the content.
void stage_drop();

#endif
