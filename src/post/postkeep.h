// Files that keep what a run could not put in place: where writing a target
// in place fails once an old byte has changed, the whole new content, which
// the run still holds, goes to a file of its own that outlives the run and
// that the error names, as an editor keeps its swap file.
//
// What it promises:
// - The file is private to the run's user (permission for its owner alone),
//   and its name ends as the target's does (".dat", ".sym"), so that it can
//   be named as an input of its kind.
// - A name it gives holds the whole content, flushed: the file is flushed
//   before it is named where the file system has files without a name (else
//   it is named from the start, as nobody is told of it yet), and its folder
//   is flushed once it has its name, so that the name is on disk too. Where
//   writing, flushing or naming the file fails, nothing of it is left there.
// - It goes to TMPDIR, else beside the target; where neither takes it, the
//   caller is told that it is lost. A whole, named file whose folder cannot
//   be flushed (a folder the run may write but not read) is never thrown
//   away for that: the next place is tried, and where that does no better,
//   the file is kept and named all the same.
#ifndef POSTKEEP_H
#define POSTKEEP_H

#include <cstdint>
#include <string>

// The names of files that keep content beyond the run begin so.
constexpr char KEEP_PREFIX[] = "vivizur-kept-";

// Keeps the size bytes at data in a file named KEEP_PREFIX, twelve random
// letters and digits and suffix: in TMPDIR, else in the folder open as dir
// (named folder). Its name, folder and all, or "" where neither takes it.
std::string keep_content(const char *data, uint64_t size, const char *suffix, int dir, const char *folder);

// keep_content in the folder open as dir alone: the file's name in it, or
// "" with errno set and nothing of it left; *folder_flushed tells whether
// the folder, and so the name, is on disk as well.
std::string keep_in(int dir, const char *data, uint64_t size, const char *suffix, bool *folder_flushed);

#endif
