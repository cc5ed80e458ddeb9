// The platform layer: file names with backslashes, the file search with "*"
// and "?", the directory part of an argument, text-mode reading and the
// 24-character local-time text; the inputs a run has read, remembered so that
// no output overwrites one, and the shared lock a symbol or data file is read
// under; the adding target, replaced as a whole or written in place under a
// lock on its file; temporary files, without a name where the file system
// allows it (else named .vivizur-XXXXXXXXXXXX.tmp) and removed on every end
// of the run, with the signals that end a run; the standard streams; the
// processors a run may use, and how a process ends. No other module calls the
// system for these.
#ifndef POSTPLAT_H
#define POSTPLAT_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// The name with every backslash read as "/".
std::string plat_native_name(const char *name);

// Opens a file; mode is that of fopen. Backslashes count as "/", and a
// directory opened for reading fails with EISDIR before anything is read.
// A text-mode read stream ("r") drops a carriage return before a line feed
// and ends at a Ctrl-Z byte; writing is byte for byte.
FILE *plat_fopen(const char *name, const char *mode);
// plat_fopen for a symbol or data file that is to be read ("r", "rb"): a
// regular file is read under a shared lock, held until the stream is closed,
// which first waits while a run writes that file in place (and keeps such a
// run from starting to). The file the run holds as its adding target is read
// under that lock; a file that takes no lock is read as it is.
FILE *plat_fopen_shared(const char *name, const char *mode);

// The entries whose names match the last component of pattern ("*" any run,
// "?" one character; no other character is special), "." and ".." excluded,
// in ascending byte order. A pattern without wildcards finds itself when the
// path exists. Only the found names are returned, without directory part.
std::vector<std::string> plat_find_files(const char *pattern);

// The text before the last "/" or "\"; "/" when that separator comes first;
// empty without a separator.
std::string plat_dir_part(const char *arg);

// The 24-character asctime text of a local time, without line end, into out
// (25 bytes); "??? ??? ?? ??:??:?? ????" when the time cannot be converted.
void plat_asctime(int64_t seconds, char out[25]);
// The current local time in the same form.
void plat_now_text(char out[25]);

// Gives memory that the process freed back to the system where it can.
void plat_release_free_memory();

// --- Files the run reads, and its outputs ------------------------------------
// Every regular file opened for reading through plat_fopen is remembered, so
// that an output can be refused when it would overwrite one of them.

// The name under which an input file was opened that name denotes as well
// (same device and inode, links followed), or null.
const char *plat_input_named_by(const char *name);
// True when the two names would write the same file: the same existing file,
// or the same path once links and the folder are resolved.
bool plat_same_output(const char *a, const char *b);
// Null when name does not exist or is a regular file (links followed), else a
// text saying what stands there ("Is a directory", "Is a FIFO" ...).
const char *plat_not_regular_text(const char *name);

// --- The target of an adding run --------------------------------------------
// The file that the target's name resolves to (links followed) is replaced
// as a whole: the new content goes to a temporary file beside it, without a
// name where the file system allows it and private to the run until it has
// the old file's owner, group, access ACL (or none, as the old file has
// none), mode and extended attributes; at commit it is flushed to disk, named
// and renamed over the target, and the folder is flushed after. A writable
// target that a rename cannot replace (no file can be created beside it, a
// sticky folder, an append-only or immutable folder or file, a file mounted
// there) or whose owner, group, ACL or attributes a new file cannot take is
// written in place: the content is kept aside until it is complete (in a
// scratch file in TMPDIR while that takes it, else in memory), and the old
// target is overwritten only once the file-size limit allows the whole and
// room for it is reserved; what grows beyond the old length is written and
// flushed first, and cut off again where that fails, so a failure leaves the
// old target byte for byte. While bytes of the target change, readers are
// kept off (plat_fopen_shared) and the signals that would end the run wait.
// A new target in an append-only folder is made without a name there and
// gets its name once it is whole (where no file without a name can be given
// a name, it is created under its name with signals held).
//
// All of this is decided by plat_target_prepare, before the caller reads any
// input. From plat_target_prepare until the target is in place the run holds
// an exclusive lock on the target's file (on its folder while it does not
// exist), taken before the name is resolved for good, so adding runs into
// one target follow one another; where the folder of a new target cannot be
// opened to be locked, the run goes without. Once the lock is held, every
// check and every write is made on the file and folder held, never on the
// name again.

enum PlatTargetStep : int32_t {
    PLAT_TARGET_DONE = 0,
    PLAT_TARGET_WRITE,  // flushing the content failed
    PLAT_TARGET_CLOSE,  // closing it failed
    PLAT_TARGET_RENAME, // putting it in place failed
    PLAT_TARGET_SCRATCH, // reading back the content kept aside failed
};

