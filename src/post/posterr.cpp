/*
 * Formats and prints the program's error messages and notices, and ends the run when the mode
 * requires it. Message texts are stored in one module-wide struct by err_set_args or
 * err_set_notice_args. Formatting then fills a template chosen by the error or notice code and
 * clears the stored texts. err_report prints usage for ERR_USAGE and otherwise exits or returns
 * according to the mode. Notices are also kept in a list and counted.
 */
#include "posterr.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "postio.h"
#include "posttemp.h"
#include "postutil.h"

namespace {

// Indexed by error code from 0 to 17. The %.450s and %.900s limits keep a filled template within
// the buffer used by err_format.
const char *const error_templates[] = {
    "Configuration parameter %.450s has illegal value \"%.450s\"",
    "Bad configuration format \"%.450s\" in file %.450s at line %lu",
    "Bad data file %.900s",
    "Bad identification stamp in file %.900s",
    "Incompatible number format in file %.900s",
    "Error in symbol file %.900s",
    "Cannot close file %.450s: %.450s",
    "(Command-line usage)",
    "Cannot create file %.450s: %.450s",
    "Erroneous command line, %.450s %.450s",
    "",
    "Internal error",
    "Missing definition \"%.900s\" in configuration file",
    "(No error)",
    "Cannot open file %.450s: %.450s",
    "Out of memory",
    "Cannot read file %.450s: %.450s",
    "Cannot write file %.450s: %.450s",
};
static_assert(sizeof error_templates / sizeof error_templates[0] == 18, "one template per code");

// Indexed by notice code from 0 to 10; each text takes the two notice arguments in order.
const char *const notice_templates[] = {
    "",
    "Different (+newer) instrumentation for a file \"%s\" in symbol file \"%s\" encountered "
    "(overrides the previous).",
    "Different (+newer) counter data for file \"%s\" coming from datafile \"%s\" (discarded).",
    "Different (+older) instrumentation for a file \"%s\" in symbol file \"%s\" encountered "
    "(discarded).",
    "Different (+older) counter data for file \"%s\" coming from datafile \"%s\" (discarded).",
    "",
    "Counter data for an unknown file \"%s\" encountered coming from datafile \"%s\" (discarded).",
    "Different (+newer) counter data for file \"%s\" coming from datafile \"%s\" (old counter "
    "data discarded).",
    "Counter data for file \"%s\" encountered coming from datafile \"%s\", file identifications "
    "are same but counter array sizes not (discarded).",
    "",
    "Header file \"%s\" included at or via source file \"%s\" is different from what it was when "
    "it was extracted previously (this header file was not extracted).",
};
static_assert(sizeof notice_templates / sizeof notice_templates[0] == 11, "one text per notice");

// %s receives the version, and %% prints a single percent sign once snprintf has filled it.
const char usage_text[] =
    "\n"
    "This is ZOR++ (v%s) Postprocessor utility, used for producing coverage and\n"
    "timing reports of the tests, for adding datafiles, for adding symbolfiles,\n"
    "and for listing file names in symbolfiles and datafiles.\n"
    "\n"
    "Usage:\n"
    "vivizur [general-options] [symbolfile]... [datafile]...\n"
    "        [-ff|-fd|-fc|-fmcdc] [-nhe] [-w rptwidth] {{-p|-u|-t|-x} rptfile}...\n"
    "vivizur [general-options] datafile... -a target-datafile\n"
    "vivizur [general-options] symbolfile... -a target-symbolfile\n"
    "vivizur [general-options] {-l|-L} {symbolfile|datafile}...\n"
    "\n"
    "[general-options]:\n"
    "   [-h] [-V] [@optionsfile]...\n"
    "   [-c conf-file[;conf-file]...]... [-C conf-param{=value|+value}]...\n"
    "   [-f source-file[;source-file]...]... [-nf source-file[;source-file]...]...\n"
    "\n"
    "Read more from 'man zorpost' or from the 'doc' subdirectory of %%DAVAZAR%%.\n"
    "\n";

struct {
    char arg1[ERR_ARG_SIZE];   // first text of the next error
    char arg2[ERR_ARG_SIZE];   // second text of the next error
    uint32_t line;             // line number for a template with "%lu"
    char formatted[2 * ERR_ARG_SIZE + 200]; // the last formatted error line
    char *notice_arg1;         // first text of the next notice
    char *notice_arg2;         // second text of the next notice
    SList *notices;            // every notice text in order of issue
    uint32_t notice_count;
} err;

void set_text(char *dest, const char *text)
{
    // Copies at most ERR_ARG_SIZE bytes through str_copy_bounded; a null text is stored as
    // "(null)".
    str_copy_bounded(dest, text != nullptr ? text : "(null)", ERR_ARG_SIZE);
}

// The position among the template's conversions of the first "%lu", or 0.
int line_position(const char *tmpl)
{
    // Counts conversions but skips %%. Example: "Bad configuration format \"%.450s\" in file
    // %.450s at line %lu" gives 3.
    int count = 0;
    for (const char *p = tmpl; *p != '\0'; ++p) {
        if (*p != '%') continue;
        if (p[1] == '%') {
            ++p;
            continue;
        }
        ++count;
        if (std::strncmp(p, "%lu", 3) == 0) return count;
    }
    return 0;
}

} // namespace

void err_set_args(const char *first, const char *second)
{
    set_text(err.arg1, first);
    set_text(err.arg2, second);
}

void err_set_line(uint32_t line)
{
    err.line = line;
}

bool err_is_real_error(int32_t code)
{
    // Codes 0 to 17 are real errors, except ERR_USAGE.
    return code >= 0 && code < 18 && code != ERR_USAGE;
}

