#include "postplat.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <malloc.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

constexpr size_t TEXT_BLOCK = 65536;

// A text-mode reader: a carriage return directly before a line feed is
// dropped and a Ctrl-Z byte ends the text.
struct TextReader {
    FILE *raw;           // the file read byte for byte
    bool pending_cr;     // a carriage return whose follower is not read yet
    bool at_end;         // Ctrl-Z or the end of the file was met
    int stash;           // a byte that did not fit into the last read, or -1
    unsigned char block[TEXT_BLOCK];
};

ssize_t text_read(void *cookie, char *out, size_t size)
{
    TextReader *reader = static_cast<TextReader *>(cookie);
    size_t n = 0;
    auto emit = [&](unsigned char c) {
        if (n < size) {
            out[n++] = static_cast<char>(c);
        } else {
            reader->stash = c;
        }
    };
    if (size == 0) return 0;
    if (reader->stash >= 0) {
        out[n++] = static_cast<char>(reader->stash);
        reader->stash = -1;
    }
    while (n == 0 && !reader->at_end) {
        // One byte of room stays free for a held carriage return that turns
        // out to stand alone; a byte beyond the room waits in the stash.
        size_t want = std::min(size, TEXT_BLOCK);
        size_t got = std::fread(reader->block, 1, want > 1 ? want - 1 : 1, reader->raw);
        if (got == 0) {
            if (std::ferror(reader->raw)) return -1;
            reader->at_end = true;
        }
        const unsigned char *from = reader->block;
        // The text ends at a Ctrl-Z.
        const unsigned char *stop = static_cast<const unsigned char *>(std::memchr(from, 0x1A, got));
        if (stop != nullptr) {
            reader->at_end = true;
        } else {
            stop = reader->block + got;
        }
        while (from < stop) {
            if (reader->pending_cr) {
                reader->pending_cr = false;
                if (*from != '\n') emit('\r');
            }
            // Bytes up to the next carriage return go as they are.
            const unsigned char *cr = static_cast<const unsigned char *>(
                std::memchr(from, '\r', static_cast<size_t>(stop - from)));
            const unsigned char *plain = cr != nullptr ? cr : stop;
            size_t run = static_cast<size_t>(plain - from);
            size_t fits = std::min(run, size - n);
            std::memcpy(out + n, from, fits);
            n += fits;
            // At most one byte is ever over, as the room keeps one free.
            if (fits < run) reader->stash = from[fits];
            if (cr == nullptr) break;
            reader->pending_cr = true;
            from = cr + 1;
        }
        if (reader->at_end && reader->pending_cr) {
            reader->pending_cr = false;
            emit('\r');
        }
    }
    return static_cast<ssize_t>(n);
}

int text_close(void *cookie)
{
    TextReader *reader = static_cast<TextReader *>(cookie);
    int rc = std::fclose(reader->raw);
    delete reader;
    return rc == 0 ? 0 : -1;
}

bool has_wildcard(const std::string &text)
{
    return text.find_first_of("*?") != std::string::npos;
}

bool wildcard_match(const char *pattern, const char *name)
{
    // Iterative matcher with one backtrack point for the last "*".
    const char *star = nullptr;
    const char *resume = nullptr;
    while (*name != '\0') {
        if (*pattern == '*') {
            star = pattern++;
            resume = name;
        } else if (*pattern == '?' || *pattern == *name) {
            ++pattern;
            ++name;
        } else if (star != nullptr) {
            pattern = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == '*') ++pattern;
    return *pattern == '\0';
}

constexpr size_t LINK_HOPS_MAX = 40; // links followed in a row, as the system follows them
constexpr size_t LINK_TEXT_MAX = 1024 * 1024; // beyond this a link's text is no name

// The text of the symbolic link at path, read whole whatever size lstat
// gives (a link under /proc says 64); false with errno set.
bool read_link(const std::string &path, std::string *text)
{
    std::vector<char> buffer(256);
    for (;;) {
        ssize_t length = readlink(path.c_str(), buffer.data(), buffer.size());
        if (length < 0) return false;
        if (static_cast<size_t>(length) < buffer.size()) {
            text->assign(buffer.data(), static_cast<size_t>(length));
            return true;
        }
        if (buffer.size() >= LINK_TEXT_MAX) {
            errno = ENAMETOOLONG;
            return false;
        }
        buffer.resize(buffer.size() * 2);
    }
}

// The native name with its folder made absolute and canonical, its last
// component as it is: two names of one place in one folder give the same
// text, whatever stands there.
std::string place_of(const char *name)
{
    std::string path = plat_native_name(name);
    char folder[PATH_MAX];
    if (realpath(plat_folder_of(path.c_str()).c_str(), folder) == nullptr) return path;
    return std::string(folder) + "/" + plat_file_of(path.c_str());
}

// The resolved name with its folder made absolute and canonical, for
// comparing names that do not exist yet.
std::string canonical_name(const char *name)
{
    std::string path = plat_resolve_links(name);
    return place_of(path.empty() ? name : path.c_str());
}

} // namespace

