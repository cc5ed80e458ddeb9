// The XML report: one pass over the model that writes the document header,
// one file element per description with its functions and probes, and the
// summaries, counting coverage as the listings do.
#include "postxml.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "postcmdl.h"
#include "postahead.h"
#include "postconf.h"
#include "posterr.h"
#include "postlist.h"
#include "postmcdc.h"
#include "postplat.h"
#include "postprof.h"
#include "poststmt.h"
#include "postsym.h"
#include "postutil.h"
#include "slist.h"

namespace {

constexpr const char *XML_MODULE = "postxml";
// Module name passed with every internal fatal error raised in this file, so the error points back
// here.
constexpr uint32_t DESCR_TEXT_MAX = 4095;
constexpr size_t DESCR_SIZE = DESCR_TEXT_MAX + 64;
// Capacity of the text buffer that each MC/DC pass creates for the condition texts it reads back.
constexpr uint64_t MCDC_TEXT_CAPACITY = 4096;
// The longest entity an escaped byte becomes.
constexpr size_t ESCAPE_MAX = 6;

// Holds all the state of one report, shared by every writer below. xml_reset returns it to
// value-initialized fields before each report, so nothing of a previous report survives except the
// two template caches.
struct XmlState {
    char descr[DESCR_SIZE];          // result of xml_format_descr
    size_t descr_length;             // and its length
    ProbeItem item;                  // the walk's record, passed to every sym_next_item
    ProbeItem directive;             // the last line directive before the record read
    ProbeItem function;              // the function being written
    char file_name[SYM_NAME_MAX + 1]; // the file being written
    InstrumentationMode mode;        // its instrumentation mode
    bool is_header;                  // it is a header record
    uint32_t sym_rewrite;            // its symbol rewrite count
    uint32_t sym_update;             // its symbol update count
    uint32_t data_rewrite;           // its data rewrite count (0 without data)
    uint32_t data_update;            // its data update count (0 without data)
    CoverageTally function_tally;    // points of the function being written
    StatementFigures function_stmt;  // its statement figures
    ReportSums file_totals;          // sums of the file being written
    ReportSums report_totals;        // sums of the whole report
    bool head_written;               // the function head is out
    bool params_written;             // a parameters element replaced the empty one
    bool mcdc_pending;               // condition vectors await their MC/DC results
    bool last_stmt_reached;          // a record carried the last statement count
    bool try_block_seen;             // a function try block was written
    // Set to 0 by every probe record other than types 75 and 76, so consecutive conditions of one
    // decision are numbered 1, 2, 3. write_part seeds it from prof_part_begin.
    uint32_t eval_no;                // number of the current decision's conditions
    bool decision_written;           // the pending decision's element is out
    // Set only by xml_count_decision and cleared only by xml_reset, so a condition written before
    // any decision of this report shows no decision element.
    bool decision_in_report;         // the pending decision slot holds one of this report
    uint32_t mcdc_line;              // line of the last condition collected
    uint32_t mcdc_sc_count;          // its sc_count
    uint32_t mcdc_nesting;           // its nesting
};

// The single instance every function here reads and writes, so only one report can be in progress
// at a time.
XmlState xml;

// The eighteen forms of a probe element. Counters, lines, sc_count and
// nesting are unsigned 32-bit values. The plain forms take three numbers
// (xml_write_probe_0), the single-counter and subcond_no forms four
// (xml_write_probe_1), the two-counter and eval_no forms five (xml_write_probe_2).
enum ProbeForm : int32_t {
    // The order of these forms must match the order of probe_forms, which is indexed by them. The
    // static_assert below checks only the count, not the order.
    FORM_COUNT1,
    FORM_COUNT2,
    FORM_COUNT1_EP1,
    FORM_COUNT1_EP0,
    FORM_COUNT1_ALARMED,
    FORM_COUNT1_ALARMED_EP1,
    FORM_COUNT1_ALARMED_EP0,
    FORM_COUNT1_COUNT2,
    FORM_COUNT1_COUNT2_ALARMED,
    FORM_COUNT1_EVAL,
    FORM_COUNT1_ALARMED_EVAL,
    FORM_COUNT2_EVAL,
    FORM_COUNT2_ALARMED_EVAL,
    FORM_SUBCOND,
    FORM_ALARMED_SUBCOND,
    FORM_PLAIN,
    FORM_PLAIN_EP1,
    FORM_PLAIN_EP0,
    FORM_COUNT
};

// Every form has two "%s": the type first and the description last. Between them come three to
// five "%u" in the order of the element's attributes. Each template is cut into pieces by
// compiled() the first time it is written.
const char *const probe_forms[] = {
    "\t\t\t\t<probe type=\"%s\" count1=\"%u\"\n"
    "\t\t\t\t   line=\"%u\" sc_count=\"%u\" nesting=\"%u\" descr=\"%s\" />\n",
    "\t\t\t\t<probe type=\"%s\" count2=\"%u\"\n"
    "\t\t\t\t   line=\"%u\" sc_count=\"%u\" nesting=\"%u\" descr=\"%s\" />\n",
    "\t\t\t\t<probe type=\"%s\" count1=\"%u\"\n"
    "\t\t\t\t   line=\"%u\" sc_count=\"%u\" nesting=\"%u\" exepassed=\"1\" descr=\"%s\" />\n",
    "\t\t\t\t<probe type=\"%s\" count1=\"%u\"\n"
    "\t\t\t\t   line=\"%u\" sc_count=\"%u\" nesting=\"%u\" exepassed=\"0\" descr=\"%s\" />\n",
    "\t\t\t\t<probe type=\"%s\" count1=\"%u\" alarmed=\"1\"\n"
    "\t\t\t\t   line=\"%u\" sc_count=\"%u\" nesting=\"%u\" descr=\"%s\" />\n",
    "\t\t\t\t<probe type=\"%s\" count1=\"%u\" alarmed=\"1\"\n"
    "\t\t\t\t   line=\"%u\" sc_count=\"%u\" nesting=\"%u\" exepassed=\"1\" descr=\"%s\" />\n",
    "\t\t\t\t<probe type=\"%s\" count1=\"%u\" alarmed=\"1\"\n"
    "\t\t\t\t   line=\"%u\" sc_count=\"%u\" nesting=\"%u\" exepassed=\"0\" descr=\"%s\" />\n",
    "\t\t\t\t<probe type=\"%s\" count1=\"%u\" count2=\"%u\"\n"
    "\t\t\t\t   line=\"%u\" sc_count=\"%u\" nesting=\"%u\" descr=\"%s\" />\n",
    "\t\t\t\t<probe type=\"%s\" count1=\"%u\" count2=\"%u\" alarmed=\"1\"\n"
    "\t\t\t\t   line=\"%u\" sc_count=\"%u\" nesting=\"%u\" descr=\"%s\" />\n",
    "\t\t\t\t<probe type=\"%s\" count1=\"%u\"\n"
    "\t\t\t\t   line=\"%u\" sc_count=\"%u\" nesting=\"%u\" eval_no=\"%u\" descr=\"%s\" />\n",
    "\t\t\t\t<probe type=\"%s\" count1=\"%u\" alarmed=\"1\"\n"
    "\t\t\t\t   line=\"%u\" sc_count=\"%u\" nesting=\"%u\" eval_no=\"%u\" descr=\"%s\" />\n",
    "\t\t\t\t<probe type=\"%s\" count2=\"%u\"\n"
    "\t\t\t\t   line=\"%u\" sc_count=\"%u\" nesting=\"%u\" eval_no=\"%u\" descr=\"%s\" />\n",
    "\t\t\t\t<probe type=\"%s\" count2=\"%u\" alarmed=\"1\"\n"
    "\t\t\t\t   line=\"%u\" sc_count=\"%u\" nesting=\"%u\" eval_no=\"%u\" descr=\"%s\" />\n",
    // This one form keeps a blank before its line end.
    "\t\t\t\t<probe type=\"%s\" \n"
    "\t\t\t\t   line=\"%u\" sc_count=\"%u\" nesting=\"%u\" subcond_no=\"%u\" descr=\"%s\" />\n",
    "\t\t\t\t<probe type=\"%s\" alarmed=\"1\"\n"
    "\t\t\t\t   line=\"%u\" sc_count=\"%u\" nesting=\"%u\" subcond_no=\"%u\" descr=\"%s\" />\n",
    "\t\t\t\t<probe type=\"%s\"\n"
    "\t\t\t\t   line=\"%u\" sc_count=\"%u\" nesting=\"%u\" descr=\"%s\" />\n",
    "\t\t\t\t<probe type=\"%s\"\n"
    "\t\t\t\t   line=\"%u\" sc_count=\"%u\" nesting=\"%u\" exepassed=\"1\" descr=\"%s\" />\n",
    "\t\t\t\t<probe type=\"%s\"\n"
    "\t\t\t\t   line=\"%u\" sc_count=\"%u\" nesting=\"%u\" exepassed=\"0\" descr=\"%s\" />\n",
};
static_assert(sizeof probe_forms / sizeof probe_forms[0] == FORM_COUNT,
              "one template per probe form");

// What a byte of a text becomes in the document: an entity for the five
// markup characters, "?" for a control character, itself otherwise (also
// from 0x80 on, which the document's encoding declares Latin-1).
struct EscapeRow {
    // The number of bytes of the replacement, from 1 to ESCAPE_MAX. Six-byte entities such as
    // "&quot;" fill text completely, with no terminator.
    uint8_t length;
    char text[ESCAPE_MAX];
};

struct EscapeTable {
    EscapeRow rows[256];
};

// Copies a literal into a row. The table is a constexpr, so a literal longer than ESCAPE_MAX would
// overrun text and fail to compile as a constant.
constexpr EscapeRow escape_row(const char *text)
{
    EscapeRow row{};
    while (text[row.length] != '\0') {
        row.text[row.length] = text[row.length];
        row.length++;
    }
    return row;
}

constexpr EscapeTable make_escape_table()
{
    EscapeTable table{};
    // Every byte first maps to itself. Bytes below 32, including tab and newline, map to "?", so
    // byte 9 becomes "?". The five markup characters are then overwritten with their entities.
    for (int byte = 0; byte < 256; byte++) {
        EscapeRow &row = table.rows[byte];
        row.length = 1;
        row.text[0] = static_cast<char>(byte < 32 ? '?' : byte);
    }
    table.rows[static_cast<unsigned char>('&')] = escape_row("&amp;");
    table.rows[static_cast<unsigned char>('<')] = escape_row("&lt;");
    table.rows[static_cast<unsigned char>('>')] = escape_row("&gt;");
    table.rows[static_cast<unsigned char>('\'')] = escape_row("&apos;");
    table.rows[static_cast<unsigned char>('"')] = escape_row("&quot;");
    return table;
}

// Built entirely at compile time, so escaping needs no setup call.
constexpr EscapeTable ESCAPES = make_escape_table();

// Escapes length bytes of text to to (room for ESCAPE_MAX per byte); returns
// the end.
char *escape_into(char *to, const char *text, size_t length)
{
    // Single-byte rows take the fast path. A multi-byte row copies all ESCAPE_MAX bytes of the row
    // and then advances only by its length, so the bytes past the entity are scratch that the next
    // write overwrites. This is why callers reserve ESCAPE_MAX per byte. Example: "a<b" becomes
    // "a&lt;b", 6 bytes, out of 18 reserved.
    const unsigned char *from = reinterpret_cast<const unsigned char *>(text);
    for (const unsigned char *end = from + length; from < end; ++from) {
        const EscapeRow &row = ESCAPES.rows[*from];
        if (row.length == 1) {
            *to++ = row.text[0];
        } else {
            std::memcpy(to, row.text, ESCAPE_MAX);
            to += row.length;
        }
    }
    return to;
}

// What statement coverage says about a point: no attribute, or passed or not.
enum Exepassed : int32_t { EXEPASSED_NONE, EXEPASSED_0, EXEPASSED_1 };

// At most four "%s" texts per template, the size of the lengths array in xml_put_template.
// xml_write_input_file uses all four.
constexpr size_t TEMPLATE_TEXTS_MAX = 4;

// Copies exactly length bytes, with no terminator, and returns the position just past them.
char *put(char *to, const char *text, size_t length)
{
    std::memcpy(to, text, length);
    return to + length;
}

// A template cut once into its literal pieces, each followed by the slot
// ("%s" or "%u") after it; the last piece has none.
struct TemplatePiece {
    // Points into the owning CompiledTemplate's store, not into the literal itself.
    const char *text;
    uint32_t length;
    char slot; // 's', 'u', or 0 after the last piece
};

// The last piece has no slot, so a template may hold at most eleven slots. The widest probe form
// has seven slots, which makes eight pieces.
constexpr size_t TEMPLATE_PIECES_MAX = 12;
// The literal bytes of one template, all pieces together, must not exceed this, or compiled()
// stops the program.
constexpr size_t TEMPLATE_STORE = 512; // bytes of a cut template's pieces
constexpr size_t COPY_STEP = 16;       // pieces are copied this many bytes at a time

struct CompiledTemplate {
    const char *form; // the template this is the cut of; null for an empty entry
    TemplatePiece pieces[TEMPLATE_PIECES_MAX];
    uint32_t piece_count;
    uint32_t literal_length; // of all pieces together
    // The pieces themselves, with room after the last for a whole copy step.
    char store[TEMPLATE_STORE + COPY_STEP];
};

constexpr size_t TEMPLATE_CACHE = 64;
// An open-addressed table keyed by template address. Entries are filled once and never removed,
// not even by xml_reset. The same text at two addresses takes two entries.
CompiledTemplate template_cache[TEMPLATE_CACHE];

// The cut of a template of this module; templates are literals, so their
// address names them.
const CompiledTemplate &compiled(const char *form)
{
    // The hash is the address shifted right by three, modulo 64, followed by linear probing. A
    // matching entry returns its cut; the first empty entry is filled with a new one. Example:
    // "<a>%s</a>\n" becomes the piece "<a>" with slot 's' and the piece "</a>\n" with slot 0,
    // giving piece_count 2 and literal_length 8.
    size_t slot = (reinterpret_cast<uintptr_t>(form) >> 3) % TEMPLATE_CACHE;
    for (size_t probe = 0; probe < TEMPLATE_CACHE; ++probe) {
        CompiledTemplate &entry = template_cache[(slot + probe) % TEMPLATE_CACHE];
        if (entry.form == form) return entry;
        if (entry.form != nullptr) continue;
        size_t count = 0;
        size_t stored = 0;
        for (const char *at = form;; ++count) {
            // Checked before pieces[count] is written, so a template that needs a thirteenth piece
            // stops the program before overrunning the array.
            if (count == TEMPLATE_PIECES_MAX) err_internal_fatal(XML_MODULE, 412);
            const char *percent = std::strchr(at, '%');
            size_t length = percent != nullptr ? static_cast<size_t>(percent - at) : std::strlen(at);
            if (stored + length > TEMPLATE_STORE) err_internal_fatal(XML_MODULE, 412);
            std::memcpy(entry.store + stored, at, length);
            entry.pieces[count] = {entry.store + stored, static_cast<uint32_t>(length),
                                   percent != nullptr ? percent[1] : '\0'};
            stored += length;
            if (percent == nullptr) break;
            // Only "%s" and "%u" are slots. Anything else after a '%', including "%%" or "%d",
            // stops the program.
            if (percent[1] != 's' && percent[1] != 'u') err_internal_fatal(XML_MODULE, 424);
            at = percent + 2;
        }
        // The loop breaks before count is incremented for the final piece, so the piece count is
        // count + 1.
        entry.piece_count = static_cast<uint32_t>(count + 1);
        entry.literal_length = static_cast<uint32_t>(stored);
        entry.form = form;
        return entry;
    }
    // Reached when all 64 entries hold other templates, which limits a run to 64 distinct template
    // addresses.
    err_internal_fatal(XML_MODULE, 412);
}

// Writes a template of this module: each "%s" takes the next of the texts,
// escaped, and each "%u" the next of the numbers. The room for all of it is
// taken at once, so that the pieces are copied without a check each.
// known_lengths, when given, holds the texts' lengths; bit k of plain says
// that text k has nothing to escape.
void xml_put_template(const char *form, const char *const *texts, size_t text_count,
                      const uint32_t *numbers, size_t number_count,
                      const size_t *known_lengths = nullptr, uint32_t plain = 0)
{
    // More than four texts would overrun the lengths array, so such a call stops the program
    // first.
    if (text_count > TEMPLATE_TEXTS_MAX) err_internal_fatal(XML_MODULE, 412);
    const CompiledTemplate &cut = compiled(form);
    size_t lengths[TEMPLATE_TEXTS_MAX];
    // Each piece may be copied a whole step too far; what follows writes over it.
    size_t room = cut.literal_length + COPY_STEP * cut.piece_count + 10 * number_count;
    for (size_t k = 0; k < text_count; ++k) {
        lengths[k] = known_lengths != nullptr ? known_lengths[k]
                     : texts[k] != nullptr    ? std::strlen(texts[k])
                                              : 0;
        room += ESCAPE_MAX * lengths[k];
    }
    // All output room is asked for once from out_room. The final position is handed back to
    // out_used.
    char *to = out_room(room);
    size_t text_no = 0;
    size_t number_no = 0;
    for (const TemplatePiece *piece = cut.pieces;; ++piece) {
        // Copying in 16-byte steps reads up to 15 bytes past the piece; the spare COPY_STEP bytes
        // at the end of store cover that read. It also writes up to 15 bytes past the piece in the
        // output, which the next text, number or piece overwrites. After the last piece the
        // overshoot lies beyond to and is not committed.
        for (uint32_t k = 0; k < piece->length; k += COPY_STEP) std::memcpy(to + k, piece->text + k, COPY_STEP);
        to += piece->length;
        // A slot with no text or number left to fill it stops the program. A slot of 0 marks the
        // last piece and ends the loop.
        if (piece->slot == 's' && text_no < text_count) {
            // When bit text_no of plain is set, the text is copied raw. put_probe_element passes
            // 1, so the type name is written unescaped while the description is escaped.
            if ((plain >> text_no & 1) != 0) {
                to = put(to, texts[text_no], lengths[text_no]);
            } else {
                to = escape_into(to, texts[text_no], lengths[text_no]);
            }
            text_no++;
        } else if (piece->slot == 'u' && number_no < number_count) {
            to = fmt_u32(to, numbers[number_no++], 0);
        } else if (piece->slot != '\0') {
            err_internal_fatal(XML_MODULE, 424);
        } else {
            break;
        }
    }
    out_used(to);
}

// Writes a template whose one "%s" takes the escaped text.
void xml_write_text(const char *format, const char *text)
{
    // A null text is measured as length 0, so its slot is left empty.
    xml_put_template(format, &text, 1, nullptr, 0);
}

// A probe element: the type name, a name of the probe table, has nothing to
// escape; a description made by xml_format_descr has its length kept.
void put_probe_element(ProbeForm form, const char *type_name, const uint32_t *numbers, size_t count,
                       const char *descr)
{
    // When descr is the shared xml.descr buffer, the length stored by xml_format_descr is reused
    // instead of calling strlen. Any other text is measured. A null type name counts as length 0.
    const char *const texts[] = {type_name, descr};
    const size_t lengths[] = {type_name != nullptr ? std::strlen(type_name) : 0,
                              descr == xml.descr ? xml.descr_length : std::strlen(descr)};
    xml_put_template(probe_forms[form], texts, 2, numbers, count, lengths, 1);
}

// The numbers fill the "%u" slots in template order. For FORM_COUNT1 that order is count, line,
// sc_count, nesting.
void xml_write_probe_0(ProbeForm form, const char *type_name, uint32_t a, uint32_t b, uint32_t c,
                       const char *descr)
{
    const uint32_t numbers[] = {a, b, c};
    put_probe_element(form, type_name, numbers, 3, descr);
}

void xml_write_probe_1(ProbeForm form, const char *type_name, uint32_t a, uint32_t b, uint32_t c,
                       uint32_t d, const char *descr)
{
    const uint32_t numbers[] = {a, b, c, d};
    put_probe_element(form, type_name, numbers, 4, descr);
}

void xml_write_probe_2(ProbeForm form, const char *type_name, uint32_t a, uint32_t b, uint32_t c,
                       uint32_t d, uint32_t e, const char *descr)
{
    const uint32_t numbers[] = {a, b, c, d, e};
    put_probe_element(form, type_name, numbers, 5, descr);
}

// Writes a directive element: its three numbers are line, sc_count and nesting, and its one text
// is escaped.
void xml_write_linedir(const char *format, uint32_t line, uint32_t sc_count, uint32_t nesting,
                       const char *text)
{
    const uint32_t numbers[] = {line, sc_count, nesting};
    xml_put_template(format, &text, 1, numbers, 3);
}

bool item_empty(const ProbeItem *item) { return sym_item_empty(item); }

void item_clear(ProbeItem *item) { sym_clear_item(item); }

// The range is inclusive at both ends: type_in(25, 20, 25) is true.
bool type_in(int32_t type, int32_t low, int32_t high) { return type >= low && type <= high; }

// Adds a number of points, and how many of them are untested, to a tally.
void tally_add(CoverageTally *tally, uint32_t all, uint32_t untested)
{
    tally->all = wrap_add_u32(tally->all, all);
    tally->untested = wrap_add_u32(tally->untested, untested);
}

// ---------------------------------------------------------------- header

void xml_write_notes()
{
    // Relies on CONF_NOTE1 to CONF_NOTE5 being consecutive indexes. Empty notes write no element.
    for (int32_t index = CONF_NOTE1; index <= CONF_NOTE5; ++index) {
        const char *note = conf_get_param(index);
        if (note[0] != '\0') xml_write_text("\t\t\t<license_note>%s</license_note>\n", note);
    }
}

void xml_write_input_file(const char *element, const char *name, const char *stamp)
{
    // The element name fills both the opening and the closing tag. The name and stamp are escaped
    // like any text.
    const char *const texts[] = {element, name, stamp, element};
    xml_put_template("\t\t\t<%s>\n\t\t\t\t<name>%s</name>\n"
                     "\t\t\t\t<modified>%s</modified>\n\t\t\t</%s>\n",
                     texts, 4, nullptr, 0);
}

void xml_write_patterns(SList *patterns)
{
    for (void *pattern = slist_first(patterns); pattern != nullptr; pattern = slist_next(patterns)) {
        xml_write_text("\t\t\t<name>%s</name>\n", static_cast<const char *>(pattern));
    }
}

void xml_write_header_info()
{
    char now[25];
    // The time is read before anything is written, so it marks the start of the report.
    plat_now_text(now);

    // Written through out_printf, so the version text is not escaped, unlike the texts passed to
    // xml_write_text.
    out_printf("\t<header_info>\n\t\t<vivizur_version>%s</vivizur_version>\n",
               post_version_string());
    out_text("\t\t<copyright>vivizur is the post-processor of the vivizur project</copyright>\n");
    out_text("\t\t<copyright>Copyright (C) the developers of the vivizur project</copyright>\n");
    out_text("\t\t<license_notes>\n");
    xml_write_notes();
    out_text("\t\t</license_notes>\n");

    out_text("\t\t<symbolfiles>\n");
    // The list is rewound first. Each stamp is read for the current name before cmdl_sym_next
    // advances, and a null name ends the loop.
    cmdl_sym_rewind();
    for (const char *name = cmdl_sym_name(); name != nullptr; name = cmdl_sym_name()) {
        xml_write_input_file("symbolfile", name, cmdl_sym_stamp());
        cmdl_sym_next();
    }
    out_text("\t\t</symbolfiles>\n");

    out_text("\t\t<datafiles>\n");
    cmdl_dat_rewind();
    for (const char *name = cmdl_dat_name(); name != nullptr; name = cmdl_dat_name()) {
        xml_write_input_file("datafile", name, cmdl_dat_stamp());
        cmdl_dat_next();
    }
    out_text("\t\t</datafiles>\n");

    out_text("\t\t<chosen_source_files>\n");
    xml_write_patterns(cmdl_include_patterns());
    out_text("\t\t</chosen_source_files>\n");
    out_text("\t\t<unchosen_source_files>\n");
    xml_write_patterns(cmdl_exclude_patterns());
    out_text("\t\t</unchosen_source_files>\n");

    xml_write_text("\t\t<report_generated>%s</report_generated>\n", now);
    xml_write_text("\t\t<requested_coverage_view>%s</requested_coverage_view>\n",
                   list_view_text(cmdl_coverage_view()));
    xml_write_text("\t\t<vivizur_options>%s</vivizur_options>\n", cmdl_command_line());
    xml_write_text("\t\t<execution_cost_function>%s</execution_cost_function>\n",
                   conf_get_param(CONF_TIMER));
    xml_write_text("\t\t<execution_cost_type>%s</execution_cost_type>\n",
                   conf_get_param(CONF_EXECUTION_COST_TYPE));
    xml_write_text("\t\t<execution_cost_scaling>%s</execution_cost_scaling>\n",
                   conf_get_param(CONF_TICK));
    out_text("\t</header_info>\n\n");
}

void xml_write_notices()
{
    out_text("\t<vivizur_notices>\n");
    // Only notices already in the list at this point appear in the report. Notices raised while
    // the files are written come after this element is out.
    SList *notices = err_notice_list();
    for (void *text = slist_first(notices); text != nullptr; text = slist_next(notices)) {
        xml_write_text("\t\t<notice>%s</notice>\n", static_cast<const char *>(text));
    }
    out_text("\t</vivizur_notices>\n\n");
}

void xml_write_instr_mode()
{
    // multicondition takes precedence over decision, and decision over function. With both timings
    // set, inclusive wins: a decision file with both timings gives "decision+inclusive_timing".
    std::string text = xml.mode.multicondition ? "multicondition"
                       : xml.mode.decision     ? "decision"
                                               : "function";
    if (xml.mode.inclusive_timing || xml.mode.exclusive_timing) {
        text += xml.mode.inclusive_timing ? "+inclusive_timing" : "+exclusive_timing";
    }
    xml_write_text("\t\t<instrumentation_mode>%s</instrumentation_mode>\n", text.c_str());
}

// ---------------------------------------------------------------- records

// The next record with line directives folded into the two pending slots.
int32_t xml_read_record(ProbeItem *item)
{
    // A run of directive records collapses into xml.directive, with the last one winning.
    // xml.directive is cleared on each call, so a directive applies only to the record right after
    // it.
    ProbeItem &directive = xml.directive;
    item_clear(&directive);
    int32_t kind;
    while ((kind = sym_next_item(item)) == SYM_ITEM_LINEDIR) directive = *item;

    // For a probe, the pending slot takes the directive, or is emptied when none preceded the
    // probe. For a function, the top slot takes the directive, or else the directive still pending
    // from the previous function. For any other kind, both slots are cleared.
    ProbeItem *pending = prof_pending_linedir();
    ProbeItem *top = prof_pending_top_linedir();
    if (kind == SYM_ITEM_PROBE) {
        *pending = directive;
    } else if (kind == SYM_ITEM_FUNCTION) {
        bool moved = true;
        if (!item_empty(&directive)) {
            *top = directive;
        } else if (!item_empty(pending)) {
            *top = *pending;
        } else {
            moved = false;
        }
        if (moved) {
            // A directive moved to the top slot gets type 50 and zero sc_count and nesting.
            // xml_write_function writes it with zeros for those attributes.
            top->type = 50;
            top->sc_count = 0;
            top->nesting = 0;
        }
        item_clear(pending);
    } else {
        item_clear(pending);
        item_clear(top);
    }
    return kind;
}

// ---------------------------------------------------------------- probes

void xml_write_pending_linedir()
{
    ProbeItem *pending = prof_pending_linedir();
    // The pending directive is written just before the probe that followed it, then cleared, so it
    // appears at most once.
    if (item_empty(pending)) return;
    xml_write_linedir("\t\t\t\t<probe type=\"linedir_in_function\"\n"
                      "\t\t\t\t   line=\"%u\" sc_count=\"%u\" nesting=\"%u\" descr=\"%s\" />\n",
                      pending->line, pending->sc_count, pending->nesting, pending->text);
    item_clear(pending);
}

Exepassed exepassed_from_tree()
{
    // Each call takes the next value from stmt_next_exepassed, so these helpers must be called
    // only for the points chosen below, in record order. A value of 1 means passed; any other
    // value means not passed.
    return stmt_next_exepassed() == 1 ? EXEPASSED_1 : EXEPASSED_0;
}

// A passed mark that is shown only when the point was passed.
Exepassed exepassed_when_passed()
{
    // Consumes a value just as exepassed_from_tree does, but adds no attribute when the point was
    // not passed.
    return stmt_next_exepassed() == 1 ? EXEPASSED_1 : EXEPASSED_NONE;
}

// Hands over the vectors of a decision whose results will never be written,
// so that they cannot pair with those of a later decision.
void xml_discard_vectors()
{
    // The same pass as xml_write_mcdc_results, but the conditions are drained without writing or
    // tallying anything. A failed buffer allocation stops the program.
    StrBuf *buf = sbuf_create(MCDC_TEXT_CAPACITY);
    if (buf == nullptr) err_fatal(ERR_NO_MEMORY);
    mcdc_make_pairs();
    uint8_t not_covered;
    uint32_t condition;
    while (mcdc_next_condition(&not_covered, &condition, buf)) {
    }
    sbuf_destroy(&buf);
}

void xml_write_mcdc_results()
{
    StrBuf *buf = sbuf_create(MCDC_TEXT_CAPACITY);
    if (buf == nullptr) err_fatal(ERR_NO_MEMORY);
    mcdc_make_pairs();
    uint8_t not_covered;
    uint32_t condition;
    // Each condition the pairing yields becomes one subcond probe and one point, untested when
    // not_covered is set. All of them carry the line, sc_count and nesting of the last condition
    // collected.
    while (mcdc_next_condition(&not_covered, &condition, buf)) {
        tally_add(&xml.function_tally, 1, not_covered ? 1 : 0);
        xml_write_probe_1(not_covered ? FORM_ALARMED_SUBCOND : FORM_SUBCOND, "mcdc", xml.mcdc_line,
                          xml.mcdc_sc_count, xml.mcdc_nesting, condition, sbuf_data(buf));
    }
    sbuf_destroy(&buf);
    xml.mcdc_pending = false;
}

void xml_write_pending_decision()
{
    // Returns at once when this decision is already out. xml_count_decision writes it immediately
    // and sets the flag, so later calls from conditions write nothing more for it.
    if (xml.decision_written) return;
    // A condition before any decision of this report has no decision to show.
    if (!xml.decision_in_report) return;
    xml_write_pending_linedir();
    const ProbeItem *decision = prof_pending_decision();
    int32_t type = decision->type;
    // Only types 20 to 25, 30 to 35 and 85 are valid here. Any other type stops the program.
    if (!type_in(type, 20, 25) && !type_in(type, 30, 35) && type != 85) {
        err_internal_fatal(XML_MODULE, 2241);
    }
    const char *name = list_probe_xml_name(type);
    const char *descr = xml_format_descr(type, decision->text);
    uint32_t v0 = decision->value0;
    uint32_t v1 = decision->value1;
    // Types 30 to 35 show a single count: count1 when value0 is nonzero, else count2 when value1
    // is nonzero, else an alarmed count1 of 0. Example: value0 0 and value1 3 give count2="3", not
    // alarmed.
    if (type_in(type, 30, 35)) {
        if (v0 != 0) {
            xml_write_probe_1(FORM_COUNT1, name, v0, decision->line, decision->sc_count,
                              decision->nesting, descr);
        } else if (v1 != 0) {
            xml_write_probe_1(FORM_COUNT2, name, v1, decision->line, decision->sc_count,
                              decision->nesting, descr);
        } else {
            xml_write_probe_1(FORM_COUNT1_ALARMED, name, 0, decision->line, decision->sc_count,
                              decision->nesting, descr);
        }
    } else {
        // Other decisions show both counts and are alarmed when either one is 0. Example: value0 5
        // and value1 0 are alarmed.
        xml_write_probe_2(v0 == 0 || v1 == 0 ? FORM_COUNT1_COUNT2_ALARMED : FORM_COUNT1_COUNT2, name,
                          v0, v1, decision->line, decision->sc_count, decision->nesting, descr);
    }
    xml.decision_written = true;
}

void xml_write_condition(const ProbeItem &record, int32_t view)
{
    // eval_no is incremented before the element is written, so the first condition after a reset
    // gets 1. Type 75 takes its count from value0, and any other type from value1.
    xml.eval_no = wrap_add_u32(xml.eval_no, 1);
    bool is_true = record.type == 75;
    uint32_t count = is_true ? record.value0 : record.value1;
    bool alarmed = false;
    // Alarms and points come only in the default view. In the MC/DC view the condition is instead
    // collected as a vector, and it is tallied later per condition in xml_write_mcdc_results. In
    // other views it is written unalarmed and untallied.
    if (view == COVERAGE_VIEW_DEFAULT) {
        alarmed = count == 0;
        tally_add(&xml.function_tally, 1, alarmed ? 1 : 0);
    }
    xml_write_pending_decision();
    const char *descr = xml_format_descr(record.type, record.text);
    ProbeForm form = is_true ? (alarmed ? FORM_COUNT1_ALARMED_EVAL : FORM_COUNT1_EVAL)
                             : (alarmed ? FORM_COUNT2_ALARMED_EVAL : FORM_COUNT2_EVAL);
    xml_write_probe_2(form, list_probe_xml_name(record.type), count, record.line, record.sc_count,
                      record.nesting, xml.eval_no, descr);
    // The location of the last condition is kept for the results element. xml_write_probe writes
    // the results when the next record falls outside types 75 to 81.
    if (view == COVERAGE_VIEW_MCDC) {
        mcdc_add_vector(is_true ? 1 : 0, count, record.text);
        xml.mcdc_line = record.line;
        xml.mcdc_sc_count = record.sc_count;
        xml.mcdc_nesting = record.nesting;
        xml.mcdc_pending = true;
    }
}

void xml_write_sub_condition(const ProbeItem &record)
{
    // Two points, one per count, each untested when its count is 0. Example: value0 4 and value1 0
    // give 2 points, 1 untested, alarmed.
    uint32_t untested = (record.value0 == 0 ? 1 : 0) + (record.value1 == 0 ? 1 : 0);
    tally_add(&xml.function_tally, 2, untested);
    xml_write_pending_decision();
    const char *descr = xml_format_descr(record.type, record.text);
    xml_write_probe_2(untested != 0 ? FORM_COUNT1_COUNT2_ALARMED : FORM_COUNT1_COUNT2,
                      list_probe_xml_name(record.type), record.value0, record.value1, record.line,
                      record.sc_count, record.nesting, descr);
}

void xml_write_function_head();

void xml_write_probe(ProbeItem &record)
{
    int32_t type = record.type;
    // Pending MC/DC results are flushed first, so they follow the last condition of their decision
    // and come before the next unrelated probe.
    if (xml.mcdc_pending && !type_in(type, 75, 81)) xml_write_mcdc_results();
    if (type != 75 && type != 76) xml.eval_no = 0;
    // An sc_count of 0 never matches, so only records with a real statement count can mark the
    // function's last statement as reached.
    if (record.sc_count != 0 && record.sc_count == xml.function_stmt.last_sc_count) {
        xml.last_stmt_reached = true;
    }
    // The parameters element must come before the head, which is written just below. The head then
    // skips its empty parameters element. Type 90 matches no branch further down, so it writes
    // nothing else.
    if (type == 90) {
        xml_write_text("\t\t\t<parameters>%s</parameters>\n", record.text);
        xml.params_written = true;
    }
    xml_write_function_head();

    int32_t view = cmdl_coverage_view();
    // In a view below 1, type 1 is written as a plain type 2 without a count. This rewrites the
    // caller's record.
    if (type == 1) {
        if (view >= 1) {
            xml_write_counted_probe(record);
        } else {
            record.type = 2;
            xml_write_plain_probe(record);
        }
    } else if (type == 2) {
        xml_write_plain_probe(record);
    } else if (type == 3 || type == 6 || type_in(type, 40, 45) || type == 56) {
        if (view >= 1) xml_write_plain_probe(record);
    } else if (type == 4 || type == 5 || type_in(type, 10, 16) || type == 55 ||
               type_in(type, 60, 66) || type_in(type, 100, 104)) {
        if (view >= 1) xml_write_counted_probe(record);
    } else if (type_in(type, 20, 25) || type_in(type, 30, 35)) {
        if (view >= 1) xml_count_decision(record);
    } else if (type == 85) {
        if (view >= 2) xml_count_decision(record);
    } else if (type == 75 || type == 76) {
        if (view >= 3) xml_write_condition(record, view);
    } else if (type == 77) {
        if (view == COVERAGE_VIEW_CONDITION) xml_write_sub_condition(record);
    }
}

// ---------------------------------------------------------------- functions

void xml_write_element_u32(const char *tabs, const char *tag, uint32_t value)
{
    size_t tabs_length = std::strlen(tabs);
    size_t tag_length = std::strlen(tag);
    // Room for the tabs, the tag twice, and 16 bytes for "<", ">", "</", ">\n" plus up to 10
    // digits. Example: "\t\t<lines>1234</lines>\n".
    char *to = out_room(tabs_length + 2 * tag_length + 16);
    to = put(to, tabs, tabs_length);
    *to++ = '<';
    to = put(to, tag, tag_length);
    *to++ = '>';
    to = fmt_u32(to, value, 0);
    to = put(to, "</", 2);
    to = put(to, tag, tag_length);
    out_used(put(to, ">\n", 2));
}

void xml_write_costs()
{
    const ProbeItem &function = xml.function;
    // Without a timing mode, the three cost elements are written empty.
    if (!xml.mode.inclusive_timing && !xml.mode.exclusive_timing) {
        out_text("\t\t\t<total_execution_cost></total_execution_cost>\n");
        out_text("\t\t\t<average_execution_cost></average_execution_cost>\n");
        out_text("\t\t\t<max_execution_cost></max_execution_cost>\n");
        return;
    }
    // value2 is the total and value3 the maximum, each read as a signed 32-bit number and divided
    // by the tick with truncation. Example: total 1000, tick 10 and 3 calls give total 100 and
    // average 33.3. With 0 or 1 call the average equals the total.
    int32_t tick = conf_tick();
    int32_t total = static_cast<int32_t>(function.value2);
    int32_t maximum = static_cast<int32_t>(function.value3);
    if (tick != 1) {
        total /= tick;
        maximum /= tick;
    }
    double average = total;
    if (function.value0 > 1) average /= function.value0;
    out_text("\t\t\t<total_execution_cost>");
    out_i32(total, 0);
    out_text("</total_execution_cost>\n");
    // The rounding of the average is left to the C library.
    out_printf("\t\t\t<average_execution_cost>%.1f</average_execution_cost>\n", average);
    out_text("\t\t\t<max_execution_cost>");
    out_i32(maximum, 0);
    out_text("</max_execution_cost>\n");
}

void xml_write_function_head()
{
    // The head is written at most once per function. It is written by the first probe or by
    // xml_write_function_end, so a parameters record can precede it.
    if (xml.head_written) return;
    const ProbeItem &function = xml.function;
    if (!xml.params_written) out_text("\t\t\t<parameters></parameters>\n");
    xml_write_element_u32("\t\t\t", "defined_at_line", function.line);
    xml_write_element_u32("\t\t\t", "call_count", function.value0);
    xml_write_costs();
    out_text("\t\t\t<body>\n");
    // Formatting a description of type 0 clears last_stmt_reached and try_block_seen, so the
    // per-function flags start fresh here.
    const char *descr = xml_format_descr(0, function.text);
    // The function's own probe is alarmed when its call count is 0, matching the untested point
    // set in xml_write_function.
    xml_write_probe_1(function.value0 == 0 ? FORM_COUNT1_ALARMED : FORM_COUNT1,
                      list_probe_xml_name(0), function.value0, function.line, function.sc_count,
                      function.nesting, descr);
    xml.head_written = true;
}

void xml_write_statement_summary(const char *tabs, bool available, uint32_t hits, uint32_t all)
{
    // When statement figures are not available, zeros are written, with the percentage computed
    // from (0, 0).
    if (!available) {
        hits = 0;
        all = 0;
    }
    xml_write_element_u32(tabs, "statement_ter", list_ter_percent(all, all - hits));
    xml_write_element_u32(tabs, "statement_hits", hits);
    xml_write_element_u32(tabs, "statement_all", all);
}

void xml_write_tally(const char *tabs, const CoverageTally &tally)
{
    xml_write_element_u32(tabs, "ter", list_ter_percent(tally.all, tally.untested));
    // Hits are derived as all minus untested. Example: 10 points with 3 untested give 7 hits.
    xml_write_element_u32(tabs, "hits", tally.all - tally.untested);
    xml_write_element_u32(tabs, "all", tally.all);
}

void xml_write_function_end()
{
    // The head is written here when the body held no probe.
    xml_write_function_head();
    // Vectors still pending when the function ends are discarded unwritten, so they cannot pair
    // with the next function's conditions.
    if (xml.mcdc_pending) {
        xml_discard_vectors();
        xml.mcdc_pending = false;
    }
    // Only the function's point tally is added to the file totals here. The statement sums were
    // handed to prof_statement_pass in xml_write_function.
    tally_add(&xml.file_totals.tally, xml.function_tally.all, xml.function_tally.untested);
    out_text("\t\t\t</body>\n\t\t\t<function_summary>\n");
    xml_write_tally("\t\t\t\t", xml.function_tally);
    const StatementFigures &stmt = xml.function_stmt;
    xml_write_statement_summary("\t\t\t\t", stmt.available, stmt.hits, stmt.all);
    out_text(stmt.available ? "\t\t\t\t<statement_available>yes</statement_available>\n"
                       : "\t\t\t\t<statement_available>no</statement_available>\n");
    out_text("\t\t\t</function_summary>\n\t\t</function>\n");
}

// Writes the function whose record is in the walk's item; returns the kind
// of the record that ended it, which the item then holds.
int32_t xml_write_function()
{
    // xml.item is copied into xml.function first, because xml.item is overwritten by every record
    // read after this.
    xml.function = xml.item;
    const ProbeItem &function = xml.function;
    xml.function_stmt = prof_statement_pass(xml.mode, function, &xml.file_totals);

    xml.file_totals.functions = wrap_add_u32(xml.file_totals.functions, 1);
    // A function starts with one point, its own probe, which is untested when it was never called.
    xml.function_tally.all = 1;
    xml.function_tally.untested = function.value0 == 0 ? 1 : 0;
    *prof_pending_function() = function;

    // A directive that preceded the function is written at file level, before the function
    // element, with sc_count and nesting of 0, and is then cleared.
    ProbeItem *top = prof_pending_top_linedir();
    if (!item_empty(top)) {
        xml_write_linedir("\t\t<probe type=\"linedir\"\n"
                          "\t\t   line=\"%u\" sc_count=\"%u\" nesting=\"%u\" descr=\"%s\" />\n",
                          top->line, 0u, 0u, top->text);
        item_clear(top);
    }
    xml_write_text("\t\t<function name=\"%s\">\n", function.text);

    int32_t kind = xml_read_record(&xml.item);
    // These flags are reset before the body loop, so the head, the parameters and MC/DC state
    // belong to this function alone.
    xml.head_written = false;
    xml.params_written = false;
    xml.mcdc_pending = false;
    while (kind == SYM_ITEM_PROBE) {
        xml_write_probe(xml.item);
        kind = xml_read_record(&xml.item);
    }
    xml_write_function_end();
    return kind;
}

// ---------------------------------------------------------------- files

void xml_write_file_header()
{
    xml_write_text("\t<file name=\"%s\">\n", xml.file_name);
    // The file name is escaped through xml_write_text, but the file type is fixed text.
    out_text(xml.is_header ? "\t\t<file_type>header</file_type>\n"
                           : "\t\t<file_type>source</file_type>\n");
    xml_write_instr_mode();
    char stamp[25];
    plat_asctime(sym_cur_instr_time(), stamp);
    xml_write_text("\t\t<instrumentation_timestamp>%s</instrumentation_timestamp>\n", stamp);
    out_text("\t\t<instrumentation_fingerprint>0x");
    out_hex8(sym_cur_fingerprint());
    out_text("</instrumentation_fingerprint>\n");
    // The four counts come from sym_cur_counts in xml_begin_file. The data counts are 0 when there
    // is no data.
    xml_write_element_u32("\t\t", "sym_rewrite_count", xml.sym_rewrite);
    xml_write_element_u32("\t\t", "sym_update_count", xml.sym_update);
    xml_write_element_u32("\t\t", "data_rewrite_count", xml.data_rewrite);
    xml_write_element_u32("\t\t", "data_update_count", xml.data_update);
}

void xml_write_file_summary(bool is_header)
{
    const ReportSums &file = xml.file_totals;
    // The file's sums are added to the report totals before they are written.
    prof_sums_add(&xml.report_totals, file);
    out_text("\t\t<file_summary>\n");
    xml_write_element_u32("\t\t\t", "functions", file.functions);
    // A header file reports 0 lines.
    xml_write_element_u32("\t\t\t", "lines", is_header ? 0 : sym_prev_source_lines());
    xml_write_tally("\t\t\t", file.tally);
    // Statement figures count as available only when the file's mode has decision set. Otherwise
    // zeros are written.
    xml_write_statement_summary("\t\t\t", xml.mode.decision, file.stmt_hits, file.stmt_all);
    xml_write_element_u32("\t\t\t", "statement_na_functions", file.na_functions);
    out_text("\t\t</file_summary>\n\t</file>\n\n");
}

void xml_begin_file(ModesSeen &seen)
{
    xml.is_header = sym_cur_is_header() != 0;
    // File totals restart at zero for each file.
    xml.file_totals = ReportSums{};
    str_copy_bounded(xml.file_name, sym_cur_name(), sizeof xml.file_name);
    sym_cur_mode(&xml.mode);
    sym_cur_counts(&xml.sym_rewrite, &xml.sym_update, &xml.data_rewrite, &xml.data_update);
    // Each file marks exactly one mode in seen: multicondition first, then decision, else function
    // only. Marks are never cleared across files.
    if (xml.mode.multicondition) {
        seen.multicondition = 1;
    } else if (xml.mode.decision) {
        seen.decision = 1;
    } else {
        seen.function_only = 1;
    }
}

// Writes the files of the walk; the kind of item the walk stopped at.
int32_t xml_write_files(ModesSeen &seen)
{
    // The walk runs file record, then its includes, then its functions, then the summary, until a
    // kind other than file arrives. Both directive slots are cleared per file, so no directive
    // crosses into another file.
    int32_t kind = xml_read_record(&xml.item);
    while (kind == SYM_ITEM_FILE) {
        xml_begin_file(seen);
        bool is_header = xml.is_header;
        xml_write_file_header();
        item_clear(prof_pending_linedir());
        item_clear(prof_pending_top_linedir());
        kind = xml_read_record(&xml.item);
        while (kind == SYM_ITEM_INCLUDE) {
            xml_write_text("\t\t<include name=\"%s\" />\n", xml.item.text);
            kind = xml_read_record(&xml.item);
        }
        while (kind == SYM_ITEM_FUNCTION) kind = xml_write_function();
        xml_write_file_summary(is_header);
    }
    // An error kind from the walk stops the program. Any other ending kind is returned to the
    // caller.
    if (kind == SYM_ITEM_ERROR) err_fatal(ERR_SYMBOL_FILE);
    return kind;
}



uint32_t count_header_records()
{
    uint32_t count = 0;
    // Counts header records in the symbol list from sym_list_head, which includes files that were
    // not written.
    for (const FileDesc *file = *sym_list_head(); file != nullptr; file = file->next) {
        if (file->is_header) count = wrap_add_u32(count, 1);
    }
    return count;
}

void xml_write_overall_summary(const ModesSeen &seen)
{
    const ReportSums &report = xml.report_totals;
    out_text("\t<overall_summary>\n");
    uint32_t words = 0;
    std::string views = list_view_words(&seen, cmdl_coverage_view(), &words);
    // When list_view_words reports two or more words, the views text is prefixed with "mixed ".
    if (words >= 2) views = "mixed " + views;
    xml_write_text("\t\t<shown_coverage_views>%s</shown_coverage_views>\n", views.c_str());
    xml_write_element_u32("\t\t", "files", sym_count_source_files());
    xml_write_element_u32("\t\t", "headers", count_header_records());
    xml_write_element_u32("\t\t", "functions", report.functions);
    xml_write_element_u32("\t\t", "lines", sym_count_source_lines());
    xml_write_tally("\t\t", report.tally);
    // The statement figures are available when any file was decision or multicondition.
    xml_write_statement_summary("\t\t", seen.decision || seen.multicondition, report.stmt_hits,
                                report.stmt_all);
    xml_write_element_u32("\t\t", "statement_na_functions", report.na_functions);
    out_text("\t</overall_summary>\n\n");
}

} // namespace

