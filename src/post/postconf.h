// Configuration: the parameter table, the store of values in sections, the
// syntax of configuration files and -C items, and the search for the files.
#ifndef POSTCONF_H
#define POSTCONF_H

#include <cstdint>
#include <cstdio>

enum ConfParamIndex : int32_t {
    CONF_NOTE1 = 0,
    CONF_NOTE2 = 1,
    CONF_NOTE3 = 2,
    CONF_NOTE4 = 3,
    CONF_NOTE5 = 4,
    CONF_TIMER = 5,
    CONF_TICK = 6,
    CONF_EXECUTION_COST_TYPE = 7,
};

// Called by the search for each trace line under -V.
typedef void (*ConfTraceFn)(const char *text);

// The search of all configuration files; every failure ends the run.
void conf_read(const char *conf_files, bool verbose);
// One -C item, applied after all files; a failure ends the run.
void conf_apply_assignment(const char *text);
// Requires TICK as a positive integer; a failure ends the run.
void conf_check_params();
// The value of a parameter, never null; the empty text when undefined.
const char *conf_get_param(int32_t index);
// TICK as conf_check_params reads it: 1 to 2147483647.
int32_t conf_tick();

// Reads an open text stream to its end into the store; an ErrorCode.
int32_t conf_parse_file(FILE *stream);

// Puts the store back to its start (tests only).
void conf_reset();

// --- The store and the parser step by step (used by the tests) ---

struct ConfParamDef {
    const char *name;
};

struct ConfValue {
    char *text;      // never null, possibly empty
    size_t length;   // characters in text
    size_t capacity; // bytes allocated for text
};

struct ConfSection {
    char *name;          // null for the default section
    ConfValue **values;  // one slot per table entry; null when undefined here
    ConfSection *next;
};

struct ConfParamSet {
    const ConfParamDef *table;
    int32_t count;               // entries of table
    ConfSection *default_section; // first of the list of sections
    ConfSection *current;
};

// The operators of an assignment.
enum ConfOperator : int32_t {
    CONF_OP_APPEND = 0,  // "+"
    CONF_OP_REMOVE = 1,  // "-"
    CONF_OP_REPLACE = 2, // "="
};

// A set whose only section is the (current) default section; null when
// memory is exhausted.
ConfParamSet *conf_new_set(const ConfParamDef *table, int32_t count);
// The next logical line into *line (null at the end of the stream); the
// previous text of *line is freed. An ErrorCode.
int32_t conf_read_line(FILE *stream, char **line);
int32_t conf_select_section(const char *name);
// Cuts text in place; an ErrorCode (ERR_CONF_FORMAT for a malformed text).
int32_t conf_parse_assignment(char *text);
int32_t conf_store_value(int32_t index, const char *value, int32_t op);

int32_t conf_search(const char *base, const char *home_var, const char *list_var,
                    const char *conf_files, ConfTraceFn trace, int32_t *status);
int32_t conf_load_list(const char *list, ConfTraceFn trace, int32_t *status);
int32_t conf_load_file(const char *name);
void conf_trace(const char *first, const char *second, const char *third);
void conf_tracef(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Heap texts of this module are freed with free(); null when memory is exhausted.
char *conf_path_join(int32_t count, const char *const *parts);
bool conf_ends_with(const char *text, const char *suffix);
char *conf_strdup_unquoted(const char *text);
char *conf_strcat_realloc(char *text, const char *more);
char *conf_strdup(const char *text);

// The prepared error arguments and the physical line of the last malformed line.
const char *conf_error_subject();
const char *conf_error_detail();
uint32_t conf_error_line();
// The program's set; null before conf_read or the first store.
ConfParamSet *conf_current_set();
// Makes the n-th allocation of this module from now on fail (0: none fails).
void conf_fail_allocation(int32_t n);

#endif
