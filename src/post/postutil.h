// Shared services of every module: memory that ends the run when it runs out,
// the text and file-name helpers, the report output buffer with its number
// formatting and the opening and closing of a report by its name, the
// writers of standard output and standard error texts and the version text.
#ifndef POSTUTIL_H
#define POSTUTIL_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// Memory: a failing allocation ends the run with "Out of memory" (error 15),
// so callers never test for a null result.
void *mem_alloc(size_t size);
void *mem_realloc(void *block, size_t size);
void mem_free(void *block);
char *mem_strdup(const char *text);
// Where the C library failed for want of memory (error is ENOMEM, as when it
// cannot make a stream), the run ends with "Out of memory" as mem_alloc
// ends it; any other error returns.
void mem_check_failure(int error);
// Grows the heap text at *text by more; a null *text becomes a copy of more.
void str_append(char **text, const char *more);

// A module's state that holds containers: built before main without taking
// memory (containers start empty, so nothing can fail before the run can
// report it), and never destroyed, so that the run may end anywhere, even
// while a container grows, without spending its end freeing what the system
// takes back with the process.
template <typename State> union Lasting {
    State state;
    Lasting() : state() {}
    ~Lasting() {}
};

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
// "-" and "stdout", spelt exactly so, name standard output wherever a report
// or target is named; every other name is a file.
bool path_is_stdout(const char *name);

// Copies at most size - 1 characters and a terminator (size >= 1).
char *str_copy_bounded(char *dest, const char *src, size_t size);
// Replaces every occurrence of from (never empty) in the heap text; the block
// may move. Null when the working copy cannot be had (the block is then freed).
char *str_replace_all(char *text, const char *from, const char *to);

// Numbers as snprintf writes them with "%*u", "%*d" and "%08x": right-aligned
// in width columns, never cut (a value takes at most 11 characters). They
// write at to and return the end.
char *fmt_u32(char *to, uint32_t value, uint32_t width);
char *fmt_i32(char *to, int32_t value, uint32_t width);
char *fmt_hex8(char *to, uint32_t value);

// The report being written, one at a time, goes through one large buffer and
// reaches its stream in large writes, which wait for room where the stream is
// full. A write that fails ends the run with error 17 naming the report. Text
// for standard error first flushes a report on standard output
// (err_write_stderr), so the two keep their order.
void out_open(FILE *stream, const char *name);
// A report by its name: standard output (path_is_stdout), which is "stdout"
// in messages, else the file created or emptied; where it cannot be, the run
// ends with error 8 naming it. Then as out_open; the stream is returned.
FILE *out_open_named(const char *name);
void out_write(const char *text, size_t length);
void out_text(const char *text);
void out_char(char c);
void out_u32(uint32_t value, uint32_t width);
void out_i32(int32_t value, uint32_t width);
void out_hex8(uint32_t value);
// Room for size bytes at the end of the buffer; out_used takes the end of
// what was written there.
char *out_room(size_t size);
void out_used(char *end);
// For the rare texts: formatted by vsnprintf straight into the buffer.
__attribute__((format(printf, 1, 2))) void out_printf(const char *format, ...);
// Writes what the buffer holds and flushes the stream, which stays open for
// its owner to close; a failure is error 17.
void out_close();
// Ends the report as out_close does, then closes its stream unless that is
// standard output, which stays open for the run; a stream that cannot be
// closed is error 6 naming the report, reported in ERR_MODE_EXIT_IF_FATAL.
void out_finish();
// Writes a report on standard output that is still open, then flushes
// standard output; a failure of the report is error 17.
void out_flush_stdout();
// At the end of the run: writes what a report left open holds, as closing
// the stream would, without reporting a failure.
void out_settle();
// Forgets the open report without writing it (tests only).
void out_discard();

// The two write the text unchanged, after a report on standard output that
// is still open, and wait for room where the stream is full; a failure is
// not reported. Text for standard error thus keeps its place after a report.
void out_write_stdout(const char *text);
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
