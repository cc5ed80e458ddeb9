#include "postplat.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sched.h>
#include <sys/fsuid.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <cerrno>
#include <csignal>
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

// A file this run has opened for reading.
struct InputFile {
    dev_t dev;
    ino_t ino;
    std::string name; // as it was opened
};

constexpr int LINK_HOPS_MAX = 40;
constexpr int TEMP_ATTEMPTS = 100;
constexpr size_t TEMP_RANDOM = 12; // random characters of a temporary's name
const int CLEANUP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

struct {
    std::vector<InputFile> inputs; // regular files opened for reading, once each
    std::string target_name;       // the adding target as named, once prepared
    std::string target_path;       // the file it resolves to, under the lock
    int lock_fd;                   // the locked target (or folder), -1 for none
    bool in_place;                 // the target is written in place
    bool unnamed;                  // the temporary gets its name only at commit
    bool handlers_set;             // the cleanup signal handlers are installed
    bool quick_exit;               // plat_exit runs no exit handlers (a copy of the process)
    FILE *ready = nullptr;         // the temporary made when the target was planned, not yet handed out
    FILE *staged = nullptr;        // the new content of a target written in place or created directly
    char *memory = nullptr;        // staged's bytes where it is held in memory
    size_t memory_size = 0;        // their count
    int place_fd = -1;             // the existing target opened for writing in place, -1 for none
    bool create_direct = false;    // a new target is created under its own name at commit
    struct sigaction at_start[std::size(CLEANUP_SIGNALS)] = {}; // the cleanup signals as the run found them
    bool at_start_known = false;   // at_start holds them
    const char *target_kind = nullptr; // what stood at the target's name under the lock, when no regular file
    bool never_wait = false;       // a full descriptor fails a write at once (a copy writing ahead)
} plat = {{}, "", "", -1, false, false, false, false};


// The temporary being written, for the signal handlers: a fixed buffer, since
// a handler may not allocate. Empty when there is none.
char temp_path[PATH_MAX + 1];
volatile sig_atomic_t temp_set;

void remember_input(FILE *stream, const char *name)
{
    struct stat info;
    if (fstat(fileno(stream), &info) != 0 || !S_ISREG(info.st_mode)) return;
    for (const InputFile &input : plat.inputs) {
        if (input.dev == info.st_dev && input.ino == info.st_ino) return;
    }
    plat.inputs.push_back({info.st_dev, info.st_ino, name});
}