// ---------------------------------------------------------------- public

char *xml_escape(const char *text)
{
    // A null text is treated as empty. size starts at 1 for the terminator and adds each byte's
    // escaped length: "a&b" needs 1 + 1 + 5 + 1 = 8. ESCAPE_MAX more bytes leave room for the
    // whole-row copy. The caller owns the block returned by mem_alloc.
    if (text == nullptr) text = "";
    size_t length = std::strlen(text);
    size_t size = 1;
    for (size_t k = 0; k < length; ++k) {
        size += ESCAPES.rows[static_cast<unsigned char>(text[k])].length;
    }
    // Room for the last entity copied whole.
    char *result = static_cast<char *>(mem_alloc(size + ESCAPE_MAX));
    *escape_into(result, text, length) = '\0';
    return result;
}

namespace {

// The listing template of a probe type with the place of its "%s" (-1 for
// none), found once per type.
struct DescrTemplate {
    const char *text;
    size_t length;
    ptrdiff_t slot;
};

const DescrTemplate &descr_template(int32_t type)
{
    // There are 106 entries: one for each type from 0 to 104, and a shared last entry for any
    // other type, which holds the empty template. The static arrays start zeroed and are never
    // reset.
    constexpr int32_t KNOWN = 105; // the table's types are below it
    static DescrTemplate forms[KNOWN + 1];
    static bool found[KNOWN + 1];
    int32_t at = type >= 0 && type < KNOWN ? type : KNOWN;
    if (!found[at]) {
        const char *tmpl = at < KNOWN ? list_probe_template(type) : "";
        if (tmpl == nullptr) tmpl = "";
        // Only the first "%s" is a slot, and its byte offset is kept. Any later "%s" stays literal
        // text.
        const char *slot = std::strstr(tmpl, "%s");
        forms[at] = {tmpl, std::strlen(tmpl), slot != nullptr ? slot - tmpl : -1};
        found[at] = true;
    }
    return forms[at];
}

} // namespace

