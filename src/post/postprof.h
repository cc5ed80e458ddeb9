// The report driver and the listing writers: loads and prepares the model
// once, opens each report and writes the execution profile, untested code,
// execution time and contents listings; the coverage sums of every report.
#ifndef POSTPROF_H
#define POSTPROF_H

#include <cstdint>

#include "postahead.h"
#include "postlist.h"
#include "postsym.h"

enum ReportKind : int32_t {
    REPORT_PROFILE = 0,
    REPORT_UNTESTED = 1,
    REPORT_TIMING = 2,
    REPORT_XML = 3,
    REPORT_CONTENTS = 4,
    REPORT_CONTENTS_LONG = 5,
};

void prof_write_report(int32_t kind, const char *name);
int32_t prof_next_record(ProbeItem *item);

// The coverage and statement sums of a file or of a whole report, kept alike
// by the listings and the XML report; a report written in parts passes its
// running sums on from each part to the next.
struct ReportSums {
    CoverageTally tally;
    uint32_t functions;    // functions written
    uint32_t stmt_hits;    // statements executed
    uint32_t stmt_all;     // statements
    uint32_t na_functions; // functions without statement coverage
};
// Adds part's sums to sum, each wrapping as a counter does.
void prof_sums_add(ReportSums *sum, const ReportSums &part);

// The statement figures of one function.
struct StatementFigures {
    uint32_t hits;          // statements executed
    uint32_t all;           // statements
    bool available;         // the function has statement coverage
    uint32_t last_sc_count; // sc_count of the last record fed to the statement tree
};
// The statement pass of function, the record the walk is at, in a file of
// the given mode: feeds it and the probe records after it (line directives
// aside) to the statement tree, reading ahead without moving the walk, and
// adds its statements to file. A function without statements, as every
// function of a file not instrumented for decisions is, counts in file's
// na_functions.
StatementFigures prof_statement_pass(const InstrumentationMode &mode, const ProbeItem &function,
                                     ReportSums *file);
// In a copy writing a part of the profile or the XML report: makes the walk
// run over the part's share of the descriptions and gives the condition
// count that the parts before leave running (in the MC/DC view; else 0).
uint32_t prof_part_begin(const ReportPart &part);
// Then: adds the sums and kinds of file seen of the parts before to sums and
// seen (all but the first part) and passes the result on (all but the last);
// complete tells that the part's walk ran to its end. A part whose share does
// not join the parts before as in order ends its copy (ahead_give_up).
void prof_part_carry(const ReportPart &part, bool complete, ReportSums *sums, ModesSeen *seen);

// State shared with the listing formatter and the XML writer.
bool prof_untested_listing();
ProbeItem *prof_pending_linedir();
ProbeItem *prof_pending_top_linedir();
ProbeItem *prof_pending_function();
ProbeItem *prof_pending_decision();

// Forgets the loaded model flag and pending records (tests only).
void prof_reset();
// Tests only: the processors the reports are written with, 0 for those the
// process may run on.
void prof_set_processors(int32_t count);

#endif
