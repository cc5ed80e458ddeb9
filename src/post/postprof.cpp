// The report driver and the text listings built on the model: execution
// profile, untested code, execution time and contents of symbol/data files.
#include "postprof.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "postahead.h"
#include "postcmdl.h"
#include "postconf.h"
#include "postdata.h"
#include "posterr.h"
#include "posthdr.h"
#include "postlist.h"
#include "postmcdc.h"
#include "postplat.h"
#include "poststmt.h"
#include "postutil.h"
#include "postxml.h"
#include "slist.h"

namespace {

// MODE_PROFILE writes every line of the walk. MODE_UNTESTED writes only lines whose counts leave
// something untested, together with the file, function, directive and decision lines that give
// them their context (see flush_headers).
enum ListingMode { MODE_PROFILE = 1, MODE_UNTESTED = 2 };

// All the listing functions of this file share this one state through prof0. The pending items are
// written at most once, and only when a later line needs them as context, so a listing that skips
// lines still prints the context of the lines it does write.
struct ProfState {
    bool loaded;                      // the model has been loaded in this run
    bool untested_listing;            // the untested code listing is being written
    ProbeItem pending_linedir;        // in-function directive not yet printed
    ProbeItem pending_top_linedir;    // top-level directive (type 50) not yet printed
    ProbeItem kept_linedir;           // last directive read by prof_next_record
    ProbeItem pending_function;       // the function being written
    bool function_line_done;          // its line has been written
    ProbeItem pending_decision;       // the decision read last
    bool decision_line_done;          // its line has been written (or there is none)
    ProbeItem record;                 // the record the listing walk is at
    ProbeItem held_linedir;           // directive held back while a result's context is written

    char file_name[SYM_NAME_MAX + 1]; // the file being written
    InstrumentationMode mode;         // its instrumentation mode
    uint32_t file_is_header;          // it is a header record
    bool file_header_done;            // its heading has been written

    bool mcdc_pending;                // vectors collected for an MC/DC result
    uint32_t mcdc_line;               // line of the last vector collected
    uint32_t mcdc_nesting;            // nesting of the last vector collected
    uint32_t eval_no;                 // vectors of the current decision so far

