// The platform layer: file names with backslashes, the file search with "*"
// and "?", the directory part of an argument, text-mode reading and the
// 24-character local-time text. No other module calls the system for these.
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

// Gives the file open for writing as out the permission bits of target, when
// target is an existing regular file (a replacement keeps them).
void plat_copy_mode(FILE *out, const char *target);

// Replaces target by the written temporary file; 0 on success, else errno.
int plat_rename(const char *from, const char *to);
void plat_remove(const char *name);

// A file that is removed when the run ends before it was handed over (a
// temporary written in place of an adding target); null forgets it.
void plat_set_cleanup_file(const char *name);
// Removes the registered file, if any (called on every end of the run).
void plat_run_cleanup();

#endif
