#include "posttarget.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <sys/fsuid.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "postkeep.h"
#include "postlock.h"
#include "postplat.h"
#include "postsig.h"
#include "poststage.h"
#include "posttemp.h"
#include "postutil.h"

namespace {

const char ACCESS_ACL[] = "system.posix_acl_access";

// How the new content is put in place.
enum TargetWay : int32_t {
    WAY_NONE = 0,   // nothing planned
    WAY_REPLACE,    // a temporary beside the target, renamed over it
    WAY_IN_PLACE,   // kept aside, then written over the old bytes
    WAY_LINK_NEW,   // a new target: a file without a name in its folder, given its name once whole
    WAY_CREATE_NEW, // a new target: kept aside, then created under its name
};

// The hold on the signals that end the run while the target changes, and
// what a failed commit left for its error message to name: the hold lasts
// until the caller has written that message and calls target_told.
struct Told {
    bool kept_asked = false; // a write in place left neither the old content nor the new
    std::string kept;        // then: the file that keeps the new content ("" where none could be made)
    std::string aside;       // what stood at the target's name, where it could not go back
    bool holding = false;    // the signals are held
    sigset_t unheld;         // the signal mask before the hold
};

// The plan for the new content, made under the lock (postlock), which
// holds the target's file and folder.
struct Target {
    std::string name;           // as named
    TargetWay way = WAY_NONE;   // how the new content is put in place
    FILE *ready = nullptr;      // the stream for the new content, until it is handed out
    bool unnamed = false;       // the temporary gets its name only at commit
    int place_fd = -1;          // the existing target opened for writing in place
    const char *kind = nullptr; // what stood at the name, where no regular file did
    Told told;                  // what a failed commit left for its message to name
};

Lasting<Target> target_lasting;
Target &target0 = target_lasting.state;


// --- The plan -------------------------------------------------------------------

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
bool rename_forbidden()
{
    struct statx dir, file;
    if (!fd_facts(lock_file(), &file) || !fd_facts(lock_folder(), &dir)) return false;
    uid_t fsuid = static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1)));
    if ((dir.stx_mode & S_ISVTX) != 0 && dir.stx_uid != fsuid && file.stx_uid != fsuid && !acts_as_owner())
        return true;
    if (marked_fixed(lock_folder(), dir) || marked_fixed(lock_file(), file)) return true;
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
// without a name where the file system allows it, else a named one. With
// as_created it is made as creating the target would make it (for a folder
// whose default ACL decides that), else private to the run. Null with errno
// set.
FILE *open_temp(Target &t, bool as_created)
{
    mode_t mode = as_created ? 0666 : 0600;
    int fd = temp_unnamed_at(lock_folder(), mode);
    // Without /proc, only a privileged process could name the file at commit:
    // the temporary then has a name from the start.
    if (fd >= 0 && !temp_can_be_named(fd)) plat_close_fd(&fd);
    t.unnamed = fd >= 0;
    if (fd < 0) fd = temp_create_named(lock_folder(), mode);
    if (fd < 0) return nullptr;
    FILE *stream = fdopen(fd, "wb");
    if (stream == nullptr) {
        int saved_errno = errno;
        close(fd);
        temp_cleanup();
        errno = saved_errno;
    }
    return stream;
}

// Plans a target that does not exist yet. In a folder marked append-only a
// temporary could be named but never renamed nor removed: the target gets
// its name only once it is whole, from a file without a name, or where none
// can be made there, is created under its name at commit.
int plan_new_target(Target &t)
{
    struct statx dir;
    if (fd_facts(lock_folder(), &dir) && marked_fixed(lock_folder(), dir)) {
        if (faccessat(lock_folder(), ".", W_OK | X_OK, AT_EACCESS) != 0) return errno;
        // Made as creating the target would make it.
        int fd = temp_unnamed_at(lock_folder(), 0666);
        if (fd >= 0 && temp_can_be_named(fd)) {
            t.ready = fdopen(fd, "wb");
            if (t.ready == nullptr) {
                int failure = errno;
                close(fd);
                return failure;
            }
            t.way = WAY_LINK_NEW;
            return 0;
        }
        plat_close_fd(&fd);
        t.way = WAY_CREATE_NEW;
        t.ready = stage_open();
        return t.ready != nullptr ? 0 : errno;
    }
    FILE *out = open_temp(t, false);
    if (out != nullptr && !temp_give_created_mode_at(fileno(out), lock_folder())) {
        // A default ACL of the folder decides the new target's mode: the
        // temporary is made again as creating the target would make it; a
        // named one may then be read by those who may read that target.
        std::fclose(out);
        temp_cleanup();
        out = open_temp(t, true);
    }
    if (out == nullptr) return errno;
    t.ready = out;
    t.way = WAY_REPLACE;
    return 0;
}