std::string plat_native_name(const char *name)
{
    std::string native(name);
    std::replace(native.begin(), native.end(), '\\', '/');
    return native;
}

FILE *plat_fopen(const char *name, const char *mode)
{
    int fd = -1;
    return plat_fopen_fd(name, mode, &fd);
}

FILE *plat_fopen_fd(const char *name, const char *mode, int *fd)
{
    std::string native = plat_native_name(name);
    if (std::strchr(mode, 'r') == nullptr) {
        FILE *stream = std::fopen(native.c_str(), mode);
        if (stream != nullptr) *fd = fileno(stream);
        return stream;
    }
    int opened = open(native.c_str(), O_RDONLY | O_NOCTTY);
    if (opened < 0) return nullptr;
    // A folder opens, but is no file to read: refused before anything is read.
    struct stat info;
    if (fstat(opened, &info) == 0 && S_ISDIR(info.st_mode)) {
        close(opened);
        errno = EISDIR;
        return nullptr;
    }
    FILE *stream = plat_fdopen_read(opened, mode);
    if (stream != nullptr) *fd = opened;
    return stream;
}

FILE *plat_fdopen_read(int fd, const char *mode)
{
    bool text = std::strcmp(mode, "r") == 0;
    FILE *raw = fdopen(fd, "rb");
    if (raw == nullptr) {
        int saved = errno;
        close(fd);
        errno = saved;
        return nullptr;
    }
    if (!text) return raw;
    TextReader *reader = new TextReader;
    reader->raw = raw;
    reader->pending_cr = false;
    reader->at_end = false;
    reader->stash = -1;
    cookie_io_functions_t io = {text_read, nullptr, nullptr, text_close};
    FILE *stream = fopencookie(reader, "r", io);
    if (stream == nullptr) {
        int saved = errno;
        std::fclose(raw);
        delete reader;
        errno = saved;
        return nullptr;
    }
    // Large reads reach the reader in large pieces.
    std::setvbuf(stream, nullptr, _IOFBF, TEXT_BLOCK);
    return stream;
}

std::vector<std::string> plat_find_files(const char *pattern)
{
    std::vector<std::string> found;
    std::string native = plat_native_name(pattern);
    size_t slash = native.rfind('/');
    std::string dir = slash == std::string::npos ? "" : native.substr(0, slash + 1);
    std::string last = slash == std::string::npos ? native : native.substr(slash + 1);
    if (last.empty()) return found;

    if (!has_wildcard(last)) {
        struct stat info;
        if (stat(native.c_str(), &info) == 0) found.push_back(last);
        return found;
    }
    DIR *d = opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr) return found;
    while (struct dirent *entry = readdir(d)) {
        const char *name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        if (wildcard_match(last.c_str(), name)) found.push_back(name);
    }
    closedir(d);
    std::sort(found.begin(), found.end());
    return found;
}

std::string plat_dir_part(const char *arg)
{
    std::string text(arg);
    size_t sep = text.find_last_of("/\\");
    if (sep == std::string::npos) return "";
    if (sep == 0) return text.substr(0, 1);
    return text.substr(0, sep);
}