std::string dir_of(const std::string &path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The native name with the symbolic links of its last component followed to
// the name they finally give; that name need not exist. Empty with errno set
// when the links loop.
std::string resolve_links(const char *name)
{
    std::string path = plat_native_name(name);
    for (int hop = 0; hop < LINK_HOPS_MAX; ++hop) {
        struct stat info;
        if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
        std::vector<char> link(static_cast<size_t>(info.st_size > 0 ? info.st_size : PATH_MAX) + 1);
        ssize_t length = readlink(path.c_str(), link.data(), link.size());
        if (length < 0) return path;
        std::string to(link.data(), static_cast<size_t>(length));
        path = to[0] == '/' ? to : dir_of(path) + "/" + to;
    }
    errno = ELOOP;
    return "";
}

// The resolved name with its folder made absolute and canonical, for
// comparing names that do not exist yet.
std::string canonical_name(const char *name)
{
    std::string path = resolve_links(name);
    if (path.empty()) path = plat_native_name(name);
    char folder[PATH_MAX];
    if (realpath(dir_of(path).c_str(), folder) == nullptr) return path;
    size_t slash = path.rfind('/');
    return std::string(folder) + "/" + (slash == std::string::npos ? path : path.substr(slash + 1));
}

// Why a file is no regular one, in the words of a refused target.
const char *kind_text(mode_t mode)
{
    if (S_ISDIR(mode)) return "Is a directory";
    if (S_ISFIFO(mode)) return "Is a FIFO";
    if (S_ISCHR(mode)) return "Is a character device";
    if (S_ISBLK(mode)) return "Is a block device";
    if (S_ISSOCK(mode)) return "Is a socket";
    return "Is not a regular file";
}

// True when the two names give the same file, or both give none.
bool same_file_named(const char *a, const char *b)
{
    struct stat x, y;
    bool a_exists = stat(a, &x) == 0;
    bool b_exists = stat(b, &y) == 0;
    if (a_exists != b_exists) return false;
    return !a_exists || (x.st_dev == y.st_dev && x.st_ino == y.st_ino);
}

void remove_temp_in_handler(int sig)
{
    if (temp_set) unlink(temp_path);
    std::signal(sig, SIG_DFL);
    raise(sig);
}

void record_start_signals()
{
    if (plat.at_start_known) return;
    for (size_t k = 0; k < std::size(CLEANUP_SIGNALS); ++k)
        sigaction(CLEANUP_SIGNALS[k], nullptr, &plat.at_start[k]);
    plat.at_start_known = true;
}

void block_cleanup_signals(bool block, sigset_t *saved)
{
    if (block) {
        sigset_t set;
        sigemptyset(&set);
        for (int sig : CLEANUP_SIGNALS) sigaddset(&set, sig);
        sigprocmask(SIG_BLOCK, &set, saved);
    } else {
        sigprocmask(SIG_SETMASK, saved, nullptr);
    }
}

// Makes path the temporary that every end of the run removes, or with null
// forgets it; signals wait while the name changes. The handlers that remove it
// are there only while a temporary has a name, and never for a signal that
// the run found ignored: that one stays ignored, and once no temporary is
// left, each signal does again what it did at the start.
void set_temp(const char *path)
{
    sigset_t saved;
    block_cleanup_signals(true, &saved);
    record_start_signals();
    temp_set = 0;
    if (path != nullptr) {
        std::snprintf(temp_path, sizeof temp_path, "%s", path);
        temp_set = 1;
    }
    if (path != nullptr && !plat.handlers_set) {
        for (size_t k = 0; k < std::size(CLEANUP_SIGNALS); ++k) {
            if (plat.at_start[k].sa_handler == SIG_IGN) continue;
            struct sigaction action;
            std::memset(&action, 0, sizeof action);
            action.sa_handler = remove_temp_in_handler;
            sigemptyset(&action.sa_mask);
            sigaction(CLEANUP_SIGNALS[k], &action, nullptr);
        }
        plat.handlers_set = true;
    } else if (path == nullptr && plat.handlers_set) {
        // A signal that came meanwhile waits, and then meets what the run
        // found at its start.
        for (size_t k = 0; k < std::size(CLEANUP_SIGNALS); ++k)
            sigaction(CLEANUP_SIGNALS[k], &plat.at_start[k], nullptr);
        plat.handlers_set = false;
    }
    block_cleanup_signals(false, &saved);
}

void random_text(char *out, size_t count)
{
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[TEMP_RANDOM];
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        uint64_t seed = static_cast<uint64_t>(time(nullptr)) * 6364136223846793005u +
                        static_cast<uint64_t>(getpid());
        for (unsigned char &b : bytes) {
            seed = seed * 6364136223846793005u + 1442695040888963407u;
            b = static_cast<unsigned char>(seed >> 56);
        }
    }
    for (size_t k = 0; k < count; ++k) out[k] = letters[bytes[k % sizeof bytes] % (sizeof letters - 1)];
}

// A new random name for a temporary in folder, .vivizur-XXXXXXXXXXXX.tmp;
// false with errno set when it would be too long to keep for the signal
// handlers.
bool temp_name(const std::string &folder, std::string *name)
{
    char random[TEMP_RANDOM + 1] = {};
    random_text(random, TEMP_RANDOM);
    *name = folder + "/.vivizur-" + random + ".tmp";
    if (name->size() <= PATH_MAX) return true;
    errno = ENAMETOOLONG;
    return false;
}

// Creates a temporary beside the target, exclusively and under a new random
// name, with the permission bits mode before the umask. Null with errno set.
FILE *create_temp(std::string *name, mode_t mode)
{
    for (int attempt = 0; attempt < TEMP_ATTEMPTS; ++attempt) {
        if (!temp_name(dir_of(plat.target_path), name)) return nullptr;
        sigset_t saved;
        block_cleanup_signals(true, &saved);
        int fd = open(name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) set_temp(name->c_str());
        int saved_errno = errno;
        block_cleanup_signals(false, &saved);
        if (fd >= 0) {
            FILE *stream = fdopen(fd, "wb");
            if (stream == nullptr) {
                saved_errno = errno;
                close(fd);
                plat_run_cleanup();
                errno = saved_errno;
            }
            return stream;
        }
        errno = saved_errno;
        if (errno != EEXIST) return nullptr;
    }
    return nullptr;
}