// Decides, once the target is locked and before any input is read, how its
// new content is put in place, and makes what that needs. A target that a
// rename cannot replace although the run may write it, whose folder takes
// no new file, or whose owner, group, ACL or attributes a replacement cannot
// keep, is written in place; so is one with other names (hard links), which
// a replacement would leave naming the old file. 0, or the system error that
// stops the run.
int plan_target(Target &t)
{
    if (lock_file() < 0) return plan_new_target(t);
    // An existing target must be writable, as it is when it is opened for
    // writing; a replacement made beside a read-only file would not be.
    t.place_fd = lock_reopen(O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (t.place_fd < 0) return errno;
    if (lock_held_file()->st_nlink == 1 && !rename_forbidden()) {
        // Until it has what guards the target, the temporary is the run's
        // alone: an old target may be private.
        FILE *out = open_temp(t, false);
        if (out == nullptr && errno != EACCES && errno != EPERM) return errno;
        if (out != nullptr && copy_guards(fileno(out), lock_file(), *lock_held_file())) {
            t.ready = out;
            t.way = WAY_REPLACE;
            plat_close_fd(&t.place_fd);
            return 0;
        }
        if (out != nullptr) {
            std::fclose(out);
            temp_cleanup();
        }
    }
    t.way = WAY_IN_PLACE;
    t.ready = stage_open();
    return t.ready != nullptr ? 0 : errno;
}

// Lets go of all that the target holds: the stream not handed out, a named
// temporary, the content kept aside, its files and so its lock.
void drop_target()
{
    Target &t = target0;
    if (t.ready != nullptr) std::fclose(t.ready);
    temp_cleanup();
    stage_drop();
    plat_close_fd(&t.place_fd);
    lock_release();
    Told told = std::move(t.told);
    t = Target{};
    t.told = std::move(told);
}

// Holds the signals that end the run while the target changes: until the
// commit ends (release_signals), or where it leaves a file for its message
// to name, until that message is written (target_told). Nothing within may
// end a hold of its own by setting back a mask saved before this one.
void hold_signals(Target &t)
{
    if (t.told.holding) return;
    sig_hold(&t.told.unheld);
    t.told.holding = true;
}

void release_signals(Target &t)
{
    if (!t.told.holding) return;
    t.told.holding = false;
    sig_release(&t.told.unheld);
}

// --- Putting the new content in place ------------------------------------------

// Flushes the temporary written through out to disk, and closes it unless
// it has no name yet.
int32_t finish_temp(FILE *out, bool unnamed, int *err)
{
    if (std::fflush(out) != 0 || fsync(fileno(out)) != 0) {
        *err = errno != 0 ? errno : EIO;
        std::fclose(out);
        return TARGET_WRITE;
    }
    if (!unnamed && std::fclose(out) != 0) {
        *err = errno;
        return TARGET_CLOSE;
    }
    return TARGET_DONE;
}

// What another program put at the target's name, which could not go back
// and now has the temporary's name in the folder open as dir, goes to disk
// under that name before the message names it: its content where it is a
// regular file or a folder that the run may read (opening anything else
// could act on a device), and the folder that lists it.
void flush_aside(int dir, const char *name)
{
    struct stat seen, now;
    if (fstatat(dir, name, &seen, AT_SYMLINK_NOFOLLOW) == 0 && (S_ISREG(seen.st_mode) || S_ISDIR(seen.st_mode))) {
        int fd = openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0 && fstat(fd, &now) == 0 && plat_same_file(now, seen)) fsync(fd);
        plat_close_fd(&fd);
    }
    plat_sync_folder(dir);
}

