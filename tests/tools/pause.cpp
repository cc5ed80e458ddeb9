// A library that end-to-end cases preload into the program to hold it at a
// chosen moment: just before a chosen call it stops the process (SIGSTOP),
// so that the case can act then, see what the program holds, and let it go
// on (SIGCONT). It can also make fallocate or files without a name find no
// support there, as some file systems do, and make flock behave as it does on
// a network file system.
//
//   PAUSE_BEFORE=CALL[:N]  stop before the N-th call (the first by default)
//                          of CALL, one of: open-path, open-read, open-write
//                          (an open for writing that creates nothing),
//                          open-create (O_CREAT or O_TMPFILE), pwrite,
//                          fsync, fdatasync, linkat (on the new name, with
//                          its folder's), renameat (rename, renameat or
//                          renameat2, on the name renamed to), flock, fcntl
//                          (a lock asked for: F_SETLK[W], F_OFD_SETLK[W])
//   PAUSE_FILE=TEXT        count only the calls on a file whose name holds
//                          TEXT (a descriptor's name as /proc gives it)
//   NO_FALLOCATE=1         fallocate fails with EOPNOTSUPP
//   NO_TMPFILE=1           an open with O_TMPFILE fails with EOPNOTSUPP
//   FAIL_AT=CALL:N:ERROR[,CALL:N:ERROR...]
//                          the N-th call of CALL (pwrite, fsync, fdatasync,
//                          linkat, renameat; named as for PAUSE_BEFORE) on a
//                          file whose name holds its text of FAIL_FILE (on
//                          any file where it has none) fails with ERROR
//                          (EIO, ENOSPC or EDQUOT) and is not made, as on a
//                          failing or full disk; each call listed is
//                          counted on its own
//   FAIL_FILE=TEXT[,TEXT...] the texts, in turn, of FAIL_AT's calls
//   NFS_FLOCK=1            flock is a lock of the open file over the whole
//                          file (fcntl F_OFD_SETLK[W]), as a network file
//                          system makes it: it meets the other locks on the
//                          file, and an exclusive one on a descriptor not
//                          open for writing fails with EBADF
//
// Only the program's own calls are seen, not those the C library makes
// inside its functions (fopen, fclose ...).
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <stdarg.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The call and its count at which the process stops; none when unset.
const char *pause_call()
{
    static const char *call = nullptr;
    static bool read = false;
    if (!read) {
        read = true;
        call = std::getenv("PAUSE_BEFORE");
    }
    return call;
}

// The name of the file open as fd, as /proc gives it.
std::string fd_name(int fd)
{
    char name[PATH_MAX + 1] = {};
    std::string link = "/proc/self/fd/" + std::to_string(fd);
    ssize_t length = readlink(link.c_str(), name, PATH_MAX);
    return length > 0 ? std::string(name, static_cast<size_t>(length)) : std::string();
}

// Counts a call of kind on the file named name (for an open through
// /proc/self/fd, the file open there) and stops the process where it is the
// one chosen.
void maybe_pause(const char *kind, const std::string &name)
{
    static int seen = 0;
    const char *chosen = pause_call();
    if (chosen == nullptr) return;
    size_t length = std::strlen(kind);
    if (std::strncmp(chosen, kind, length) != 0 || (chosen[length] != '\0' && chosen[length] != ':')) return;
    const char *file = std::getenv("PAUSE_FILE");
    if (file != nullptr) {
        std::string target = name;
        if (target.rfind("/proc/self/fd/", 0) == 0) target = fd_name(std::atoi(target.c_str() + 14));
        if (target.find(file) == std::string::npos) return;
    }
    int wanted = chosen[length] == ':' ? std::atoi(chosen + length + 1) : 1;
    if (++seen == wanted) kill(getpid(), SIGSTOP);
}

// A call that FAIL_AT makes fail.
struct Failure {
    std::string call; // its kind
    long wanted = 0;  // its count among the calls of that kind on the file
    int error = EIO;  // the error it fails with
    std::string file; // the text the file's name holds; empty for any file
    long seen = 0;    // the calls counted so far
};

