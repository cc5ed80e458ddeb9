#include "postutil.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "posterr.h"
#include "postio.h"
#include "postplat.h"

namespace {

// Large enough that a report is written in few system calls, small enough
// that a failing output is found while a listing of a few hundred KB is
// still being written.
constexpr size_t OUT_BUFFER_SIZE = 256 * 1024;
constexpr int OUT_PIPE_SIZE = 1 << 20;     // what a pipe as standard output is asked to hold

// The version, the build date and time, kept in the program file for tools
// that read it; the program itself never prints it.
[[gnu::used]] const char version_info[] = "$VERSIONINFO$9.1.4.1$Apr  8 2022$14:17:47$$";

struct {
    char version[24];     // "9.1.4.1" once formatted
    FILE *out_stream;     // the report being written, null between reports
    std::string out_name; // its name in error messages
    char *out_data;       // the buffer, kept from the first report on
    size_t out_size;      // its size; grows only for a text larger than it
    size_t out_used;      // bytes waiting in it
} util;

// ASCII letters a to z in upper case; every other byte as it stands, taken as
// a signed 8-bit value. The order of two names is that of these values.
signed char turned(char c)
{
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return static_cast<signed char>(c);
}

// The slash and the backslash name the same separator, but only for equality:
// where two names differ, a slash orders as the slash.
bool same_path_char(char a, char b)
{
    return turned(a) == turned(b) || (a == '/' && b == '\\') || (a == '\\' && b == '/');
}

uint32_t decimal_digits(uint32_t value)
{
    uint32_t count = 1;
    for (uint64_t bound = 10; value >= bound; bound *= 10) count++;
    return count;
}

// The digits of value, two at a time, ending just before end.
void put_digits(char *end, uint32_t value)
{
    static const char pairs[] = "00010203040506070809101112131415161718192021222324"
                                "25262728293031323334353637383940414243444546474849"
                                "50515253545556575859606162636465666768697071727374"
                                "75767778798081828384858687888990919293949596979899";
    while (value >= 100) {
        end -= 2;
        std::memcpy(end, pairs + 2 * (value % 100), 2);
        value /= 100;
    }
    if (value >= 10) {
        std::memcpy(end - 2, pairs + 2 * value, 2);
    } else {
        end[-1] = static_cast<char>('0' + value);
    }
}

// Hands the buffered bytes to the stream's descriptor, after anything the
// stream itself still holds; a full one that does not block (a pipe the
// caller left so) is waited on. False with errno on a failure.
bool out_drain()
{
    size_t used = util.out_used;
    util.out_used = 0;
    if (std::fflush(util.out_stream) != 0) return false;
    int fd = fileno(util.out_stream);
    // A stream without a descriptor (one in memory) takes the bytes itself.
    if (fd < 0) {
        return std::fwrite(util.out_data, 1, used, util.out_stream) == used && std::fflush(util.out_stream) == 0;
    }
    return io_write_all(fd, util.out_data, used) == used;
}

// Nothing more goes to a report whose writing failed.
[[noreturn]] void out_fail()
{
    int failure = errno;
    util.out_stream = nullptr;
    util.out_used = 0;
    err_set_args(util.out_name.c_str(), std::strerror(failure));
    err_fatal(ERR_WRITE);
}

} // namespace

void *mem_alloc(size_t size)
{
    void *block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) err_fatal(ERR_NO_MEMORY);
    return block;
}

void *mem_realloc(void *block, size_t size)
{
    void *moved = std::realloc(block, size == 0 ? 1 : size);
    if (moved == nullptr) err_fatal(ERR_NO_MEMORY);
    return moved;
}

void mem_check_failure(int error)
{
    if (error == ENOMEM) err_fatal(ERR_NO_MEMORY);
}

void mem_free(void *block)
{
    std::free(block);
}

char *mem_strdup(const char *text)
{
    char *copy = str_dup_or_null(text);
    if (copy == nullptr) err_fatal(ERR_NO_MEMORY);
    return copy;
}

void str_append(char **text, const char *more)
{
    if (*text == nullptr) {
        *text = mem_strdup(more);
        return;
    }
    char *grown = str_concat_realloc(*text, more);
    if (grown == nullptr) err_fatal(ERR_NO_MEMORY);
    *text = grown;
}