// A file without a name in folder, open for reading and writing, with the
// permission bits mode before the umask; -1 with errno set.
int open_unnamed(const std::string &folder, mode_t mode)
{
#ifdef O_TMPFILE
    return open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
#else
    (void)folder;
    (void)mode;
    errno = EOPNOTSUPP;
    return -1;
#endif
}

// Opens the temporary for the target's new content: a file without a name
// where the file system allows it, so that no other process can open it and
// nothing of it outlives the run; else a named one. With as_created it is
// made as creating the target would make it (for a folder whose default ACL
// decides that), else private to the run. Null with errno set.
FILE *open_temp(bool as_created)
{
    std::string folder = dir_of(plat.target_path);
    int fd = open_unnamed(folder, as_created ? 0666 : 0600);
    // Without /proc, only a privileged process could name the file at commit:
    // the temporary then has a name from the start.
    struct stat self;
    if (fd >= 0 && lstat(("/proc/self/fd/" + std::to_string(fd)).c_str(), &self) != 0) {
        close(fd);
        fd = -1;
    }
    plat.unnamed = fd >= 0;
    if (fd < 0) {
        std::string name;
        return create_temp(&name, as_created ? 0666 : 0600);
    }
    FILE *stream = fdopen(fd, "wb");
    if (stream == nullptr) {
        int saved_errno = errno;
        close(fd);
        errno = saved_errno;
    }
    return stream;
}