const char *xml_format_descr(int32_t type, const char *text)
{
    if (text == nullptr) text = "";
    // The result goes into the shared xml.descr, which each call overwrites, so it must be written
    // before the next call. Types 75 and 76 copy the text unchanged, types 50 and 51 give an empty
    // description, and all other types use their template.
    size_t text_length = strnlen(text, DESCR_TEXT_MAX);
    char *out = xml.descr;
    out[0] = '\0';
    if (type == 0) {
        xml.last_stmt_reached = false;
        xml.try_block_seen = false;
    }
    if (type == 75 || type == 76) {
        std::memcpy(out, text, text_length);
        out[text_length] = '\0';
    } else if (type != 50 && type != 51) {
        const DescrTemplate &form = descr_template(type);
        const char *tmpl = form.text;
        size_t used = 0;
        if (form.slot < 0) {
            // A template without a slot is copied, clipped to DESCR_SIZE - 1 bytes.
            used = std::min(form.length, DESCR_SIZE - 1);
            std::memcpy(out, tmpl, used);
        } else {
            const char *slot = tmpl + form.slot;
            size_t before = static_cast<size_t>(form.slot);
            // The bytes after the slot are the template length minus the bytes before it minus the
            // two slot bytes. Example: "if (%s) " with "x>1" gives 4 + 3 + 2 bytes, "if (x>1) ".
            size_t after = form.length - before - 2;
            if (before + text_length + after < DESCR_SIZE) {
                std::memcpy(out, tmpl, before);
                std::memcpy(out + before, text, text_length);
                std::memcpy(out + before + text_length, slot + 2, after);
                used = before + text_length + after;
            }
        }
        out[used] = '\0';
    }
    // Trailing blanks are trimmed, so "if (x>1) " becomes "if (x>1)" with length 8. The length is
    // kept for put_probe_element.
    size_t length = std::strlen(out);
    while (length > 0 && out[length - 1] == ' ') --length;
    out[length] = '\0';
    xml.descr_length = length;
    return out;
}