char *str_concat_realloc(char *text, const char *more)
{
    size_t have = text != nullptr ? std::strlen(text) : 0;
    size_t add = std::strlen(more);
    char *grown = static_cast<char *>(std::realloc(text, have + add + 1));
    if (grown == nullptr) return nullptr;
    std::memcpy(grown + have, more, add + 1);
    return grown;
}

char *str_dup_or_null(const char *text)
{
    size_t size = std::strlen(text) + 1;
    char *copy = static_cast<char *>(std::malloc(size));
    if (copy != nullptr) std::memcpy(copy, text, size);
    return copy;
}

int path_compare(const char *a, const char *b)
{
    size_t i = 0;
    while (a[i] != '\0' && b[i] != '\0' && same_path_char(a[i], b[i])) ++i;
    int diff = turned(a[i]) - turned(b[i]);
    return diff < 0 ? -1 : (diff > 0 ? 1 : 0);
}

int path_equal(const char *a, const char *b)
{
    return path_compare(a, b) == 0;
}

int path_ends_with(const char *path, const char *suffix)
{
    if (path == nullptr || suffix == nullptr) return 0;
    size_t plen = std::strlen(path);
    size_t slen = std::strlen(suffix);
    if (plen < slen) return 0;
    return path_equal(path + plen - slen, suffix);
}

std::string path_fold(const char *name)
{
    std::string folded(name);
    for (char &c : folded) c = c == '/' ? '\\' : static_cast<char>(turned(c));
    return folded;
}

bool path_is_stdout(const char *name)
{
    return std::strcmp(name, "-") == 0 || std::strcmp(name, "stdout") == 0;
}

char *str_copy_bounded(char *dest, const char *src, size_t size)
{
    size_t n = 0;
    while (n + 1 < size && src[n] != '\0') {
        dest[n] = src[n];
        ++n;
    }
    dest[n] = '\0';
    return dest;
}

char *str_replace_all(char *text, const char *from, const char *to)
{
    size_t from_len = std::strlen(from);
    size_t to_len = std::strlen(to);
    int64_t count = 0;
    for (const char *p = std::strstr(text, from); p != nullptr; p = std::strstr(p + from_len, from)) {
        ++count;
    }
    int64_t growth = count * (static_cast<int64_t>(to_len) - static_cast<int64_t>(from_len));
    size_t old_len = std::strlen(text);
    if (growth > 0) text = static_cast<char *>(mem_realloc(text, old_len + growth + 1));

    char *copy = str_dup_or_null(text);
    if (copy == nullptr) {
        mem_free(text);
        return nullptr;
    }
    char *out = text;
    const char *rest = copy;
    for (const char *p = std::strstr(rest, from); p != nullptr; p = std::strstr(rest, from)) {
        std::memcpy(out, rest, p - rest);
        out += p - rest;
        std::memcpy(out, to, to_len);
        out += to_len;
        rest = p + from_len;
    }
    std::memmove(out, rest, std::strlen(rest) + 1);
    mem_free(copy);
    if (growth < 0) text = static_cast<char *>(mem_realloc(text, old_len + growth + 1));
    return text;
}

char *fmt_u32(char *to, uint32_t value, uint32_t width)
{
    uint32_t count = decimal_digits(value);
    for (; width > count; width--) *to++ = ' ';
    put_digits(to + count, value);
    return to + count;
}

char *fmt_i32(char *to, int32_t value, uint32_t width)
{
    if (value >= 0) return fmt_u32(to, static_cast<uint32_t>(value), width);
    // The magnitude of INT32_MIN fits only the unsigned type.
    uint32_t magnitude = 0u - static_cast<uint32_t>(value);
    uint32_t count = decimal_digits(magnitude) + 1;
    for (; width > count; width--) *to++ = ' ';
    *to = '-';
    put_digits(to + count, magnitude);
    return to + count;
}

char *fmt_hex8(char *to, uint32_t value)
{
    static const char hex[] = "0123456789abcdef";
    for (int shift = 28; shift >= 0; shift -= 4) *to++ = hex[(value >> shift) & 0xf];
    return to;
}