    CoverageTally function_tally;     // the current function
    StatementFigures function_stmt;   // statement figures of the current function
    ReportSums file;                  // sums of the current file
    ReportSums report;                // sums of the whole report
    ModesSeen seen;                   // kinds of file the report has shown
    int32_t divisor;                  // TICK, for the time listing
    FileDesc **dropped;               // descriptions removed by -nf, kept for the run
    uint32_t dropped_count;
    bool ahead_started;               // the reports were handed to copies writing ahead
};

// All fields are value-initialized to zero, false and null. decision_line_done starts true so that
// flush_decision has nothing to write until decision() stores a decision; prof_reset builds its
// fresh state the same way.
ProfState make_prof_state()
{
    ProfState state{};
    state.decision_line_done = true;
    return state;
}

// prof_pending_linedir and the other accessors below return pointers into this object, so those
// pointers stay valid for the whole run.
ProfState prof0 = make_prof_state();

void empty_item(ProbeItem *item)
{
    sym_clear_item(item);
}

bool item_empty(const ProbeItem *item)
{
    return sym_item_empty(item);
}

// The pointer test keeps memcpy from being called on one region as both source and target.
void copy_item(ProbeItem *to, const ProbeItem *from)
{
    if (to != from) memcpy(to, from, sizeof *to);
}

// Only the report-wide sums are cleared here; listing_body clears the file sums at the start of
// each file.
void reset_totals()
{
    prof0.report = ReportSums{};
}

// A report pass must end at the end of the model so that the next pass
// starts at its first file again; a body that stopped early reads on.
void finish_walk(int32_t kind)
{
    while (kind != SYM_ITEM_END && kind != SYM_ITEM_ERROR) kind = prof_next_record(&prof0.record);
}

// Declared not to return, so callers write no code after it.
[[noreturn]] void symbol_file_error()
{
    err_fatal(ERR_SYMBOL_FILE);
}

bool has_timing(const InstrumentationMode &mode)
{
    return mode.inclusive_timing || mode.exclusive_timing;
}

// Types 30 to 35 count as one item, untested only when both counters are zero. The other decisions
// count their true and false outcomes as two items.
bool is_const_decision(int32_t type)
{
    return type >= 30 && type <= 35;
}

// Sums both fields through wrap_add_u32, which the report and file sums also use.
void add_tally(CoverageTally *to, const CoverageTally &from)
{
    to->all = wrap_add_u32(to->all, from.all);
    to->untested = wrap_add_u32(to->untested, from.untested);
}

// list_ter_percent takes the total and the untested count, so the hits are turned into misses
// first: 3 hits of 4 give list_ter_percent(4, 1).
uint32_t stmt_ter(uint32_t hits, uint32_t all)
{
    return list_ter_percent(all, all - hits);
}

// The input files, the patterns and the production time: the part of the
// header block that every listing shares.
void write_inputs(bool na_without_data)
{
    // Both name lists are rewound before each walk, because load_model and contents_listing move
    // the same cursors.
    cmdl_sym_rewind();
    for (const char *name = cmdl_sym_name(); name; cmdl_sym_next(), name = cmdl_sym_name()) {
        list_write_symbolfile_used(name, cmdl_sym_stamp());
    }
    cmdl_dat_rewind();
    // With no data file given, the profile, untested and timing listings still write one data-file
    // line, with a null name and stamp. The contents listing passes false, so it writes none.
    if (!cmdl_dat_name() && na_without_data) list_write_datafile_used(nullptr, nullptr);
    for (const char *name = cmdl_dat_name(); name; cmdl_dat_next(), name = cmdl_dat_name()) {
        list_write_datafile_used(name, cmdl_dat_stamp());
    }
    SList *patterns = cmdl_include_patterns();
    for (void *p = slist_first(patterns); p; p = slist_next(patterns)) {
        list_write_chosen_file(static_cast<const char *>(p));
    }
    patterns = cmdl_exclude_patterns();
    for (void *p = slist_first(patterns); p; p = slist_next(patterns)) {
        list_write_unchosen_file(static_cast<const char *>(p));
    }
}

// Written only when notices were counted: the count line, then a blank line.
void write_notice_count()
{
    uint32_t count = err_notice_count();
    if (count != 0) {
        list_write_notice_count(count);
        list_write_newline();
    }
}

// A line of a record at its own line and nesting, with its description.
void put_probe_line(const ProbeItem &record, int32_t type)
{
    // The eval number is 0, so no vector numbering shows for this line.
    list_put_line_number(record.line);
    list_set_nesting(record.nesting);
    list_format_probe_descr(type, record.text, 0);
}

void write_file_header()
{
    list_write_newline();
    // Written when the file's first line is due, which may be after the walk
    // has entered the next file: the file's own kind is kept for it.
    list_write_monitored_file(prof0.file_name, prof0.file_is_header);
    list_write_instr_mode(&prof0.mode);
    list_write_newline();
    list_write_column_header();
    // Marks the heading as written, so flush_headers does not write it a second time for this
    // file.
    prof0.file_header_done = true;
}

// Writes the context still pending before a line, in source order: the file heading, the top-level
// directive (as type 50), the function line (marked '-' when its hit count is 0), then the
// in-function directive. Each is written once and then marked done or emptied. In the untested
// listing this is how a file or function gets no heading at all when nothing in it is untested.
void flush_headers()
{
    if (!prof0.file_header_done) write_file_header();
    if (!item_empty(&prof0.pending_top_linedir)) {
        put_probe_line(prof0.pending_top_linedir, 50);
        list_emit_line();
        empty_item(&prof0.pending_top_linedir);
    }
    if (!prof0.function_line_done) {
        const ProbeItem &function = prof0.pending_function;
        list_put_line_number(function.line);
        list_format_probe_descr(0, function.text, 0);
        list_put_hits_count(function.value0);
        list_put_marker(function.value0 == 0 ? '-' : ' ');
        list_emit_line();
        prof0.function_line_done = true;
    }
    if (!item_empty(&prof0.pending_linedir)) {
        put_probe_line(prof0.pending_linedir, prof0.pending_linedir.type);
        list_emit_line();
        empty_item(&prof0.pending_linedir);
    }
}

// Does nothing unless decision() stored a decision that is not written yet. Types 30 to 35 show
// one count: the false count when value1 is nonzero, otherwise the hits count, and '-' only when
// both are 0. Other decisions show both counts and get '-' when either is 0; for example, 5 and 0
// give '-'.
void flush_decision()
{
    if (prof0.decision_line_done) return;
    flush_headers();
    const ProbeItem &decision = prof0.pending_decision;
    char mark = ' ';
    put_probe_line(decision, decision.type);
    if (is_const_decision(decision.type)) {
        if (decision.value0 == 0 && decision.value1 == 0) mark = '-';
        if (decision.value1 != 0) {
            list_put_false_count(decision.value1);
        } else {
            list_put_hits_count(decision.value0);
        }
    } else {
        if (decision.value0 == 0 || decision.value1 == 0) mark = '-';
        list_put_hits_count(decision.value0);
        list_put_false_count(decision.value1);
    }
    list_put_marker(mark);
    list_emit_line();
    prof0.decision_line_done = true;
}

// Adds one item to the function tally, untested when the hit count is 0. In untested mode the line
// is written only in that case.
void simple_probe(const ProbeItem &record, int mode)
{
    char mark = ' ';
    prof0.function_tally.all++;
    if (record.value0 == 0) {
        prof0.function_tally.untested++;
        mark = '-';
    }
    if (mode == MODE_PROFILE || mark == '-') {
        flush_headers();
        put_probe_line(record, record.type);
        list_put_hits_count(record.value0);
        list_put_marker(mark);
        list_emit_line();
    }
}

// Lines without counts appear only in the profile listing, and then with their context.
void structural_line(const ProbeItem &record, int mode)
{
    if (mode != MODE_PROFILE) return;
    flush_headers();
    put_probe_line(record, record.type);
    list_emit_line();
}

// The decision is stored as pending. It is written at once in the profile listing, or when it
// added untested items. Otherwise a later marked condition or result may still write it as
// context, or it is never written. Example: value0 5 and value1 0 add 2 items, 1 of them untested,
// so it is written with '-' in both modes.
void decision(const ProbeItem &record, int mode)
{
    CoverageTally &tally = prof0.function_tally;
    uint32_t untested_before = tally.untested;
    if (is_const_decision(record.type)) {
        tally.all += 1;
        if (record.value0 == 0 && record.value1 == 0) tally.untested++;
    } else {
        tally.all += 2;
        if (record.value0 == 0) tally.untested++;
        if (record.value1 == 0) tally.untested++;
    }
    copy_item(&prof0.pending_decision, &record);
    prof0.decision_line_done = false;
    if (mode == MODE_PROFILE || tally.untested != untested_before) flush_decision();
}

// Counts two items, like a decision. The line goes one nesting level under its decision, described
// as type 77, after flush_decision has written the decision's line.
void sub_condition(const ProbeItem &record, int mode)
{
    char mark = ' ';
    prof0.function_tally.all += 2;
    if (record.value0 == 0) prof0.function_tally.untested++;
    if (record.value1 == 0) prof0.function_tally.untested++;
    if (record.value0 == 0 || record.value1 == 0) mark = '-';
    if (mode == MODE_PROFILE || mark == '-') {
        flush_decision();
        list_put_line_number(record.line);
        list_set_nesting(record.nesting + 1);
        list_format_probe_descr(77, record.text, 0);
        list_put_hits_count(record.value0);
        list_put_false_count(record.value1);
        list_put_marker(mark);
        list_emit_line();
    }
}

// Type 75 is judged by value0 and shown in the hits column; type 76 by value1 and shown in the
// false column. eval_no numbers the vectors of the current decision; statement resets it at any
// other record. Only the default view counts vectors in the tally; the MC/DC view counts the
// result lines of mcdc_result instead.
void condition(const ProbeItem &record, int mode, int32_t view)
{
    prof0.eval_no++;
    uint32_t counter = record.type == 75 ? record.value0 : record.value1;
    char mark = counter == 0 ? '-' : ' ';
    if (view == COVERAGE_VIEW_DEFAULT) {
        prof0.function_tally.all++;
        if (counter == 0) prof0.function_tally.untested++;
    }
    // In the untested listing with the MC/DC view, the vector's own line is left out. A vector
    // with a zero counter still writes its decision's line, because the flush below only tests the
    // mark.
    bool line = mode == MODE_PROFILE || (mark == '-' && view == COVERAGE_VIEW_DEFAULT);
    if (mode == MODE_PROFILE || mark == '-') flush_decision();
    if (line) {
        list_put_line_number(record.line);
        list_set_nesting(record.nesting + 1);
        list_format_probe_descr(record.type, record.text, prof0.eval_no);
        if (record.type == 75) {
            list_put_hits_count(record.value0);
        } else {
            list_put_false_count(record.value1);
        }
        if (view == COVERAGE_VIEW_DEFAULT) list_put_marker(mark);
        list_emit_line();
    }
    // The vector goes to the MC/DC pairing with outcome 1 for type 75 and 0 for type 76. The line
    // and nesting are kept so that the result lines sit under this decision. The pending flag
    // makes the next record outside types 75 to 81, or the function's end, evaluate the vectors.
    if (view == COVERAGE_VIEW_MCDC) {
        mcdc_add_vector(record.type == 75 ? 1 : 0, counter, record.text);
        prof0.mcdc_line = record.line;
        prof0.mcdc_nesting = record.nesting;
        prof0.mcdc_pending = true;
    }
}

// An untested result line of a decision whose vectors were all counted would
// otherwise stand without its file, function and decision. The in-function
// directive pending now belongs to the record that follows the vectors, so it
// waits for that record's line.
void decision_context_for_result()
{
    // A decision line already written needs no context. Otherwise the in-function directive is
    // moved aside while flush_decision runs, so that flush_headers does not print it, and is put
    // back afterwards.
    if (prof0.decision_line_done) return;
    ProbeItem &directive = prof0.pending_linedir;
    ProbeItem &kept = prof0.held_linedir;
    copy_item(&kept, &directive);
    empty_item(&directive);
    flush_decision();
    copy_item(&directive, &kept);
}

// The result lines of the decision whose vectors were collected last.
void mcdc_result(int mode)
{
    // An allocation failure here ends the run as out of memory.
    StrBuf *text = sbuf_create(0);
    if (!text) err_fatal(ERR_NO_MEMORY);
    mcdc_make_pairs();
    uint8_t not_covered = 0;
    uint32_t condition_no = 0;
    // Each condition's result counts as one item, untested when not_covered is set. In the
    // untested listing only those lines are written.
    while (mcdc_next_condition(&not_covered, &condition_no, text)) {
        prof0.function_tally.all++;
        if (not_covered) prof0.function_tally.untested++;
        if (mode == MODE_PROFILE || not_covered) {
            decision_context_for_result();
            list_put_line_number(prof0.mcdc_line);
            list_set_nesting(prof0.mcdc_nesting + 1);
            list_format_mcdc_descr(condition_no, sbuf_data(text));
            list_put_marker(not_covered ? '-' : ' ');
            list_emit_line();
        }
    }
    sbuf_destroy(&text);
    // Cleared so that the same vectors are not evaluated again at the function's end.
    prof0.mcdc_pending = false;
}

void statement(const ProbeItem &record, int mode)
{
    int32_t type = record.type;
    // The first record after a run of vectors that is not of types 75 to 81 closes that decision's
    // vectors, so their result lines come before this record's own line.
    if (prof0.mcdc_pending && (type < 75 || type > 81)) mcdc_result(mode);
    if (type != 75 && type != 76) prof0.eval_no = 0;
    // A nonzero statement count equal to the last one that prof_statement_pass fed for this
    // function marks the last statement as reached.
    if (record.sc_count != 0 && record.sc_count == prof0.function_stmt.last_sc_count) {
        list_set_last_stmt_reached();
    }
    int32_t view = cmdl_coverage_view();
    // Below the decision view no probe line is written and nothing is tallied; only the
    // bookkeeping above runs.
    if (view < COVERAGE_VIEW_DECISION) return;
    if (type == 1 || type == 4 || type == 5 || (type >= 10 && type <= 16) || type == 55 ||
        (type >= 60 && type <= 66) || (type >= 100 && type <= 104)) {
        simple_probe(record, mode);
    } else if (type == 2) {
        // Type 2 gets a line only in files instrumented for decisions.
        if (prof0.mode.decision) structural_line(record, mode);
    } else if (type == 3 || type == 6 || (type >= 40 && type <= 45) || type == 56) {
        structural_line(record, mode);
    } else if ((type >= 20 && type <= 25) || is_const_decision(type)) {
        decision(record, mode);
    } else if (type == 85) {
        // Type 85 is handled like a decision, but only from the condition view up.
        if (view >= COVERAGE_VIEW_CONDITION) decision(record, mode);
    } else if (type == 75 || type == 76) {
        if (view >= COVERAGE_VIEW_MCDC) condition(record, mode, view);
    } else if (type == 77) {
        // Type 77 lines appear in the condition view only.
        if (view == COVERAGE_VIEW_CONDITION) sub_condition(record, mode);
    }
}

// The function's tally always goes into the file sums. Its summary is written only when the
// function's line was written, so in the untested listing a fully tested function leaves no trace.
// Example: 4 items with 1 untested gives list_write_function_ter(name, 3, 4, list_ter_percent(4,
// 1)).
void function_end(int mode)
{
    add_tally(&prof0.file.tally, prof0.function_tally);
    if (!prof0.function_line_done) return;
    list_write_newline();
    if (mode == MODE_PROFILE) {
        const CoverageTally &tally = prof0.function_tally;
        list_write_function_ter(prof0.pending_function.text, tally.all - tally.untested, tally.all,
                                list_ter_percent(tally.all, tally.untested));
        const StatementFigures &stmt = prof0.function_stmt;
        list_write_function_statement_ter(stmt.hits, stmt.all, stmt_ter(stmt.hits, stmt.all));
    }
    list_write_separator();
}

// Writes the files of the walk; the kind of item the files ended at.
int32_t listing_body(int mode)
{
    // This is the record shared with finish_walk, so the walk can be run to its end after the
    // loop.
    ProbeItem &record = prof0.record;
    int32_t view = cmdl_coverage_view();
    int32_t kind = prof_next_record(&record);
    while (kind == SYM_ITEM_FILE) {
        // File sums start from zero here; the report sums only grow, through prof_sums_add at the
        // file's end.
        prof0.file = ReportSums{};
        str_copy_bounded(prof0.file_name, sym_cur_name(), sizeof prof0.file_name);
        sym_cur_mode(&prof0.mode);
        prof0.file_is_header = sym_cur_is_header();
        prof0.file_header_done = false;
        // seen records the most detailed instrumentation of each file: multicondition before
        // decision before function only. write_summary receives it.
        if (prof0.mode.multicondition) {
            prof0.seen.multicondition = 1;
        } else if (prof0.mode.decision) {
            prof0.seen.decision = 1;
        } else {
            prof0.seen.function_only = 1;
        }
        // The profile listing writes the heading at once; the untested listing waits for
        // flush_headers.
        if (mode == MODE_PROFILE) write_file_header();

        // Directives left over from the previous file are dropped, so they are never printed in
        // this one.
        empty_item(&prof0.pending_linedir);
        empty_item(&prof0.pending_top_linedir);
        kind = prof_next_record(&record);
        while (kind == SYM_ITEM_INCLUDE) {
            if (mode == MODE_PROFILE) list_write_text_line(record.text);
            kind = prof_next_record(&record);
        }

        while (kind == SYM_ITEM_FUNCTION) {
            // The statement figures come from a look-ahead that restores the symbol cursor. The
            // probes read below are therefore the same ones that were counted.
            prof0.function_stmt = prof_statement_pass(prof0.mode, record, &prof0.file);
            list_set_stmt_available(prof0.function_stmt.available ? 1 : 0);
            prof0.file.functions++;
            // The function itself is one item, untested when it was never entered (hit count 0).
            prof0.function_tally = {1, record.value0 == 0 ? 1u : 0u};
            list_clear_line();
            copy_item(&prof0.pending_function, &record);
            prof0.function_line_done = false;
            // In the untested listing a function that was never entered is written at once, with
            // its context.
            if (mode == MODE_PROFILE || record.value0 == 0) flush_headers();

            kind = prof_next_record(&record);
            prof0.mcdc_pending = false;
            while (kind == SYM_ITEM_PROBE) {
                statement(record, mode);
                kind = prof_next_record(&record);
            }
            // Vectors that no later record of the function evaluated are
            // evaluated here, so they never mix with the next decision's.
            if (prof0.mcdc_pending) mcdc_result(mode);
            // Function summaries need decision instrumentation and at least the decision view.
            // Otherwise the tally only feeds the file sums.
            if (prof0.mode.decision && view >= COVERAGE_VIEW_DECISION) {
                function_end(mode);
            } else {
                add_tally(&prof0.file.tally, prof0.function_tally);
            }
        }

        // The file's sums join the report sums in both modes; only the profile listing writes the
        // file summary.
        prof_sums_add(&prof0.report, prof0.file);
        if (mode == MODE_PROFILE) {
            const ReportSums &file = prof0.file;
            const CoverageTally &tally = file.tally;
            list_write_newline();
            list_write_file_ter(prof0.file_name, tally.all - tally.untested, tally.all,
                                list_ter_percent(tally.all, tally.untested));
            list_write_file_statement_ter(file.stmt_hits, file.stmt_all,
                                          stmt_ter(file.stmt_hits, file.stmt_all),
                                          file.na_functions);
            list_write_separator();
        }
    }
    if (kind == SYM_ITEM_ERROR) symbol_file_error();
    // The kind is kept before finish_walk so that the caller learns where the files stopped;
    // profile_listing_part checks it against SYM_ITEM_END.
    int32_t ended = kind;
    finish_walk(kind);
    return ended;
}

uint32_t count_header_records()
{
    uint32_t count = 0;
    // Counts the descriptions still linked, so files removed by the exclude patterns in
    // prepare_model are not counted.
    for (FileDesc *file = *sym_list_head(); file; file = file->next) {
        if (file->is_header) count++;
    }
    return count;
}

// The summary at the end of the profile and untested code listings.
void write_summary(int32_t view)
{
    const ReportSums &report = prof0.report;
    const CoverageTally &tally = report.tally;
    list_write_summary(sym_count_source_lines(), sym_count_source_files(), count_header_records(),
                       report.functions, list_ter_percent(tally.all, tally.untested),
                       tally.all - tally.untested, tally.all, &prof0.seen, view);
    list_write_summary_statement_ter(stmt_ter(report.stmt_hits, report.stmt_all), report.stmt_hits,
                                     report.stmt_all, report.na_functions);
}

// The page head of the profile and untested code listings.
void write_listing_head(int mode)
{
    // The time is taken before anything is written, so it is the same for the head and for the
    // produced-at line.
    char now[25];
    plat_now_text(now);
    if (mode == MODE_PROFILE) {
        list_write_banner_profile();
    } else {
        list_write_banner_untested();
    }
    write_inputs(true);
    list_write_produced_at(now);
    list_write_coverage_view(cmdl_coverage_view());
    list_write_newline();
    write_notice_count();
}

void profile_listing(int mode)
{
    write_listing_head(mode);
    int32_t view = cmdl_coverage_view();
    // Leftovers from an earlier report in the same run are cleared, so a pending decision or
    // vector set is not written into this one.
    prof0.seen = {0, 0, 0};
    prof0.decision_line_done = true;
    prof0.mcdc_pending = false;
    prof0.eval_no = 0;
    listing_body(mode);
    write_summary(view);
}

void timing_body()
{
    ProbeItem &record = prof0.record;
    int32_t kind = prof_next_record(&record);
    while (kind == SYM_ITEM_FILE) {
        str_copy_bounded(prof0.file_name, sym_cur_name(), sizeof prof0.file_name);
        sym_cur_mode(&prof0.mode);
        list_write_newline();
        list_write_monitored_file(prof0.file_name, sym_cur_is_header());
        list_write_instr_mode(&prof0.mode);
        // A file without timing still gets its heading and mode lines. Its records are then
        // skipped up to the next file, the end or an error, and the loop tests that kind again.
        if (!has_timing(prof0.mode)) {
            do {
                kind = prof_next_record(&record);
            } while (kind != SYM_ITEM_FILE && kind != SYM_ITEM_END && kind != SYM_ITEM_ERROR);
            continue;
        }
        empty_item(&prof0.pending_linedir);
        empty_item(&prof0.pending_top_linedir);
        kind = prof_next_record(&record);
        while (kind == SYM_ITEM_INCLUDE) kind = prof_next_record(&record);
        list_write_newline();
        list_write_time_header();
        while (kind == SYM_ITEM_FUNCTION) {
            // A top-level directive pending before a function is written just above its row.
            ProbeItem &top = prof0.pending_top_linedir;
            if (!item_empty(&top)) {
                put_probe_line(top, 50);
                list_emit_line();
                empty_item(&top);
            }
            // value2 holds the total time and value3 the longest time, both narrowed to int32_t
            // before the integer division by TICK.
            int32_t total = static_cast<int32_t>(record.value2);
            int32_t maximum = static_cast<int32_t>(record.value3);
            if (prof0.divisor != 1) {
                total /= prof0.divisor;
                maximum /= prof0.divisor;
            }
            // The average is the total divided by the calls when there was more than one call,
            // else the total itself: a total of 90 over 3 calls gives 30.0.
            double average = total;
            if (record.value0 > 1) average /= record.value0;
            list_put_time_row(record.text, record.line, record.value0, total, maximum, average);
            list_emit_line();
            // The function's probes carry nothing for this listing and are skipped.
            do {
                kind = prof_next_record(&record);
            } while (kind == SYM_ITEM_PROBE);
        }
        list_write_newline();
    }
    if (kind == SYM_ITEM_ERROR) symbol_file_error();
    finish_walk(kind);
}

void timing_listing()
{
    char now[25];
    plat_now_text(now);
    prof0.divisor = conf_tick();
    // The configuration check admits only 1 to 2147483647.
    if (prof0.divisor <= 0) err_internal_fatal("postprof", 959);
    list_write_banner_time();
    write_inputs(true);
    list_write_produced_at(now);
    list_write_cost_type(conf_get_param(CONF_EXECUTION_COST_TYPE));
    list_write_newline();
    write_notice_count();
    timing_body();
}

void list_contents(int32_t kind, bool symbol_files, bool data_files)
{
    // The long form adds the counter line under each file. Symbol files give a 64-bit time;
    // data-file times are widened from 32 bits.
    bool long_form = kind == REPORT_CONTENTS_LONG;
    int64_t time64 = 0;
    int32_t time32 = 0;
    uint32_t id = 0, F = 0, J = 0, D = 0, C = 0, T = 0, rwr = 0, upd = 0;
    if (symbol_files) {
        uint32_t count = 0;
        list_write_symfile_times_title();
        for (const char *name = sym_first_file(&time64, &id, &F, &J, &D, &C, &T, &rwr, &upd); name;
             name = sym_next_file(&time64, &id, &F, &J, &D, &C, &T, &rwr, &upd)) {
            count++;
            list_write_instr_time_line(name, time64, id);
            if (long_form) list_write_counters(F, J, D, C, T, rwr, upd);
        }
        // No blank line follows an empty section before its count.
        if (count > 0) list_write_newline();
        list_write_source_file_count(count);
    }
    if (data_files) {
        uint32_t count = 0;
        // A blank line separates the data section from the symbol section above it.
        if (symbol_files) list_write_newline();
        list_write_datafile_times_title();
        for (const char *name = dat_first_summary(&time32, &id, &F, &J, &D, &C, &T, &rwr, &upd);
             name; name = dat_next_summary(&time32, &id, &F, &J, &D, &C, &T, &rwr, &upd)) {
            count++;
            list_write_instr_time_line(name, static_cast<int64_t>(time32), id);
            if (long_form) list_write_counters(F, J, D, C, T, rwr, upd);
        }
        if (count > 0) list_write_newline();
        list_write_source_file_count(count);
    }
}

void contents_listing(int32_t kind)
{
    char now[25];
    plat_now_text(now);
    list_write_banner_contents();
    // false: without data files the contents listing writes no placeholder data-file line.
    write_inputs(false);
    list_write_produced_at(now);
    list_write_newline();
    cmdl_sym_rewind();
    // Each section is listed only when its kind of file was named on the command line.
    bool symbol_files = cmdl_sym_name() != nullptr;
    cmdl_dat_rewind();
    bool data_files = cmdl_dat_name() != nullptr;
    list_contents(kind, symbol_files, data_files);
}

void load_model(int32_t kind)
{
    cmdl_sym_rewind();
    // Symbol files load for every report up to the XML one. The contents listing loads them only
    // when some were named.
    if (kind <= REPORT_XML || cmdl_sym_name() != nullptr) sym_load_all();
    cmdl_dat_rewind();
    for (const char *name = cmdl_dat_name(); name; name = cmdl_dat_name()) {
        dat_load_file(name);
        // The stamp belongs to the name being read, so the cursor moves on only after it is set.
        cmdl_dat_set_stamp(dat_current_stamp());
        cmdl_dat_next();
    }
}

bool excluded(const char *name)
{
    SList *patterns = cmdl_exclude_patterns();
    for (void *p = slist_first(patterns); p; p = slist_next(patterns)) {
        if (cmdl_match_pattern(p, name)) return true;
    }
    return false;
}

void prepare_model()
{
    // The order matters: files without data are dropped before the counters are cached and headers
    // are extracted, and the exclude patterns are applied last.
    if (cmdl_only_counted_files()) sym_drop_files_without_data();
    sym_cache_counters();
    if (!cmdl_no_header_extraction()) hdr_extract_all();
    if (!slist_first(cmdl_exclude_patterns())) return;
    // Dropped records are only unlinked: the model lives until the run ends.
    FileDesc **link = sym_list_head();
    // Walking by the address of each link lets a record be unlinked without keeping its
    // predecessor. With A, B, C and B excluded, A's next becomes C and the walk goes on from
    // there.
    while (*link) {
        if (excluded((*link)->name)) {
            // The dropped records are kept in an array that grows by one each time and is freed by
            // prof_reset.
            prof0.dropped = static_cast<FileDesc **>(
                mem_realloc(prof0.dropped, (prof0.dropped_count + 1) * sizeof(FileDesc *)));
            prof0.dropped[prof0.dropped_count++] = *link;
            *link = (*link)->next;
        } else {
            link = &(*link)->next;
        }
    }
}

void write_listing(int32_t kind)
{
    switch (kind) {
    case REPORT_PROFILE: profile_listing(MODE_PROFILE); break;
    case REPORT_UNTESTED: profile_listing(MODE_UNTESTED); break;
    case REPORT_TIMING: timing_listing(); break;
    // Any other kind is a contents listing, short or long.
    default: contents_listing(kind); break;
    }
}

// Writes one report from the prepared model.
void write_report_now(int32_t kind, const char *name)
{
    // This flag is what prof_untested_listing returns while the report is written.
    prof0.untested_listing = kind == REPORT_UNTESTED;
    reset_totals();
    if (kind == REPORT_XML) {
        xml_write_report(name);
        return;
    }
    list_open(name);
    write_listing(kind);
    list_close();
}

// The report of a kind as the command line names it, or null.
const char *report_name(int32_t kind)
{
    switch (kind) {
    case REPORT_PROFILE: return cmdl_profile_file();
    case REPORT_UNTESTED: return cmdl_untested_file();
    case REPORT_TIMING: return cmdl_timing_file();
    case REPORT_XML: return cmdl_xml_file();
    default: return nullptr;
    }
}

// One part of the profile listing written in parts (see ReportPart).
void profile_listing_part(const ReportPart &part)
{
    // Each part starts with clean flags. Only part 1 writes the page head, and only the last part
    // writes the summary, after prof_part_carry has added the sums of all earlier parts.
    prof0.seen = {0, 0, 0};
    prof0.decision_line_done = true;
    prof0.mcdc_pending = false;
    if (part.number == 1) write_listing_head(MODE_PROFILE);
    // Vector numbering continues from the conditions that come before this part's first
    // description.
    prof0.eval_no = prof_part_begin(part);
    bool complete = listing_body(MODE_PROFILE) == SYM_ITEM_END;
    prof_part_carry(part, complete, &prof0.report, &prof0.seen);
    if (part.number < part.count) return;
    write_summary(cmdl_coverage_view());
}

// What a copy writing ahead writes: a report, or a part of one, into out.
void write_report_into(int32_t kind, const char *name, FILE *out, const ReportPart *part)
{
    prof0.untested_listing = kind == REPORT_UNTESTED;
    reset_totals();
    if (kind == REPORT_XML) {
        xml_write_report_into(name, out, part);
        return;
    }
    list_open_stream(name, out);
    if (part != nullptr) {
        profile_listing_part(*part);
    } else {
        write_listing(kind);
    }
    list_close();
}

// Hands the reports of the run, from the first to be written on, to copies
// writing them ahead. The profile and the XML report, the longest, can be
// written in parts, as many as there are descriptions.
void start_reports_ahead(int32_t first)
{
    // Set first, so that the reports are handed over only once per run. Descriptions are counted
    // up to INT32_MAX.
    prof0.ahead_started = true;
    int32_t descriptions = 0;
    for (FileDesc *file = *sym_list_head(); file != nullptr; file = file->next) {
        if (descriptions < INT32_MAX) descriptions++;
    }
    std::vector<AheadReport> reports;
    // Every kind from the first one up to the XML report that has a name on the command line is
    // handed over. Only the profile and XML reports get one part per description.
    for (int32_t kind = first; kind <= REPORT_XML; ++kind) {
        const char *name = report_name(kind);
        bool long_report = kind == REPORT_PROFILE || kind == REPORT_XML;
        if (name != nullptr) reports.push_back({kind, name, long_report ? descriptions : 1});
    }
    ahead_start(reports.data(), reports.size(), write_report_into);
}

} // namespace

