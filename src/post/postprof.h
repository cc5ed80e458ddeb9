// The report driver and the listing writers: loads and prepares the model
// once, opens each report and writes the execution profile, untested code,
// execution time and contents listings.
#ifndef POSTPROF_H
#define POSTPROF_H

#include <cstdint>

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

// One share of a report written in parts at once, each by a copy of the
// process writing ahead: the descriptions from first up to stop (none for
// the last part). The first part writes the report's head, the last its
// summary; the sums of the parts before come in through one channel end and
// go on through another. A part that cannot stand for its share of the
// report written in order ends its copy with a status other than 0.
struct ReportPart {
    int32_t number;    // 1 for the first part
    int32_t count;     // the parts of the report
    FileDesc *before;  // the description before first (none for part 1)
    FileDesc *first;   // the part's first description
    FileDesc *stop;    // the description after its last, none for the last part
    int from_previous; // channel end of the sums of the parts before, -1 for part 1
    int to_next;       // channel end to the next part, -1 for the last
};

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
