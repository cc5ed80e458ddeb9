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

bool same_file(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A file this run has opened for reading.
struct InputFile {
    struct stat info;
    std::string name; // as it was opened
};

constexpr int LINK_HOPS_MAX = 40;
constexpr int TEMP_ATTEMPTS = 100;
constexpr size_t TEMP_RANDOM = 12;           // random characters of a temporary's name
constexpr size_t LINK_TEXT_MAX = 1024 * 1024; // beyond this a link's text is no name
constexpr int ROOM_PAUSE_MAX_MS = 100;        // the longest pause before asking a full descriptor again

// The signals whose default action ends the process and that a process may
// catch and hold (the real-time ones come beside them). SIGXFSZ is not among
// them: the run ignores it.
const int ENDING_SIGNALS[] = {SIGHUP,  SIGINT,    SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT,
                              SIGBUS,  SIGFPE,    SIGUSR1,   SIGSEGV, SIGUSR2, SIGPIPE,
                              SIGALRM, SIGTERM,   SIGSTKFLT, SIGXCPU, SIGVTALRM, SIGPROF,
                              SIGIO,   SIGPWR,    SIGSYS};

// How the adding target's new content is put in place.
enum TargetWay : int32_t {
    WAY_NONE = 0,   // nothing planned
    WAY_REPLACE,    // a temporary beside the target, renamed over it
    WAY_IN_PLACE,   // kept aside, then written over the old bytes
    WAY_LINK_NEW,   // a new target: a file without a name in its folder, given its name once whole
    WAY_CREATE_NEW, // a new target: kept aside, then created under its name
};

// The new content of a target written in place or created under its name,
// kept aside until it is complete: in a scratch file while it takes the
// bytes, the rest in memory.
struct Stage {
    int fd = -1;           // the scratch file, without a name; -1 for none
    uint64_t in_file = 0;  // the first bytes of the content, held in fd
    bool file_full = false; // fd took no more: the rest goes to memory
    char *memory = nullptr; // the bytes after those in fd
    size_t memory_size = 0;
    size_t memory_room = 0;
};

// The adding target, from its lock to its commit.
struct Target {
    std::string name;           // as named
    std::string path;           // the file it resolves to, under the lock
    std::string base;           // the last component of path
    int file_fd = -1;           // the existing target, opened through what stood at its name; -1 for a new one
    int dir_fd = -1;            // the folder of path
    bool locked = false;        // file_fd (dir_fd for a new target) holds the adding lock
    struct stat old = {};       // the existing target, as file_fd gives it
    TargetWay way = WAY_NONE;   // how the new content is put in place
    FILE *ready = nullptr;      // the stream for the new content, until it is handed out
    bool unnamed = false;       // the temporary gets its name only at commit
    int place_fd = -1;          // the existing target opened for writing in place
    Stage stage;                // the content kept aside (WAY_IN_PLACE, WAY_CREATE_NEW)
    const char *kind = nullptr; // what stood at the name under the lock, when no regular file
};

struct PlatState {
    std::vector<InputFile> inputs;       // regular files opened for reading, once each
    Target target;                       // the adding target, once prepared
    struct sigaction at_start[_NSIG] = {}; // the ending signals as the run found them
    bool at_start_known = false;         // at_start holds them
    bool handlers_set = false;           // the handlers that remove a named temporary are set
    bool quick_exit = false;             // plat_exit runs no exit handlers (a copy of the process)
    bool never_wait = false;             // a full descriptor fails a write at once (a copy writing ahead)
};

PlatState plat;

// The named temporary, for the signal handlers: its folder's descriptor and
// its name in a fixed buffer, since a handler may not allocate.
int temp_dir = -1;
char temp_base[NAME_MAX + 1];
volatile sig_atomic_t temp_set;

template <typename Each> void for_each_ending_signal(Each each)
{
    for (int sig : ENDING_SIGNALS) each(sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) each(sig);
}

sigset_t ending_signals()
{
    sigset_t set;
    sigemptyset(&set);
    for_each_ending_signal([&set](int sig) { sigaddset(&set, sig); });
    return set;
}

// Holds every signal that would end the run for as long as it lives; one
// that comes meanwhile takes effect when it ends.
class SignalHold {
public:
    SignalHold()
    {
        sigset_t set = ending_signals();
        sigprocmask(SIG_BLOCK, &set, &saved_);
    }
    ~SignalHold() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }
    SignalHold(const SignalHold &) = delete;
    SignalHold &operator=(const SignalHold &) = delete;

private:
    sigset_t saved_;
};

void remember_input(int fd, const char *name)
{
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return;
    for (const InputFile &input : plat.inputs) {
        if (same_file(input.info, info)) return;
    }
    plat.inputs.push_back({info, name});
}

// Waits until fd may be locked as kind (F_RDLCK, F_WRLCK) over the whole
// file, for its open file: the lock lasts until that is closed, and keeps
// apart from the adding lock (flock). A file that takes no such lock (a
// file system without them) goes without.
void lock_whole(int fd, short kind)
{
    struct flock lock = {};
    lock.l_type = kind;
    lock.l_whence = SEEK_SET;
    while (fcntl(fd, F_OFD_SETLKW, &lock) != 0 && errno == EINTR) {
    }
}

