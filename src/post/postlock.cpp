#include "postlock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <unordered_set>
#include <vector>

#include "postplat.h"
#include "postutil.h"

namespace {

constexpr int LOCK_TRIES_SAME = 40; // tries that start from the same file, as many as link hops

struct Held {
    std::string name;           // the target as named
    std::string path;           // the file it resolves to, under the lock
    std::string folder;         // the folder of path
    std::string base;           // the last component of path
    std::unordered_set<std::string> inputs; // the inputs' names that gave the file held once it was held
    int file_fd = -1;           // the existing target, opened through what stood at its name; -1 for a new one
    int dir_fd = -1;            // the folder of path
    struct stat old = {};       // the existing target, as file_fd gives it
    const char *kind = nullptr; // what stood at the name, when no regular file
};

Lasting<Held> held_lasting;
Held &held0 = held_lasting.state;

void release_files(Held &h)
{
    plat_close_fd(&h.file_fd);
    plat_close_fd(&h.dir_fd);
}

// Takes a lock of the open file fd on length bytes from start, waiting for
// it; false where the file takes no such lock.
bool lock_range(int fd, short kind, int64_t start, int64_t length)
{
    struct flock lock = {};
    lock.l_type = kind;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(start);
    lock.l_len = static_cast<off_t>(length);
    for (;;) {
        if (fcntl(fd, F_OFD_SETLKW, &lock) == 0) return true;
        if (errno != EINTR) return false;
    }
}

// Waits for the turn on fd: the byte lock where fd is open for writing, else
// (and where that lock cannot be had) flock; a file that takes neither goes
// without.
void wait_turn(int fd)
{
    int mode = fcntl(fd, F_GETFL);
    if (mode >= 0 && (mode & O_ACCMODE) != O_RDONLY && lock_range(fd, F_WRLCK, LOCK_TURN_BYTE, 1)) return;
    while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
}

// Opens the folder of h.path: to read it where the run may (so that it can
// be locked and flushed), else only as a path.
int open_folder(const Held &h)
{
    int fd = open(h.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return fd >= 0 ? fd : open(h.folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// True when the name, resolved again by its text and by the system, still
// gives the path the try started from, that path still gives the file held
// (for a new target, none), and the folder held lists it so.
bool still_fits(const Held &h)
{
    if (plat_resolve_links(h.name.c_str()) != h.path) return false;
    if (!plat_same_file_named(plat_native_name(h.name.c_str()).c_str(), h.path.c_str())) return false;
    struct stat named, listed;
    bool exists = stat(h.path.c_str(), &named) == 0;
    if (!exists && errno != ENOENT) return false;
    bool in_folder = fstatat(h.dir_fd, h.base.c_str(), &listed, AT_SYMLINK_NOFOLLOW) == 0;
    if (!in_folder && errno != ENOENT) return false;
    if (h.file_fd < 0) return !exists && !in_folder;
    return exists && in_folder && plat_same_file(named, h.old) && plat_same_file(listed, h.old);
}

enum TryAnswer { TRY_LOCKED, TRY_AGAIN, TRY_FAILED };

// One try for the lock, at h.path (the name with its links followed by
// their text). TRY_LOCKED once held and still what the name gives;
// TRY_AGAIN where the name has changed meanwhile; TRY_FAILED with *failure
// set.
TryAnswer try_lock(Held &h, int *failure)
{
    const int flags = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    h.folder = plat_folder_of(h.path.c_str());
    h.base = plat_file_of(h.path.c_str());
    int at = open(h.path.c_str(), O_PATH | O_CLOEXEC);
    if (at >= 0) {
        bool known = fstat(at, &h.old) == 0;
        if (known && !S_ISREG(h.old.st_mode)) {
            h.kind = plat_kind_text(h.old.st_mode);
            errno = S_ISDIR(h.old.st_mode) ? EISDIR : EINVAL;
        } else if (known) {
            // Open for writing where the run may, which the turn's lock needs.
            const int modes[] = {O_RDWR, O_RDONLY, O_WRONLY};
            for (int mode : modes) {
                h.file_fd = plat_reopen(at, h.path.c_str(), mode | flags, h.old);
                if (h.file_fd >= 0 || errno == ESTALE || errno == ENOENT) break;
            }
        }
        int why = errno;
        close(at);
        if (h.file_fd < 0) {
            if (why == ESTALE) return TRY_AGAIN;
            *failure = why;
            return TRY_FAILED;
        }
        h.dir_fd = open_folder(h);
        if (h.dir_fd >= 0) wait_turn(h.file_fd);
        // What guards it may have changed while the run waited.
        if (h.dir_fd >= 0 && fstat(h.file_fd, &h.old) != 0) {
            *failure = errno;
            return TRY_FAILED;
        }
    } else if (errno == ENOENT) {
        h.dir_fd = open_folder(h);
        if (h.dir_fd >= 0) wait_turn(h.dir_fd);
    }
    if (h.dir_fd < 0) {
        *failure = errno;
        return TRY_FAILED;
    }
    return still_fits(h) ? TRY_LOCKED : TRY_AGAIN;
}

// Keeps the names among inputs that give the existing target held, links
// followed as opening follows them: those inputs are the target from now on.
void look_at_inputs(Held &h, const std::vector<std::string> &inputs)
{
    h.inputs.clear();
    if (h.file_fd < 0) return;
    for (const std::string &name : inputs) {
        struct stat info;
        if (stat(plat_native_name(name.c_str()).c_str(), &info) == 0 && plat_same_file(info, h.old))
            h.inputs.insert(name);
    }
}

// What a try started from: the resolved name and the file there.
struct TryStart {
    std::string path;
    bool exists = false;
    struct stat info = {};
};

bool same_start(const TryStart &a, const TryStart &b)
{
    if (a.path != b.path || a.exists != b.exists) return false;
    return !a.exists || (plat_same_file(a.info, b.info) && a.info.st_ctim.tv_sec == b.info.st_ctim.tv_sec &&
                         a.info.st_ctim.tv_nsec == b.info.st_ctim.tv_nsec);
}

} // namespace

// The name is resolved by the text of its links, as the temporary is made
// beside the file they name; the system must find the same file, which it
// does not through a link to a descriptor of a file without a name. A try
// that starts from just what the last one started from has found nothing
// new; the run's own descriptors, named by the target's links, make every
// try fail so.
int lock_take(const char *name, const std::vector<std::string> &inputs)
{
    lock_release();
    Held &h = held0;
    h.name = name;
    TryStart last;
    int same_tries = 0;
    int why = ELOOP;
    for (;;) {
        release_files(h);
        TryStart now;
        now.path = plat_resolve_links(h.name.c_str());
        if (now.path.empty()) return errno;
        now.exists = stat(now.path.c_str(), &now.info) == 0;
        if (same_start(now, last)) {
            if (++same_tries >= LOCK_TRIES_SAME) return why;
        } else {
            same_tries = 0;
        }
        last = now;
        h.path = now.path;
        std::string native = plat_native_name(h.name.c_str());
        if (!plat_same_file_named(native.c_str(), h.path.c_str())) {
            // The system may give no file where the links' text gives one: it
            // follows no more links in a row than it allows, a linked folder
            // among them.
            struct stat named;
            why = stat(native.c_str(), &named) != 0 && errno != ENOENT ? errno : ENOENT;
            continue;
        }
        why = ELOOP;
        int failure = 0;
        TryAnswer answer = try_lock(h, &failure);
        if (answer == TRY_LOCKED) {
            look_at_inputs(h, inputs);
            return 0;
        }
        if (answer == TRY_FAILED) {
            release_files(h);
            return failure;
        }
    }
}

const char *lock_kind()
{
    return held0.kind;
}

int lock_file()
{
    return held0.file_fd;
}

const struct stat *lock_held_file()
{
    return held0.file_fd >= 0 ? &held0.old : nullptr;
}

int lock_folder()
{
    return held0.dir_fd;
}

const char *lock_folder_name()
{
    return held0.folder.c_str();
}

const char *lock_name_in_folder()
{
    return held0.base.c_str();
}

int lock_reopen(int flags)
{
    if (held0.file_fd < 0) {
        errno = EBADF;
        return -1;
    }
    return plat_reopen(held0.file_fd, held0.path.c_str(), flags, held0.old);
}

bool lock_names_target(const char *name)
{
    return held0.inputs.count(name) != 0;
}

void lock_content(int fd, short kind)
{
    lock_range(fd, kind, 0, LOCK_TURN_BYTE);
}

void lock_release()
{
    release_files(held0);
    held0 = Held{};
}
