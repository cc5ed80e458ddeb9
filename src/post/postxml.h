// The XML report: document, header, files, functions, probe elements and
// summaries, with the escaping of every text written into it.
#ifndef POSTXML_H
#define POSTXML_H

#include <cstdint>
#include <cstdio>

#include "postahead.h"

#include "postprof.h"
#include "postsym.h"

void xml_write_report(const char *name);
// The document written into out instead (a copy writing ahead), and out
// closed: whole where part is null, else the share that part names.
void xml_write_report_into(const char *name, FILE *out, const ReportPart *part);
// The escaped copy of text, owned by the caller (free with mem_free).
char *xml_escape(const char *text);
// The XML description of an item, valid until the next call.
const char *xml_format_descr(int32_t type, const char *text);

// The probe writers; each stops the run with an internal failure for a
// probe type outside its list.
void xml_write_counted_probe(ProbeItem &record);
void xml_write_plain_probe(ProbeItem &record);
void xml_count_decision(ProbeItem &record);

// Puts the module back to its start (tests only).
void xml_reset();

#endif
