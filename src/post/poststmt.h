// Statement coverage: the statement tree of one function built from its probe
// items, the walk that decides which statements were executed, and the cursor
// over the passed marks.
#ifndef POSTSTMT_H
#define POSTSTMT_H

#include <cstdint>

// The text is kept, not copied: it must stay valid while the tree is used.
void stmt_add_item(int32_t type, uint32_t sc_count, uint32_t value0, uint32_t value1,
                   const char *text);
void stmt_compute(uint32_t *hits, uint32_t *all);
int32_t stmt_next_exepassed();

// Frees the tree (tests only).
void stmt_reset();

#endif