// The items of a list separated by commas.
std::vector<std::string> split_list(const char *text)
{
    std::vector<std::string> items;
    if (text == nullptr) return items;
    std::string all = text;
    size_t start = 0;
    for (;;) {
        size_t comma = all.find(',', start);
        items.push_back(all.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) return items;
        start = comma + 1;
    }
}

// FAIL_AT's calls, read once; kept to the end, as calls made while the
// process ends still come here.
std::vector<Failure> &failures()
{
    static std::vector<Failure> *kept = nullptr;
    if (kept != nullptr) return *kept;
    kept = new std::vector<Failure>;
    std::vector<Failure> &list = *kept;
    std::vector<std::string> files = split_list(std::getenv("FAIL_FILE"));
    std::vector<std::string> calls = split_list(std::getenv("FAIL_AT"));
    for (size_t k = 0; k < calls.size(); ++k) {
        size_t first = calls[k].find(':');
        size_t second = first == std::string::npos ? first : calls[k].find(':', first + 1);
        if (second == std::string::npos) continue;
        Failure f;
        f.call = calls[k].substr(0, first);
        f.wanted = std::strtol(calls[k].c_str() + first + 1, nullptr, 10);
        std::string error = calls[k].substr(second + 1);
        f.error = error == "ENOSPC" ? ENOSPC : error == "EDQUOT" ? EDQUOT : EIO;
        if (k < files.size()) f.file = files[k];
        list.push_back(f);
    }
    return list;
}

// True where this call of kind on the file named name is one FAIL_AT
// chooses to fail; errno is then set.
bool fails(const char *kind, const std::string &name)
{
    for (Failure &f : failures()) {
        if (f.call != kind || (!f.file.empty() && name.find(f.file) == std::string::npos)) continue;
        if (++f.seen != f.wanted) continue;
        errno = f.error;
        return true;
    }
    return false;
}

// The name of path in the folder open as dir, with the folder's name.
std::string name_at(int dir, const char *path)
{
    if (path[0] == '/') return path;
    if (dir != AT_FDCWD) return fd_name(dir) + "/" + path;
    char here[PATH_MAX + 1] = {};
    return getcwd(here, sizeof here) != nullptr ? std::string(here) + "/" + path : std::string(path);
}

const char *open_kind(int flags)
{
    if ((flags & O_PATH) != 0) return "open-path";
    if ((flags & O_ACCMODE) == O_RDONLY) return "open-read";
    if ((flags & (O_CREAT | __O_TMPFILE)) != 0) return "open-create";
    return "open-write";
}

// True where NO_TMPFILE refuses an open with flags; errno is then set.
bool refused_unnamed(int flags)
{
    if ((flags & O_TMPFILE) != O_TMPFILE || std::getenv("NO_TMPFILE") == nullptr) return false;
    errno = EOPNOTSUPP;
    return true;
}