void prof_write_report(int32_t kind, const char *name)
{
    // The model loads once per run, whatever report is asked for first.
    if (!prof0.loaded) {
        load_model(kind);
        prof0.loaded = true;
    }
    // prepare_model runs, for reports up to XML, whenever sym_counters_cached reports false.
    if (kind <= REPORT_XML && !sym_counters_cached()) prepare_model();
    if (kind <= REPORT_XML && !prof0.ahead_started) start_reports_ahead(kind);
    // A report that a copy wrote ahead is taken from it; otherwise it is written now.
    if (kind <= REPORT_XML && ahead_take(kind, name)) return;
    write_report_now(kind, name);
}

// Directive items are absorbed, and the last one is kept. Before a probe it becomes the pending
// in-function directive. Before a function it becomes the top-level directive, as type 50. An
// in-function directive still unprinted is also promoted to top level when a function follows.
// Anything else clears both. Example: directive, directive, function makes the second directive
// the type 50 one.
int32_t prof_next_record(ProbeItem *item)
{
    bool directive = false;
    int32_t kind = sym_next_item(item);
    while (kind == SYM_ITEM_LINEDIR) {
        copy_item(&prof0.kept_linedir, item);
        directive = true;
        kind = sym_next_item(item);
    }
    if (kind == SYM_ITEM_PROBE) {
        if (directive) {
            copy_item(&prof0.pending_linedir, &prof0.kept_linedir);
        } else {
            empty_item(&prof0.pending_linedir);
        }
    } else if (kind == SYM_ITEM_FUNCTION) {
        if (directive) {
            copy_item(&prof0.pending_top_linedir, &prof0.kept_linedir);
            prof0.pending_top_linedir.type = 50;
        } else if (!item_empty(&prof0.pending_linedir)) {
            copy_item(&prof0.pending_top_linedir, &prof0.pending_linedir);
            prof0.pending_top_linedir.type = 50;
        }
        empty_item(&prof0.pending_linedir);
    } else {
        empty_item(&prof0.pending_linedir);
        empty_item(&prof0.pending_top_linedir);
    }
    return kind;
}

