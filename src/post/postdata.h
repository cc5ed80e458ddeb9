// Data files: the binary format, the counter records read from and written to
// it, the merge rule, the three loading modes (listing, adding, report), the
// summaries of the contents listings and the range-tested counter getters.
#ifndef POSTDATA_H
#define POSTDATA_H

#include <cstdint>

#include "slist.h"

constexpr uint32_t DAT_ORDER_MARK1 = 0x12345678u;
constexpr uint32_t DAT_ORDER_MARK2 = 0x9ABCDEF0u;
constexpr uint32_t DAT_RECORD_MARK = 0x12345678u;
constexpr uint32_t DAT_NAME_MAX = 261;

// The counters of one source file.
struct CounterRecord {
    char *name;
    int32_t instr_time;
    uint32_t file_id;
    uint32_t rwr;
    uint32_t upd;
    uint32_t F, J, D, C, T;
    uint32_t *start;
    uint32_t *jump;
    uint32_t *dec_true;
    uint32_t *dec_false;
    uint32_t *cond;
    uint32_t *time_total;
    uint32_t *time_max;
};

// One data record as the contents listings show it.
struct CounterSummary {
    char *name;
    int32_t instr_time;
    uint32_t file_id;
    uint32_t F, J, D, C, T;
    uint32_t rwr;
    uint32_t upd;
};

// The file.
void dat_open(const char *name);
void dat_read_file_header(uint32_t *count);
void dat_read_stamp(const char *name);
bool dat_file_exists(const char *name);
const char *dat_current_name();
const char *dat_current_stamp();
void dat_read_record(CounterRecord *record);
int32_t dat_read_record_header(CounterRecord *record);
void dat_read_array(uint32_t *array, uint32_t count);
int32_t dat_skip_array(uint32_t count);
void dat_alloc_arrays(CounterRecord *record);
CounterRecord *dat_copy_record(const CounterRecord *record);
void dat_free_arrays(CounterRecord *record);
void dat_write_file(const char *target);
void dat_write_records();

// What is done with the records.
void dat_load_file(const char *name);
void dat_add_datafiles(SList *names, const char *target);
void dat_merge_counters(CounterRecord *held, const CounterRecord *incoming);
int dat_same_name(const void *held, const void *key);
bool dat_is_excluded(const char *name);
const char *dat_first_summary(int32_t *instr_time, uint32_t *file_id, uint32_t *F, uint32_t *J,
                              uint32_t *D, uint32_t *C, uint32_t *T, uint32_t *rwr, uint32_t *upd);
const char *dat_next_summary(int32_t *instr_time, uint32_t *file_id, uint32_t *F, uint32_t *J,
                             uint32_t *D, uint32_t *C, uint32_t *T, uint32_t *rwr, uint32_t *upd);

// Counter getters: 0 without a record; an index beyond the array is an
// internal failure.
uint32_t dat_start_counter(uint32_t index, const CounterRecord *record);
uint32_t dat_true_counter(uint32_t index, const CounterRecord *record);
uint32_t dat_false_counter(uint32_t index, const CounterRecord *record);
uint32_t dat_jump_counter(uint32_t index, const CounterRecord *record);
uint32_t dat_condition_counter(uint32_t index, const CounterRecord *record);
uint32_t dat_total_time(uint32_t index, const CounterRecord *record);
uint32_t dat_max_time(uint32_t index, const CounterRecord *record);

// Puts the module back to its start (tests only).
void dat_reset();

#endif