template <typename Function> Function next(const char *name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" {

int open(const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    mode_t mode = (flags & (O_CREAT | __O_TMPFILE)) != 0 ? va_arg(args, mode_t) : 0;
    va_end(args);
    maybe_pause(open_kind(flags), path);
    if (refused_unnamed(flags)) return -1;
    static auto real = next<int (*)(const char *, int, ...)>("open");
    return real(path, flags, mode);
}

int open64(const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    mode_t mode = (flags & (O_CREAT | __O_TMPFILE)) != 0 ? va_arg(args, mode_t) : 0;
    va_end(args);
    maybe_pause(open_kind(flags), path);
    if (refused_unnamed(flags)) return -1;
    static auto real = next<int (*)(const char *, int, ...)>("open64");
    return real(path, flags, mode);
}

int openat(int dir, const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    mode_t mode = (flags & (O_CREAT | __O_TMPFILE)) != 0 ? va_arg(args, mode_t) : 0;
    va_end(args);
    maybe_pause(open_kind(flags), path);
    if (refused_unnamed(flags)) return -1;
    static auto real = next<int (*)(int, const char *, int, ...)>("openat");
    return real(dir, path, flags, mode);
}

ssize_t pwrite(int fd, const void *data, size_t size, off_t at)
{
    maybe_pause("pwrite", fd_name(fd));
    if (fails("pwrite", fd_name(fd))) return -1;
    static auto real = next<ssize_t (*)(int, const void *, size_t, off_t)>("pwrite");
    return real(fd, data, size, at);
}

ssize_t pwrite64(int fd, const void *data, size_t size, off_t at)
{
    maybe_pause("pwrite", fd_name(fd));
    if (fails("pwrite", fd_name(fd))) return -1;
    static auto real = next<ssize_t (*)(int, const void *, size_t, off_t)>("pwrite64");
    return real(fd, data, size, at);
}

int fsync(int fd)
{
    maybe_pause("fsync", fd_name(fd));
    if (fails("fsync", fd_name(fd))) return -1;
    static auto real = next<int (*)(int)>("fsync");
    return real(fd);
}

int fdatasync(int fd)
{
    maybe_pause("fdatasync", fd_name(fd));
    if (fails("fdatasync", fd_name(fd))) return -1;
    static auto real = next<int (*)(int)>("fdatasync");
    return real(fd);
}

int linkat(int from_dir, const char *from, int to_dir, const char *to, int flags)
{
    std::string name = name_at(to_dir, to);
    maybe_pause("linkat", name);
    if (fails("linkat", name)) return -1;
    static auto real = next<int (*)(int, const char *, int, const char *, int)>("linkat");
    return real(from_dir, from, to_dir, to, flags);
}

int renameat(int from_dir, const char *from, int to_dir, const char *to)
{
    maybe_pause("renameat", to);
    if (fails("renameat", to)) return -1;
    static auto real = next<int (*)(int, const char *, int, const char *)>("renameat");
    return real(from_dir, from, to_dir, to);
}

int renameat2(int from_dir, const char *from, int to_dir, const char *to, unsigned int flags)
{
    maybe_pause("renameat", to);
    if (fails("renameat", to)) return -1;
    static auto real = next<int (*)(int, const char *, int, const char *, unsigned int)>("renameat2");
    return real(from_dir, from, to_dir, to, flags);
}

int rename(const char *from, const char *to)
{
    maybe_pause("renameat", to);
    if (fails("renameat", to)) return -1;
    static auto real = next<int (*)(const char *, const char *)>("rename");
    return real(from, to);
}

int fcntl(int fd, int command, ...)
{
    va_list args;
    va_start(args, command);
    void *argument = va_arg(args, void *);
    va_end(args);
    if (command == F_SETLK || command == F_SETLKW || command == F_OFD_SETLK || command == F_OFD_SETLKW)
        maybe_pause("fcntl", fd_name(fd));
    static auto real = next<int (*)(int, int, ...)>("fcntl");
    return real(fd, command, argument);
}

int flock(int fd, int operation)
{
    maybe_pause("flock", fd_name(fd));
    if (std::getenv("NFS_FLOCK") != nullptr) {
        struct flock lock = {};
        int kind = operation & ~LOCK_NB;
        lock.l_type = kind == LOCK_EX ? F_WRLCK : kind == LOCK_SH ? F_RDLCK : F_UNLCK;
        lock.l_whence = SEEK_SET;
        static auto fcntl_real = next<int (*)(int, int, ...)>("fcntl");
        return fcntl_real(fd, (operation & LOCK_NB) != 0 ? F_OFD_SETLK : F_OFD_SETLKW, &lock);
    }
    static auto real = next<int (*)(int, int)>("flock");
    return real(fd, operation);
}

int fallocate(int fd, int mode, off_t at, off_t size)
{
    if (std::getenv("NO_FALLOCATE") != nullptr) {
        errno = EOPNOTSUPP;
        return -1;
    }
    static auto real = next<int (*)(int, int, off_t, off_t)>("fallocate");
    return real(fd, mode, at, size);
}

int fallocate64(int fd, int mode, off_t at, off_t size)
{
    if (std::getenv("NO_FALLOCATE") != nullptr) {
        errno = EOPNOTSUPP;
        return -1;
    }
    static auto real = next<int (*)(int, int, off_t, off_t)>("fallocate64");
    return real(fd, mode, at, size);
}

} // extern "C"