bool prof_untested_listing()
{
    return prof0.untested_listing;
}

// These pointers stay valid for the run, but their contents change with each prof_next_record.
ProbeItem *prof_pending_linedir()
{
    return &prof0.pending_linedir;
}

ProbeItem *prof_pending_top_linedir()
{
    return &prof0.pending_top_linedir;
}

ProbeItem *prof_pending_function()
{
    return &prof0.pending_function;
}

ProbeItem *prof_pending_decision()
{
    return &prof0.pending_decision;
}

// The ahead copies are reset before the state is rebuilt. loaded becomes false, so the next report
// loads the model again.
void prof_reset()
{
    ahead_reset();
    mem_free(prof0.dropped);
    prof0 = make_prof_state();
}

void prof_set_processors(int32_t count)
{
    ahead_set_processors(count);
}

uint32_t prof_part_begin(const ReportPart &part)
{
    std::vector<FileDesc *> files;
    for (FileDesc *file = *sym_list_head(); file != nullptr; file = file->next) files.push_back(file);
    // About as many descriptions in each part.
    size_t n = files.size();
    // The split gives every part about the same number of descriptions. With 10 descriptions in 3
    // parts, the parts cover 0–3, 3–6 and 6–10.
    size_t from = n * static_cast<size_t>(part.number - 1) / static_cast<size_t>(part.count);
    size_t to = n * static_cast<size_t>(part.number) / static_cast<size_t>(part.count);
    if (part.number < 1 || part.number > part.count || from >= n) ahead_give_up();
    FileDesc *before = from > 0 ? files[from - 1] : nullptr;
    uint32_t carried = 0;
    // Parts after the first need the count of conditions before their first description; without
    // it the part cannot go on.
    if (part.number > 1 && !sym_conditions_before(before, files[from], &carried)) ahead_give_up();
    // The count above reads the descriptions itself, so the walk is set after.
    sym_walk_files(before, files[from], to < n ? files[to] : nullptr);
    // Only the MC/DC view counts conditions.
    return cmdl_coverage_view() >= COVERAGE_VIEW_MCDC ? carried : 0;
}

