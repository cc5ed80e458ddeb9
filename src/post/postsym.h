// Symbol files and the model built from them: the list of file descriptions
// with their stored lines, the loader with its filters and duplicate rule, the
// symbol-file adding run, and the item iterator with its counter cache.
#ifndef POSTSYM_H
#define POSTSYM_H

#include <cstdint>

#include "postdata.h"

constexpr uint32_t SYM_LINE_MAX = 4095;   // characters kept of a line
constexpr uint32_t SYM_NAME_MAX = 260;    // characters kept of a walked file's name

// One stored line of a description. Lines are kept compactly and reached only
// through the sym_line_ functions: a probe line in its plain form (five
// numbers, single blanks) is held as its numbers and its text and written out
// again when its whole text is asked for; every other line is held as its text.
// Each line keeps the counter values that the counter cache stores for it.
struct DescLine;

// One source file's description, or a header record made by extraction.
struct FileDesc {
    char *name;
    uint32_t is_header;
    int64_t instr_time;
    uint32_t fingerprint;
    uint32_t sym_rewrite_count;
    uint32_t sym_update_count;
    uint32_t source_lines;
    uint32_t F, J, D, C, T;
    CounterRecord *counters; // attached counter data, not owned
    DescLine *first_line;
    FileDesc *next;
};

enum SymItemKind : int32_t {
    SYM_ITEM_FILE = 0,
    SYM_ITEM_FUNCTION = 1,
    SYM_ITEM_PROBE = 2,
    SYM_ITEM_LINEDIR = 3,
    SYM_ITEM_END = 4,
    SYM_ITEM_ERROR = 5,
    SYM_ITEM_INCLUDE = 6,
};

struct InstrumentationMode {
    uint8_t function_level;
    uint8_t decision;
    uint8_t multicondition;
    uint8_t inclusive_timing;
    uint8_t exclusive_timing;
};

// One parsed description item; owned by the caller. Its text belongs to the
// model (or, for sym_parse_probe_line on a text of the caller's, to the module)
// and stays valid until the end of the run.
struct ProbeItem {
    int32_t type;
    uint32_t line;
    uint32_t sc_count;
    uint32_t nesting;
    const char *text = "";
    uint32_t value0;
    uint32_t value1;
    uint32_t value2;
    uint32_t value3;
};

// An item without text (text "" and every number 0).
void sym_clear_item(ProbeItem *item);
// True when the item's text is empty.
bool sym_item_empty(const ProbeItem *item);

// Symbol files.
void sym_open_file(const char *name);
void sym_read_header();
const char *sym_current_stamp();
void sym_close_file();
void sym_load_all();
void sym_load_line(const char *line);
bool sym_find_file(const char *name);
// The description found by the last sym_find_file, or null.
FileDesc *sym_found_file();
void sym_free_file(FileDesc *file);
char *sym_next_line(FileDesc **file);
void sym_write_target();
void sym_attach_counters(CounterRecord *record);

// The list of descriptions; header extraction and the report driver relink it.
FileDesc **sym_list_head();
// A new stored line holding a copy of text (at most SYM_LINE_MAX characters),
// with every counter value 0 and no next line. Lines live until the end of
// the run; sym_free_line only forgets one.
DescLine *sym_new_line(const char *text);
void sym_free_line(DescLine *line);
DescLine *sym_line_next(const DescLine *line);
void sym_line_set_next(DescLine *line, DescLine *next);
// The line's whole text: the stored text itself, or written into buf.
const char *sym_line_text(const DescLine *line, char buf[SYM_LINE_MAX + 1]);
// The stored text of a line held as text; null for a line held as numbers.
const char *sym_line_stored_text(const DescLine *line);
// The probe type of a line held as numbers (0 to 255).
int32_t sym_line_probe_type(const DescLine *line);
// For a line held as numbers: true, its type, its four other numbers (source
// line, statement count, counter index, nesting) and the text after them.
bool sym_line_plain(const DescLine *line, int32_t *type, uint32_t numbers[4], const char **text);
// The counter value k (0 to 3) that the cache keeps for the line.
uint32_t sym_line_value(const DescLine *line, int k);
void sym_line_set_value(DescLine *line, int k, uint32_t value);

// The item iterator.
int32_t sym_next_item(ProbeItem *item);
int32_t sym_parse_probe_line(const char *line, ProbeItem *item, const CounterRecord *counters);
int32_t sym_peek_item(ProbeItem *item);
// Makes the next walk run over the descriptions from first up to stop (none
// for the end of the list), as if it had left before behind it.
void sym_walk_files(FileDesc *before, FileDesc *first, FileDesc *stop);
// The number of condition records (75, 76) that end the walk of the
// description before, which lies just before first; false when before has
// no other probe record, so that the count runs on from further back.
bool sym_conditions_before(FileDesc *before, FileDesc *first, uint32_t *count);
void sym_save_cursor();
void sym_restore_cursor();
void sym_cache_counters();
bool sym_counters_cached();
const char *sym_first_file(int64_t *instr_time, uint32_t *fingerprint, uint32_t *F, uint32_t *J,
                           uint32_t *D, uint32_t *C, uint32_t *T, uint32_t *rewrite,
                           uint32_t *update);
const char *sym_next_file(int64_t *instr_time, uint32_t *fingerprint, uint32_t *F, uint32_t *J,
                          uint32_t *D, uint32_t *C, uint32_t *T, uint32_t *rewrite,
                          uint32_t *update);
bool sym_has_files();
uint32_t sym_count_source_files();
uint32_t sym_count_source_lines();
void sym_drop_files_without_data();

// The file being walked.
const char *sym_cur_name();
int64_t sym_cur_instr_time();
uint32_t sym_cur_fingerprint();
void sym_cur_mode(InstrumentationMode *mode);
void sym_cur_counts(uint32_t *sym_rewrite, uint32_t *sym_update, uint32_t *rwr, uint32_t *upd);
uint32_t sym_cur_is_header();
uint32_t sym_prev_source_lines();

// Frees every description of the list (they must come from mem_alloc) and
// puts the module back to its start (tests only).
void sym_reset();

#endif