void xml_write_counted_probe(ProbeItem &record)
{
    int32_t type = record.type;
    // A counted probe is one point, alarmed and untested when value0 is 0.
    bool alarmed = record.value0 == 0;
    tally_add(&xml.function_tally, 1, alarmed ? 1 : 0);
    xml_write_pending_linedir();
    Exepassed exepassed = EXEPASSED_NONE;
    // Type 1 gets a statement mark only after a try block was seen in the function. Type 5 gets
    // one whenever figures are available. Types 14 and 15 show only the passed mark. The other
    // listed types get no mark, and an unlisted type stops the program.
    if (type == 1) {
        if (xml.function_stmt.available && xml.try_block_seen) exepassed = exepassed_from_tree();
    } else if (type == 5) {
        if (xml.function_stmt.available) exepassed = exepassed_from_tree();
    } else if (type == 14 || type == 15) {
        if (xml.function_stmt.available) exepassed = exepassed_when_passed();
    } else if (!(type == 4 || type_in(type, 10, 13) || type == 16 || type == 55 ||
                 type_in(type, 60, 66) || type_in(type, 100, 104))) {
        err_internal_fatal(XML_MODULE, 2118);
    }
    const char *descr = xml_format_descr(type, record.text);
    ProbeForm form;
    if (exepassed == EXEPASSED_1) {
        form = alarmed ? FORM_COUNT1_ALARMED_EP1 : FORM_COUNT1_EP1;
    } else if (exepassed == EXEPASSED_0) {
        form = alarmed ? FORM_COUNT1_ALARMED_EP0 : FORM_COUNT1_EP0;
    } else {
        form = alarmed ? FORM_COUNT1_ALARMED : FORM_COUNT1;
    }
    xml_write_probe_1(form, list_probe_xml_name(type), record.value0, record.line,
                      record.sc_count, record.nesting, descr);
}