// The temporary, flushed to disk, replaces the target by a rename.
int32_t commit_by_rename(Target &t, FILE *out, int *err)
{
    int32_t step = finish_temp(out, t.unnamed, err);
    if (step != TARGET_DONE) return step;
    // From before the temporary has a name until it has replaced the target,
    // signals wait: an error or a signal in between removes it.
    hold_signals(t);
    if (t.unnamed) {
        // An unnamed temporary is named through its descriptor, so it stays
        // open until it has a name.
        bool named = temp_name_unnamed(fileno(out), lock_folder());
        *err = errno;
        if (!named) {
            std::fclose(out);
            return TARGET_RENAME;
        }
        if (std::fclose(out) != 0) {
            *err = errno;
            return TARGET_CLOSE;
        }
    }
    int32_t put = temp_rename_over(lock_folder(), lock_name_in_folder(), lock_held_file(), &t.told.aside);
    if (put == TEMP_LEFT_ASIDE) {
        // What stood at the name has a temporary's name now, which the
        // message tells.
        flush_aside(lock_folder(), t.told.aside.c_str());
        t.told.aside = plat_join(lock_folder_name(), t.told.aside.c_str());
        return TARGET_NOT_HELD;
    }
    if (put == TEMP_NOT_OVER) return TARGET_NOT_HELD;
    if (put != TEMP_RENAMED) {
        *err = errno;
        return TARGET_RENAME;
    }
    plat_sync_folder(lock_folder());
    return TARGET_DONE;
}

// A new target in an append-only folder: the file without a name, flushed to
// disk, gets the target's name.
int32_t commit_by_link(FILE *out, int *err)
{
    int32_t step = finish_temp(out, true, err);
    if (step != TARGET_DONE) return step;
    bool named = temp_link(fileno(out), lock_folder(), lock_name_in_folder());
    *err = errno;
    if (std::fclose(out) != 0 && named) {
        *err = errno;
        return TARGET_CLOSE;
    }
    if (!named) return TARGET_RENAME;
    plat_sync_folder(lock_folder());
    return TARGET_DONE;
}

// Ends keeping the content aside: everything written through out is kept.
int32_t finish_stage(FILE *out, int *err)
{
    bool flushed = std::fflush(out) == 0;
    *err = errno != 0 ? errno : EIO;
    std::fclose(out);
    if (!flushed && *err == ENOMEM) return TARGET_MEMORY;
    return flushed ? TARGET_DONE : TARGET_WRITE;
}

// The content kept aside, read back whole before anything is written with it:
// TARGET_DONE with *data and *size, TARGET_SCRATCH where the scratch file
// cannot be read back, TARGET_MEMORY where memory runs out.
int32_t take_kept(const char **data, uint64_t *size, int *err)
{
    *size = stage_size();
    int32_t taken = stage_take(data, err);
    return taken == STAGE_TAKEN ? TARGET_DONE : taken == STAGE_READ_FAILED ? TARGET_SCRATCH : TARGET_MEMORY;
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

// The new content kept aside through out, read back whole and within the
// file-size limit, before a write in place changes anything with it:
// TARGET_DONE with *data and *size, else the step that failed.
int32_t take_new_content(FILE *out, const char **data, uint64_t *size, int *err)
{
    int32_t step = finish_stage(out, err);
    if (step == TARGET_DONE) step = take_kept(data, size, err);
    if (step == TARGET_DONE && !size_allowed(*size, err)) step = TARGET_WRITE;
    return step;
}

// Writes count bytes at data into fd at offset at; false with *err set.
bool write_at(int fd, const char *data, uint64_t count, uint64_t at, int *err)
{
    while (count > 0) {
        size_t piece = static_cast<size_t>(std::min<uint64_t>(count, 1 << 30));
        ssize_t done = pwrite(fd, data, piece, static_cast<off_t>(at));
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) {
            *err = done < 0 ? errno : EIO;
            return false;
        }
        data += done;
        count -= static_cast<uint64_t>(done);
        at += static_cast<uint64_t>(done);
    }
    return true;
}

// Cuts the file open as fd to size bytes. A cut that reports a failure while
// the file has that length all the same is done (a copy-on-write file system
// may fail it for room for its own records).
bool cut_to(int fd, uint64_t size, int *err)
{
    if (ftruncate(fd, static_cast<off_t>(size)) == 0) return true;
    int why = errno;
    struct stat now;
    if (fstat(fd, &now) == 0 && static_cast<uint64_t>(now.st_size) == size) return true;
    *err = why;
    return false;
}

// fallocate, asked again where a signal broke it off.
int allocate(int fd, int mode, uint64_t at, uint64_t length)
{
    int rc;
    do rc = fallocate(fd, mode, static_cast<off_t>(at), static_cast<off_t>(length));
    while (rc != 0 && errno == EINTR);
    return rc;
}

