// The target of an adding run, from its lock to its new content in place.
//
// The file that the target's name resolves to (links followed) is replaced
// as a whole: the new content goes to a temporary file beside it (posttemp),
// private to the run until it has the old file's owner, group, access ACL
// (or none, as the old file has none), mode and extended attributes; at
// commit it is flushed to disk, named and put in the place of the file held
// (only of that file: another one put at the name meanwhile stays, and the
// run ends with an error), and the folder is flushed after.
//
// A writable target that a rename cannot replace (no file can be created
// beside it, a sticky folder, an append-only or immutable folder or file, a
// file mounted there), whose owner, group, ACL or attributes a new file
// cannot take, or that has other names (hard links), which a rename would
// leave naming the old file, is written in place: the content is kept aside until it is
// complete (poststage) and read back whole, and the old target is
// overwritten only once the file-size limit allows the whole and room for
// every block to write is made (reserved, unshared, or measured against the
// free room where the file system copies on write or the target has holes);
// what grows beyond the old length is written and flushed first, and cut off
// again where that fails, so every failure up to there leaves the old target
// byte for byte. Then its first byte is made one that differs from the
// content's and flushed, so that every reader refuses the file (its stamp is
// no stamp), the rest is written and flushed, and the first byte comes last.
// While its bytes change, readers are kept off (postlock's content lock)
// and the signals that end the run are held (postsig).
//
// A new target in an append-only folder is made without a name there and
// gets its name once it is whole; where no file without a name can be given
// a name, it is created under its name with signals held and written as a
// target in place is.
//
// What it promises:
// - A target written in place is the old one, the whole new one, or one that
//   every reader refuses; SIGKILL or a power loss cannot make it read as
//   other counts.
// - Nothing is lost while the run lives: where writing in place fails once
//   the target is refused, the new content goes to a file of its own
//   (postkeep) that target_kept names (copied over the target, or added into
//   it, it gives the sum); where only the flush of the first byte's mark
//   fails, the old first byte goes back, and the old target stays. A file
//   that a failure leaves for the message to name (target_kept,
//   target_aside) is flushed under that name, its folder too, before the
//   message, as far as the run may read them (postkeep tells what a kept
//   file whose folder cannot be flushed gets), and the signals that end the
//   run wait until the message is written.
// - All of this is decided by target_prepare, before the caller reads any
//   input, so that whatever stops it ends the run before any work.
// - From target_prepare until the target is in place the run holds the
//   adding lock (postlock), so adding runs into one target follow one
//   another, and every check and every write is made on the file and folder
//   held under it, never on the name again.
// - The caller has closed every input before target_commit: the exclusive
//   content lock of a write in place waits for the readers of the target,
//   and locks of open files have no deadlock detection, so two runs adding
//   crosswise (into A reading B, into B reading A) that kept an input open
//   would wait on each other for ever.
#ifndef POSTTARGET_H
#define POSTTARGET_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

enum TargetStep : int32_t {
    TARGET_DONE = 0,
    TARGET_WRITE,    // flushing the content failed
    TARGET_CLOSE,    // closing it failed
    TARGET_RENAME,   // putting it in place failed
    TARGET_SCRATCH,  // reading back the content kept aside failed
    TARGET_MEMORY,   // memory ran out for the content kept aside (the target is untouched)
    TARGET_NOT_HELD, // another file, or none, stood at the name; both stay as they were
};

// Waits for the target's lock, resolves its name under it, tells which of
// the inputs named are the target (postlock) and decides how the new content
// is put in place, making the temporary (or the place the content is kept)
// already; a second call for the same name does nothing, one for another
// name first lets go of all the first one held.
// 0, or the system error that stopped it: a target that is not writable;
// ENOENT for a name that reaches a file only through a link to a descriptor
// of a file without a name, ELOOP where tries for the lock keep finding what
// they started from (a link to the run's own descriptor); for a name that
// under the lock gives no regular file, EISDIR or EINVAL, and then
// target_kind says what stands there.
int target_prepare(const char *name, const std::vector<std::string> &inputs);
// True when target_prepare has made the plan for name and holds its lock.
bool target_planned(const char *name);
// What stood at the target's name when target_prepare found no regular file
// there (as plat_kind_text says it), else null.
const char *target_kind();
// The stream for the new content, or null with errno set; a target not
// prepared yet is prepared first, with no input among its names.
FILE *target_open(const char *name);
// Flushes, closes and puts the written content in place; *err receives the
// system error of a failed step. All that the target held is let go of.
int32_t target_commit(FILE *out, int *err);
// After a commit whose write in place failed once the target was neither
// its old nor its new content: the name of the file that keeps the whole
// new content (in TMPDIR, else beside the target), or "" where no such file
// could be made. Null after every other commit.
const char *target_kept();
// After a commit that found another file at the target's name and could not
// put it back (TARGET_NOT_HELD): the name that file has now, while the
// target's name holds the new content. Null after every other commit.
const char *target_aside();
// Ends what a failed commit kept for its message: after a commit for which
// target_kept or target_aside names a file, the signals that end the run
// wait until the caller has written the message that names it and calls
// this; a signal that came meanwhile takes effect now, and target_kept and
// target_aside give null again.
void target_told();
// Lets go of all that the target holds (tests only).
void target_reset();

#endif
