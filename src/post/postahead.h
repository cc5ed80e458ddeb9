// Reports written ahead: where more processors are free, copies of the
// process write the run's reports all at once into temporaries, and at each
// report's turn the run puts that text in place of the report. This module
// owns the copies, their temporaries and channels, and the fall-back to
// writing in order.
//
// What it promises:
// - The run's files, standard output, standard error and exit status are
//   those of writing the reports one after another. A copy's text is taken
//   only when every copy of the report ended with status 0, no copy has
//   written anything to standard output or standard error, and the text can
//   be put in place whole.
// - Where anything fails on the way (a copy that did not end cleanly; room,
//   descriptors or processes that run out; a text that cannot be put in
//   place), everything the copies hold is let go at once (the copies are
//   ended and waited for, their temporaries and channels closed) and this
//   report and every later one are written in order by the run itself.
// - Standard output is the caller's, and others may write to the same file:
//   a copy into it is never cut back or moved. One that fails after bytes
//   went out ends the run with error 17, as the write fails in order; a full
//   one that does not block is waited on.
// - Temporaries have no name (temp_unnamed_file, temp_scratch_file) and
//   vanish with the run; the copies end with the run, whatever ends it.
// - Its descriptors are 3 or above, as the standard streams are held from
//   the start (io_hold_standard_streams).
#ifndef POSTAHEAD_H
#define POSTAHEAD_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

// The share of a report that one copy writes where a report is written in
// parts at once: the first part writes the report's head, the last its
// summary, and the running sums go from each part to the next.
struct ReportPart {
    int32_t number;    // 1 for the first part
    int32_t count;     // the parts of the report
    int from_previous; // channel end from the part before, -1 for the first
    int to_next;       // channel end to the part after, -1 for the last
};

// Writes the report kind called name into out and closes out: the whole
// report where part is null, else the share that part names.
typedef void (*AheadWriter)(int32_t kind, const char *name, FILE *out, const ReportPart *part);

// A report of the run, in the order the run writes them.
struct AheadReport {
    int32_t kind;
    const char *name;   // a file, or "-" / "stdout" for standard output
    int32_t most_parts; // the parts it can be written in, 1 for whole only
};

// Starts the copies that write the reports ahead, where two or more
// processors are free: all of them, or none when one cannot be started.
// Called once per run, before the first report is taken.
void ahead_start(const AheadReport *reports, size_t count, AheadWriter write);
// At the report's turn: true when its text written ahead now stands in
// place of the report; false when the run is to write it itself.
bool ahead_take(int32_t kind, const char *name);

// In a copy writing a part: the bytes from the part before, and to the part
// after; false when the channel ends first.
bool ahead_receive(const ReportPart &part, void *data, size_t size);
bool ahead_send(const ReportPart &part, const void *data, size_t size);
// Ends a copy that cannot write its share as the run would write it.
[[noreturn]] void ahead_give_up();

// Tests only: the processors to assume (0 to ask the system), and the
// module back at its start.
void ahead_set_processors(int32_t count);
void ahead_reset();

#endif