// What making room for the new content changed, to be given back where the
// old target stays.
struct Room {
    uint64_t old = 0;                                 // the target's length before
    uint64_t reserved_to = 0;                         // room reserved beyond it, up to here
    std::vector<std::pair<uint64_t, uint64_t>> holes; // the old holes that the reservation filled
};

// The holes of the file open as fd before offset end, as [from, to) ranges.
std::vector<std::pair<uint64_t, uint64_t>> holes_before(int fd, uint64_t end)
{
    std::vector<std::pair<uint64_t, uint64_t>> holes;
    uint64_t at = 0;
    while (at < end) {
        off_t hole = lseek(fd, static_cast<off_t>(at), SEEK_HOLE);
        if (hole < 0 || static_cast<uint64_t>(hole) >= end) break;
        off_t data = lseek(fd, hole, SEEK_DATA);
        uint64_t to = data < 0 ? end : std::min(static_cast<uint64_t>(data), end);
        holes.emplace_back(static_cast<uint64_t>(hole), to);
        at = to;
    }
    return holes;
}

// Gives back the room that was made: the holes are holes again and nothing
// stays reserved beyond the old length. The bytes do not change.
void give_back(int fd, const Room &room)
{
    const int punch = FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE;
    for (const auto &hole : room.holes) allocate(fd, punch, hole.first, hole.second - hole.first);
    if (room.reserved_to > room.old) {
        allocate(fd, punch, room.old, room.reserved_to - room.old);
        // Some file systems keep blocks beyond the end until the file is cut.
        ftruncate(fd, static_cast<off_t>(room.old));
    }
}

// True for a file system that writes every changed block anew (copy on
// write), so that overwriting needs as much free room as writing.
bool copies_on_write(int fd)
{
    const uint64_t COW_FILE_SYSTEMS[] = {
        0x9123683E, // btrfs
        0x2FC12FC1, // zfs
        0xCA451A4E, // bcachefs
    };
    struct statfs info;
    if (fstatfs(fd, &info) != 0) return false;
    for (uint64_t type : COW_FILE_SYSTEMS) {
        if (static_cast<uint64_t>(info.f_type) == type) return true;
    }
    return false;
}

// Bytes rounded up to whole blocks.
uint64_t in_blocks(uint64_t bytes, uint64_t block)
{
    return block == 0 ? bytes : (bytes + block - 1) / block * block;
}

// Makes sure, before any byte of the target open as fd changes, that
// overwriting it with size bytes cannot run out of room: the room is
// reserved where the file system can, extents shared with other files are
// made its own, and what a file system still needs for the overwrite (every
// block on one that copies on write, else the holes that nothing reserved)
// is measured against its free room. False with *err set, and the room
// given back, where it cannot be had.
bool room_made(int fd, uint64_t size, Room *room, int *err)
{
    struct stat now;
    if (fstat(fd, &now) != 0) {
        *err = errno;
        return false;
    }
    room->old = static_cast<uint64_t>(now.st_size);
    uint64_t over = std::min(room->old, size);
    room->holes = holes_before(fd, over);
    bool reserved = false;
    if (size > 0) {
        room->reserved_to = size;
        reserved = allocate(fd, FALLOC_FL_KEEP_SIZE, 0, size) == 0;
        if (!reserved && errno != EOPNOTSUPP && errno != ENOSYS) {
            *err = errno;
            give_back(fd, *room);
            return false;
        }
    }
    // Short of room to unshare: short of room to overwrite. Any other
    // failure leaves it to the measure below.
    if (over > 0 && allocate(fd, FALLOC_FL_UNSHARE_RANGE | FALLOC_FL_KEEP_SIZE, 0, over) != 0 &&
        (errno == ENOSPC || errno == EDQUOT)) {
        *err = errno;
        give_back(fd, *room);
        return false;
    }
    struct statvfs space;
    if (fstatvfs(fd, &space) != 0) return true;
    uint64_t block = space.f_frsize;
    uint64_t need = 0;
    if (copies_on_write(fd)) {
        need += in_blocks(over, block);
    } else if (!reserved) {
        for (const auto &hole : room->holes) need += in_blocks(hole.second - hole.first, block);
    }
    // What grows is written first, and cut off again where it finds no room;
    // but where the overwrite needs room too, the growth takes its share
    // first.
    if (need > 0 && !reserved && size > room->old) need += in_blocks(size, block) - in_blocks(room->old, block);
    if (need > static_cast<uint64_t>(space.f_bavail) * block) {
        *err = ENOSPC;
        give_back(fd, *room);
        return false;
    }
    return true;
}