// Waits for the target's lock, resolves its name under it and decides how
// the new content is put in place, making the temporary (or the place the
// content is kept) already; a second call for the same name does nothing.
// 0, or the system error that stopped it: a target that is not writable;
// ENOENT for a name that reaches a file only through a link to a descriptor
// of a file without a name, ELOOP where tries for the lock keep finding what
// they started from (a link to the run's own descriptor); for a name that
// under the lock gives no regular file, EISDIR or EINVAL, and then
// plat_target_kind says what stands there. Nothing that is no regular file
// is ever opened.
int plat_target_prepare(const char *name);
// What stood at the target's name when plat_target_prepare found no regular
// file there (as plat_not_regular_text says it), else null.
const char *plat_target_kind();
// The name under which an input was opened that is the file held as the
// target (the same file, whatever name gives it now), or null.
const char *plat_target_input();
// The stream for the new content, or null with errno set.
FILE *plat_target_open(const char *name);
// Flushes, closes and puts the written content in place; *err receives the
// system error of a failed step. The lock is released.
int32_t plat_target_commit(FILE *out, int *err);
// The folder that holds the content kept aside (TMPDIR, else /tmp), for the
// error of a failed PLAT_TARGET_SCRATCH.
const char *plat_scratch_folder();

// Removes a named temporary not yet put in place (called on every end of the
// run, and by the handlers of every signal whose default action ends a
// process and that can be caught, which then do what the signal did at the
// start). Those handlers are there only while a temporary has a name, never
// for a signal ignored at the start; once none is left, each signal does
// again what it did at the start.
void plat_run_cleanup();
// Notes what the signals that end a run do at the start, ignores SIGXFSZ, so
// that a file-size limit makes a write fail instead of ending the run without
// a word, and gives SIGCHLD its default action.
void plat_init_signals();

// --- Temporary files --------------------------------------------------------
// A temporary is private until it is put in place: it is made with
// permission for its owner alone, and without a name where the file system
// allows it, so that nothing is left of it however the run ends.

// A file without a name in folder, open for reading and writing; -1 with
// errno set where none can be made there.
int plat_unnamed_file(const char *folder);
// The same in the temporary folder (TMPDIR, else /tmp); where its file system
// has no unnamed files, a file named as every temporary is, whose name is
// removed at once, the signals that end the run held over that moment.
int plat_scratch_file();
// Gives the file without a name open as fd the name path, which must not
// exist; false with errno set.
bool plat_name_file(int fd, const char *path);
// Gives the file open as fd the mode that creating a file in folder gives
// (0666 less the umask); false where a default ACL of the folder decides it.
bool plat_give_created_mode(int fd, const char *folder);
// The folder of a file name ("." for a name without one).
std::string plat_folder_of(const char *name);

// --- Processes ----------------------------------------------------------------
// The processors this process may run on.
int plat_cpu_count();
// Every standard stream that is closed at start is held by a descriptor that
// fails reads and writes as a closed one does ("Bad file descriptor"), so
// that no file of the run ever takes its place.
void plat_hold_standard_streams();
// From now on plat_exit ends the process at once, running no exit handlers
// (a copy of the process that shares the run's files).
void plat_set_quick_exit();
// Ends the process with status after the standard streams are flushed.
[[noreturn]] void plat_exit(int status);

// Forgets the remembered inputs and the target, and puts the module back to
// its start values (tests only).
void plat_reset();

// --- Writing to descriptors that others hand over -----------------------------
// Standard output and standard error are the caller's, and may be in
// non-blocking mode as the caller left them (a pipe); they stay so. A write
// that finds a descriptor full (EAGAIN) waits for room (poll for POLLOUT)
// and carries on, so nothing is lost and the run does not fail for it; one
// that poll finds ready and that still takes nothing is asked again only
// after a pause that grows, so that waiting never spins.

// Writes the size bytes at data to fd, waiting for room where fd is full.
// The bytes written: size, or fewer with errno set for the failure that
// stopped the write (what went out stays).
size_t plat_write_all(int fd, const void *data, size_t size);
// Waits until fd, found full, takes bytes again; idle counts the waits just
// before this one after which fd still took nothing (0 for the first). False
// with errno set.
bool plat_wait_for_room(int fd, int idle);
// In a copy of the process whose standard streams go to a channel that is
// read only after it ends: from now on a full descriptor fails the write
// (EAGAIN) instead of waiting for room that never comes.
void plat_never_wait_for_room();

#endif
