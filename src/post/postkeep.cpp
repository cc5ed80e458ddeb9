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

std::string keep_in(int dir, const char *data, uint64_t size, const char *suffix, bool *folder_flushed)
{
    *folder_flushed = false;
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
    int failure = errno;
    if (!whole && !name.empty()) unlinkat(dir, name.c_str(), 0);
    close(fd);
    if (!whole) {
        errno = failure;
        return "";
    }
    // The name is on disk only once its folder is.
    *folder_flushed = plat_sync_folder(dir) == 0;
    return name;
}

std::string keep_content(const char *data, uint64_t size, const char *suffix, int dir, const char *folder)
{
    const char *scratch = temp_scratch_folder();
    // Read where the run may, so that it can be flushed at once.
    std::string native = plat_native_name(scratch);
    int tmp = open(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (tmp < 0) tmp = open(native.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    // A whole, named file whose folder could not be flushed is kept where no
    // later place does better: it is only less sure to outlive a power loss.
    struct Place {
        int dir;
        const char *folder;
    };
    const Place places[] = {{tmp, scratch}, {dir, folder}};
    const Place *kept_at = nullptr;
    std::string kept;
    for (const Place &place : places) {
        if (place.dir < 0) continue;
        bool flushed = false;
        std::string name = keep_in(place.dir, data, size, suffix, &flushed);
        if (name.empty()) continue;
        if (kept_at == nullptr || flushed) {
            if (kept_at != nullptr) unlinkat(kept_at->dir, kept.c_str(), 0);
            kept_at = &place;
            kept = name;
        } else {
            unlinkat(place.dir, name.c_str(), 0);
        }
        if (flushed) break;
    }
    std::string whole = kept_at != nullptr ? plat_join(kept_at->folder, kept.c_str()) : "";
    plat_close_fd(&tmp);
    return whole;
}
