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

#endif
