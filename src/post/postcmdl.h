// The command line: the argument list with options files, the option values
// and their getters, source-file patterns, the banner and trace printers, and
// the two input-file lists with their identification stamps.
#ifndef POSTCMDL_H
#define POSTCMDL_H

#include <cstdint>
#include <cstdio>

#include "slist.h"

enum CoverageView : int32_t {
    COVERAGE_VIEW_FUNCTION = 0,
    COVERAGE_VIEW_DECISION = 1,
    COVERAGE_VIEW_CONDITION = 2,
    COVERAGE_VIEW_MCDC = 3,
    COVERAGE_VIEW_DEFAULT = 4,
};

constexpr uint32_t LISTING_WIDTH_DEFAULT = 4096;

// One argument of the list built from the command line and options files.
struct ArgNode {
    const char *text;
    uint8_t owned; // 1 when text is a heap text freed with the node
    ArgNode *next;
};

// Parsing; ends the run itself with the usage text or error 9.
void cmdl_parse(int argc, char **argv);
void cmdl_set_coverage_view(int32_t view);

// The argument list and the options files.
void cmdl_build_arg_list(int argc, char **argv);
void cmdl_read_options_file(ArgNode **head, const char *name);
const char *cmdl_arg_text(int k);
bool cmdl_arg_is_option(int k, const char *name);
bool cmdl_arg_is_value(int k);
const char *cmdl_command_line();

// Source-file patterns: nonzero when name matches pattern (an SListMatchFn).
int cmdl_match_pattern(const void *pattern, const void *name);

// Option values; texts and lists belong to the module.
const char *cmdl_add_target_datafile();
const char *cmdl_add_target_symfile();
const char *cmdl_conf_files();
SList *cmdl_conf_params();
SList *cmdl_sym_files();
SList *cmdl_dat_files();
SList *cmdl_include_patterns();
SList *cmdl_exclude_patterns();
const char *cmdl_profile_file();
const char *cmdl_untested_file();
const char *cmdl_timing_file();
const char *cmdl_xml_file();
bool cmdl_list_files();
bool cmdl_list_files_long();
bool cmdl_verbose();
bool cmdl_no_header_extraction();
bool cmdl_only_counted_files();
uint32_t cmdl_width();
int32_t cmdl_coverage_view();

void cmdl_print_banner();
void cmdl_print_verbose_line(const char *text);

// The loaded input-file lists: names with their identification stamps.
struct InputFileEntry {
    char *name;
    char *stamp;
    InputFileEntry *next;
};

void cmdl_load_input_files(SList *sym_names, SList *dat_names, bool listing);
void cmdl_load_dat_stamps(SList *dat_names);
void cmdl_load_sym_stamps(SList *sym_names);

void cmdl_sym_rewind();
void cmdl_sym_next();
const char *cmdl_sym_name();
const char *cmdl_sym_stamp();
void cmdl_dat_rewind();
void cmdl_dat_next();
const char *cmdl_dat_name();
const char *cmdl_dat_stamp();
// Replace the stamp of the entry at the cursor with the one read when the
// whole file was read, so that what a report names goes with the counters
// it shows, also where the file changed after its header was first read.
void cmdl_sym_set_stamp(const char *stamp);
void cmdl_dat_set_stamp(const char *stamp);

// The outputs. Before anything is written, a report or adding target that is
// a file the run has read, or a report that names the same file as another,
// ends the run with error 8; an adding target is prepared as well, and
// checked again once its lock is held.
void cmdl_check_outputs();
// The adding target, replaced as a whole (see target_prepare): one that
// is no regular file, before or under its lock, is refused with error 8, else
// the run waits for its lock.
void cmdl_prepare_target(const char *target);
// The stream the new target is written to; failure is error 8.
FILE *cmdl_open_target(const char *target);
// Puts the written target in place: a failed flush is error 17, a failed
// close error 6, a failed rename error 8.
void cmdl_replace_target(FILE *out, const char *target);

// Puts every option value and list back to its start value (tests only).
void cmdl_reset();

#endif
