// Header extraction: the parts of source descriptions that came from included
// header files become one header record per header, reported once with the
// counts of every source that includes it.
#ifndef POSTHDR_H
#define POSTHDR_H

#include "postsym.h"

void hdr_extract_all();
bool hdr_path_match(const char *a, const char *b);

// The steps of the extraction. A span runs from a type-50 line (start, which
// stays in the source) up to the next type-50 line or the counts line (end);
// its lines are those between the two. A null end stands for the end of a
// description that has no counts line.
bool hdr_find_span(FileDesc *src, const char *want, DescLine *from, DescLine **start,
                   DescLine **end);
bool hdr_is_listed(const FileDesc *src, const char *name);
FileDesc *hdr_new_record(FileDesc *src, const char *header, DescLine *start, DescLine *end);
void hdr_append_span(const char *header, DescLine *start, DescLine *end);
bool hdr_span_equal(const FileDesc *src, const FileDesc *rec, const DescLine *e,
                    const DescLine *start, const DescLine *end);
void hdr_tidy_sources();

// Tests only. hdr_find_record is the lookup of a header record by name that
// the extraction makes: through the index of the header records, which
// hdr_index_records builds from the list (until hdr_reset), or else by
// walking the list. hdr_walk_records_only(true) keeps hdr_extract_all from
// building the index.
void hdr_index_records();
FileDesc *hdr_find_record(const char *header);
void hdr_walk_records_only(bool walk);

// Puts the module back to its start (tests only).
void hdr_reset();

#endif