void prof_sums_add(ReportSums *sum, const ReportSums &part)
{
    add_tally(&sum->tally, part.tally);
    sum->functions = wrap_add_u32(sum->functions, part.functions);
    sum->stmt_hits = wrap_add_u32(sum->stmt_hits, part.stmt_hits);
    sum->stmt_all = wrap_add_u32(sum->stmt_all, part.stmt_all);
    sum->na_functions = wrap_add_u32(sum->na_functions, part.na_functions);
}

// Only decision instrumentation gives statement figures. The function and its probes, except types
// 50 and 51, are fed to the statement counter with the cursor saved and restored. A function with
// zero hits and zero items counts as not available in na_functions.
StatementFigures prof_statement_pass(const InstrumentationMode &mode, const ProbeItem &function,
                                     ReportSums *file)
{
    StatementFigures figures{};
    if (mode.decision) {
        sym_save_cursor();
        stmt_add_item(function.type, function.sc_count, function.value0, function.value1,
                      function.text);
        figures.last_sc_count = function.sc_count;
        ProbeItem peek{};
        for (int32_t kind = sym_peek_item(&peek); kind == SYM_ITEM_PROBE;
             kind = sym_peek_item(&peek)) {
            if (peek.type == 50 || peek.type == 51) continue;
            stmt_add_item(peek.type, peek.sc_count, peek.value0, peek.value1, peek.text);
            figures.last_sc_count = peek.sc_count;
        }
        stmt_compute(&figures.hits, &figures.all);
        sym_restore_cursor();
        file->stmt_hits = wrap_add_u32(file->stmt_hits, figures.hits);
        file->stmt_all = wrap_add_u32(file->stmt_all, figures.all);
    }
    figures.available = figures.hits != 0 || figures.all != 0;
    if (!figures.available) file->na_functions = wrap_add_u32(file->na_functions, 1);
    return figures;
}

void prof_part_carry(const ReportPart &part, bool complete, ReportSums *sums, ModesSeen *seen)
{
    // What a part sends: its running sums and whether the walks so far ran
    // to their ends, without which the report is not the one written in order.
    struct Carried {
        ReportSums sums;
        ModesSeen seen;
        uint8_t complete;
    };
    // Every part after the first waits for its predecessor's sums, and gives up when they do not
    // arrive or an earlier walk stopped short. The seen flags are joined by OR.
    if (part.number > 1) {
        Carried before{};
        if (!ahead_receive(part, &before, sizeof before) || before.complete == 0) ahead_give_up();
        prof_sums_add(sums, before.sums);
        seen->function_only |= before.seen.function_only;
        seen->decision |= before.seen.decision;
        seen->multicondition |= before.seen.multicondition;
    }
    // Every part but the last passes the running sums on, so the last part holds the report-wide
    // figures for the summary.
    if (part.number < part.count) {
        Carried after{};
        after.sums = *sums;
        after.seen = *seen;
        after.complete = complete ? 1 : 0;
        if (!ahead_send(part, &after, sizeof after)) ahead_give_up();
    }
}