// Leaves the target as it was where no old byte has changed: cut back to its
// old length and flushed, the room given back.
void leave_as_it_was(int fd, const Room &room)
{
    give_back(fd, room);
    int ignored = 0;
    if (cut_to(fd, room.old, &ignored)) fsync(fd);
}

// Writes the content data of size bytes over the file open as fd, whose
// room is made. What grows beyond the old length is written and flushed
// first; where that fails the file is cut back and the room given back, and
// no old byte has changed. Then the first byte is made one that differs from
// the content's (so no reader takes what follows for a stamp it knows) and
// flushed, the rest is written, the file cut and flushed, and the first byte
// written last: from the first old byte changed until the whole is on disk,
// every reader refuses the file. Where only the flush of that mark fails,
// the old first byte (old_first, -1 where unknown) goes back and the file is
// left as it was. *changed tells a failure after which the file is neither
// the old one nor the new one.
int32_t write_over(int fd, const char *data, uint64_t size, const Room &room, int old_first, int *err,
                   bool *changed)
{
    uint64_t old = room.old;
    *changed = false;
    if (size == 0) {
        // Nothing to write: the file is only cut to empty, and a failure
        // once it is cut leaves it neither old nor new.
        if (!cut_to(fd, 0, err)) return TARGET_WRITE;
        if (fsync(fd) == 0) return TARGET_DONE;
        *err = errno;
        *changed = old > 0;
        return TARGET_WRITE;
    }
    const char mark = static_cast<char>(~data[0]);
    if (size > old) {
        uint64_t from = std::max<uint64_t>(old, 1);
        bool grown = write_at(fd, data + from, size - from, from, err);
        if (grown && old == 0) grown = write_at(fd, &mark, 1, 0, err);
        if (grown && fdatasync(fd) != 0) {
            *err = errno;
            grown = false;
        }
        if (!grown) {
            leave_as_it_was(fd, room);
            return TARGET_WRITE;
        }
    }
    if (old > 0) {
        if (!write_at(fd, &mark, 1, 0, err)) {
            leave_as_it_was(fd, room);
            return TARGET_WRITE;
        }
        if (fdatasync(fd) != 0) {
            *err = errno;
            const char first = static_cast<char>(old_first);
            int ignored = 0;
            if (old_first >= 0 && write_at(fd, &first, 1, 0, &ignored) && fdatasync(fd) == 0) {
                leave_as_it_was(fd, room);
            } else {
                *changed = true;
            }
            return TARGET_WRITE;
        }
    }
    *changed = true;
    uint64_t over = std::min(size, old);
    if (over > 1 && !write_at(fd, data + 1, over - 1, 1, err)) return TARGET_WRITE;
    if (size < old && !cut_to(fd, size, err)) return TARGET_WRITE;
    if (fsync(fd) != 0) {
        *err = errno;
        return TARGET_WRITE;
    }
    if (!write_at(fd, data, 1, 0, err)) return TARGET_WRITE;
    if (fdatasync(fd) != 0) {
        *err = errno;
        return TARGET_WRITE;
    }
    *changed = false;
    return TARGET_DONE;
}

// The first byte of the target held, as the run may read it through the
// file held; -1 where it cannot, or there is none.
int first_byte()
{
    unsigned char first = 0;
    return pread(lock_file(), &first, 1, 0) == 1 ? first : -1;
}

// The new content, whose writing in place failed part way, goes to a file
// of its own (postkeep) whose name ends as the target's name does (".dat",
// ".sym"): its name, or "" where none could be made.
std::string keep_new_content(const char *data, uint64_t size)
{
    std::string target = lock_name_in_folder();
    size_t dot = target.rfind('.');
    std::string suffix = dot != std::string::npos && target.size() - dot == 4 ? target.substr(dot) : "";
    return keep_content(data, size, suffix.c_str(), lock_folder(), lock_folder_name());
}

