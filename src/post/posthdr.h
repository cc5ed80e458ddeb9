// Header extraction: the parts of source descriptions that came from included
// header files become one header record per header, reported once with the
// counts of every source that includes it.
#ifndef POSTHDR_H
#define POSTHDR_H

void hdr_extract_all();
bool hdr_path_match(const char *a, const char *b);

#endif
