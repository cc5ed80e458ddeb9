#include "postutil.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "posterr.h"

namespace {

// The version, the build date and time, kept in the program file for tools
// that read it; the program itself never prints it.
[[gnu::used]] const char version_info[] = "$VERSIONINFO$9.1.4.1$Apr  8 2022$14:17:47$$";

struct {
    char version[24]; // "9.1.4.1" once formatted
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

void err_write_stderr(const char *text)
{
    std::fflush(stdout);
    std::fputs(text, stderr);
    std::fflush(stderr);
}

const char *post_version_string()
{
    if (util.version[0] == '\0') {
        std::snprintf(util.version, sizeof util.version, "%d.%d.%d.%d", 9, 1, 4, 1);
    }
    return util.version;
}