void plat_asctime(int64_t seconds, char out[25])
{
    static const char unknown[] = "??? ??? ?? ??:??:?? ????";
    static const char days[][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char months[][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::memcpy(out, unknown, sizeof unknown);
    time_t t = static_cast<time_t>(seconds);
    if (static_cast<int64_t>(t) != seconds) return;
    struct tm parts;
    if (localtime_r(&t, &parts) == nullptr) return;
    if (parts.tm_wday < 0 || parts.tm_wday > 6 || parts.tm_mon < 0 || parts.tm_mon > 11) return;
    int64_t year = static_cast<int64_t>(parts.tm_year) + 1900;
    if (year < 1000 || year > 9999) return;
    char text[64];
    int len = std::snprintf(text, sizeof text, "%.3s %.3s%3d %.2d:%.2d:%.2d %d", days[parts.tm_wday],
                            months[parts.tm_mon], parts.tm_mday, parts.tm_hour, parts.tm_min,
                            parts.tm_sec, static_cast<int>(year));
    if (len != 24) return;
    std::memcpy(out, text, 25);
}

void plat_now_text(char out[25])
{
    plat_asctime(static_cast<int64_t>(std::time(nullptr)), out);
}

std::string plat_join(const char *folder, const char *name)
{
    std::string joined(folder);
    if (!joined.empty() && joined.back() != '/' && joined.back() != '\\') joined += '/';
    return joined + name;
}

std::string plat_folder_of(const char *name)
{
    std::string path = plat_native_name(name);
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string plat_file_of(const char *name)
{
    std::string path = plat_native_name(name);
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string plat_resolve_links(const char *name)
{
    std::string path = plat_native_name(name);
    for (size_t hops = 0;; ++hops) {
        struct stat info;
        std::string to;
        if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode) || !read_link(path, &to) || to.empty())
            return path;
        if (hops == LINK_HOPS_MAX) {
            errno = ELOOP;
            return "";
        }
        path = to[0] == '/' ? to : plat_folder_of(path.c_str()) + "/" + to;
    }
}

std::string plat_fd_name(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

int plat_reopen(int fd, const char *path, int flags, const struct stat &seen)
{
    int again = open(plat_fd_name(fd).c_str(), flags);
    if (again < 0 && errno == ENOENT && access("/proc/self/fd", F_OK) != 0) again = open(path, flags);
    struct stat now;
    if (again >= 0 && (fstat(again, &now) != 0 || !plat_same_file(now, seen))) {
        close(again);
        errno = ESTALE;
        return -1;
    }
    return again;
}

int plat_sync_folder(int dir)
{
    if (fsync(dir) == 0 || errno == EINVAL) return 0;
    if (errno != EBADF) return errno;
    // A folder held only as a path is flushed through a descriptor that reads it.
    int fd = open(plat_fd_name(dir).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    int failure = fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
    close(fd);
    return failure;
}

void plat_close_fd(int *fd)
{
    if (*fd >= 0) close(*fd);
    *fd = -1;
}

bool plat_same_file(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool plat_same_file_named(const char *a, const char *b)
{
    struct stat x, y;
    bool a_exists = stat(a, &x) == 0;
    bool b_exists = stat(b, &y) == 0;
    if (a_exists != b_exists) return false;
    return !a_exists || plat_same_file(x, y);
}

const char *plat_kind_text(mode_t mode)
{
    if (S_ISDIR(mode)) return "Is a directory";
    if (S_ISFIFO(mode)) return "Is a FIFO";
    if (S_ISCHR(mode)) return "Is a character device";
    if (S_ISBLK(mode)) return "Is a block device";
    if (S_ISSOCK(mode)) return "Is a socket";
    return "Is not a regular file";
}

const char *plat_not_regular_text(const char *name)
{
    struct stat info;
    if (stat(plat_native_name(name).c_str(), &info) != 0 || S_ISREG(info.st_mode)) return nullptr;
    return plat_kind_text(info.st_mode);
}

bool plat_same_output(const char *a, const char *b)
{
    struct stat x, y;
    bool a_exists = stat(plat_native_name(a).c_str(), &x) == 0;
    bool b_exists = stat(plat_native_name(b).c_str(), &y) == 0;
    if (a_exists && b_exists) return S_ISREG(x.st_mode) && plat_same_file(x, y);
    return !a_exists && !b_exists && canonical_name(a) == canonical_name(b);
}

int plat_cpu_count()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return CPU_COUNT(&set);
}

void plat_release_free_memory()
{
    malloc_trim(0);
}