// Gives the unnamed temporary a new random name beside the target and makes
// it the temporary that every end of the run removes. The caller blocks the
// cleanup signals until the name is gone again. False with errno set.
bool name_temp(int fd)
{
    std::string name;
    for (int attempt = 0; attempt < TEMP_ATTEMPTS; ++attempt) {
        if (!temp_name(dir_of(plat.target_path), &name)) return false;
        if (plat_name_file(fd, name.c_str())) {
            set_temp(name.c_str());
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

const char ACCESS_ACL[] = "system.posix_acl_access";

// Copies the extended attribute name of the file open as from onto the file
// open as to; one that from lacks, on a file system without them, is no
// failure. False with errno set.
bool copy_attribute(int from, int to, const char *name)
{
    std::vector<char> value;
    for (;;) {
        ssize_t size = fgetxattr(from, name, nullptr, 0);
        if (size < 0) return errno == ENODATA || errno == ENOTSUP;
        value.resize(static_cast<size_t>(size) + 1);
        size = fgetxattr(from, name, value.data(), value.size());
        if (size >= 0) {
            // One that the new file got already (a security label) need not
            // be given, which the process may not be allowed to do.
            std::vector<char> has(value.size());
            if (fgetxattr(to, name, has.data(), has.size()) == size &&
                std::memcmp(has.data(), value.data(), static_cast<size_t>(size)) == 0)
                return true;
            return fsetxattr(to, name, value.data(), static_cast<size_t>(size), 0) == 0;
        }
        // The value grew in between: asked again.
        if (errno != ERANGE) return errno == ENODATA;
    }
}

// The replacement takes what guards the old file: owner and group, the
// access ACL, the permission bits and every other extended attribute. The
// ACL comes before the bits: setting it gives the file the old permissions
// at once, so a temporary that has a name never grants more than the old
// file did, and the bits after it only put back what a change of owner
// clears (on a file with an ACL they set the mask, to the value it had).
// False with errno set where any of them cannot be given (another user's
// file or a group the process is not in, a file system without ACLs or
// attributes, a namespace the process may not write): the replacement would
// grant more, or keep less, than the old file.
bool copy_guards(int to, int from, const struct stat &old)
{
    if (fchown(to, old.st_uid, old.st_gid) != 0) return false;
    if (!copy_attribute(from, to, ACCESS_ACL)) return false;
    fchmod(to, old.st_mode & 07777);
    ssize_t size = flistxattr(from, nullptr, 0);
    if (size < 0) return errno == ENOTSUP;
    std::vector<char> names(static_cast<size_t>(size) + 1);
    size = flistxattr(from, names.data(), names.size());
    if (size < 0) return false;
    for (const char *name = names.data(); name < names.data() + size; name += std::strlen(name) + 1) {
        if (std::strcmp(name, ACCESS_ACL) != 0 && !copy_attribute(from, to, name)) return false;
    }
    return true;
}

void release_lock()
{
    if (plat.lock_fd >= 0) close(plat.lock_fd);
    plat.lock_fd = -1;
}

// Opens the regular file seen as path to lock it: for reading, else for
// writing, as either lets it be locked; never truncated. Only what is still
// the file seen is kept open: -1 with errno ESTALE where path now gives
// another one. The flags keep a file that took its place in between (a FIFO,
// a terminal) from blocking or becoming the controlling terminal.
int open_to_lock(const char *path, const struct stat &seen)
{
    const int flags = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = open(path, O_RDONLY | flags);
    if (fd < 0 && errno != ENOENT) fd = open(path, O_WRONLY | flags);
    struct stat now;
    if (fd >= 0 && (fstat(fd, &now) != 0 || now.st_dev != seen.st_dev || now.st_ino != seen.st_ino)) {
        close(fd);
        errno = ESTALE;
        return -1;
    }
    return fd;
}

// True when the target's name, resolved again by its text and by the
// system, still gives path and that still is the locked file, or for a
// locked folder still names nothing.
bool lock_still_fits(int fd, bool on_file, const std::string &path)
{
    if (resolve_links(plat.target_name.c_str()) != path) return false;
    if (!same_file_named(plat_native_name(plat.target_name.c_str()).c_str(), path.c_str())) return false;
    struct stat named;
    if (stat(path.c_str(), &named) != 0) return !on_file && errno == ENOENT;
    struct stat held;
    return on_file && fstat(fd, &held) == 0 && held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// What a try for the lock started from: the resolved name and the file there.
struct LockTry {
    std::string path;
    bool exists;
    struct stat info;
};

bool same_try(const LockTry &a, const LockTry &b)
{
    if (a.path != b.path || a.exists != b.exists) return false;
    return !a.exists || (a.info.st_dev == b.info.st_dev && a.info.st_ino == b.info.st_ino &&
                         a.info.st_ctim.tv_sec == b.info.st_ctim.tv_sec &&
                         a.info.st_ctim.tv_nsec == b.info.st_ctim.tv_nsec);
}

// Waits for the lock that adding runs into the target take turns by, and
// resolves the target's name under it. The lock is on the file the name
// gives, which a replacement leaves to the runs that wait on it, so once it
// is held the name must still give that file; for a target that does not
// exist yet, on its folder, which must still hold no such file. Where
// neither can be opened, the run goes without a lock.
//
// The name is resolved by the text of its links, as the temporary is made
// beside the file they name; the system must find the same file, which it
// does not through a link to a descriptor (/proc/self/fd/N) of a file without
// a name: such a target has no folder to be replaced in. What stands there is
// looked at only as a path before it is opened, so that a FIFO or a device is
// never opened; under the lock the file is checked again.
//
// A try that starts from just what the last one started from has found
// nothing new; the run's own lock descriptor, named by the target's links,
// makes every try fail so. Such tries end after LINK_HOPS_MAX, as a loop of
// links does.
//
// 0, or the system error that stopped it; where the name gives no regular
// file, EISDIR or EINVAL, and plat.target_kind says what stands there.
int take_lock()
{
    plat.target_kind = nullptr;
    LockTry last = {"", false, {}};
    int same_tries = 0;
    int why = ELOOP;
    for (;;) {
        LockTry now = {resolve_links(plat.target_name.c_str()), false, {}};
        if (now.path.empty()) return errno;
        now.exists = stat(now.path.c_str(), &now.info) == 0;
        if (same_try(now, last)) {
            if (++same_tries >= LINK_HOPS_MAX) return why;
        } else {
            same_tries = 0;
        }
        last = now;
        const std::string &path = now.path;
        plat.target_path = path;
        if (!same_file_named(plat_native_name(plat.target_name.c_str()).c_str(), path.c_str())) {
            why = ENOENT;
            continue;
        }
        why = ELOOP;
        int fd = open(path.c_str(), O_PATH | O_CLOEXEC);
        if (fd >= 0) {
            struct stat info;
            bool known = fstat(fd, &info) == 0;
            close(fd);
            if (!known) return 0;
            if (!S_ISREG(info.st_mode)) {
                plat.target_kind = kind_text(info.st_mode);
                return S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
            }
            fd = open_to_lock(path.c_str(), info);
            if (fd < 0 && errno == ESTALE) continue;
        }
        bool on_file = fd >= 0;
        if (fd < 0 && errno == ENOENT) fd = open(dir_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return 0;
        while (flock(fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                close(fd);
                return 0;
            }
        }
        if (lock_still_fits(fd, on_file, path)) {
            plat.lock_fd = fd;
            return 0;
        }
        close(fd);
    }
}

// Flushes the folder's entry of a renamed file; a folder that cannot be
// flushed is no failure of the run.
void sync_folder()
{
    int fd = open(dir_of(plat.target_path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

// Lets go of what planning the target made and the run has not handed out.
void drop_plan()
{
    if (plat.ready != nullptr) {
        std::fclose(plat.ready);
        plat_run_cleanup();
    }
    if (plat.place_fd >= 0) close(plat.place_fd);
    std::free(plat.memory);
    plat.ready = nullptr;
    plat.staged = nullptr;
    plat.memory = nullptr;
    plat.memory_size = 0;
    plat.place_fd = -1;
    plat.in_place = false;
    plat.create_direct = false;
}

// The statx facts of path (links followed): kind, owner, mount and the
// attributes (append-only, immutable, mount root). False where unknown.
bool file_facts(const char *path, struct statx *facts)
{
    return statx(AT_FDCWD, path, AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_MNT_ID, facts) == 0;
}

// True when the file is marked append-only or immutable, which forbids
// removing or replacing its name (or, for a folder, any name in it).
bool marked_fixed(const char *path, const struct statx &facts)
{
    const uint64_t fixed = STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE;
    if ((facts.stx_attributes_mask & fixed) == fixed) return (facts.stx_attributes & fixed) != 0;
    // The file system does not report them there: its own flags, where the
    // file can be opened to ask.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool known = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    close(fd);
    return known && (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0;
}

// True when the process may act as the owner of any file (CAP_FOWNER).
bool acts_as_owner()
{
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, data) != 0) return geteuid() == 0;
    return (data[CAP_TO_INDEX(CAP_FOWNER)].effective & CAP_TO_MASK(CAP_FOWNER)) != 0;
}

// True when renaming a file over the existing target must fail although
// the target may be written: the folder is sticky and the process owns
// neither it nor the target (nor may act as any file's owner), the folder
// or the target is append-only or immutable, or the target is a mount of its
// own (a file mounted over it).
bool rename_forbidden(const std::string &folder)
{
    const char *path = plat.target_path.c_str();
    struct statx dir, file;
    if (!file_facts(path, &file) || !file_facts(folder.c_str(), &dir)) return false;
    uid_t fsuid = static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1)));
    if ((dir.stx_mode & S_ISVTX) != 0 && dir.stx_uid != fsuid && file.stx_uid != fsuid && !acts_as_owner())
        return true;
    if (marked_fixed(folder.c_str(), dir) || marked_fixed(path, file)) return true;
    if ((file.stx_attributes_mask & file.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0) return true;
    // Device numbers tell nothing here: a layered file system gives its
    // files those of the layer below.
    return (file.stx_mask & dir.stx_mask & STATX_MNT_ID) != 0 && file.stx_mnt_id != dir.stx_mnt_id;
}

// Makes the stream that holds the new content of a target that is written
// in place or created directly until it is complete: a scratch file, else
// memory. 0, or the system error that stopped it.
int stage_content()
{
    int fd = plat_scratch_file();
    if (fd >= 0) {
        plat.staged = fdopen(fd, "w+b");
        if (plat.staged == nullptr) close(fd);
    }
    if (plat.staged == nullptr) plat.staged = open_memstream(&plat.memory, &plat.memory_size);
    return plat.staged != nullptr ? 0 : errno;
}

// Plans a target that does not exist yet. In a folder marked append-only a
// temporary could be named but never renamed nor removed: the target is
// created under its own name at commit.
int plan_new_target(const std::string &folder)
{
    struct statx dir;
    if (file_facts(folder.c_str(), &dir) && marked_fixed(folder.c_str(), dir)) {
        if (faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return errno;
        plat.create_direct = true;
        return stage_content();
    }
    FILE *out = open_temp(false);
    if (out != nullptr && !plat_give_created_mode(fileno(out), folder.c_str())) {
        // A default ACL of the folder decides the new target's mode: the
        // temporary is made again as creating the target would make it; a
        // named one may then be read by those who may read that target.
        std::fclose(out);
        plat_run_cleanup();
        out = open_temp(true);
    }
    if (out == nullptr) return errno;
    plat.ready = out;
    return 0;
}

// Decides, once the target is locked and before any input is read, how its
// new content is put in place, and makes what that needs, so that whatever
// stops it ends the run before any work. A target that a rename cannot
// replace although the run may write it, whose folder takes no new file, or
// whose owner, group, ACL or attributes a replacement cannot keep, is
// written in place.
// 0, or the system error that stops the run.
int plan_target()
{
    const char *path = plat.target_path.c_str();
    std::string folder = dir_of(plat.target_path);
    struct stat old;
    if (stat(path, &old) != 0) return errno == ENOENT ? plan_new_target(folder) : errno;
    // An existing target must be writable, as it is when it is opened for
    // writing; a replacement made beside a read-only file would not be.
    plat.place_fd = open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (plat.place_fd < 0) return errno;
    if (!rename_forbidden(folder)) {
        // Until it has what guards the target, the temporary is the run's
        // alone: an old target may be private.
        FILE *out = open_temp(false);
        if (out == nullptr && errno != EACCES && errno != EPERM) return errno;
        if (out != nullptr && copy_guards(fileno(out), plat.place_fd, old)) {
            plat.ready = out;
            close(plat.place_fd);
            plat.place_fd = -1;
            return 0;
        }
        if (out != nullptr) {
            std::fclose(out);
            plat_run_cleanup();
        }
    }
    plat.in_place = true;
    return stage_content();
}

// Puts the staged content into the target, in place or as a new file: only
// once the file-size limit allows the whole and room for it is reserved
// (where the file system can), so that a failure leaves the old target byte
// for byte; it is written from the start over the old bytes and cut to its
// length.
int32_t write_staged(FILE *out, int *err)
{
    if (std::fflush(out) != 0) {
        *err = errno != 0 ? errno : EIO;
        return PLAT_TARGET_WRITE;
    }
    bool in_memory = plat.memory != nullptr || fileno(out) < 0;
    struct stat staged;
    if (!in_memory && fstat(fileno(out), &staged) != 0) {
        *err = errno;
        return PLAT_TARGET_WRITE;
    }
    off_t size = in_memory ? static_cast<off_t>(plat.memory_size) : staged.st_size;
    struct rlimit limit;
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        static_cast<uint64_t>(size) > static_cast<uint64_t>(limit.rlim_cur)) {
        *err = EFBIG;
        return PLAT_TARGET_WRITE;
    }
    int fd = plat.place_fd;
    if (plat.create_direct) {
        fd = open(plat.target_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
        if (fd < 0) {
            *err = errno;
            return PLAT_TARGET_RENAME;
        }
        plat.place_fd = fd;
    }
    if (size > 0 && fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size) != 0 && errno != EOPNOTSUPP &&
        errno != ENOSYS) {
        *err = errno;
        return PLAT_TARGET_WRITE;
    }
    std::vector<char> block(in_memory ? 0 : TEXT_BLOCK);
    for (off_t done = 0; done < size;) {
        const char *from = plat.memory + (in_memory ? done : 0);
        ssize_t count = static_cast<ssize_t>(std::min<off_t>(size - done, TEXT_BLOCK));
        if (!in_memory) {
            count = pread(fileno(out), block.data(), static_cast<size_t>(count), done);
            from = block.data();
        }
        if (count > 0) count = pwrite(fd, from, static_cast<size_t>(count), done);
        if (count <= 0) {
            *err = count < 0 ? errno : EIO;
            return PLAT_TARGET_WRITE;
        }
        done += count;
    }
    if (ftruncate(fd, size) != 0 || fsync(fd) != 0) {
        *err = errno;
        return PLAT_TARGET_WRITE;
    }
    plat.place_fd = -1;
    if (close(fd) != 0) {
        *err = errno;
        return PLAT_TARGET_CLOSE;
    }
    if (plat.create_direct) sync_folder();
    return PLAT_TARGET_DONE;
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
    std::string native = plat_native_name(name);
    bool reading = std::strchr(mode, 'r') != nullptr;
    if (reading) {
        struct stat info;
        if (stat(native.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            errno = EISDIR;
            return nullptr;
        }
    }
    if (std::strcmp(mode, "r") != 0) {
        FILE *stream = std::fopen(native.c_str(), mode);
        if (stream != nullptr && std::strcmp(mode, "rb") == 0) remember_input(stream, name);
        return stream;
    }

    FILE *raw = std::fopen(native.c_str(), "rb");
    if (raw == nullptr) return nullptr;
    remember_input(raw, name);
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

const char *plat_input_named_by(const char *name)
{
    struct stat info;
    if (stat(plat_native_name(name).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return nullptr;
    for (const InputFile &input : plat.inputs) {
        if (input.dev == info.st_dev && input.ino == info.st_ino) return input.name.c_str();
    }
    return nullptr;
}

bool plat_same_output(const char *a, const char *b)
{
    struct stat x, y;
    bool a_exists = stat(plat_native_name(a).c_str(), &x) == 0;
    bool b_exists = stat(plat_native_name(b).c_str(), &y) == 0;
    if (a_exists && b_exists) return S_ISREG(x.st_mode) && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
    return !a_exists && !b_exists && canonical_name(a) == canonical_name(b);
}

const char *plat_not_regular_text(const char *name)
{
    struct stat info;
    if (stat(plat_native_name(name).c_str(), &info) != 0 || S_ISREG(info.st_mode)) return nullptr;
    return kind_text(info.st_mode);
}

int plat_target_prepare(const char *name)
{
    if (!plat.target_path.empty() && plat.target_name == name) return 0;
    release_lock();
    plat.target_name = name;
    int failure = take_lock();
    if (failure == 0) failure = plan_target();
    if (failure != 0) {
        plat.target_name.clear();
        plat.target_path.clear();
    }
    return failure;
}

FILE *plat_target_open(const char *name)
{
    int failure = plat_target_prepare(name);
    if (failure != 0) {
        errno = failure;
        return nullptr;
    }
    // What the plan made is handed out once.
    FILE *out = plat.in_place || plat.create_direct ? plat.staged : plat.ready;
    plat.ready = nullptr;
    if (out == nullptr) errno = EBADF;
    return out;
}

const char *plat_target_kind()
{
    return plat.target_kind;
}

int32_t plat_target_commit(FILE *out, int *err)
{
    *err = 0;
    if (plat.in_place || plat.create_direct) {
        int32_t step = write_staged(out, err);
        std::fclose(out);
        std::free(plat.memory);
        plat.memory = nullptr;
        plat.staged = nullptr;
        if (step == PLAT_TARGET_DONE) release_lock();
        return step;
    }
    if (std::fflush(out) != 0 || fsync(fileno(out)) != 0) {
        *err = errno != 0 ? errno : EIO;
        std::fclose(out);
        return PLAT_TARGET_WRITE;
    }
    // An unnamed temporary is named through its descriptor, so it stays open
    // until it has a name.
    bool unnamed = plat.unnamed;
    if (!unnamed && std::fclose(out) != 0) {
        *err = errno;
        return PLAT_TARGET_CLOSE;
    }
    // From before the temporary has a name until it has replaced the
    // target, signals wait: an error or a signal in between removes it.
    sigset_t saved;
    block_cleanup_signals(true, &saved);
    int32_t step = PLAT_TARGET_DONE;
    if (unnamed && !name_temp(fileno(out))) {
        *err = errno;
        step = PLAT_TARGET_RENAME;
    }
    if (unnamed && std::fclose(out) != 0 && step == PLAT_TARGET_DONE) {
        *err = errno;
        step = PLAT_TARGET_CLOSE;
    }
    if (step != PLAT_TARGET_DONE) {
        block_cleanup_signals(false, &saved);
        return step;
    }
    int renamed = rename(temp_path, plat.target_path.c_str());
    *err = errno;
    if (renamed == 0) set_temp(nullptr);
    block_cleanup_signals(false, &saved);
    if (renamed != 0) return PLAT_TARGET_RENAME;
    *err = 0;
    sync_folder();
    release_lock();
    return PLAT_TARGET_DONE;
}

void plat_run_cleanup()
{
    if (!temp_set) return;
    unlink(temp_path);
    set_temp(nullptr);
}

void plat_init_signals()
{
    plat.at_start_known = false;
    record_start_signals();
    std::signal(SIGXFSZ, SIG_IGN);
    // The copies writing reports ahead are waited for; an ignored SIGCHLD
    // inherited from the caller would leave nothing to wait for.
    std::signal(SIGCHLD, SIG_DFL);
}

void plat_release_free_memory()
{
    malloc_trim(0);
}

int plat_cpu_count()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return CPU_COUNT(&set);
}

int plat_unnamed_file(const char *folder)
{
    return open_unnamed(plat_native_name(folder), 0600);
}

int plat_scratch_file()
{
    const char *tmp = std::getenv("TMPDIR");
    std::string folder = tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp";
    int fd = plat_unnamed_file(folder.c_str());
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
    // The file system has no unnamed files: the name goes at once, and the
    // signals that end the run wait until it is gone.
    for (int attempt = 0; attempt < TEMP_ATTEMPTS; ++attempt) {
        std::string name;
        if (!temp_name(folder, &name)) return -1;
        sigset_t saved;
        block_cleanup_signals(true, &saved);
        fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        int failure = errno;
        if (fd >= 0) unlink(name.c_str());
        block_cleanup_signals(false, &saved);
        if (fd >= 0 || failure != EEXIST) {
            errno = failure;
            return fd;
        }
    }
    return -1;
}

bool plat_name_file(int fd, const char *path)
{
    std::string native = plat_native_name(path);
    if (linkat(fd, "", AT_FDCWD, native.c_str(), AT_EMPTY_PATH) == 0) return true;
    if (errno != ENOENT && errno != EPERM && errno != EACCES) return false;
    // Without the privilege to name a descriptor, the name that /proc gives it.
    std::string self = "/proc/self/fd/" + std::to_string(fd);
    return linkat(AT_FDCWD, self.c_str(), AT_FDCWD, native.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

bool plat_give_created_mode(int fd, const char *folder)
{
    // A default ACL of the folder, not the mask, decides what creating gives.
    ssize_t acl = getxattr(plat_native_name(folder).c_str(), "system.posix_acl_default", nullptr, 0);
    if (acl > 0) return false;
    mode_t mask = umask(0);
    umask(mask);
    return fchmod(fd, 0666 & ~mask) == 0;
}

std::string plat_folder_of(const char *name)
{
    return dir_of(plat_native_name(name));
}

void plat_set_quick_exit()
{
    plat.quick_exit = true;
}

void plat_hold_standard_streams()
{
    // A descriptor opened only as a path fails reads and writes with EBADF,
    // as a closed one does; the lowest free number is taken first.
    for (;;) {
        int fd = open("/", O_PATH);
        if (fd < 0) return;
        if (fd > STDERR_FILENO) {
            close(fd);
            return;
        }
    }
}

[[noreturn]] void plat_exit(int status)
{
    std::fflush(stdout);
    std::fflush(stderr);
    if (plat.quick_exit) _exit(status);
    std::exit(status);
}

void plat_reset()
{
    drop_plan();
    plat_run_cleanup();
    release_lock();
    plat.target_kind = nullptr;
    plat.inputs.clear();
    plat.target_name.clear();
    plat.target_path.clear();
    plat.in_place = false;
    plat.unnamed = false;
}

// --- Writing to descriptors that others hand over -----------------------------

size_t plat_write_all(int fd, const void *data, size_t size)
{
    const char *from = static_cast<const char *>(data);
    size_t written = 0;
    while (written < size) {
        ssize_t done = write(fd, from + written, size - written);
        if (done > 0) {
            written += static_cast<size_t>(done);
            continue;
        }
        if (done < 0 && errno == EINTR) continue;
        if (done < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && plat_wait_for_room(fd)) continue;
        // A write that takes nothing without a reason would be tried forever.
        if (done == 0) errno = EIO;
        break;
    }
    return written;
}

bool plat_wait_for_room(int fd)
{
    if (plat.never_wait) {
        errno = EAGAIN;
        return false;
    }
    struct pollfd room = {fd, POLLOUT, 0};
    for (;;) {
        // An error or a hang-up also ends the wait: the next write says what
        // it is.
        if (poll(&room, 1, -1) > 0) return true;
        if (errno != EINTR) return false;
    }
}

void plat_never_wait_for_room()
{
    plat.never_wait = true;
}
