// The lock that adding runs into one target take turns by, and the target's
// file and folder that the run holds under it.
//
// The lock is on the file that the target's name resolves to (links
// followed), with no lock file; for a target that does not exist yet, on its
// folder. A finished run replaces that file, so a run that gets the lock
// checks that the name still gives the locked file, and else tries again
// with what the name now gives: the name is resolved for good only under
// the lock.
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
// - A run that waits for the lock just waits. Where the folder of a new
//   target cannot be opened to be locked (a folder the run may write but not
//   read), the run goes without.
#ifndef POSTLOCK_H
#define POSTLOCK_H

#include <sys/stat.h>

// Waits for the lock on the target called name and holds the file and
// folder it resolves to; a lock held for another target is let go first.
// 0, or the system error that stopped it: ENOENT for a name that reaches a
// file only through a link to a descriptor of a file without a name (it has
// no folder), ELOOP where tries keep finding what they started from (a link
// to the run's own descriptor, as a loop of links); EISDIR or EINVAL where
// no regular file stands there, and then lock_kind says what does; another
// error where the run may neither read nor write the file, or its folder
// cannot be reached.
int lock_take(const char *name);
// What stood at the name when lock_take found no regular file, else null.
const char *lock_kind();

// The existing target held (its descriptor, and its facts as found under the
// lock), or -1 and null for a target that does not exist yet.
int lock_file();
const struct stat *lock_held_file();
// The target's folder held (read where the run may, else only as a path),
// and the target's name in it.
int lock_folder();
const char *lock_name_in_folder();
// Opens the existing target held again with flags (never another file);
// -1 with errno set.
int lock_reopen(int flags);

// Lets go of the lock and of all that is held.
void lock_release();

#endif