void err_internal_at(const char *module, uint32_t line)
{
    // Only writes the note to stderr and returns; err_internal_fatal then ends the run.
    char note[160];
    std::snprintf(note, sizeof note, "** Please notify vendor about error on\n** line %lu, module %s\n\n",
                  static_cast<unsigned long>(line), module);
    err_write_stderr(note);
}

[[noreturn]] void err_internal_fatal(const char *module, uint32_t line)
{
    err_internal_at(module, line);
    err_fatal(ERR_INTERNAL);
}

const char *err_format(int32_t code)
{
    if (code < 0 || code > 17) {
        err_internal_at("posterr", 241);
        // An out-of-range code reports the internal note and is then formatted as ERR_INTERNAL.
        code = ERR_INTERNAL;
    }
    const char *tmpl = error_templates[code];
    unsigned long line = err.line;
    char filled[2 * ERR_ARG_SIZE + 100];
    // The line is passed in the position of its %lu. Example: position 3 passes arg1, arg2 and
    // then the line.
    switch (line_position(tmpl)) {
    case 1:
        std::snprintf(filled, sizeof filled, tmpl, line, err.arg1, err.arg2);
        break;
    case 2:
        std::snprintf(filled, sizeof filled, tmpl, err.arg1, line, err.arg2);
        break;
    case 3:
        std::snprintf(filled, sizeof filled, tmpl, err.arg1, err.arg2, line);
        break;
    default:
        std::snprintf(filled, sizeof filled, tmpl, err.arg1, err.arg2);
        break;
    }
    std::snprintf(err.formatted, sizeof err.formatted, "VIVIzur error %d: %s\n", code, filled);
    // Cleared after use, so stale texts cannot fill the next error; the result stays valid only
    // until the next call.
    err.arg1[0] = '\0';
    err.arg2[0] = '\0';
    err.line = 0;
    return err.formatted;
}

void err_report(int32_t code, int32_t mode)
{
    if (code == ERR_USAGE) {
        const char *version = post_version_string();
        // The template length plus the version length is enough, since %s is removed and %%
        // shrinks.
        std::vector<char> usage(sizeof usage_text + std::strlen(version));
        std::snprintf(usage.data(), usage.size(), usage_text, version);
        out_write_stdout(usage.data());
        err_exit(0);
    }
    err_write_stderr(err_format(code));
    if (code == ERR_COMMAND_LINE) {
        out_write_stdout("Type 'zorpost -h' for usage information\n");
    }
    if (mode == ERR_MODE_EXIT) err_exit(1);
    // In any other mode the call returns after printing, and the caller continues.
    if (mode == ERR_MODE_EXIT_IF_FATAL && err_is_real_error(code)) err_exit(1);
}

[[noreturn]] void err_fatal(int32_t code)
{
    err_report(code, ERR_MODE_EXIT);
    err_exit(1);
}

void err_set_notice_args(const char *first, const char *second)
{
    mem_free(err.notice_arg1);
    mem_free(err.notice_arg2);
    // Both texts are duplicated, replacing earlier ones; a null becomes "(null)".
    err.notice_arg1 = mem_strdup(first != nullptr ? first : "(null)");
    err.notice_arg2 = mem_strdup(second != nullptr ? second : "(null)");
}

char *err_format_notice(int32_t notice)
{
    if (notice < 0 || notice > 10) err_internal_fatal("posterr", 302);
    const char *tmpl = notice_templates[notice];
    const char *a1 = err.notice_arg1 != nullptr ? err.notice_arg1 : "";
    const char *a2 = err.notice_arg2 != nullptr ? err.notice_arg2 : "";
    // Both %s are removed by formatting, so this size is enough for the filled text.
    size_t size = std::strlen(tmpl) + std::strlen(a1) + std::strlen(a2) + 1;
    char *filled = static_cast<char *>(mem_alloc(size));
    // The extra 20 bytes hold the prefix and the newline.
    char *result = static_cast<char *>(mem_alloc(size + 20));
    std::snprintf(filled, size, tmpl, a1, a2);
    if (err.notices == nullptr) err.notices = slist_new(nullptr);
    // The list keeps its own copy of the text without the prefix.
    slist_append(err.notices, mem_strdup(filled));
    std::snprintf(result, size + 20, "VIVIzur notice: %s\n", filled);
    // The arguments are freed, so each notice needs a fresh err_set_notice_args.
    mem_free(err.notice_arg1);
    mem_free(err.notice_arg2);
    err.notice_arg1 = nullptr;
    err.notice_arg2 = nullptr;
    mem_free(filled);
    ++err.notice_count;
    return result;
}

void err_print_notice(int32_t notice)
{
    char *text = err_format_notice(notice);
    err_write_stderr(text);
    mem_free(text);
}

uint32_t err_notice_count()
{
    return err.notice_count;
}

SList *err_notice_list()
{
    return err.notices;
}

[[noreturn]] void err_exit(int status)
{
    // Temporary files are cleaned up and output is settled before exiting.
    temp_cleanup();
    out_settle();
    io_exit(status);
}

void err_reset()
{
    err.arg1[0] = '\0';
    err.arg2[0] = '\0';
    err.line = 0;
    err.formatted[0] = '\0';
    mem_free(err.notice_arg1);
    mem_free(err.notice_arg2);
    err.notice_arg1 = nullptr;
    err.notice_arg2 = nullptr;
    if (err.notices != nullptr) {
        // Each stored notice text is owned by the list and freed before the list itself.
        for (void *text = slist_first(err.notices); text != nullptr; text = slist_next(err.notices)) {
            mem_free(text);
        }
        slist_free(err.notices);
    }
    err.notices = nullptr;
    err.notice_count = 0;
}
