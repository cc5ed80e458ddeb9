// Temporary files. They are made without a name where the file system
// allows it (O_TMPFILE), so that no other process can open them and nothing
// of them outlives the run; else, and for the moment before a rename, they
// are named .vivizur-XXXXXXXXXXXX.tmp (twelve random letters and digits).
// Scratch files go to TMPDIR (else /tmp).
//
// What it promises:
// - A temporary is made private to the run (permission for its owner alone)
//   unless the caller asks for the mode that creating a file gives.
// - The run has at most one named temporary at a time (temp_create_named,
//   temp_name_unnamed). It is removed on every end of the run: by
//   temp_cleanup on the way out, and by the signals that end the run
//   (postsig) while it has a name; signals are held while it changes.
// - A scratch file in a folder whose file system has no files without a
//   name is named only for the moment of its making, with signals held.
#ifndef POSTTEMP_H
#define POSTTEMP_H

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

// Calls make with names made of prefix, twelve random letters and digits
// and suffix while it fails for a name that is taken (EEXIST): true once
// make succeeds, else false with errno set.
bool temp_with_random_name(const char *prefix, const char *suffix, const std::function<bool(const char *)> &make);

// A file without a name in the folder open as dir, open for reading and
// writing, with the permission bits mode before the umask; -1 with errno set.
int temp_unnamed_at(int dir, mode_t mode);
// The same in the folder named folder, private to the run.
int temp_unnamed_file(const char *folder);
// True when the file without a name open as fd can be given one: without
// /proc only a privileged process can.
bool temp_can_be_named(int fd);
// Gives the file without a name open as fd the name name in the folder open
// as dir (AT_FDCWD: the current one), which must not exist; false with errno
// set.
bool temp_link(int fd, int dir, const char *name);

// Creates the run's named temporary in the folder open as dir, exclusively,
// with the permission bits mode before the umask; its descriptor, or -1 with
// errno set.
int temp_create_named(int dir, mode_t mode);
// Gives the file without a name open as fd a temporary's name in the folder
// open as dir, and makes it the run's named temporary; false with errno set.
bool temp_name_unnamed(int fd, int dir);
enum TempRename : int32_t {
    TEMP_RENAMED = 0,   // the temporary stands at the name, and is no temporary any more
    TEMP_RENAME_FAILED, // errno says why; the temporary is kept
    TEMP_NOT_OVER,      // another file, or none, stood at the name: it stays as it was
    TEMP_LEFT_ASIDE,    // another file stood at the name and could not go back: the temporary
                        // took the name, and that file has the temporary's name
};

// Puts the run's named temporary in the place of name in the folder open as
// dir, only where the file there is over (the file the caller holds), or
// where nothing stands there for a null over. One of three ways, the first
// that the file system can do: the two are exchanged, and where what came
// out is another file, exchanged back (where that fails, *aside receives
// the name in dir that the other file now has); for a null over, a rename
// that replaces nothing; else what stands at the name is looked at just
// before a plain rename, which leaves a moment in between.
int32_t temp_rename_over(int dir, const char *name, const struct stat *over, std::string *aside);
// Removes the run's named temporary, where there is one (every end of the
// run passes here).
void temp_cleanup();

// A scratch file without a name in the temporary folder; where its file
// system has no files without a name, one named as every temporary is,
// whose name is removed at once with the signals that end the run held.
int temp_scratch_file();
// The temporary folder: TMPDIR, else /tmp.
const char *temp_scratch_folder();

// Gives the file open as fd the mode that creating a file in the folder
// (named folder, or open as dir) gives, 0666 less the umask; false where a
// default ACL of the folder decides that instead.
bool temp_give_created_mode(int fd, const char *folder);
bool temp_give_created_mode_at(int fd, int dir);

#endif
