// The locks on the files a run adds into and reads: the lock that adding
// runs into one target take turns by, with the target's file and folder that
// the run holds under it, and the content lock of readers and of a writer in
// place.
//
// Every lock on a file is a lock of the open file (not of the process) on a
// range of its own, so that one kind of lock serves turns, readers and
// writers alike, on local and network file systems: the turn is an exclusive
// lock on the one byte at LOCK_TURN_BYTE, far past any content; readers hold
// a shared and a writer in place an exclusive lock on the content, every byte
// before it. So a run never waits for its own turn, and runs that add
// crosswise never wait on each other for ever.
//
// The turn is taken on the file that the target's name resolves to (links
// followed), with no lock file, opened for writing where the run may (an
// exclusive lock needs that on a network file system); a file that cannot be
// so opened, or takes no such lock, is locked whole with flock instead, and
// so is the folder of a target that does not exist yet. A finished run
// replaces that file, so a run that gets the lock checks that the name still
// gives the locked file, and else tries again with what the name now gives:
// the name is resolved for good only under the lock.
//
// What it promises:
// - What stands at the name is looked at through a descriptor that does not
//   open it, and a regular file is opened through that descriptor: what is
//   no regular file is never opened, even when the name is swapped between
//   two looks. Only where /proc is missing is a file opened again by its
//   name, and kept only where that still gives the file seen.
// - From lock_take on, the file and folder held are what every later check
//   and write goes through (lock_file, lock_folder, lock_reopen); the name
//   is not looked at again.
// - Which inputs are the target is decided once, right after the file is
//   held: the inputs whose names, links followed, then give the file held
//   (same device and inode) are the target (lock_names_target), whatever is
//   renamed afterwards. Only a rename in the moment between taking hold and
//   that look can change the answer.
// - A run that waits for the lock just waits. Where no lock can be had (the
//   folder of a new target cannot be opened, a file system without locks, a
//   folder on a network file system), the run goes without.
#ifndef POSTLOCK_H
#define POSTLOCK_H

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

// The byte whose lock is the turn: 2^62, beyond any content a run writes.
constexpr int64_t LOCK_TURN_BYTE = INT64_C(1) << 62;

// Waits for the lock on the target called name and holds the file and
// folder it resolves to; a lock held for another target is let go first.
// Right after the file is held for good (after any tries that found it
// replaced while the run waited), every name of inputs is looked at once.
// 0, or the system error that stopped it: ENOENT for a name that reaches a
// file only through a link to a descriptor of a file without a name (it has
// no folder), ELOOP where tries keep finding what they started from (a link
// to the run's own descriptor, as a loop of links); EISDIR or EINVAL where
// no regular file stands there, and then lock_kind says what does; another
// error where the run may neither read nor write the file, or its folder
// cannot be reached.
int lock_take(const char *name, const std::vector<std::string> &inputs);
// What stood at the name when lock_take found no regular file, else null.
const char *lock_kind();

// The existing target held (its descriptor, and its facts as found under the
// lock), or -1 and null for a target that does not exist yet.
int lock_file();
const struct stat *lock_held_file();
// The target's folder held (read where the run may, else only as a path),
// its name as the target's name and links gave it, and the target's name in
// it.
int lock_folder();
const char *lock_folder_name();
const char *lock_name_in_folder();
// Opens the existing target held again with flags (never another file);
// -1 with errno set.
int lock_reopen(int flags);
// True when name is one of the inputs that gave the existing target held
// when lock_take looked at them: that input is read through the file held.
bool lock_names_target(const char *name);

// Waits until the content of the file open as fd may be locked for reading
// (F_RDLCK, shared) or writing (F_WRLCK, exclusive); the lock lasts until the
// file is closed. A file that takes no such lock (a pipe, a file system
// without locks) goes without.
void lock_content(int fd, short kind);

// Lets go of the lock and of all that is held.
void lock_release();

#endif
