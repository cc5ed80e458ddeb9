// MC/DC independence pairs of one decision's evaluation vectors, and the small
// growable text buffer in which the result of each condition is returned.
#ifndef POSTMCDC_H
#define POSTMCDC_H

#include <cstdint>

struct StrBuf {
    uint64_t capacity; // characters the block holds, terminator not counted
    uint64_t length;
    char *data;
};

StrBuf *sbuf_create(uint64_t initial_capacity);
bool sbuf_append(StrBuf *buf, const char *text, uint64_t max);
void sbuf_clear(StrBuf *buf);
void sbuf_destroy(StrBuf **buf);
const char *sbuf_data(const StrBuf *buf);
// Makes the nth allocation of the text buffers from now on fail; 0 turns that
// off (tests only).
void sbuf_fail_allocation(uint32_t nth);

void mcdc_add_vector(uint8_t outcome, uint32_t count, const char *text);
void mcdc_make_pairs();
bool mcdc_next_condition(uint8_t *not_covered, uint32_t *condition, StrBuf *text);

// Forgets every vector and pair (tests only).
void mcdc_reset();

#endif
