#include "postplat.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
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
        for (size_t i = 0; i < got; ++i) {
            unsigned char c = reader->block[i];
            if (c == 0x1A) {
                reader->at_end = true;
                break;
            }
            if (reader->pending_cr) {
                reader->pending_cr = false;
                if (c != '\n') emit('\r');
            }
            if (c == '\r') {
                reader->pending_cr = true;
            } else {
                emit(c);
            }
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

struct {
    std::string cleanup_file; // removed when the run ends early; empty for none
} plat;

} // namespace

std::string plat_native_name(const char *name)
{
    std::string native(name);
    std::replace(native.begin(), native.end(), '\\', '/');
    return native;
}

FILE *plat_fopen(const char *name, const char *mode)
{
    std::string native = plat_native_name(name);
    bool reading = std::strchr(mode, 'r') != nullptr;
    if (reading) {
        struct stat info;
        if (stat(native.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            errno = EISDIR;
            return nullptr;
        }
    }
    if (std::strcmp(mode, "r") != 0) return std::fopen(native.c_str(), mode);

    FILE *raw = std::fopen(native.c_str(), "rb");
    if (raw == nullptr) return nullptr;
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
    }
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

void plat_copy_mode(FILE *out, const char *target)
{
    struct stat old_target;
    if (stat(plat_native_name(target).c_str(), &old_target) == 0 && S_ISREG(old_target.st_mode)) {
        fchmod(fileno(out), old_target.st_mode & 07777);
    }
}

int plat_rename(const char *from, const char *to)
{
    if (std::rename(plat_native_name(from).c_str(), plat_native_name(to).c_str()) != 0) return errno;
    return 0;
}

void plat_remove(const char *name)
{
    std::remove(plat_native_name(name).c_str());
}

void plat_set_cleanup_file(const char *name)
{
    plat.cleanup_file = name != nullptr ? name : "";
}

void plat_run_cleanup()
{
    if (plat.cleanup_file.empty()) return;
    plat_remove(plat.cleanup_file.c_str());
    plat.cleanup_file.clear();
}