// The existing target takes the kept content in place: only once the
// content is read back whole, the file-size limit allows it and room for it
// is made, under the lock that keeps readers off while bytes change, and
// with the signals that would end the run held until it is whole and
// flushed, or until the content is kept in a file of its own where a
// failure left the target refused.
int32_t commit_in_place(Target &t, FILE *out, int *err)
{
    const char *data = nullptr;
    uint64_t size = 0;
    int32_t step = take_new_content(out, &data, &size, err);
    if (step != TARGET_DONE) return step;
    lock_content(t.place_fd, F_WRLCK);
    Room room;
    if (!room_made(t.place_fd, size, &room, err)) return TARGET_WRITE;
    int old_first = first_byte();
    hold_signals(t);
    bool changed = false;
    step = write_over(t.place_fd, data, size, room, old_first, err, &changed);
    if (changed) t.told.kept = keep_new_content(data, size);
    t.told.kept_asked = changed;
    // Closing lets the readers in again.
    int fd = t.place_fd;
    t.place_fd = -1;
    if (close(fd) != 0 && step == TARGET_DONE) {
        *err = errno;
        step = TARGET_CLOSE;
    }
    return step;
}

// A new target in an append-only folder where no file without a name can be
// made is created under its name and written as a target in place is, with
// the signals that would end the run held until it is whole: until then
// every reader refuses it. The folder keeps the name whatever happens, so
// a failure once it is made keeps the new content in a file of its own.
int32_t commit_created(Target &t, FILE *out, int *err)
{
    const char *data = nullptr;
    uint64_t size = 0;
    int32_t step = take_new_content(out, &data, &size, err);
    if (step != TARGET_DONE) return step;
    hold_signals(t);
    int fd = openat(lock_folder(), lock_name_in_folder(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
        *err = errno;
        return TARGET_RENAME;
    }
    lock_content(fd, F_WRLCK);
    Room room;
    bool changed = false;
    step = room_made(fd, size, &room, err) ? write_over(fd, data, size, room, -1, err, &changed) : TARGET_WRITE;
    // Once the name is made, a failure leaves neither no file nor the new
    // one, whatever write_over left: an empty or a refused file.
    t.told.kept_asked = step != TARGET_DONE;
    if (t.told.kept_asked) t.told.kept = keep_new_content(data, size);
    if (close(fd) != 0 && step == TARGET_DONE) {
        *err = errno;
        step = TARGET_CLOSE;
    }
    if (step == TARGET_DONE) plat_sync_folder(lock_folder());
    return step;
}

} // namespace

int target_prepare(const char *name, const std::vector<std::string> &inputs)
{
    Target &t = target0;
    if (target_planned(name)) return 0;
    drop_target();
    target_told();
    t.name = name;
    int failure = lock_take(name, inputs);
    if (failure == 0) failure = plan_target(t);
    if (failure != 0) {
        // What the lock found at the name stays known when it is let go.
        const char *kind = lock_kind();
        drop_target();
        t.kind = kind;
    }
    return failure;
}

bool target_planned(const char *name)
{
    return target0.way != WAY_NONE && target0.name == name;
}

const char *target_kind()
{
    return target0.kind;
}

FILE *target_open(const char *name)
{
    int failure = target_prepare(name, {});
    if (failure != 0) {
        errno = failure;
        return nullptr;
    }
    // What the plan made is handed out once.
    FILE *out = target0.ready;
    target0.ready = nullptr;
    if (out == nullptr) errno = EBADF;
    return out;
}

int32_t target_commit(FILE *out, int *err)
{
    *err = 0;
    Target &t = target0;
    int32_t step = TARGET_WRITE;
    switch (t.way) {
    case WAY_REPLACE:
        step = commit_by_rename(t, out, err);
        break;
    case WAY_LINK_NEW:
        step = commit_by_link(out, err);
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
    if (step == TARGET_DONE) *err = 0;
    // The lock goes once the target is in place; a failure ends the run,
    // which lets go of everything anyway. Signals wait only for a message
    // that has something to name.
    drop_target();
    if (!t.told.kept_asked && t.told.aside.empty()) release_signals(t);
    return step;
}

const char *target_kept()
{
    return target0.told.kept_asked ? target0.told.kept.c_str() : nullptr;
}

const char *target_aside()
{
    return target0.told.aside.empty() ? nullptr : target0.told.aside.c_str();
}

void target_told()
{
    release_signals(target0);
    target0.told = Told{};
}

void target_reset()
{
    drop_target();
    target_told();
}
