#include "postkeep.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "postio.h"
#include "postplat.h"
#include "posttemp.h"

namespace {

// A file private to the run in the folder open as dir: without a name where
// it can be given one later (*unnamed), else created under a new name (in
// *name). -1 with errno set.
int open_kept(int dir, const char *suffix, bool *unnamed, std::string *name)
{
    int fd = temp_unnamed_at(dir, 0600);
    *unnamed = fd >= 0 && temp_can_be_named(fd);
    if (*unnamed) return fd;
    plat_close_fd(&fd);
    temp_with_random_name(KEEP_PREFIX, suffix, [&](const char *made) {
        fd = openat(dir, made, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0600);
        if (fd >= 0) *name = made;
        return fd >= 0;
    });
    return fd;
}

} // namespace

std::string keep_in(int dir, const char *data, uint64_t size, const char *suffix)
{
    bool unnamed = false;
    std::string name;
    int fd = open_kept(dir, suffix, &unnamed, &name);
    if (fd < 0) return "";
    bool whole = io_write_all(fd, data, static_cast<size_t>(size)) == size && fsync(fd) == 0;
    if (whole && unnamed) {
        whole = temp_with_random_name(KEEP_PREFIX, suffix, [&](const char *made) {
            name = made;
            return temp_link(fd, dir, made);
        });
        if (!whole) name.clear();
    }
    // The name is on disk only once its folder is.
    if (whole) whole = plat_sync_folder(dir) == 0;
    int failure = errno;
    if (!whole && !name.empty()) unlinkat(dir, name.c_str(), 0);
    close(fd);
    errno = failure;
    return whole ? name : "";
}

std::string keep_content(const char *data, uint64_t size, const char *suffix, int dir, const char *folder)
{
    const char *scratch = temp_scratch_folder();
    // Read where the run may, so that it can be flushed at once.
    std::string native = plat_native_name(scratch);
    int at = open(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (at < 0) at = open(native.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    std::string name = at >= 0 ? keep_in(at, data, size, suffix) : "";
    plat_close_fd(&at);
    if (!name.empty()) return std::string(scratch) + "/" + name;
    name = keep_in(dir, data, size, suffix);
    return name.empty() ? "" : std::string(folder) + "/" + name;
}
