// What the program asks of the operating system beyond the C library, in its
// own terms: file names with backslashes, opening a file in text mode, the
// file search with "*" and "?", the directory part of an argument, what a
// name gives (links followed, the kind of file, the same file as another),
// opening again a file already held, the 24-character local-time text, the
// processors a run may use and the memory it gives back.
#ifndef POSTPLAT_H
#define POSTPLAT_H

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// The name with every backslash read as "/".
std::string plat_native_name(const char *name);

// Opens a file; mode is that of fopen. Backslashes count as "/", and a
// directory opened for reading fails with EISDIR before anything is read.
// A text-mode read stream ("r") drops a carriage return before a line feed
// and ends at a Ctrl-Z byte; writing is byte for byte. Files the run reads
// are opened through postinput, which remembers them.
FILE *plat_fopen(const char *name, const char *mode);
// plat_fopen that also gives the descriptor of the file read or written
// (for a text-mode stream, the one under it) in *fd.
FILE *plat_fopen_fd(const char *name, const char *mode, int *fd);
// The read stream (mode "r", text, or "rb") over the file open as fd, which
// it takes over: closed with the stream, or at once where no stream can be
// made (null, errno set).
FILE *plat_fdopen_read(int fd, const char *mode);

// The entries whose names match the last component of pattern ("*" any run,
// "?" one character; no other character is special), "." and ".." excluded,
// in ascending byte order. A pattern without wildcards finds itself when the
// path exists. Only the found names are returned, without directory part.
std::vector<std::string> plat_find_files(const char *pattern);

// The text before the last "/" or "\"; "/" when that separator comes first;
// empty without a separator.
std::string plat_dir_part(const char *arg);
// name in folder: the two joined by one "/", none added where folder is
// empty or ends in a separator already ("/" or "\").
std::string plat_join(const char *folder, const char *name);
// The folder of a file name ("." for a name without one), and its last part.
std::string plat_folder_of(const char *name);
std::string plat_file_of(const char *name);

// The native name with the symbolic links of its last component followed to
// the name they finally give, each link's text read whole; that name need
// not exist. As many links in a row are followed as the system follows (40);
// empty with errno ELOOP beyond, as where the links loop.
std::string plat_resolve_links(const char *name);
// The name under which /proc gives the file open as fd (/proc/self/fd/N):
// opening it opens that very file again, whatever name it has now.
std::string plat_fd_name(int fd);
// Opens the file open as fd (found as seen) again with flags: through /proc,
// which gives that very file whatever its name gives now. Where /proc is
// missing, by its name path, kept only where that still gives the file (else
// ESTALE). -1 with errno set.
int plat_reopen(int fd, const char *path, int flags, const struct stat &seen);
// Flushes the folder open as dir (to read, or only as a path) to disk: 0, or
// the system error. A file system that flushes no folders (EINVAL) has
// nothing more to do.
int plat_sync_folder(int dir);
// Closes *fd where it is open, and marks it closed (-1).
void plat_close_fd(int *fd);
// True when the two are the same file (device and inode).
bool plat_same_file(const struct stat &a, const struct stat &b);
// True when the two native names give the same file, or both give none.
bool plat_same_file_named(const char *a, const char *b);
// Why a file of this mode is no regular one ("Is a directory", "Is a FIFO" ...).
const char *plat_kind_text(mode_t mode);
// Null when name does not exist or is a regular file (links followed), else a
// text saying what stands there.
const char *plat_not_regular_text(const char *name);
// True when the two names would write the same file: the same existing file,
// or the same path once links and the folder are resolved.
bool plat_same_output(const char *a, const char *b);

// The 24-character asctime text of a local time, without line end, into out
// (25 bytes); "??? ??? ?? ??:??:?? ????" when the time cannot be converted.
void plat_asctime(int64_t seconds, char out[25]);
// The current local time in the same form.
void plat_now_text(char out[25]);

// The processors this process may run on.
int plat_cpu_count();
// Gives memory that the process freed back to the system where it can.
void plat_release_free_memory();

#endif
