// Shared services of every module: memory that ends the run when it runs out,
// the text and file-name helpers, the standard-error writer and the version text.
#ifndef POSTUTIL_H
#define POSTUTIL_H

#include <cstddef>
#include <cstdint>
#include <string>

// Memory: a failing allocation ends the run with "Out of memory" (error 15),
// so callers never test for a null result.
void *mem_alloc(size_t size);
void *mem_realloc(void *block, size_t size);
void mem_free(void *block);
char *mem_strdup(const char *text);
// Grows the heap text at *text by more; a null *text becomes a copy of more.
void str_append(char **text, const char *more);

// These report exhaustion by returning null instead.
char *str_concat_realloc(char *text, const char *more);
char *str_dup_or_null(const char *text);

// File names: ASCII letters compare without case and "/" equals "\".
int path_compare(const char *a, const char *b);
int path_equal(const char *a, const char *b);
int path_ends_with(const char *path, const char *suffix);
// The form in which path_equal compares: two names are path_equal exactly
// when their folded forms are the same text.
std::string path_fold(const char *name);

// Copies at most size - 1 characters and a terminator (size >= 1).
char *str_copy_bounded(char *dest, const char *src, size_t size);
// Replaces every occurrence of from (never empty) in the heap text; the block
// may move. Null when the working copy cannot be had (the block is then freed).
char *str_replace_all(char *text, const char *from, const char *to);

// Flushes standard output, writes text unchanged to standard error, flushes it.
void err_write_stderr(const char *text);

const char *post_version_string();

// Counter arithmetic with the width written out.
inline uint32_t sat_add_u32(uint32_t a, uint32_t b)
{
    uint32_t sum = a + b;
    return sum < a ? UINT32_MAX : sum;
}
inline uint32_t wrap_add_u32(uint32_t a, uint32_t b)
{
    return static_cast<uint32_t>(static_cast<uint64_t>(a) + b);
}

#endif