void xml_write_plain_probe(ProbeItem &record)
{
    int32_t type = record.type;
    xml_write_pending_linedir();
    Exepassed exepassed = EXEPASSED_NONE;
    if (type == 2) {
        if (xml.function_stmt.available && xml.try_block_seen) exepassed = exepassed_from_tree();
    } else if (type == 3) {
        // Type 3 gets a mark when it is nested, or when the function's last statement has not yet
        // been reached.
        if (xml.function_stmt.available && (record.nesting > 0 || !xml.last_stmt_reached)) {
            exepassed = exepassed_from_tree();
        }
    } else if (type == 6) {
        if (xml.function_stmt.available) exepassed = exepassed_from_tree();
    } else if (type == 45) {
        if (xml.function_stmt.available) exepassed = exepassed_when_passed();
    } else if (type == 43) {
        xml.try_block_seen = true;
    } else if (!(type_in(type, 40, 42) || type == 56)) {
        err_internal_fatal(XML_MODULE, 1951);
    }
    const char *descr = xml_format_descr(type, record.text);
    ProbeForm form = exepassed == EXEPASSED_1   ? FORM_PLAIN_EP1
                     : exepassed == EXEPASSED_0 ? FORM_PLAIN_EP0
                                                : FORM_PLAIN;
    xml_write_probe_0(form, list_probe_xml_name(type), record.line, record.sc_count,
                      record.nesting, descr);
}

