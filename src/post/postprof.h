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

// State shared with the listing formatter and the XML writer.
bool prof_untested_listing();
ProbeItem *prof_pending_linedir();
ProbeItem *prof_pending_top_linedir();
ProbeItem *prof_pending_function();
ProbeItem *prof_pending_decision();

// Forgets the loaded model flag and pending records (tests only).
void prof_reset();

#endif
