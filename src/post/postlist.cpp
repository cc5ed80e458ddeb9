// Text listing output: the open listing, the line buffer, the page texts, the
// probe type table with the description formatter, TER and the view words.
#include "postlist.h"

#include <cstdio>
#include <cstring>

#include "postcmdl.h"
#include "postconf.h"
#include "posterr.h"
#include "postplat.h"
#include "postprof.h"
#include "poststmt.h"
#include "postutil.h"

namespace {

// Where a probe line may carry a statement mark.
enum MarkRule : uint8_t {
    MARK_NONE,      // never
    MARK_TRY_BLOCK, // function end: "+"/"-" only in a function with a try block
    MARK_BLOCK_END, // block end: when nested or the last point was not passed
    MARK_ALWAYS,    // lambda end: "+" or "-"
    MARK_PLUS_ONLY, // case, default, label: "+" when passed, nothing otherwise
};

// One row per probe type: the listing template that expand_template fills, the rule for whether
// list_format_probe_descr adds a statement mark, and the name list_probe_xml_name hands out.
struct ProbeTypeRow {
    int32_t type;
    const char *listing; // one "%s" for the text; 75 and 76 start with "%u"
    MarkRule mark;
    const char *xml;
};

// In ascending type order; the lookup relies on it.
constexpr ProbeTypeRow PROBE_TYPES[] = {
    {0, "FUNCTION %s()", MARK_NONE, "function"},
    {1, "}", MARK_TRY_BLOCK, "function_end"},
    {2, "}", MARK_TRY_BLOCK, "function_end_nr"},
    {3, "}", MARK_BLOCK_END, "block_end"},
    {4, "%s", MARK_NONE, "lambda"},
    {5, "}", MARK_ALWAYS, "lambda_end"},
    {6, "}", MARK_ALWAYS, "lambda_end_nr"},
    {10, "goto %s", MARK_NONE, "goto"},
    {11, "continue %s", MARK_NONE, "continue"},
    {12, "break %s", MARK_NONE, "break"},
    {13, "return %s", MARK_NONE, "return"},
    {14, "case %s:", MARK_PLUS_ONLY, "case"},
    {15, "default:", MARK_PLUS_ONLY, "default"},
    {16, "missing-default:", MARK_NONE, "missing_default"},
    {20, "if (%s)", MARK_NONE, "if"},
    {21, "else if (%s)", MARK_NONE, "else_if"},
    {22, "while (%s)", MARK_NONE, "while"},
    {23, "for (;%s;)", MARK_NONE, "for"},
    {24, "do-while (%s)", MARK_NONE, "do_while"},
    {25, "ternary-?: %s", MARK_NONE, "ternary"},
    {30, "const-if (%s)", MARK_NONE, "const_if"},
    {31, "const-else if (%s)", MARK_NONE, "const_else_if"},
    {32, "const-while (%s)", MARK_NONE, "const_while"},
    {33, "const-for (;%s;)", MARK_NONE, "const_for"},
    {34, "const-do-while (%s)", MARK_NONE, "const_do_while"},
    {35, "const-ternary-?: %s", MARK_NONE, "const_ternary"},
    {40, "else", MARK_NONE, "else"},
    {41, "do", MARK_NONE, "do"},
    {42, "switch (%s)", MARK_NONE, "switch"},
    {43, "try", MARK_NONE, "function_try_block"},
    {45, "%s:", MARK_PLUS_ONLY, "label"},
    {50, "%s", MARK_NONE, "linedir"},
    {51, "%s", MARK_NONE, "linedir_in_function"},
    {55, "User counter: %s", MARK_NONE, "user_counter"},
    {56, "User annotation: %s", MARK_NONE, "user_annotation"},
    {60, "try", MARK_NONE, "try"},
    {61, "__try", MARK_NONE, "__try"},
    {62, "throw %s", MARK_NONE, "throw"},
    {63, "catch (%s)", MARK_NONE, "catch"},
    {64, "__except (%s)", MARK_NONE, "__except"},
    {65, "__finally", MARK_NONE, "__finally"},
    {66, "__leave", MARK_NONE, "__leave"},
    {75, "%u: %s", MARK_NONE, "multi_cond_t"},
    {76, "%u: %s", MARK_NONE, "multi_cond_f"},
    {77, "COND (%s)", MARK_NONE, "sub_cond"},
    {85, "expr-andor: %s", MARK_NONE, "expr_andor"},
    {100, "while (%s) {", MARK_NONE, "while_decl"},
    {101, "for (;%s;) {", MARK_NONE, "for_decl"},
    {102, "for (%s) {", MARK_NONE, "for_range"},
    {103, "for each (%s) {", MARK_NONE, "for_each_range_vc"},
    {104, "foreach (%s) {", MARK_NONE, "foreach_range_csharp"},
};
// The count must change with each row added or removed. PROBE_ROW_INDEX stores row numbers as
// uint8_t with PROBE_TYPE_ROWS meaning none, so the table must stay below 255 rows.
static_assert(sizeof PROBE_TYPES / sizeof PROBE_TYPES[0] == 51, "one row per probe type");

// Strictly ascending also rules out a type listed twice, which make_probe_row_index would
// otherwise resolve silently in favour of the later row.
constexpr bool probe_types_ascending()
{
    for (size_t k = 1; k < sizeof PROBE_TYPES / sizeof PROBE_TYPES[0]; k++) {
        if (PROBE_TYPES[k - 1].type >= PROBE_TYPES[k].type) return false;
    }
    return true;
}
static_assert(probe_types_ascending(), "probe types in ascending order");

// The XML writer copies the type names without escaping them.
constexpr bool xml_names_plain()
{
    // Only lowercase letters, digits and '_' pass, so a new row whose name has an upper-case
    // letter or a '-' stops the build.
    for (const ProbeTypeRow &row : PROBE_TYPES) {
        for (const char *c = row.xml; *c != '\0'; c++) {
            if (!((*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9') || *c == '_')) return false;
        }
    }
    return true;
}
static_assert(xml_names_plain(), "XML type names need no escaping");

// This is also the length of the index array, so a new type at 105 or above needs this raised.
constexpr int32_t PROBE_TYPE_LIMIT = 105; // every probe type of the table is below it
constexpr size_t PROBE_TYPE_ROWS = sizeof PROBE_TYPES / sizeof PROBE_TYPES[0];

// The row of each type below PROBE_TYPE_LIMIT, PROBE_TYPE_ROWS for none.
struct ProbeRowIndex {
    // One byte per type, 105 in all; a type the table skips, such as 7 or 44, holds
    // PROBE_TYPE_ROWS (51).
    uint8_t row[PROBE_TYPE_LIMIT];
};

// Every slot is first set to none, then each row writes its position at its type's slot, e.g.
// row[50] = 31 and row[43] = 29.
constexpr ProbeRowIndex make_probe_row_index()
{
    ProbeRowIndex index{};
    for (int32_t type = 0; type < PROBE_TYPE_LIMIT; type++) index.row[type] = PROBE_TYPE_ROWS;
    for (size_t k = 0; k < PROBE_TYPE_ROWS; k++) index.row[PROBE_TYPES[k].type] = static_cast<uint8_t>(k);
    return index;
}

// Built at compile time, so probe_row answers with one array read and no search.
constexpr ProbeRowIndex PROBE_ROW_INDEX = make_probe_row_index();
// The table is ascending, so the last row has the largest type and this one check covers every
// row.
static_assert(PROBE_TYPES[PROBE_TYPE_ROWS - 1].type < PROBE_TYPE_LIMIT, "the index covers every type");

// Null for a negative type, for one at or above 105, or for a gap in the table; callers then fall
// back to an empty template or a null XML name.
const ProbeTypeRow *probe_row(int32_t type)
{
    if (type < 0 || type >= PROBE_TYPE_LIMIT) return nullptr;
    uint8_t row = PROBE_ROW_INDEX.row[type];
    return row < PROBE_TYPE_ROWS ? &PROBE_TYPES[row] : nullptr;
}

// Descriptions start at this column; place_by_width indents nested ones two columns per level from
// here.
constexpr uint32_t DESCR_COLUMN = 30;
// Room for any template with a 4095-character text, a mark and the terminator;
// longer MC/DC pair texts are cut here, which the width rule cuts anyway.
constexpr size_t WORK_SIZE = 4200;

const char *const STAR_ROW =
    "*****************************************************************************";
const char *const EQUAL_ROW =
    "=============================================================================";
const char *const DASH_ROW =
    "-----------------------------------------------------------------------------";
// Every banner line is as wide as this one. write_banner pads the title line to match: "*", before
// blanks, the title, after blanks, "*", e.g. 1 + 25 + 25 + 25 + 1 = 77 for "EXECUTION PROFILE
// LISTING".
const char *const FRAME_ROW =
    "*                                                                           *";
const char *const NOTICE_ROWS =
    "*           vivizur is the post-processor of the vivizur project            *\n"
    "*        written and maintained by the vivizur project's developers         *\n";

// Indexes list0.first; HEADER_LISTS is the number of lists (4).
enum HeaderList { LIST_SYM, LIST_DAT, LIST_CHOSEN, LIST_UNCHOSEN, HEADER_LISTS };

struct ListState {
    FILE *out;                      // the open listing, null when none
    char line[LIST_LINE_SIZE + 1];  // the line being built, one spare byte
    size_t dirty;                   // columns from here on are blank (once filled)
    bool filled;                    // the whole line was blanked at least once
    uint8_t first[HEADER_LISTS];    // 1: next line of that header list is labelled
    uint32_t nesting;               // nesting of the next description
    uint8_t stmt_available;         // statement marks may be written
    uint8_t last_stmt_reached;      // the function's last statement point was passed
    uint8_t try_block_seen;         // the function has a function try block
};

// Starts with no listing, nesting 1 and statement marks allowed. filled is false, so the first
// blank_line clears all LIST_LINE_SIZE columns of the zeroed buffer.
ListState list0 = {nullptr, {}, 0, false, {1, 1, 1, 1}, 1, 1, 0, 0};

// Only the columns written since the last blanking need blanking again.
void blank_line()
{
    // After the first blanking only columns below dirty can hold text, e.g. a line written up to
    // column 40 costs 40 bytes to clear.
    memset(list0.line, ' ', list0.filled ? list0.dirty : LIST_LINE_SIZE);
    // list_emit_line may put its newline in the spare byte, so the terminator is restored at every
    // blanking.
    list0.line[LIST_LINE_SIZE] = '\0';
    list0.filled = true;
    list0.dirty = 0;
}

void mark_dirty(size_t end)
{
    // dirty only grows between blankings, so a short field written after a long one never shrinks
    // the area that is cleared.
    if (end > list0.dirty) list0.dirty = end;
}

// Copies text into the line from column on, never past the last column.
void put_text(uint32_t column, const char *text, size_t length)
{
    // A text starting past the last column is dropped whole; one that runs past the end is cut to
    // the room left.
    if (column >= LIST_LINE_SIZE) return;
    size_t room = LIST_LINE_SIZE - column;
    if (length > room) length = room;
    memcpy(list0.line + column, text, length);
    mark_dirty(column + length);
}

void put_text(uint32_t column, const char *text)
{
    put_text(column, text, strlen(text));
}

const char *or_empty(const char *text)
{
    return text ? text : "";
}

// The template with the text in place of "%s" (and the number in place of
// "%u"), cut to the work size.
size_t expand_template(char *work, const char *templ, const char *text, uint32_t eval_no)
{
    // Copying stops one byte short of WORK_SIZE to leave room for the terminator. Each insert is
    // cut by strnlen to the room left, e.g. with 4100 bytes already written at most 99 bytes of
    // the text go in.
    size_t n = 0;
    for (const char *t = templ; *t && n < WORK_SIZE - 1; t++) {
        const char *insert = nullptr;
        char number[16];
        // "%s" and "%u" are the only directives; any other '%' is copied as it stands.
        if (t[0] == '%' && t[1] == 's') {
            insert = text;
        } else if (t[0] == '%' && t[1] == 'u') {
            *fmt_u32(number, eval_no, 0) = '\0';
            insert = number;
        }
        if (!insert) {
            work[n++] = *t;
            continue;
        }
        // This skips the conversion letter; the loop's own increment then steps past it.
        t++;
        size_t length = strnlen(insert, WORK_SIZE - 1 - n);
        memcpy(work + n, insert, length);
        n += length;
    }
    work[n] = '\0';
    return n;
}

// Places the working text by the width rule and copies it into the line.
void place_by_width(char *work, size_t length, uint32_t nesting)
{
    uint64_t width = cmdl_width();
    // The requested width is capped at LISTING_WIDTH_DEFAULT. For a width of 60 and nesting 3,
    // start is 36 and room 24, so a 30-byte text is cut to 24 bytes ending in "..".
    if (width > LISTING_WIDTH_DEFAULT) width = LISTING_WIDTH_DEFAULT;
    uint64_t start = DESCR_COLUMN + 2 * static_cast<uint64_t>(nesting);
    uint64_t room;
    if (start + 1 < width) {
        room = width - start;
    } else {
        // With no room past the start, the text is cut to two bytes, both set to '.'. They are
        // placed two columns before the width, or at DESCR_COLUMN for a width under 32; e.g. width
        // 40 at nesting 5 gives ".." at column 38.
        room = 2;
        start = width >= 32 ? width - 2 : DESCR_COLUMN;
    }
    // room is at least 2 in both branches, so length - 2 never goes below zero.
    if (length > room) {
        length = static_cast<size_t>(room);
        work[length - 2] = '.';
        work[length - 1] = '.';
    }
    put_text(static_cast<uint32_t>(start), work, length);
}

// One line of a header list: labelled the first time, a continuation after.
void write_list_line(HeaderList list, const char *label, const char *first_arg,
                     const char *second_arg)
{
    // The continuation is 24 columns wide, as each label is, so the entries line up under the
    // first.
    const char *head = list0.first[list] ? label : "                      : ";
    // Each list is labelled once per listing; list_begin and list_reset set the flags back to 1.
    list0.first[list] = 0;
    if (second_arg) {
        out_printf("%s%s (%s)\n", head, or_empty(first_arg), second_arg);
    } else {
        out_printf("%s%s\n", head, or_empty(first_arg));
    }
}

void write_banner(const char *title, int before, int after)
{
    out_printf("%s\n"
               "*         ZOR++, Test Coverage Analyzer for C/C++, Version %-9s        *\n"
               "%s\n"
               "*%*s%s%*s*\n"
               "%s\n"
               "%s"
               "%s\n"
               "\n"
               "\n",
               STAR_ROW, post_version_string(), FRAME_ROW, before, "", title, after, "", FRAME_ROW,
               NOTICE_ROWS, STAR_ROW);
    // Configured notes follow straight under every banner.
    list_write_notes();
}

// A number right-aligned in width columns of the line.
void put_number(uint32_t column, uint32_t value, uint32_t width)
{
    char text[16];
    put_text(column, text, static_cast<size_t>(fmt_u32(text, value, width) - text));
}

void put_signed(uint32_t column, int32_t value, uint32_t width)
{
    char text[16];
    put_text(column, text, static_cast<size_t>(fmt_i32(text, value, width) - text));
}

void write_line(const char *text)
{
    out_text(text);
    out_char('\n');
}

// " 66 % (  2/  3)", the figures of a TER line.
void write_ter_figures(uint32_t ter, uint32_t hits, uint32_t all)
{
    out_u32(ter, 3);
    out_text(" % (");
    out_u32(hits, 3);
    out_char('/');
    out_u32(all, 3);
    out_char(')');
}

void write_ter_head(uint32_t hits, uint32_t all, uint32_t ter)
{
    out_text("***TER ");
    write_ter_figures(ter, hits, all);
}

// A statement line of a function or file; without statement points it shows
// 100 % of none.
void write_statement_ter(uint32_t hits, uint32_t all, uint32_t ter, uint32_t na_functions)
{
    out_text("       ");
    write_ter_figures(hits == 0 && all == 0 ? 100 : ter, hits, all);
    out_text(" statement");
    if (na_functions != 0) {
        out_text(" (N.A. for ");
        out_u32(na_functions, 0);
        out_text(" functions)");
    }
    out_char('\n');
}

} // namespace

void list_reset()
{
    // Buffered output is discarded rather than written, and the stream is closed unless it is
    // stdout, which stays open.
    if (list0.out) {
        out_discard();
        if (list0.out != stdout) fclose(list0.out);
    }
    list0.out = nullptr;
    // The line is blanked, and every flag and level goes back to the values list0 starts with.
    blank_line();
    for (uint8_t &flag : list0.first) flag = 1;
    list0.nesting = 1;
    list0.stmt_available = 1;
    list0.last_stmt_reached = 0;
    list0.try_block_seen = 0;
}

namespace {

// Starts the listing on out, which the output buffer has just opened.
void list_begin(FILE *out)
{
    // Both list_open and list_open_stream call this only after the output buffer is opened on out.
    // Each header list is labelled again at the top of the new listing.
    list0.out = out;
    for (uint8_t &flag : list0.first) flag = 1;
    blank_line();
}

} // namespace

void list_open(const char *name)
{
    list_begin(out_open_named(name));
}

void list_open_stream(const char *name, FILE *out)
{
    out_open(out, name);
    list_begin(out);
}

void list_close()
{
    if (list0.out == nullptr) return;
    // out is cleared first, so a second close returns at once instead of calling out_finish again.
    list0.out = nullptr;
    out_finish();
}

void list_clear_line()
{
    blank_line();
}

void list_emit_line()
{
    // Trailing blanks are dropped and the newline goes right after the last character, e.g. text
    // up to column 28 gives length 29 and a 30-byte write.
    size_t length = list0.filled ? list0.dirty : LIST_LINE_SIZE;
    while (length > 0 && list0.line[length - 1] == ' ') length--;
    list0.line[length] = '\n';
    // The newline counts as dirty so that blank_line overwrites it before the next line is built.
    mark_dirty(length + 1);
    out_write(list0.line, length + 1);
    blank_line();
}

void list_put_hits_count(uint32_t count)
{
    put_number(0, count, 10);
}

void list_put_false_count(uint32_t count)
{
    put_number(11, count, 10);
}

void list_put_marker(char marker)
{
    // Column 22 lies between the false count (columns 11 to 20) and the line number (24 to 28),
    // with the description starting at 30.
    list0.line[22] = marker;
    mark_dirty(23);
}

void list_put_line_number(uint32_t line)
{
    put_number(24, line, 5);
}

void list_put_time_row(const char *function, uint32_t line, uint32_t calls, int32_t total,
                       int32_t maximum, double average)
{
    char text[64];
    const char *name = or_empty(function);
    put_text(52, name);
    size_t used = strlen(name);
    // "()" is added only when the name leaves at least one column free, and put_text cuts it at
    // the line's end.
    if (used < LIST_LINE_SIZE - 52) put_text(static_cast<uint32_t>(52 + used), "()");
    put_number(0, calls, 10);
    put_signed(10, total, 11);
    // The rounding of the average is left to the C library.
    snprintf(text, sizeof text, "%13.1f", average);
    put_text(21, text);
    put_signed(34, maximum, 11);
    put_number(46, line, 5);
}

void list_set_nesting(uint32_t level)
{
    list0.nesting = level;
}

void list_set_stmt_available(uint8_t flag)
{
    list0.stmt_available = flag;
}

void list_set_last_stmt_reached()
{
    list0.last_stmt_reached = 1;
}

void list_write_banner_profile()
{
    write_banner("EXECUTION PROFILE LISTING", 25, 25);
}

void list_write_banner_untested()
{
    write_banner("UNTESTED CODE LISTING", 26, 28);
}

void list_write_banner_time()
{
    write_banner("EXECUTION TIME LISTING", 26, 27);
}

void list_write_banner_contents()
{
    write_banner("CONTENTS OF SYMBOL/DATA FILE LISTING", 20, 19);
}

void list_write_notes()
{
    bool any = false;
    for (int32_t note = CONF_NOTE1; note <= CONF_NOTE5; note++) {
        const char *text = conf_get_param(note);
        if (text && *text) {
            list_write_note_line(text);
            any = true;
        }
    }
    if (any) list_write_newline();
}

void list_write_note_line(const char *text)
{
    write_line(or_empty(text));
}

void list_write_symbolfile_used(const char *name, const char *stamp)
{
    write_list_line(LIST_SYM, "Symbol file(s) used   : ", name, or_empty(stamp));
}

void list_write_datafile_used(const char *name, const char *stamp)
{
    if (!name) {
        out_text("Data file(s) used     : N.A.\n");
        return;
    }
    write_list_line(LIST_DAT, "Data file(s) used     : ", name, or_empty(stamp));
}

void list_write_chosen_file(const char *pattern)
{
    write_list_line(LIST_CHOSEN, "Chosen file(s)        : ", pattern, nullptr);
}

void list_write_unchosen_file(const char *pattern)
{
    write_list_line(LIST_UNCHOSEN, "Unchosen file(s)      : ", pattern, nullptr);
}

void list_write_produced_at(const char *time_text)
{
    out_printf("Listing produced at   : %s\n", or_empty(time_text));
}

void list_write_coverage_view(int32_t view)
{
    out_printf("Coverage view         : %s\n", list_view_text(view));
}

void list_write_cost_type(const char *text)
{
    out_printf("Execution cost type   : %s\n", or_empty(text));
}

void list_write_notice_count(uint32_t count)
{
    out_printf("*** %u verbose notice(s) written to stderr\n", count);
}

void list_write_newline()
{
    out_char('\n');
}

void list_write_monitored_file(const char *name, uint32_t is_header)
{
    out_text(is_header ? "\nMONITORED HEADER FILE : " : "\nMONITORED SOURCE FILE : ");
    write_line(or_empty(name));
}

void list_write_instr_mode(const InstrumentationMode *mode)
{
    // multicondition takes precedence over decision, and inclusive timing over exclusive; with
    // neither timing flag the line ends after the mode word.
    const char *first = mode->multicondition ? "multicondition"
                        : mode->decision     ? "decision"
                                             : "function";
    const char *timing = mode->inclusive_timing   ? "+inclusive_timing"
                         : mode->exclusive_timing ? "+exclusive_timing"
                                                  : "";
    out_text("INSTRUMENTATION MODE  : ");
    out_text(first);
    write_line(timing);
}

void list_write_column_header()
{
    write_line(" HITS/TRUE      FALSE    LINE DESCRIPTION");
    write_line(EQUAL_ROW);
    out_char('\n');
}

void list_write_text_line(const char *text)
{
    write_line(or_empty(text));
}

void list_write_function_ter(const char *name, uint32_t hits, uint32_t all, uint32_t ter)
{
    write_ter_head(hits, all, ter);
    out_text(" of FUNCTION ");
    out_text(or_empty(name));
    out_text("()\n");
}

void list_write_function_statement_ter(uint32_t hits, uint32_t all, uint32_t ter)
{
    if (hits == 0 && all == 0) {
        out_text("       N.A. statement\n");
    } else {
        write_statement_ter(hits, all, ter, 0);
    }
}

void list_write_file_ter(const char *name, uint32_t hits, uint32_t all, uint32_t ter)
{
    write_ter_head(hits, all, ter);
    out_text(" of FILE ");
    write_line(or_empty(name));
}

void list_write_file_statement_ter(uint32_t hits, uint32_t all, uint32_t ter, uint32_t na_functions)
{
    write_statement_ter(hits, all, ter, na_functions);
}

void list_write_separator()
{
    write_line(DASH_ROW);
    out_char('\n');
}

void list_write_summary(uint32_t source_lines, uint32_t source_files, uint32_t headers_extracted,
                        uint32_t functions, uint32_t ter, uint32_t hits, uint32_t all,
                        const ModesSeen *seen, int32_t view)
{
    uint32_t words = 0;
    std::string joined = list_view_words(seen, view, &words);
    std::string suffix;
    // Two or more view words are preceded by " mixed", e.g. " mixed multicondition/function"; one
    // word stands alone, and with none the TER line ends at its figures.
    if (words >= 2) suffix = " mixed";
    if (words >= 1) suffix += " " + joined;
    out_printf("\n\nSUMMARY\n=======\n\n"
               "Source files       : %u\n"
               "Headers extracted  : %u\n"
               "Functions          : %u\n"
               "Source lines       : %u\n"
               "TER                : %u %% (%u/%u)%s\n",
               source_files, headers_extracted, functions, source_lines, ter, hits, all,
               suffix.c_str());
}

void list_write_summary_statement_ter(uint32_t ter, uint32_t hits, uint32_t all,
                                      uint32_t na_functions)
{
    if (na_functions == 0) {
        out_printf("TER                : %u %% (%u/%u) statement\n", ter, hits, all);
    } else {
        out_printf("TER                : %u %% (%u/%u) statement (N.A. for %u functions)\n", ter,
                   hits, all, na_functions);
    }
}

void list_write_time_header()
{
    out_text(" EXECUTION      =======EXECUTION COST========\n"
             "     COUNT      TOTAL      AVERAGE        MAX  LINE FUNCTION\n");
    write_line(EQUAL_ROW);
}

void list_write_symfile_times_title()
{
    out_text("Instrumentation times and file names in symbol file(s):\n\n");
}

void list_write_datafile_times_title()
{
    out_text("Instrumentation times and file names in data file(s):\n\n");
}

void list_write_instr_time_line(const char *name, int64_t instr_time, uint32_t fingerprint)
{
    if (!name) err_internal_fatal("postlist", 759);
    char time_text[25];
    plat_asctime(instr_time, time_text);
    out_text("   ");
    out_text(time_text);
    out_text("   ");
    out_hex8(fingerprint);
    out_char(' ');
    write_line(name);
}

void list_write_counters(uint32_t F, uint32_t J, uint32_t D, uint32_t C, uint32_t T, uint32_t rwr,
                         uint32_t upd)
{
    const char *const labels[] = {"      counters: F: ", ", J: ", ", D: ", ", C: ", ", T: ",
                                  ", rwr: ", ", upd: "};
    const uint32_t values[] = {F, J, D, C, T, rwr, upd};
    // labels and values are parallel, so a new counter needs an entry in both at the same
    // position.
    for (size_t k = 0; k < sizeof values / sizeof values[0]; k++) {
        out_text(labels[k]);
        out_u32(values[k], 0);
    }
    out_char('\n');
}

void list_write_source_file_count(uint32_t count)
{
    out_text("Source files: ");
    out_u32(count, 0);
    out_char('\n');
}

void list_format_probe_descr(int32_t type, const char *text, uint32_t eval_no)
{
    char work[WORK_SIZE];
    const ProbeTypeRow *row = probe_row(type);
    // Type 0 opens a function and clears the per-function statement state. Type 43 marks a
    // function try block, so the function end rows (1 and 2) take a mark only in such functions.
    if (type == 0) {
        list0.last_stmt_reached = 0;
        list0.try_block_seen = 0;
    } else if (type == 43) {
        list0.try_block_seen = 1;
    }
    // A type without a row expands to nothing and takes no mark, so the function returns below
    // without placing anything.
    size_t length = expand_template(work, row ? row->listing : "", or_empty(text), eval_no);

    // A mark takes one executed flag from the statement tree, so the flags are
    // taken exactly for the points the tree reports, in file order.
    if (row && !prof_untested_listing() && list0.stmt_available) {
        bool take = false;
        bool minus_too = true;
        switch (row->mark) {
        case MARK_TRY_BLOCK: take = list0.try_block_seen != 0; break;
        case MARK_BLOCK_END: take = list0.nesting > 0 || list0.last_stmt_reached == 0; break;
        case MARK_ALWAYS: take = true; break;
        case MARK_PLUS_ONLY:
            take = true;
            minus_too = false;
            break;
        case MARK_NONE: break;
        }
        if (take) {
            int32_t passed = stmt_next_exepassed();
            // The flag is taken even when the mark is not written, keeping later marks in step. A
            // MARK_PLUS_ONLY point that was not passed stays bare, e.g. "case 3:" with no '-'. A
            // full work buffer also drops the mark.
            if (length < WORK_SIZE - 1 && (passed || minus_too)) {
                work[length++] = passed ? '+' : '-';
                work[length] = '\0';
            }
        }
    }

    if (length == 0) return;
    // Function start and end rows and line directives sit at DESCR_COLUMN without indentation or
    // the width rule; put_text still cuts them at the line's end.
    if (type == 0 || type == 1 || type == 2 || type == 50) {
        put_text(DESCR_COLUMN, work, length);
    } else {
        place_by_width(work, length, list0.nesting);
    }
}

void list_format_mcdc_descr(uint32_t condition, const char *pair_text)
{
    char work[WORK_SIZE];
    // Same width rule as a probe description, e.g. condition 2 gives "MC/DC (cond 2): " followed
    // by the pair text. This line never takes a statement mark.
    size_t length = expand_template(work, "MC/DC (cond %u): %s", or_empty(pair_text), condition);
    place_by_width(work, length, list0.nesting);
}

const char *list_probe_template(int32_t type)
{
    const ProbeTypeRow *row = probe_row(type);
    return row ? row->listing : "";
}

const char *list_probe_xml_name(int32_t type)
{
    const ProbeTypeRow *row = probe_row(type);
    return row ? row->xml : nullptr;
}

uint32_t list_ter_percent(uint32_t all, uint32_t untested)
{
    // No points counts as full coverage.
    if (all == 0) return 100;
    uint64_t covered = static_cast<uint32_t>(all - untested);
    // The product is taken in 64 bits, so it cannot overflow for any 32-bit count. The result
    // rounds down, e.g. all 3 with 1 untested gives 200 / 3 = 66.
    return static_cast<uint32_t>(covered * 100u / all);
}

std::string list_view_words(const ModesSeen *seen, int32_t view, uint32_t *count)
{
    const char *words[3];
    uint32_t n = 0;
    // decision_added keeps "decision" from appearing twice when a multicondition run is viewed as
    // decision coverage. At most three words are added, which fits words.
    bool decision_added = false;
    if (seen->multicondition) {
        const char *word = view == COVERAGE_VIEW_DEFAULT     ? "multicondition"
                           : view == COVERAGE_VIEW_MCDC      ? "MC/DC"
                           : view == COVERAGE_VIEW_CONDITION ? "condition"
                           : view == COVERAGE_VIEW_DECISION  ? "decision"
                                                             : nullptr;
        if (word) words[n++] = word;
        decision_added = view == COVERAGE_VIEW_DECISION;
    }
    if (seen->decision && view >= COVERAGE_VIEW_DECISION && !decision_added) words[n++] = "decision";
    // e.g. multicondition and function-only units at the default view give
    // "multicondition/function", with *count 2.
    if (seen->function_only || view == COVERAGE_VIEW_FUNCTION) words[n++] = "function";
    std::string joined;
    for (uint32_t k = 0; k < n; k++) {
        if (k > 0) joined += "/";
        joined += words[k];
    }
    if (count) *count = n;
    return joined;
}

const char *list_view_text(int32_t view)
{
    switch (view) {
    case COVERAGE_VIEW_FUNCTION: return "Reduced to function coverage";
    case COVERAGE_VIEW_DECISION: return "Reduced to decision coverage";
    case COVERAGE_VIEW_CONDITION: return "Reduced to condition coverage";
    case COVERAGE_VIEW_MCDC: return "Reduced to MC/DC coverage";
    // Covers COVERAGE_VIEW_DEFAULT and any other value.
    default: return "As instrumented";
    }
}
