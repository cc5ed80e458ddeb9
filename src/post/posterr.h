// The one place that reports trouble: numbered error templates, the notices
// with their count and list, the internal-failure note, and the end of the run.
#ifndef POSTERR_H
#define POSTERR_H

#include <cstddef>
#include <cstdint>

#include "slist.h"

enum ErrorCode : int32_t {
    ERR_CONF_VALUE = 0,
    ERR_CONF_FORMAT = 1,
    ERR_BAD_DATAFILE = 2,
    ERR_BAD_STAMP = 3,
    ERR_NUMBER_FORMAT = 4,
    ERR_SYMBOL_FILE = 5,
    ERR_CLOSE = 6,
    ERR_USAGE = 7,
    ERR_CREATE = 8,
    ERR_COMMAND_LINE = 9,
    ERR_INTERNAL = 11,
    ERR_CONF_MISSING = 12,
    ERR_NONE = 13,
    ERR_OPEN = 14,
    ERR_NO_MEMORY = 15,
    ERR_READ = 16,
    ERR_WRITE = 17,
};

enum ErrorMode : int32_t {
    ERR_MODE_CONTINUE = 0,
    ERR_MODE_EXIT = 1,
    ERR_MODE_EXIT_IF_FATAL = 2,
};

enum NoticeCode : int32_t {
    NOTICE_SYM_NEWER = 1,
    NOTICE_DATA_NEWER_DISCARDED = 2,
    NOTICE_SYM_OLDER = 3,
    NOTICE_DATA_OLDER = 4,
    NOTICE_DATA_UNKNOWN_FILE = 6,
    NOTICE_DATA_NEWER_REPLACES = 7,
    NOTICE_DATA_SIZES_DIFFER = 8,
    NOTICE_HEADER_DIFFERENT = 10,
};

// An error keeps at most ERR_ARG_SIZE - 1 characters of each of its texts,
// and one that names a file and a reason shows ERR_TEXT_SHOWN of each.
constexpr size_t ERR_ARG_SIZE = 1000;
constexpr size_t ERR_TEXT_SHOWN = 450;

void err_set_args(const char *first, const char *second);
void err_set_line(uint32_t line);
// Prints the report for code and acts on mode; returns only in mode 0, and in
// mode 2 for a code that is no real error.
void err_report(int32_t code, int32_t mode);
// err_report in ERR_MODE_EXIT, for callers that must not go on.
[[noreturn]] void err_fatal(int32_t code);
const char *err_format(int32_t code);
bool err_is_real_error(int32_t code);
void err_internal_at(const char *module, uint32_t line);
// The internal-failure note followed by error 11.
[[noreturn]] void err_internal_fatal(const char *module, uint32_t line);

void err_set_notice_args(const char *first, const char *second);
void err_print_notice(int32_t notice);
char *err_format_notice(int32_t notice);
uint32_t err_notice_count();
SList *err_notice_list();

// Every end of the process passes here (exit status 0 or 1).
[[noreturn]] void err_exit(int status);

// Puts the module back to its start values (tests only).
void err_reset();

#endif
