// Text listing output: the open listing, the 4096-column line buffer with its
// fixed columns, the page texts, the probe type table with the description
// formatter, and the coverage counting shared by every coverage report.
#ifndef POSTLIST_H
#define POSTLIST_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "postsym.h"

constexpr uint32_t LIST_LINE_SIZE = 4096;

// Coverage points counted and those not covered.
struct CoverageTally {
    uint32_t all;
    uint32_t untested;
};

// Which kinds of file a report has shown.
struct ModesSeen {
    uint8_t function_only;
    uint8_t decision;
    uint8_t multicondition;
};

// Opening and closing; "-" and "stdout" are standard output.
void list_open(const char *name);
// The listing written into out instead (a copy writing ahead); name is the
// report's name for messages, and list_close closes out.
void list_open_stream(const char *name, FILE *out);
void list_close();

// The line buffer and the per-function state of the formatter.
void list_clear_line();
void list_emit_line();
void list_put_hits_count(uint32_t count);
void list_put_false_count(uint32_t count);
void list_put_marker(char marker);
void list_put_line_number(uint32_t line);
void list_put_time_row(const char *function, uint32_t line, uint32_t calls, int32_t total,
                       int32_t maximum, double average);
void list_set_nesting(uint32_t level);
void list_set_stmt_available(uint8_t flag);
void list_set_last_stmt_reached();

// Page texts.
void list_write_banner_profile();
void list_write_banner_untested();
void list_write_banner_time();
void list_write_banner_contents();
void list_write_notes();
void list_write_note_line(const char *text);
void list_write_symbolfile_used(const char *name, const char *stamp);
void list_write_datafile_used(const char *name, const char *stamp);
void list_write_chosen_file(const char *pattern);
void list_write_unchosen_file(const char *pattern);
void list_write_produced_at(const char *time_text);
void list_write_coverage_view(int32_t view);
void list_write_cost_type(const char *text);
void list_write_notice_count(uint32_t count);
void list_write_newline();
// The heading of a file; is_header tells whether it heads a header record.
void list_write_monitored_file(const char *name, uint32_t is_header);
void list_write_instr_mode(const InstrumentationMode *mode);
void list_write_column_header();
void list_write_text_line(const char *text);
void list_write_function_ter(const char *name, uint32_t hits, uint32_t all, uint32_t ter);
void list_write_function_statement_ter(uint32_t hits, uint32_t all, uint32_t ter);
void list_write_file_ter(const char *name, uint32_t hits, uint32_t all, uint32_t ter);
void list_write_file_statement_ter(uint32_t hits, uint32_t all, uint32_t ter, uint32_t na_functions);
void list_write_separator();
void list_write_summary(uint32_t source_lines, uint32_t source_files, uint32_t headers_extracted,
                        uint32_t functions, uint32_t ter, uint32_t hits, uint32_t all,
                        const ModesSeen *seen, int32_t view);
void list_write_summary_statement_ter(uint32_t ter, uint32_t hits, uint32_t all,
                                      uint32_t na_functions);
void list_write_time_header();
void list_write_symfile_times_title();
void list_write_datafile_times_title();
void list_write_instr_time_line(const char *name, int64_t instr_time, uint32_t fingerprint);
void list_write_counters(uint32_t F, uint32_t J, uint32_t D, uint32_t C, uint32_t T, uint32_t rwr,
                         uint32_t upd);
void list_write_source_file_count(uint32_t count);

// Probe descriptions.
void list_format_probe_descr(int32_t type, const char *text, uint32_t eval_no);
void list_format_mcdc_descr(uint32_t condition, const char *pair_text);
// The listing template of a probe type ("" for a type outside the table) and
// its XML type name (null outside the table).
const char *list_probe_template(int32_t type);
const char *list_probe_xml_name(int32_t type);

// Coverage counting.
uint32_t list_ter_percent(uint32_t all, uint32_t untested);
// The view words joined with "/", empty when there is none; *count receives
// how many words there are.
std::string list_view_words(const ModesSeen *seen, int32_t view, uint32_t *count);
// The text of a coverage view ("Reduced to ..." or "As instrumented").
const char *list_view_text(int32_t view);

// Closes a listing left open and puts the module back to its start (tests only).
void list_reset();

#endif