// A reader waits while a run writes the file in place, and holds a shared
// lock while it reads, so that the file does not change under it. The
// target of the run's own adding is read under the run's own lock, which
// keeps every writer off.
void hold_for_reading(int fd)
{
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return;
    const Target &t = plat.target;
    if (t.file_fd >= 0 && same_file(info, t.old)) return;
    lock_whole(fd, F_RDLCK);
}

FILE *open_stream(const char *name, const char *mode, bool shared)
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
    bool text = std::strcmp(mode, "r") == 0;
    FILE *raw = std::fopen(native.c_str(), text ? "rb" : mode);
    if (raw == nullptr) return nullptr;
    if (text || std::strcmp(mode, "rb") == 0) {
        remember_input(fileno(raw), name);
        if (shared) hold_for_reading(fileno(raw));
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

std::string dir_of(const std::string &path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The name under which /proc gives the file open as fd.
std::string fd_link(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

void close_fd(int *fd)
{
    if (*fd >= 0) close(*fd);
    *fd = -1;
}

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

// The native name with the symbolic links of its last component followed to
// the name they finally give; that name need not exist. Empty with errno set
// when the links loop.
std::string resolve_links(const char *name)
{
    std::string path = plat_native_name(name);
    for (int hop = 0; hop < LINK_HOPS_MAX; ++hop) {
        struct stat info;
        std::string to;
        if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode) || !read_link(path, &to) ||
            to.empty())
            return path;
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
    return std::string(folder) + "/" + base_of(path);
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
    return !a_exists || same_file(x, y);
}

// --- Signals that end the run, and the named temporary they remove ----------

void record_start_signals()
{
    if (plat.at_start_known) return;
    for_each_ending_signal([](int sig) { sigaction(sig, nullptr, &plat.at_start[sig]); });
    plat.at_start_known = true;
}

void remove_temp_in_handler(int sig, siginfo_t *info, void *)
{
    if (temp_set) unlinkat(temp_dir, temp_base, 0);
    temp_set = 0;
    sigaction(sig, &plat.at_start[sig], nullptr);
    // A fault that the kernel raised comes again when the handler returns,
    // and meets what the run found at its start; any other signal is raised
    // again, and takes effect once the handler has returned.
    bool fault = sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL || sig == SIGSYS;
    if (!fault || info == nullptr || info->si_code <= 0) raise(sig);
}

// With on, every ending signal that the run did not find ignored removes the
// named temporary and then does what it did at the start; without, each
// does again what it did at the start.
void set_handlers(bool on)
{
    sigset_t ending = ending_signals();
    for_each_ending_signal([on, &ending](int sig) {
        if (plat.at_start[sig].sa_handler == SIG_IGN) return;
        if (!on) {
            sigaction(sig, &plat.at_start[sig], nullptr);
            return;
        }
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_sigaction = remove_temp_in_handler;
        action.sa_flags = SA_SIGINFO;
        action.sa_mask = ending;
        sigaction(sig, &action, nullptr);
    });
    plat.handlers_set = on;
}

// Makes name in the folder dir the temporary that every end of the run
// removes, or with null forgets it; signals wait while it changes. The
// handlers that remove it are there only while a temporary has a name; once
// none is left, each signal does again what it did at the start (a signal
// that came meanwhile then meets that).
void set_temp(int dir, const char *name)
{
    SignalHold hold;
    record_start_signals();
    temp_set = 0;
    if (name != nullptr) {
        temp_dir = dir;
        std::snprintf(temp_base, sizeof temp_base, "%s", name);
        temp_set = 1;
    }
    if ((name != nullptr) != plat.handlers_set) set_handlers(name != nullptr);
}

// --- Temporary files ----------------------------------------------------------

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

// Calls make with new temporary names, .vivizur-XXXXXXXXXXXX.tmp (twelve
// random letters and digits), while it fails for a name that is taken: true
// once make succeeds, else false with errno set.
template <typename Make> bool with_temp_name(Make make)
{
    for (int attempt = 0; attempt < TEMP_ATTEMPTS; ++attempt) {
        char random[TEMP_RANDOM + 1] = {};
        random_text(random, TEMP_RANDOM);
        std::string name = std::string(".vivizur-") + random + ".tmp";
        if (make(name.c_str())) return true;
        if (errno != EEXIST) return false;
    }
    return false;
}

// A file without a name in the folder dir, open for reading and writing,
// with the permission bits mode before the umask; -1 with errno set.
int open_unnamed_at(int dir, const char *folder, mode_t mode)
{
#ifdef O_TMPFILE
    return openat(dir, folder, O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
#else
    (void)dir;
    (void)folder;
    (void)mode;
    errno = EOPNOTSUPP;
    return -1;
#endif
}

// Gives the file without a name open as fd the name name in the folder dir,
// which must not exist; false with errno set.
bool name_file_at(int fd, int dir, const char *name)
{
    if (linkat(fd, "", dir, name, AT_EMPTY_PATH) == 0) return true;
    if (errno != ENOENT && errno != EPERM && errno != EACCES) return false;
    // Without the privilege to name a descriptor, the name that /proc gives it.
    return linkat(AT_FDCWD, fd_link(fd).c_str(), dir, name, AT_SYMLINK_FOLLOW) == 0;
}

// True when the file without a name open as fd can be given one: only a
// privileged process can without /proc.
bool can_be_named(int fd)
{
    struct stat self;
    return lstat(fd_link(fd).c_str(), &self) == 0;
}

// Gives the file open as fd the mode that creating a file gives (0666 less
// the umask); false where a default ACL of its folder decides that.
bool give_mode_of_creating(int fd, bool default_acl)
{
    if (default_acl) return false;
    mode_t mask = umask(0);
    umask(mask);
    return fchmod(fd, 0666 & ~mask) == 0;
}

const char DEFAULT_ACL[] = "system.posix_acl_default";
const char ACCESS_ACL[] = "system.posix_acl_access";

bool folder_has_default_acl(int dir)
{
    ssize_t size = fgetxattr(dir, DEFAULT_ACL, nullptr, 0);
    // A folder held only as a path answers through /proc.
    if (size < 0 && errno == EBADF) size = getxattr(fd_link(dir).c_str(), DEFAULT_ACL, nullptr, 0);
    return size > 0;
}

// --- The content kept aside ----------------------------------------------------

bool stage_keep(Stage *stage, const char *data, size_t size)
{
    if (stage->memory_room - stage->memory_size < size) {
        size_t room = std::max(stage->memory_room * 2, stage->memory_size + size);
        // malloc, not new: the stream that calls this must not meet the
        // run's handler of exhausted memory, which ends the run.
        char *grown = static_cast<char *>(std::realloc(stage->memory, room));
        if (grown == nullptr) return false;
        stage->memory = grown;
        stage->memory_room = room;
    }
    std::memcpy(stage->memory + stage->memory_size, data, size);
    stage->memory_size += size;
    return true;
}

// The stream's write: into the scratch file while it takes the bytes; once
// it does not (full, a quota, the file-size limit, a failing disk), the rest
// into memory, so that keeping the content aside fails only where memory
// runs out.
ssize_t stage_write(void *cookie, const char *data, size_t size)
{
    Stage *stage = static_cast<Stage *>(cookie);
    size_t done = 0;
    while (stage->fd >= 0 && !stage->file_full && done < size) {
        ssize_t count = pwrite(stage->fd, data + done, size - done, static_cast<off_t>(stage->in_file));
        if (count > 0) {
            stage->in_file += static_cast<uint64_t>(count);
            done += static_cast<size_t>(count);
        } else if (count == 0 || errno != EINTR) {
            stage->file_full = true;
        }
    }
    if (done < size && !stage_keep(stage, data + done, size - done)) {
        errno = ENOMEM;
        return done > 0 ? static_cast<ssize_t>(done) : -1;
    }
    return static_cast<ssize_t>(size);
}

uint64_t stage_size(const Stage &stage)
{
    return stage.in_file + stage.memory_size;
}

void stage_drop(Stage *stage)
{
    close_fd(&stage->fd);
    std::free(stage->memory);
    *stage = Stage{};
}

// Writes count bytes at data to fd at offset at; false with *err set.
bool pwrite_all(int fd, const char *data, size_t count, uint64_t at, int *err)
{
    while (count > 0) {
        ssize_t done = pwrite(fd, data, count, static_cast<off_t>(at));
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) {
            *err = done < 0 ? errno : EIO;
            return false;
        }
        data += done;
        count -= static_cast<size_t>(done);
        at += static_cast<uint64_t>(done);
    }
    return true;
}

enum CopyFailure { COPY_DONE, COPY_READ, COPY_WRITE };

// Copies the bytes from..to of the kept content into fd at the same
// offsets. COPY_READ where the scratch file could not be read back.
CopyFailure copy_stage(const Stage &stage, int fd, uint64_t from, uint64_t to, int *err)
{
    std::vector<char> block;
    while (from < to) {
        const char *data;
        size_t count = static_cast<size_t>(std::min<uint64_t>(to - from, TEXT_BLOCK));
        if (from < stage.in_file) {
            count = static_cast<size_t>(std::min<uint64_t>(count, stage.in_file - from));
            block.resize(TEXT_BLOCK);
            ssize_t got = pread(stage.fd, block.data(), count, static_cast<off_t>(from));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                *err = got < 0 ? errno : EIO;
                return COPY_READ;
            }
            data = block.data();
            count = static_cast<size_t>(got);
        } else {
            data = stage.memory + (from - stage.in_file);
        }
        if (!pwrite_all(fd, data, count, from, err)) return COPY_WRITE;
        from += count;
    }
    return COPY_DONE;
}

// --- The adding target ----------------------------------------------------------

// Opens the file held by fd (seen as held) again with flags: through /proc,
// which gives that very file whatever its name gives now. Where /proc is
// missing, by its name path, kept only where that still gives the file
// (else ESTALE). -1 with errno set.
int reopen(int fd, const std::string &path, int flags, const struct stat &held)
{
    int again = open(fd_link(fd).c_str(), flags);
    if (again < 0 && errno == ENOENT && access("/proc/self/fd", F_OK) != 0) again = open(path.c_str(), flags);
    struct stat now;
    if (again >= 0 && (fstat(again, &now) != 0 || !same_file(now, held))) {
        close(again);
        errno = ESTALE;
        return -1;
    }
    return again;
}

// Waits for the adding lock on fd; false where the file takes no lock.
bool wait_adding_lock(int fd)
{
    for (;;) {
        if (flock(fd, LOCK_EX) == 0) return true;
        if (errno != EINTR) return false;
    }
}

// Lets go of the target's files; the lock goes with them.
void release_target_files(Target &t)
{
    close_fd(&t.place_fd);
    close_fd(&t.file_fd);
    close_fd(&t.dir_fd);
    t.locked = false;
}

// True when the target's name, resolved again by its text and by the
// system, still gives the path the try started from, that path still gives
// the file held (for a new target, none), and the folder held lists it so.
bool still_fits(const Target &t)
{
    if (resolve_links(t.name.c_str()) != t.path) return false;
    if (!same_file_named(plat_native_name(t.name.c_str()).c_str(), t.path.c_str())) return false;
    struct stat named, listed;
    bool exists = stat(t.path.c_str(), &named) == 0;
    if (!exists && errno != ENOENT) return false;
    bool in_folder = fstatat(t.dir_fd, t.base.c_str(), &listed, AT_SYMLINK_NOFOLLOW) == 0;
    if (!in_folder && errno != ENOENT) return false;
    if (t.file_fd < 0) return !exists && !in_folder;
    return exists && in_folder && same_file(named, t.old) && same_file(listed, t.old);
}

enum LockAnswer { LOCK_HELD, LOCK_AGAIN, LOCK_FAILED };

// One try for the target's lock, at t.path (the name with its links
// followed by their text). What stands there is looked at through a
// descriptor that does not open it, so that a FIFO or a device is never
// opened, and a regular file is then opened through that descriptor, so
// that it is that very file. The lock is on the file; for a target that
// does not exist yet, on its folder, and where that cannot be opened to be
// locked (a folder the run may write but not read), the run goes without.
// LOCK_HELD once held and still what the name gives; LOCK_AGAIN where the
// name has changed meanwhile; LOCK_FAILED with *failure set where no regular
// file stands there (EISDIR, EINVAL; t.kind says what does) or the run may
// neither read nor write it.
LockAnswer try_lock(Target &t, int *failure)
{
    const int flags = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    t.base = base_of(t.path);
    int at = open(t.path.c_str(), O_PATH | O_CLOEXEC);
    if (at >= 0) {
        bool known = fstat(at, &t.old) == 0;
        if (known && !S_ISREG(t.old.st_mode)) {
            t.kind = kind_text(t.old.st_mode);
            errno = S_ISDIR(t.old.st_mode) ? EISDIR : EINVAL;
        } else if (known) {
            t.file_fd = reopen(at, t.path, O_RDONLY | flags, t.old);
            if (t.file_fd < 0 && errno == EACCES) t.file_fd = reopen(at, t.path, O_WRONLY | flags, t.old);
        }
        int why = errno;
        close(at);
        if (t.file_fd < 0) {
            if (why == ESTALE) return LOCK_AGAIN;
            *failure = why;
            return LOCK_FAILED;
        }
        t.dir_fd = open(dir_of(t.path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (t.dir_fd < 0) t.dir_fd = open(dir_of(t.path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (t.dir_fd >= 0) t.locked = wait_adding_lock(t.file_fd);
        // What guards it may have changed while the run waited.
        if (t.dir_fd >= 0 && fstat(t.file_fd, &t.old) != 0) {
            *failure = errno;
            return LOCK_FAILED;
        }
    } else if (errno == ENOENT) {
        t.dir_fd = open(dir_of(t.path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (t.dir_fd >= 0) {
            t.locked = wait_adding_lock(t.dir_fd);
        } else {
            t.dir_fd = open(dir_of(t.path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        }
    }
    if (t.dir_fd < 0) {
        *failure = errno;
        return LOCK_FAILED;
    }
    return still_fits(t) ? LOCK_HELD : LOCK_AGAIN;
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
    return !a.exists || (same_file(a.info, b.info) && a.info.st_ctim.tv_sec == b.info.st_ctim.tv_sec &&
                         a.info.st_ctim.tv_nsec == b.info.st_ctim.tv_nsec);
}

// Waits for the lock that adding runs into the target take turns by, and
// resolves the target's name under it. The lock is on the file the name
// gives, which a replacement leaves to the runs that wait on it, so once it
// is held the name must still give that file; else the run tries again with
// what the name gives now. From then on every check and every write is made
// on the files held, never on the name.
//
// The name is resolved by the text of its links, as the temporary is made
// beside the file they name; the system must find the same file, which it
// does not through a link to a descriptor (/proc/self/fd/N) of a file without
// a name: such a target has no folder to be replaced in (ENOENT).
//
// A try that starts from just what the last one started from has found
// nothing new; the run's own descriptors, named by the target's links, make
// every try fail so. Such tries end after LINK_HOPS_MAX, as a loop of links
// does (ELOOP). 0, or the system error that stopped it.
int take_lock()
{
    Target &t = plat.target;
    LockTry last = {"", false, {}};
    int same_tries = 0;
    int why = ELOOP;
    for (;;) {
        release_target_files(t);
        LockTry now = {resolve_links(t.name.c_str()), false, {}};
        if (now.path.empty()) return errno;
        now.exists = stat(now.path.c_str(), &now.info) == 0;
        if (same_try(now, last)) {
            if (++same_tries >= LINK_HOPS_MAX) return why;
        } else {
            same_tries = 0;
        }
        last = now;
        t.path = now.path;
        if (!same_file_named(plat_native_name(t.name.c_str()).c_str(), t.path.c_str())) {
            why = ENOENT;
            continue;
        }
        why = ELOOP;
        int failure = 0;
        LockAnswer answer = try_lock(t, &failure);
        if (answer == LOCK_HELD) return 0;
        if (answer == LOCK_FAILED) return failure;
    }
}

// Flushes the folder's entry of a file put in place; a folder that cannot be
// flushed is no failure of the run.
void sync_folder(int dir)
{
    if (fsync(dir) == 0 || errno != EBADF) return;
    // A folder held only as a path is flushed through a descriptor that reads it.
    int fd = open(fd_link(dir).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

// The statx facts of the file open as fd: kind, owner, mount and the
// attributes (append-only, immutable, mount root). False where unknown.
bool fd_facts(int fd, struct statx *facts)
{
    return statx(fd, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_MNT_ID, facts) == 0;
}

// True when the file open as fd is marked append-only or immutable, which
// forbids removing or replacing its name (or, for a folder, any name in it).
bool marked_fixed(int fd, const struct statx &facts)
{
    const uint64_t fixed = STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE;
    if ((facts.stx_attributes_mask & fixed) == fixed) return (facts.stx_attributes & fixed) != 0;
    // The file system does not report them there: its own flags, where the
    // descriptor may ask.
    int flags = 0;
    return ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0;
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
bool rename_forbidden(const Target &t)
{
    struct statx dir, file;
    if (!fd_facts(t.file_fd, &file) || !fd_facts(t.dir_fd, &dir)) return false;
    uid_t fsuid = static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1)));
    if ((dir.stx_mode & S_ISVTX) != 0 && dir.stx_uid != fsuid && file.stx_uid != fsuid && !acts_as_owner())
        return true;
    if (marked_fixed(t.dir_fd, dir) || marked_fixed(t.file_fd, file)) return true;
    if ((file.stx_attributes_mask & file.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0) return true;
    // Device numbers tell nothing here: a layered file system gives its
    // files those of the layer below.
    return (file.stx_mask & dir.stx_mask & STATX_MNT_ID) != 0 && file.stx_mnt_id != dir.stx_mnt_id;
}

// Copies the extended attribute name of the file open as from onto the file
// open as to. One that from lacks, or a file system without them, is no
// failure; the access ACL that from lacks is taken from to as well, where
// the folder's default ACL gave it one. False with errno set.
bool copy_attribute(int from, int to, const char *name)
{
    std::vector<char> value;
    for (;;) {
        ssize_t size = fgetxattr(from, name, nullptr, 0);
        if (size < 0 && errno == ENODATA && std::strcmp(name, ACCESS_ACL) == 0) {
            return fremovexattr(to, name) == 0 || errno == ENODATA || errno == ENOTSUP;
        }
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
// access ACL (or none, as the old file has none), the permission bits and
// every other extended attribute. The ACL comes before the bits: setting
// it gives the file the old permissions at once, so a temporary that has a
// name never grants more than the old file did, and the bits after it only
// put back what a change of owner clears (on a file with an ACL they set the
// mask, to the value it had). False with errno set where any of them cannot
// be given (another user's file or a group the process is not in, a file
// system without ACLs or attributes, a namespace the process may not
// write): the replacement would grant more, or keep less, than the old file.
bool copy_guards(int to, int from, const struct stat &old)
{
    if (fchown(to, old.st_uid, old.st_gid) != 0) return false;
    if (!copy_attribute(from, to, ACCESS_ACL)) return false;
    if (fchmod(to, old.st_mode & 07777) != 0) return false;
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

// Opens the temporary for the target's new content in its folder: a file
// without a name where the file system allows it, so that no other process
// can open it and nothing of it outlives the run; else a named one. With
// as_created it is made as creating the target would make it (for a folder
// whose default ACL decides that), else private to the run. Null with errno
// set.
FILE *open_temp(Target &t, bool as_created)
{
    mode_t mode = as_created ? 0666 : 0600;
    int fd = open_unnamed_at(t.dir_fd, ".", mode);
    // Without /proc, only a privileged process could name the file at commit:
    // the temporary then has a name from the start.
    if (fd >= 0 && !can_be_named(fd)) close_fd(&fd);
    t.unnamed = fd >= 0;
    if (fd < 0) {
        with_temp_name([&](const char *name) {
            SignalHold hold;
            fd = openat(t.dir_fd, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
            if (fd >= 0) set_temp(t.dir_fd, name);
            return fd >= 0;
        });
    }
    if (fd < 0) return nullptr;
    FILE *stream = fdopen(fd, "wb");
    if (stream == nullptr) {
        int saved_errno = errno;
        close(fd);
        plat_run_cleanup();
        errno = saved_errno;
    }
    return stream;
}

// Makes the stream that keeps the new content aside until it is complete.
// 0, or the system error that stopped it.
int stage_content(Target &t)
{
    // Without a scratch file, memory alone holds it.
    t.stage.fd = plat_scratch_file();
    cookie_io_functions_t io = {nullptr, stage_write, nullptr, nullptr};
    t.ready = fopencookie(&t.stage, "w", io);
    if (t.ready == nullptr) return errno;
    std::setvbuf(t.ready, nullptr, _IOFBF, TEXT_BLOCK);
    return 0;
}

// Plans a target that does not exist yet. In a folder marked append-only a
// temporary could be named but never renamed nor removed: the target gets
// its name only once it is whole, from a file without a name, or where none
// can be made there, is created under its name at commit.
int plan_new_target(Target &t)
{
    struct statx dir;
    if (fd_facts(t.dir_fd, &dir) && marked_fixed(t.dir_fd, dir)) {
        if (faccessat(t.dir_fd, ".", W_OK | X_OK, AT_EACCESS) != 0) return errno;
        // Made as creating the target would make it.
        int fd = open_unnamed_at(t.dir_fd, ".", 0666);
        if (fd >= 0 && can_be_named(fd)) {
            t.ready = fdopen(fd, "wb");
            if (t.ready == nullptr) {
                int failure = errno;
                close(fd);
                return failure;
            }
            t.way = WAY_LINK_NEW;
            return 0;
        }
        close_fd(&fd);
        t.way = WAY_CREATE_NEW;
        return stage_content(t);
    }
    FILE *out = open_temp(t, false);
    if (out != nullptr && !give_mode_of_creating(fileno(out), folder_has_default_acl(t.dir_fd))) {
        // A default ACL of the folder decides the new target's mode: the
        // temporary is made again as creating the target would make it; a
        // named one may then be read by those who may read that target.
        std::fclose(out);
        plat_run_cleanup();
        out = open_temp(t, true);
    }
    if (out == nullptr) return errno;
    t.ready = out;
    t.way = WAY_REPLACE;
    return 0;
}

// Decides, once the target is locked and before any input is read, how its
// new content is put in place, and makes what that needs, so that whatever
// stops it ends the run before any work. A target that a rename cannot
// replace although the run may write it, whose folder takes no new file, or
// whose owner, group, ACL or attributes a replacement cannot keep, is
// written in place. 0, or the system error that stops the run.
int plan_target(Target &t)
{
    if (t.file_fd < 0) return plan_new_target(t);
    // An existing target must be writable, as it is when it is opened for
    // writing; a replacement made beside a read-only file would not be.
    t.place_fd = reopen(t.file_fd, t.path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, t.old);
    if (t.place_fd < 0) return errno;
    if (!rename_forbidden(t)) {
        // Until it has what guards the target, the temporary is the run's
        // alone: an old target may be private.
        FILE *out = open_temp(t, false);
        if (out == nullptr && errno != EACCES && errno != EPERM) return errno;
        if (out != nullptr && copy_guards(fileno(out), t.file_fd, t.old)) {
            t.ready = out;
            t.way = WAY_REPLACE;
            close_fd(&t.place_fd);
            return 0;
        }
        if (out != nullptr) {
            std::fclose(out);
            plat_run_cleanup();
        }
    }
    t.way = WAY_IN_PLACE;
    return stage_content(t);
}

// Lets go of all that the target holds: the stream not handed out, a named
// temporary, the content kept aside, its files and so its lock.
void drop_target()
{
    Target &t = plat.target;
    if (t.ready != nullptr) std::fclose(t.ready);
    plat_run_cleanup();
    stage_drop(&t.stage);
    release_target_files(t);
    t = Target{};
}

// --- Putting the new content in place ------------------------------------------

// Flushes the temporary written through out to disk, and closes it unless
// it has no name yet.
int32_t finish_temp(FILE *out, bool unnamed, int *err)
{
    if (std::fflush(out) != 0 || fsync(fileno(out)) != 0) {
        *err = errno != 0 ? errno : EIO;
        std::fclose(out);
        return PLAT_TARGET_WRITE;
    }
    if (!unnamed && std::fclose(out) != 0) {
        *err = errno;
        return PLAT_TARGET_CLOSE;
    }
    return PLAT_TARGET_DONE;
}

// The temporary, flushed to disk, replaces the target by a rename.
int32_t commit_by_rename(Target &t, FILE *out, int *err)
{
    int32_t step = finish_temp(out, t.unnamed, err);
    if (step != PLAT_TARGET_DONE) return step;
    {
        // From before the temporary has a name until it has replaced the
        // target, signals wait: an error or a signal in between removes it.
        SignalHold hold;
        if (t.unnamed) {
            // An unnamed temporary is named through its descriptor, so it
            // stays open until it has a name.
            bool named = with_temp_name([&](const char *name) {
                if (!name_file_at(fileno(out), t.dir_fd, name)) return false;
                set_temp(t.dir_fd, name);
                return true;
            });
            *err = errno;
            if (!named) {
                std::fclose(out);
                return PLAT_TARGET_RENAME;
            }
            if (std::fclose(out) != 0) {
                *err = errno;
                return PLAT_TARGET_CLOSE;
            }
        }
        if (renameat(t.dir_fd, temp_base, t.dir_fd, t.base.c_str()) != 0) {
            *err = errno;
            return PLAT_TARGET_RENAME;
        }
        set_temp(-1, nullptr);
    }
    sync_folder(t.dir_fd);
    return PLAT_TARGET_DONE;
}

// A new target in an append-only folder: the file without a name, flushed to
// disk, gets the target's name.
int32_t commit_by_link(Target &t, FILE *out, int *err)
{
    int32_t step = finish_temp(out, true, err);
    if (step != PLAT_TARGET_DONE) return step;
    bool named = name_file_at(fileno(out), t.dir_fd, t.base.c_str());
    *err = errno;
    if (std::fclose(out) != 0 && named) {
        *err = errno;
        return PLAT_TARGET_CLOSE;
    }
    if (!named) return PLAT_TARGET_RENAME;
    sync_folder(t.dir_fd);
    return PLAT_TARGET_DONE;
}

// Ends keeping the content aside: everything written through out is kept.
int32_t finish_stage(FILE *out, int *err)
{
    bool flushed = std::fflush(out) == 0;
    *err = errno != 0 ? errno : EIO;
    std::fclose(out);
    return flushed ? PLAT_TARGET_DONE : PLAT_TARGET_WRITE;
}

// True when the file-size limit allows a file of size bytes, else false with
// *err EFBIG: a write beyond it would fail part way.
bool size_allowed(uint64_t size, int *err)
{
    struct rlimit limit;
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        size > static_cast<uint64_t>(limit.rlim_cur)) {
        *err = EFBIG;
        return false;
    }
    return true;
}

// Reserves the room of size bytes for fd, where the file system can, so
// that writing them cannot run out of it; false with *err set where it
// cannot be had.
bool room_reserved(int fd, uint64_t size, int *err)
{
    if (size == 0) return true;
    for (;;) {
        if (fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) == 0) return true;
        if (errno == EINTR) continue;
        if (errno == EOPNOTSUPP || errno == ENOSYS) return true;
        *err = errno;
        return false;
    }
}

int32_t copy_failed(CopyFailure failure)
{
    return failure == COPY_READ ? PLAT_TARGET_SCRATCH : PLAT_TARGET_WRITE;
}

// Writes the kept content of size bytes over the target open as fd. What
// grows beyond the old length is written and flushed to disk first; where
// that fails (no room, a quota, the size limit, a failing disk) the file is
// cut back to its old length, and no old byte has changed. Only then are
// the old bytes overwritten, the file cut to its new length and flushed.
int32_t write_over(const Stage &stage, int fd, uint64_t size, int *err)
{
    struct stat now;
    if (fstat(fd, &now) != 0) {
        *err = errno;
        return PLAT_TARGET_WRITE;
    }
    uint64_t old = static_cast<uint64_t>(now.st_size);
    if (size > old) {
        CopyFailure failure = copy_stage(stage, fd, old, size, err);
        if (failure == COPY_DONE && fdatasync(fd) != 0) {
            *err = errno;
            failure = COPY_WRITE;
        }
        if (failure != COPY_DONE) {
            if (ftruncate(fd, static_cast<off_t>(old)) == 0) fsync(fd);
            return copy_failed(failure);
        }
    }
    CopyFailure failure = copy_stage(stage, fd, 0, std::min(size, old), err);
    if (failure != COPY_DONE) return copy_failed(failure);
    if ((size < old && ftruncate(fd, static_cast<off_t>(size)) != 0) || fsync(fd) != 0) {
        *err = errno;
        return PLAT_TARGET_WRITE;
    }
    return PLAT_TARGET_DONE;
}

// The existing target takes the kept content in place: only once the
// file-size limit allows the whole and room for it is reserved, under the
// lock that keeps readers off while bytes change, and with the signals that
// would end the run held until it is whole and flushed.
int32_t commit_in_place(Target &t, FILE *out, int *err)
{
    int32_t step = finish_stage(out, err);
    uint64_t size = stage_size(t.stage);
    if (step != PLAT_TARGET_DONE) return step;
    if (!size_allowed(size, err) || !room_reserved(t.place_fd, size, err)) return PLAT_TARGET_WRITE;
    lock_whole(t.place_fd, F_WRLCK);
    SignalHold hold;
    step = write_over(t.stage, t.place_fd, size, err);
    // Closing lets the readers in again.
    int fd = t.place_fd;
    t.place_fd = -1;
    if (close(fd) != 0 && step == PLAT_TARGET_DONE) {
        *err = errno;
        step = PLAT_TARGET_CLOSE;
    }
    return step;
}

// A new target in an append-only folder where no file without a name can be
// made is created under its name with the kept content, with the signals
// that would end the run held until it is whole. A failure removes the name
// again where the folder allows it; an append-only one does not.
int32_t commit_created(Target &t, FILE *out, int *err)
{
    int32_t step = finish_stage(out, err);
    uint64_t size = stage_size(t.stage);
    if (step != PLAT_TARGET_DONE) return step;
    if (!size_allowed(size, err)) return PLAT_TARGET_WRITE;
    SignalHold hold;
    int fd = openat(t.dir_fd, t.base.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
        *err = errno;
        return PLAT_TARGET_RENAME;
    }
    lock_whole(fd, F_WRLCK);
    step = PLAT_TARGET_WRITE;
    if (room_reserved(fd, size, err)) {
        CopyFailure failure = copy_stage(t.stage, fd, 0, size, err);
        step = failure == COPY_DONE ? PLAT_TARGET_DONE : copy_failed(failure);
        if (step == PLAT_TARGET_DONE && fsync(fd) != 0) {
            *err = errno;
            step = PLAT_TARGET_WRITE;
        }
    }
    if (step != PLAT_TARGET_DONE) unlinkat(t.dir_fd, t.base.c_str(), 0);
    if (close(fd) != 0 && step == PLAT_TARGET_DONE) {
        *err = errno;
        step = PLAT_TARGET_CLOSE;
    }
    if (step == PLAT_TARGET_DONE) sync_folder(t.dir_fd);
    return step;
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
    return open_stream(name, mode, false);
}

FILE *plat_fopen_shared(const char *name, const char *mode)
{
    return open_stream(name, mode, true);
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
        if (same_file(input.info, info)) return input.name.c_str();
    }
    return nullptr;
}

bool plat_same_output(const char *a, const char *b)
{
    struct stat x, y;
    bool a_exists = stat(plat_native_name(a).c_str(), &x) == 0;
    bool b_exists = stat(plat_native_name(b).c_str(), &y) == 0;
    if (a_exists && b_exists) return S_ISREG(x.st_mode) && same_file(x, y);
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
    Target &t = plat.target;
    if (t.way != WAY_NONE && t.name == name) return 0;
    drop_target();
    t.name = name;
    int failure = take_lock();
    if (failure == 0) failure = plan_target(t);
    if (failure != 0) {
        const char *kind = t.kind;
        drop_target();
        t.kind = kind;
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
    FILE *out = plat.target.ready;
    plat.target.ready = nullptr;
    if (out == nullptr) errno = EBADF;
    return out;
}

const char *plat_target_kind()
{
    return plat.target.kind;
}

const char *plat_target_input()
{
    const Target &t = plat.target;
    if (t.file_fd < 0) return nullptr;
    for (const InputFile &input : plat.inputs) {
        if (same_file(input.info, t.old)) return input.name.c_str();
    }
    return nullptr;
}

int32_t plat_target_commit(FILE *out, int *err)
{
    *err = 0;
    Target &t = plat.target;
    int32_t step = PLAT_TARGET_WRITE;
    switch (t.way) {
    case WAY_REPLACE:
        step = commit_by_rename(t, out, err);
        break;
    case WAY_LINK_NEW:
        step = commit_by_link(t, out, err);
        break;
    case WAY_IN_PLACE:
        step = commit_in_place(t, out, err);
        break;
    case WAY_CREATE_NEW:
        step = commit_created(t, out, err);
        break;
    case WAY_NONE:
        std::fclose(out);
        *err = EBADF;
        break;
    }
    if (step == PLAT_TARGET_DONE) *err = 0;
    // The lock goes once the target is in place; a failure ends the run,
    // which lets go of everything anyway.
    drop_target();
    return step;
}

const char *plat_scratch_folder()
{
    const char *tmp = std::getenv("TMPDIR");
    return tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp";
}

void plat_run_cleanup()
{
    if (!temp_set) return;
    unlinkat(temp_dir, temp_base, 0);
    set_temp(-1, nullptr);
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
    return open_unnamed_at(AT_FDCWD, plat_native_name(folder).c_str(), 0600);
}

int plat_scratch_file()
{
    std::string folder = plat_native_name(plat_scratch_folder());
    int fd = plat_unnamed_file(folder.c_str());
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
    // The file system has no unnamed files: the name goes at once, and the
    // signals that end the run wait until it is gone.
    with_temp_name([&](const char *name) {
        std::string path = folder + "/" + name;
        SignalHold hold;
        fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        int failure = errno;
        if (fd >= 0) unlink(path.c_str());
        errno = failure;
        return fd >= 0;
    });
    return fd;
}

bool plat_name_file(int fd, const char *path)
{
    return name_file_at(fd, AT_FDCWD, plat_native_name(path).c_str());
}

bool plat_give_created_mode(int fd, const char *folder)
{
    // A default ACL of the folder, not the mask, decides what creating gives.
    ssize_t acl = getxattr(plat_native_name(folder).c_str(), DEFAULT_ACL, nullptr, 0);
    return give_mode_of_creating(fd, acl > 0);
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
    drop_target();
    if (plat.handlers_set) set_handlers(false);
    plat = PlatState{};
}

// --- Writing to descriptors that others hand over -----------------------------

size_t plat_write_all(int fd, const void *data, size_t size)
{
    const char *from = static_cast<const char *>(data);
    size_t written = 0;
    int idle = 0;
    while (written < size) {
        ssize_t done = write(fd, from + written, size - written);
        if (done > 0) {
            written += static_cast<size_t>(done);
            idle = 0;
            continue;
        }
        if (done < 0 && errno == EINTR) continue;
        if (done < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && plat_wait_for_room(fd, idle++)) continue;
        // A write that takes nothing without a reason would be tried forever.
        if (done == 0) errno = EIO;
        break;
    }
    return written;
}

bool plat_wait_for_room(int fd, int idle)
{
    if (plat.never_wait) {
        errno = EAGAIN;
        return false;
    }
    // A descriptor that poll found ready and that still took nothing would be
    // found ready again at once: it is asked again only after a pause, which
    // grows from a millisecond.
    if (idle > 0) {
        int ms = idle > 7 ? ROOM_PAUSE_MAX_MS : std::min(ROOM_PAUSE_MAX_MS, 1 << (idle - 1));
        struct timespec pause = {0, static_cast<long>(ms) * 1000000L};
        while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
        }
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
