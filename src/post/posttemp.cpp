#include "posttemp.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>

#include "postplat.h"
#include "postsig.h"

namespace {

constexpr int TEMP_ATTEMPTS = 100;
constexpr size_t TEMP_RANDOM = 12; // random characters of a temporary's name

const char DEFAULT_ACL[] = "system.posix_acl_default";

// The run's named temporary, for the signal handlers too: its folder's
// descriptor and its name in a fixed buffer, since a handler may not
// allocate.
int temp_dir = -1;
char temp_base[NAME_MAX + 1];
volatile sig_atomic_t temp_set;

void remove_in_handler()
{
    if (temp_set) unlinkat(temp_dir, temp_base, 0);
    temp_set = 0;
}

// Makes name in the folder dir the run's named temporary, or with null
// forgets it; signals are held meanwhile, and the handlers that remove it
// are there only while it has a name.
void set_temp(int dir, const char *name)
{
    SignalHold hold;
    temp_set = 0;
    if (name != nullptr) {
        temp_dir = dir;
        std::snprintf(temp_base, sizeof temp_base, "%s", name);
        temp_set = 1;
    }
    sig_on_end(name != nullptr ? remove_in_handler : nullptr);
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

// temp_with_random_name with a temporary's names.
bool with_temp_name(const std::function<bool(const char *)> &make)
{
    return temp_with_random_name(".vivizur-", ".tmp", make);
}

int open_unnamed(int dir, const char *folder, mode_t mode)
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

bool give_mode_of_creating(int fd, bool default_acl)
{
    if (default_acl) return false;
    mode_t mask = umask(0);
    umask(mask);
    return fchmod(fd, 0666 & ~mask) == 0;
}

// The temporary replaces the file over at name in the folder dir: the two
// are exchanged, and what came out is looked at. The file over is removed;
// anything else goes back, and where it cannot, it keeps the temporary's
// name (in *aside), no temporary any more.
int32_t exchange_over(int dir, const char *name, const struct stat &over, std::string *aside)
{
    struct stat out;
    if (renameat2(temp_dir, temp_base, dir, name, RENAME_EXCHANGE) != 0) {
        if (errno != ENOENT) return TEMP_RENAME_FAILED;
        // No file at the name, or no temporary.
        if (fstatat(dir, name, &out, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) return TEMP_NOT_OVER;
        errno = ENOENT;
        return TEMP_RENAME_FAILED;
    }
    if (fstatat(temp_dir, temp_base, &out, AT_SYMLINK_NOFOLLOW) == 0 && plat_same_file(out, over)) {
        // Where it cannot be removed now, every end of the run tries again.
        if (unlinkat(temp_dir, temp_base, 0) == 0) set_temp(-1, nullptr);
        return TEMP_RENAMED;
    }
    if (renameat2(dir, name, temp_dir, temp_base, RENAME_EXCHANGE) == 0) return TEMP_NOT_OVER;
    *aside = temp_base;
    set_temp(-1, nullptr);
    return TEMP_LEFT_ASIDE;
}

// The temporary takes name in the folder dir where nothing stands there.
int32_t rename_unless_taken(int dir, const char *name)
{
    if (renameat2(temp_dir, temp_base, dir, name, RENAME_NOREPLACE) != 0)
        return errno == EEXIST ? TEMP_NOT_OVER : TEMP_RENAME_FAILED;
    set_temp(-1, nullptr);
    return TEMP_RENAMED;
}

// Where the file system can neither exchange nor refuse to replace, what
// stands at the name is looked at just before a plain rename, which leaves
// a moment in between.
int32_t look_then_rename(int dir, const char *name, const struct stat *over)
{
    struct stat out;
    bool stands = fstatat(dir, name, &out, AT_SYMLINK_NOFOLLOW) == 0;
    if (!stands && errno != ENOENT) return TEMP_RENAME_FAILED;
    if (over == nullptr ? stands : !stands || !plat_same_file(out, *over)) return TEMP_NOT_OVER;
    if (renameat(temp_dir, temp_base, dir, name) != 0) return TEMP_RENAME_FAILED;
    set_temp(-1, nullptr);
    return TEMP_RENAMED;
}

} // namespace

bool temp_with_random_name(const char *prefix, const char *suffix, const std::function<bool(const char *)> &make)
{
    for (int attempt = 0; attempt < TEMP_ATTEMPTS; ++attempt) {
        char random[TEMP_RANDOM + 1] = {};
        random_text(random, TEMP_RANDOM);
        std::string name = std::string(prefix) + random + suffix;
        if (make(name.c_str())) return true;
        if (errno != EEXIST) return false;
    }
    return false;
}

int temp_unnamed_at(int dir, mode_t mode)
{
    return open_unnamed(dir, ".", mode);
}

int temp_unnamed_file(const char *folder)
{
    return open_unnamed(AT_FDCWD, plat_native_name(folder).c_str(), 0600);
}

bool temp_can_be_named(int fd)
{
    struct stat self;
    return lstat(plat_fd_name(fd).c_str(), &self) == 0;
}

bool temp_link(int fd, int dir, const char *name)
{
    if (linkat(fd, "", dir, name, AT_EMPTY_PATH) == 0) return true;
    if (errno != ENOENT && errno != EPERM && errno != EACCES) return false;
    // Without the privilege to name a descriptor, the name that /proc gives it.
    return linkat(AT_FDCWD, plat_fd_name(fd).c_str(), dir, name, AT_SYMLINK_FOLLOW) == 0;
}

int temp_create_named(int dir, mode_t mode)
{
    int fd = -1;
    with_temp_name([&](const char *name) {
        SignalHold hold;
        fd = openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) set_temp(dir, name);
        return fd >= 0;
    });
    return fd;
}

bool temp_name_unnamed(int fd, int dir)
{
    return with_temp_name([&](const char *name) {
        SignalHold hold;
        if (!temp_link(fd, dir, name)) return false;
        set_temp(dir, name);
        return true;
    });
}

int32_t temp_rename_over(int dir, const char *name, const struct stat *over, std::string *aside)
{
    SignalHold hold;
    if (!temp_set) {
        errno = ENOENT;
        return TEMP_RENAME_FAILED;
    }
    int32_t put = over != nullptr ? exchange_over(dir, name, *over, aside) : rename_unless_taken(dir, name);
    if (put != TEMP_RENAME_FAILED || (errno != EINVAL && errno != ENOSYS)) return put;
    return look_then_rename(dir, name, over);
}

void temp_cleanup()
{
    if (!temp_set) return;
    unlinkat(temp_dir, temp_base, 0);
    set_temp(-1, nullptr);
}

const char *temp_scratch_folder()
{
    const char *tmp = std::getenv("TMPDIR");
    return tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp";
}

int temp_scratch_file()
{
    std::string folder = plat_native_name(temp_scratch_folder());
    int fd = open_unnamed(AT_FDCWD, folder.c_str(), 0600);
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

bool temp_give_created_mode(int fd, const char *folder)
{
    // A default ACL of the folder, not the mask, decides what creating gives.
    ssize_t acl = getxattr(plat_native_name(folder).c_str(), DEFAULT_ACL, nullptr, 0);
    return give_mode_of_creating(fd, acl > 0);
}

bool temp_give_created_mode_at(int fd, int dir)
{
    ssize_t acl = fgetxattr(dir, DEFAULT_ACL, nullptr, 0);
    // A folder held only as a path answers through /proc.
    if (acl < 0 && errno == EBADF) acl = getxattr(plat_fd_name(dir).c_str(), DEFAULT_ACL, nullptr, 0);
    return give_mode_of_creating(fd, acl > 0);
}