void out_open(FILE *stream, const char *name)
{
    if (util.out_data == nullptr) {
        util.out_data = static_cast<char *>(mem_alloc(OUT_BUFFER_SIZE));
        util.out_size = OUT_BUFFER_SIZE;
    }
    // This buffer is the report's only one: a file stream would only copy.
    if (stream != stdout) std::setvbuf(stream, nullptr, _IONBF, 0);
    // A pipe takes a report in fewer, larger pieces when it can hold more.
    if (stream == stdout) fcntl(fileno(stdout), F_SETPIPE_SZ, OUT_PIPE_SIZE);
    util.out_stream = stream;
    util.out_name = name;
    util.out_used = 0;
}

FILE *out_open_named(const char *name)
{
    if (path_is_stdout(name)) {
        out_open(stdout, "stdout");
        return stdout;
    }
    FILE *stream = plat_fopen(name, "w");
    if (stream == nullptr) {
        mem_check_failure(errno);
        err_set_args(name, std::strerror(errno));
        err_fatal(ERR_CREATE);
    }
    out_open(stream, name);
    return stream;
}

char *out_room(size_t size)
{
    if (util.out_size - util.out_used < size) {
        if (!out_drain()) out_fail();
        if (util.out_size < size) {
            util.out_data = static_cast<char *>(mem_realloc(util.out_data, size));
            util.out_size = size;
        }
    }
    return util.out_data + util.out_used;
}

void out_used(char *end)
{
    util.out_used = static_cast<size_t>(end - util.out_data);
}

void out_write(const char *text, size_t length)
{
    char *to = out_room(length);
    std::memcpy(to, text, length);
    util.out_used += length;
}

void out_text(const char *text)
{
    out_write(text, std::strlen(text));
}

void out_char(char c)
{
    *out_room(1) = c;
    util.out_used++;
}

void out_u32(uint32_t value, uint32_t width)
{
    out_used(fmt_u32(out_room(width > 10 ? width : 10), value, width));
}

void out_i32(int32_t value, uint32_t width)
{
    out_used(fmt_i32(out_room(width > 11 ? width : 11), value, width));
}

void out_hex8(uint32_t value)
{
    out_used(fmt_hex8(out_room(8), value));
}

void out_printf(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    size_t room = util.out_size - util.out_used;
    int length = std::vsnprintf(util.out_data + util.out_used, room, format, args);
    if (length >= 0 && static_cast<size_t>(length) >= room) {
        // The text did not fit: it is formatted again where it does.
        char *to = out_room(static_cast<size_t>(length) + 1);
        length = std::vsnprintf(to, static_cast<size_t>(length) + 1, format, again);
    }
    va_end(again);
    va_end(args);
    if (length < 0) err_internal_fatal("postutil", 290);
    util.out_used += static_cast<size_t>(length);
}

void out_close()
{
    if (util.out_stream == nullptr) return;
    if (!out_drain()) out_fail();
    util.out_stream = nullptr;
}

void out_finish()
{
    FILE *stream = util.out_stream;
    // What is still buffered is written here: a failure is a failed write.
    out_close();
    if (stream == nullptr || stream == stdout) return;
    if (std::fclose(stream) != 0) {
        err_set_args(util.out_name.c_str(), std::strerror(errno));
        err_report(ERR_CLOSE, ERR_MODE_EXIT_IF_FATAL);
    }
}

void out_flush_stdout()
{
    // Bytes of the report that cannot be written here come before the text
    // that is due on standard error, so their failure is the one reported.
    if (util.out_stream == stdout && !out_drain()) out_fail();
    std::fflush(stdout);
}

void out_settle()
{
    if (util.out_stream != nullptr) out_drain();
    util.out_stream = nullptr;
    util.out_used = 0;
}

void out_discard()
{
    util.out_stream = nullptr;
    util.out_used = 0;
}

void out_write_stdout(const char *text)
{
    out_flush_stdout();
    io_write_all(STDOUT_FILENO, text, std::strlen(text));
}

void err_write_stderr(const char *text)
{
    out_flush_stdout();
    std::fflush(stderr);
    io_write_all(STDERR_FILENO, text, std::strlen(text));
}

const char *post_version_string()
{
    if (util.version[0] == '\0') {
        std::snprintf(util.version, sizeof util.version, "%d.%d.%d.%d", 9, 1, 4, 1);
    }
    return util.version;
}
