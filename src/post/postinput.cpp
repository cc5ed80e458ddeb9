#include "postinput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <utility>

#include "postlock.h"
#include "postplat.h"
#include "postutil.h"

namespace {

// A file by its device and inode.
using FileId = std::pair<dev_t, ino_t>;

FileId id_of(const struct stat &info)
{
    return {info.st_dev, info.st_ino};
}

struct InputState {
    std::map<FileId, std::string> inputs; // regular files opened for reading, by the name first opened
    int failure = 0;               // the system error of the last refused open
    const char *refused = nullptr; // what stood there, where no error says it
};

Lasting<InputState> input_lasting;
InputState &input0 = input_lasting.state;

void remember(int fd, const char *name)
{
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return;
    input0.inputs.emplace(id_of(info), name);
}

// Opens a symbol or data file by its name: what stands there is looked at
// through a descriptor that does not open it, and only a regular file (or a
// block device) is opened, through that descriptor. -1 with errno set, or
// with input0.refused saying what stood there.
int open_by_name(const char *name)
{
    std::string native = plat_native_name(name);
    int at = open(native.c_str(), O_PATH | O_CLOEXEC);
    if (at < 0) return -1;
    struct stat seen;
    int fd = -1;
    if (fstat(at, &seen) == 0) {
        if (S_ISDIR(seen.st_mode)) {
            errno = EISDIR;
        } else if (S_ISFIFO(seen.st_mode) || S_ISSOCK(seen.st_mode) || S_ISCHR(seen.st_mode)) {
            input0.refused = plat_kind_text(seen.st_mode);
        } else {
            fd = plat_reopen(at, native.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC, seen);
        }
    }
    int why = errno;
    close(at);
    errno = why;
    return fd;
}

} // namespace

FILE *input_open(const char *name, const char *mode)
{
    int fd = -1;
    FILE *stream = plat_fopen_fd(name, mode, &fd);
    if (stream == nullptr) {
        mem_check_failure(errno);
        return nullptr;
    }
    remember(fd, name);
    return stream;
}

FILE *input_open_shared(const char *name, const char *mode)
{
    input0.refused = nullptr;
    bool held = lock_names_target(name);
    int fd = held ? lock_reopen(O_RDONLY | O_NOCTTY | O_CLOEXEC) : open_by_name(name);
    if (fd >= 0) {
        remember(fd, name);
        // The file held, named otherwise (a hard link), is read under the
        // run's own turn as well.
        struct stat info;
        const struct stat *target = lock_held_file();
        if (!held && fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
            (target == nullptr || !plat_same_file(info, *target)))
            lock_content(fd, F_RDLCK);
    }
    FILE *stream = fd >= 0 ? plat_fdopen_read(fd, mode) : nullptr;
    if (stream == nullptr) {
        if (input0.refused == nullptr) mem_check_failure(errno);
        input0.failure = errno;
    }
    return stream;
}

const char *input_failure()
{
    return input0.refused != nullptr ? input0.refused : std::strerror(input0.failure);
}

const char *input_named_by(const char *name)
{
    struct stat info;
    if (stat(plat_native_name(name).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return nullptr;
    auto input = input0.inputs.find(id_of(info));
    return input != input0.inputs.end() ? input->second.c_str() : nullptr;
}

const char *input_held_as_target()
{
    const struct stat *held = lock_held_file();
    if (held == nullptr) return nullptr;
    auto input = input0.inputs.find(id_of(*held));
    return input != input0.inputs.end() ? input->second.c_str() : nullptr;
}

void input_reset()
{
    input0 = InputState{};
}