void xml_count_decision(ProbeItem &record)
{
    int32_t type = record.type;
    // Types 20 to 25 and 85 give two points, one per outcome. Types 30 to 35 give one point,
    // untested only when both counts are 0. Example: type 22 with value0 7 and value1 0 gives 2
    // points, 1 untested.
    if (type_in(type, 20, 25) || type == 85) {
        uint32_t untested = (record.value0 == 0 ? 1 : 0) + (record.value1 == 0 ? 1 : 0);
        tally_add(&xml.function_tally, 2, untested);
    } else if (type_in(type, 30, 35)) {
        tally_add(&xml.function_tally, 1, record.value0 == 0 && record.value1 == 0 ? 1 : 0);
    }
    *prof_pending_decision() = record;
    xml.decision_written = false;
    xml.decision_in_report = true;
    xml_write_pending_decision();
}

namespace {

// Opens the document: into out where it is given (a copy writing ahead),
// else standard output or the file that name names.
void open_report(const char *name, FILE *out)
{
    // The state is reset before opening the output. The drain at the end clears any MC/DC vectors
    // left over from an earlier report.
    xml_reset();
    if (out != nullptr) {
        out_open(out, name);
    } else {
        out_open_named(name);
    }
    // Vectors that an earlier report left must not pair with this report's.
    xml_discard_vectors();
}

void write_document_head()
{
    // The declared encoding matches the escape table, which writes bytes from 0x80 on unchanged.
    out_text("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n\n<zor_xml_report>\n\n");
    xml_write_header_info();
    xml_write_notices();
}

void write_document_end(const ModesSeen &seen)
{
    xml_write_overall_summary(seen);
    out_text("</zor_xml_report>\n");
}

// One part of the document written in parts (see ReportPart).
void write_part(const ReportPart &part)
{
    // Only part 1 writes the head and only the last part writes the end. The part counts as
    // complete when the walk reached SYM_ITEM_END, and prof_part_carry receives that along with
    // the totals and the modes seen.
    if (part.number == 1) write_document_head();
    xml.eval_no = prof_part_begin(part);
    ModesSeen seen{};
    bool complete = xml_write_files(seen) == SYM_ITEM_END;
    prof_part_carry(part, complete, &xml.report_totals, &seen);
    if (part.number == part.count) write_document_end(seen);
}

void write_whole()
{
    write_document_head();
    ModesSeen seen{};
    // The walk's ending kind is not checked here. An error kind has already stopped the program
    // inside xml_write_files.
    xml_write_files(seen);
    write_document_end(seen);
}

} // namespace

void xml_write_report(const char *name)
{
    // Writes to standard output, or to the file that name names.
    open_report(name, nullptr);
    write_whole();
    out_finish();
}

void xml_write_report_into(const char *name, FILE *out, const ReportPart *part)
{
    open_report(name, out);
    // A null part writes the whole document into out.
    if (part != nullptr) {
        write_part(*part);
    } else {
        write_whole();
    }
    out_finish();
}

// Resets only the report state. The template cut cache and the description template table are
// kept.
void xml_reset() { xml = XmlState{}; }
