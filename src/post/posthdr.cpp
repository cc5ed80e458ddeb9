#include "posthdr.h"

#include <cstddef>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "posterr.h"
#include "postutil.h"

namespace {

// Characters of a file name that take part in a match. A directive or include
// line whose name is longer names no file at all: a cut name could match a
// header it does not name.
constexpr size_t NAME_KEPT = 261;

// The header records by the last component of their names, each list in
// list order: two names that match share that component (see record_key), so
// a lookup compares only the records that can match.
struct RecordIndex {
    std::unordered_map<std::string, std::vector<FileDesc *>> by_last; // key -> records
};

struct HdrState {
    FileDesc **source_link; // the link that points at the source being extracted
    RecordIndex records;    // lookups may run until the program ends
    bool indexed;           // lookups go through records, which is in step with the list
    bool walk_only;         // extraction never builds the index (tests compare the two ways)
};
Lasting<HdrState> hdr_lasting;
HdrState &hdr = hdr_lasting.state;

// The last component of the first NAME_KEPT characters, in lower case. Names
// that hdr_path_match accepts agree from their ends back past the last "/" of
// each: a "./" counts only once a "/" has matched, and a name is used up only
// with the other or at a "/" of it.
std::string record_key(const char *name)
{
    size_t len = strnlen(name, NAME_KEPT);
    size_t start = 0;
    for (size_t i = 0; i < len; ++i) {
        if (name[i] == '/' || name[i] == '\\') start = i + 1;
    }
    std::string key(name + start, len - start);
    for (char &c : key) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return key;
}

// The file name of a line directive or an include line.
struct LineName {
    bool ok;                    // false: the line names no file
    char text[NAME_KEPT + 1];
};

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// The number formed by at most three leading digits; -1 for a line that does
// not begin with a digit.
int32_t line_type(const char *text)
{
    if (!is_digit(text[0])) return -1;
    int32_t type = 0;
    for (int i = 0; i < 3 && is_digit(text[i]); ++i) type = type * 10 + (text[i] - '0');
    return type;
}

// line_type of the line's whole text.
int32_t type_of(const DescLine *line)
{
    const char *text = sym_line_stored_text(line);
    return text != nullptr ? line_type(text) : sym_line_probe_type(line);
}

bool is_directive(const DescLine *line)
{
    int32_t type = type_of(line);
    return type == 50 || type == 51;
}

// A line held as text that begins with prefix (lines held as numbers begin
// with a digit).
bool stored_starts_with(const DescLine *line, const char *prefix)
{
    const char *text = sym_line_stored_text(line);
    return text != nullptr && std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// The counts line closes a description; a description that lost its counts
// line ends with its last line.
bool is_counts(const DescLine *line)
{
    return line == nullptr || stored_starts_with(line, "%");
}

DescLine *next_of(const DescLine *line)
{
    return sym_line_next(line);
}

bool starts_with(const char *text, const char *prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

void take_name(const char *from, size_t len, LineName *name)
{
    name->ok = len <= NAME_KEPT;
    if (!name->ok) {
        name->text[0] = '\0';
        return;
    }
    std::memcpy(name->text, from, len);
    name->text[len] = '\0';
}

// The text between the first and the second double quote.
void directive_name(const char *text, LineName *name)
{
    const char *open = std::strchr(text, '"');
    const char *close = open != nullptr ? std::strchr(open + 1, '"') : nullptr;
    if (close == nullptr) {
        name->ok = false;
        name->text[0] = '\0';
        return;
    }
    take_name(open + 1, static_cast<size_t>(close - open - 1), name);
}

// The part of a line's text that holds its double quotes: all of it, or for a
// line held as numbers the text after them, as the numbers hold none.
const char *quoted_part(const DescLine *line, char *buf)
{
    int32_t type;
    uint32_t numbers[4];
    const char *text;
    if (sym_line_plain(line, &type, numbers, &text)) return text;
    return sym_line_text(line, buf);
}

// The text of an include line from its eleventh character up to the next
// double quote or the end of the line.
void include_name(const char *text, LineName *name)
{
    size_t len = std::strlen(text);
    const char *from = len > 10 ? text + 10 : text + len;
    const char *close = std::strchr(from, '"');
    take_name(from, close != nullptr ? static_cast<size_t>(close - from) : std::strlen(from), name);
}

bool name_matches(const LineName &name, const char *other)
{
    return name.ok && hdr_path_match(name.text, other);
}

DescLine *new_line(const char *text)
{
    return sym_new_line(text);
}

// "prefix" + name + "suffix" as one heap text.
char *join3(const char *prefix, const char *name, const char *suffix)
{
    size_t a = std::strlen(prefix), b = std::strlen(name), c = std::strlen(suffix);
    char *text = static_cast<char *>(mem_alloc(a + b + c + 1));
    std::memcpy(text, prefix, a);
    std::memcpy(text + a, name, b);
    std::memcpy(text + a + b, suffix, c + 1);
    return text;
}

DescLine *new_joined_line(const char *prefix, const char *name, const char *suffix)
{
    char *text = join3(prefix, name, suffix);
    DescLine *line = new_line(text);
    mem_free(text);
    return line;
}

const DescLine *desc_line(const FileDesc *file)
{
    return file->first_line != nullptr ? next_of(file->first_line) : nullptr;
}

// The first header record whose name matches; the one lookup of a record by
// name, so that an index can take its place.
FileDesc *find_record(const char *header)
{
    if (hdr.indexed) {
        auto entry = hdr.records.by_last.find(record_key(header));
        if (entry == hdr.records.by_last.end()) return nullptr;
        for (FileDesc *file : entry->second) {
            if (hdr_path_match(header, file->name)) return file;
        }
        return nullptr;
    }
    for (FileDesc *file = *sym_list_head(); file != nullptr; file = file->next) {
        if (file->is_header == 1 && hdr_path_match(header, file->name)) return file;
    }
    return nullptr;
}

// The link that points at src.
FileDesc **link_of(const FileDesc *src)
{
    if (hdr.source_link != nullptr && *hdr.source_link == src) return hdr.source_link;
    for (FileDesc **link = sym_list_head(); *link != nullptr; link = &(*link)->next) {
        if (*link == src) return link;
    }
    return nullptr;
}

void free_line(DescLine *line)
{
    sym_free_line(line);
}

// The span's lines leave every description.
void drop_span(DescLine *start, DescLine *end)
{
    DescLine *line = next_of(start);
    while (line != end && line != nullptr) {
        DescLine *next = next_of(line);
        free_line(line);
        line = next;
    }
    sym_line_set_next(start, end);
}

// The include line goes after the description line and the include lines
// already there, so the includes keep the order in which they were added.
void add_include(FileDesc *src, const char *header)
{
    DescLine *line = new_joined_line("#include \"", header, "\"");
    DescLine *after = src->first_line;
    if (after == nullptr) {
        src->first_line = line;
        return;
    }
    if (next_of(after) != nullptr) after = next_of(after);
    while (next_of(after) != nullptr && stored_starts_with(next_of(after), "#i")) after = next_of(after);
    sym_line_set_next(line, next_of(after));
    sym_line_set_next(after, line);
}

// Adds the cached counts of the span's lines into the record's lines from e
// on, pair by pair; returns the record line after the last one paired.
DescLine *add_counts(DescLine *e, const DescLine *start, const DescLine *end)
{
    for (const DescLine *p = next_of(start); p != end && p != nullptr && e != nullptr;
         p = next_of(p), e = next_of(e)) {
        uint32_t to[4], from[4];
        for (int k = 0; k < 4; ++k) {
            to[k] = sym_line_value(e, k);
            from[k] = sym_line_value(p, k);
        }
        // A function line: "0 " begins it, held as text or as numbers.
        const char *text = sym_line_stored_text(e);
        if (text != nullptr ? starts_with(text, "0 ") : sym_line_probe_type(e) == 0) {
            sym_line_set_value(e, 0, sat_add_u32(to[0], from[0]));
            sym_line_set_value(e, 2, wrap_add_u32(to[2], from[2]));
            if (static_cast<int32_t>(from[3]) > static_cast<int32_t>(to[3])) sym_line_set_value(e, 3, from[3]);
        } else {
            sym_line_set_value(e, 0, sat_add_u32(to[0], from[0]));
            sym_line_set_value(e, 1, sat_add_u32(to[1], from[1]));
        }
    }
    return e;
}

void notice_different(const char *header, const FileDesc *src)
{
    err_set_notice_args(header, src->name);
    err_print_notice(NOTICE_HEADER_DIFFERENT);
}

// "Foo" against "Foo::Foo" after the blank, nesting digit and blank that open
// both remainders, in either order.
bool is_doubled_name(const char *re, const char *rp)
{
    size_t le = std::strlen(re), lp = std::strlen(rp);
    const char *s = le <= lp ? re : rp;
    const char *l = le <= lp ? rp : re;
    size_t ls = le <= lp ? le : lp, ll = le <= lp ? lp : le;
    if (ls < 3 || 2 * ls != ll + 1) return false;
    size_t x = ls - 3;
    return std::memcmp(l + 3, s + 3, x) == 0 && l[3 + x] == ':' && l[4 + x] == ':' &&
           std::memcmp(l + 5 + x, s + 3, x) == 0;
}

// Equal apart from single blanks, which are passed over on either side.
bool equal_but_blanks(const char *a, const char *b)
{
    for (;;) {
        if (*a == ' ') ++a;
        if (*b == ' ') ++b;
        if (*a != *b) return false;
        if (*a == '\0') return true;
        ++a;
        ++b;
    }
}

bool lines_equal(const char *e, const char *p)
{
    int32_t te = line_type(e), tp = line_type(p);
    if ((te == 50 || te == 51) && (tp == 50 || tp == 51)) {
        LineName ne, np;
        directive_name(e, &ne);
        directive_name(p, &np);
        return ne.ok && np.ok && hdr_path_match(ne.text, np.text);
    }
    auto is_9x = [](const char *t) { return t[0] == '9' && t[1] >= '0' && t[1] <= '2'; };
    if (is_9x(e) && is_9x(p)) return true;

    // Type, source line and sc_count with their blanks must agree.
    size_t i = 0;
    for (int blanks = 0; blanks < 3; ++i) {
        if (e[i] != p[i] || e[i] == '\0') return false;
        if (e[i] == ' ') ++blanks;
    }
    const char *re = e + i;
    const char *rp = p + i;
    while (is_digit(*re)) ++re;
    while (is_digit(*rp)) ++rp;

    if ((starts_with(e, "0 ") || starts_with(e, "1 ") || starts_with(e, "2 ")) &&
        is_doubled_name(re, rp))
        return true;
    if (starts_with(e, "62") && std::strchr(e, '"') != nullptr) return true;
    if (std::strcmp(re, rp) == 0) return true;
    if (std::strchr(re, '<') != nullptr) return equal_but_blanks(re, rp);
    return false;
}

// Two lines held as numbers that differ at most in their counter index are
// equal by lines_equal, unless they are line directives, whose names decide.
bool plain_lines_equal(const DescLine *e, const DescLine *p)
{
    int32_t te, tp;
    uint32_t ne[4], np[4];
    const char *xe, *xp;
    if (!sym_line_plain(e, &te, ne, &xe) || !sym_line_plain(p, &tp, np, &xp)) return false;
    return te == tp && te != 50 && te != 51 && ne[0] == np[0] && ne[1] == np[1] && ne[3] == np[3] &&
           std::strcmp(xe, xp) == 0;
}

// Takes a span of a header that already has its record: equal spans add their
// counts and leave the source, the first difference leaves the rest in place.
void take_into_record(FileDesc *src, FileDesc *rec, const char *header, DescLine *start,
                      DescLine *end)
{
    DescLine *e = next_of(next_of(rec->first_line));
    if (!hdr_span_equal(src, rec, e, start, end)) {
        notice_different(header, src);
        return;
    }
    e = add_counts(e, start, end);
    drop_span(start, end);
    add_include(src, header);

    DescLine *from = end != nullptr ? next_of(end) : nullptr;
    DescLine *more_start, *more_end;
    while (hdr_find_span(src, header, from, &more_start, &more_end)) {
        if (!hdr_span_equal(nullptr, nullptr, e, more_start, more_end)) {
            notice_different(header, src);
            return;
        }
        e = add_counts(e, more_start, more_end);
        drop_span(more_start, more_end);
        from = more_end != nullptr ? next_of(more_end) : nullptr;
    }
}

void extract_source(FileDesc *src)
{
    DescLine *from = src->first_line;
    DescLine *start, *end;
    while (hdr_find_span(src, nullptr, from, &start, &end)) {
        LineName header;
        char buf[SYM_LINE_MAX + 1];
        directive_name(quoted_part(start, buf), &header);
        FileDesc *rec = find_record(header.text);
        if (rec == nullptr) {
            hdr_new_record(src, header.text, start, end);
            add_include(src, header.text);
            DescLine *more_start, *more_end;
            DescLine *more_from = end;
            while (hdr_find_span(src, header.text, more_from, &more_start, &more_end)) {
                hdr_append_span(header.text, more_start, more_end);
                more_from = more_end != nullptr ? next_of(more_end) : nullptr;
            }
        } else {
            take_into_record(src, rec, header.text, start, end);
        }
        // The first span's end never moves, so the search goes on from there.
        from = end;
    }
}

// Passes over one position backwards in a name as the match sees it: letters
// in lower case, "\" as "/", a run of slashes as one.
struct BackCursor {
    const char *text;
    ptrdiff_t len; // characters taking part; position len is the terminator
    ptrdiff_t pos;

    char at(ptrdiff_t i) const
    {
        if (i >= len) return '\0';
        char c = text[i];
        if (c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
        return c == '\\' ? '/' : c;
    }
    char cur() const { return at(pos); }
    bool at_dot_slash() const { return cur() == '.' && at(pos + 1) == '/'; }
    void back()
    {
        bool slash = cur() == '/';
        --pos;
        while (slash && pos >= 0 && at(pos) == '/') --pos;
    }
};

} // namespace

bool hdr_path_match(const char *a, const char *b)
{
    if (path_equal(a, b)) return true;
    BackCursor x{a, static_cast<ptrdiff_t>(strnlen(a, NAME_KEPT)), 0};
    BackCursor y{b, static_cast<ptrdiff_t>(strnlen(b, NAME_KEPT)), 0};
    x.pos = x.len;
    y.pos = y.len;
    for (;;) {
        if (x.pos < 0) return y.pos < 0 || y.cur() == '/';
        if (y.pos < 0) return x.cur() == '/';
        if (x.at_dot_slash() && y.cur() != '.') return true;
        if (y.at_dot_slash() && x.cur() != '.') return true;
        if (x.cur() != y.cur()) return false;
        x.back();
        y.back();
    }
}

bool hdr_is_listed(const FileDesc *src, const char *name)
{
    const DescLine *line = desc_line(src);
    for (line = line != nullptr ? next_of(line) : nullptr;
         line != nullptr && stored_starts_with(line, "#include "); line = next_of(line)) {
        LineName listed;
        include_name(sym_line_stored_text(line), &listed);
        if (listed.ok && hdr_path_match(name, listed.text)) return true;
    }
    return false;
}

bool hdr_find_span(FileDesc *src, const char *want, DescLine *from, DescLine **start,
                   DescLine **end)
{
    *start = nullptr;
    *end = nullptr;
    DescLine *line = from;
    char buf[SYM_LINE_MAX + 1];
    while (!is_counts(line)) {
        if (type_of(line) != 50) {
            line = next_of(line);
            continue;
        }
        LineName name;
        directive_name(quoted_part(line, buf), &name);
        bool passed = !name.ok || hdr_path_match(name.text, src->name) ||
                      (want != nullptr ? !hdr_path_match(name.text, want)
                                       : hdr_is_listed(src, name.text));
        if (passed) {
            line = next_of(line);
            continue;
        }
        DescLine *candidate = line;
        for (line = next_of(candidate);; line = next_of(line)) {
            if (is_counts(line) || type_of(line) == 50) {
                *start = candidate;
                *end = line;
                return true;
            }
            if (type_of(line) == 51) {
                LineName back;
                directive_name(quoted_part(line, buf), &back);
                // The code returns to the source itself: no header part here.
                if (name_matches(back, src->name)) {
                    line = next_of(line);
                    break;
                }
            }
        }
    }
    return false;
}

FileDesc *hdr_new_record(FileDesc *src, const char *header, DescLine *start, DescLine *end)
{
    FileDesc *rec = static_cast<FileDesc *>(mem_alloc(sizeof(FileDesc)));
    rec->name = mem_strdup(header);
    rec->is_header = 1;
    rec->instr_time = src->instr_time;
    rec->fingerprint = src->fingerprint;
    rec->sym_rewrite_count = src->sym_rewrite_count;
    rec->sym_update_count = src->sym_update_count;
    rec->source_lines = 0;
    rec->F = rec->J = rec->D = rec->C = rec->T = 0;
    rec->counters = nullptr;

    const DescLine *source_desc = desc_line(src);
    rec->first_line = new_joined_line("@", header, "");
    char buf[SYM_LINE_MAX + 1];
    DescLine *last = new_line(source_desc != nullptr ? sym_line_text(source_desc, buf) : "");
    sym_line_set_next(rec->first_line, last);
    if (next_of(start) != end) {
        sym_line_set_next(last, next_of(start));
        while (next_of(last) != end && next_of(last) != nullptr) last = next_of(last);
        sym_line_set_next(start, end);
    }
    sym_line_set_next(last, new_line("%0,0,0,0,0,0"));

    FileDesc **link = link_of(src);
    if (link == nullptr) link = sym_list_head();
    rec->next = *link;
    *link = rec;
    if (link == hdr.source_link) hdr.source_link = &rec->next;
    // During an extraction records are made in list order: each stands before
    // the source being extracted, after the records made for earlier sources.
    if (hdr.indexed) hdr.records.by_last[record_key(header)].push_back(rec);
    return rec;
}

void hdr_append_span(const char *header, DescLine *start, DescLine *end)
{
    if (next_of(start) == end) return;
    FileDesc *rec = find_record(header);
    if (rec == nullptr) return;
    // The span goes before the record's counts line (or at its end).
    DescLine *before = nullptr;
    DescLine *at = rec->first_line;
    while (at != nullptr && !stored_starts_with(at, "%")) {
        before = at;
        at = next_of(at);
    }
    DescLine *first = next_of(start);
    DescLine *last = first;
    while (next_of(last) != end && next_of(last) != nullptr) last = next_of(last);
    sym_line_set_next(start, end);
    sym_line_set_next(last, at);
    if (before != nullptr) {
        sym_line_set_next(before, first);
    } else {
        rec->first_line = first;
    }
}

bool hdr_span_equal(const FileDesc *src, const FileDesc *rec, const DescLine *e,
                    const DescLine *start, const DescLine *end)
{
    if (src != nullptr && rec != nullptr) {
        const DescLine *sd = desc_line(src);
        const DescLine *rd = desc_line(rec);
        char sbuf[SYM_LINE_MAX + 1], rbuf[SYM_LINE_MAX + 1];
        char s0 = sd != nullptr ? sym_line_text(sd, sbuf)[0] : '\0';
        char r0 = rd != nullptr ? sym_line_text(rd, rbuf)[0] : '\0';
        if (s0 != r0) return false;
    }
    char ebuf[SYM_LINE_MAX + 1], pbuf[SYM_LINE_MAX + 1];
    for (const DescLine *p = next_of(start); p != end && p != nullptr; p = next_of(p), e = next_of(e)) {
        if (is_counts(e)) return false;
        if (plain_lines_equal(e, p)) continue;
        if (!lines_equal(sym_line_text(e, ebuf), sym_line_text(p, pbuf))) return false;
    }
    return true;
}

void hdr_tidy_sources()
{
    char buf[SYM_LINE_MAX + 1];
    for (FileDesc *file = *sym_list_head(); file != nullptr; file = file->next) {
        if (file->is_header != 0 || file->first_line == nullptr || next_of(file->first_line) == nullptr)
            continue;
        // The walk starts below the description line, which is never a
        // directive even when its flags word reads like one.
        uint32_t away = 0;
        DescLine *before = next_of(file->first_line);
        DescLine *line = next_of(before);
        while (!is_counts(line)) {
            DescLine *next = next_of(line);
            bool drop = false;
            if (is_directive(line)) {
                LineName name;
                directive_name(quoted_part(line, buf), &name);
                if (next != nullptr && is_directive(next)) {
                    drop = true;
                } else if (name_matches(name, file->name)) {
                    drop = away == 0;
                    away = 0;
                } else {
                    ++away;
                }
            }
            if (drop) {
                sym_line_set_next(before, next);
                free_line(line);
            } else {
                before = line;
            }
            line = next;
        }
    }
}

void hdr_extract_all()
{
    // Records made here come in list order and go into the index as they are
    // made. A record already on the list may stand after a source, before
    // which a new record would go: then the lookups walk the list.
    bool any_record = false;
    for (const FileDesc *file = *sym_list_head(); file != nullptr && !any_record; file = file->next)
        any_record = file->is_header == 1;
    hdr.records.by_last.clear();
    hdr.indexed = !any_record && !hdr.walk_only;
    for (FileDesc **link = sym_list_head(); *link != nullptr;) {
        FileDesc *src = *link;
        if (src->is_header == 0) {
            hdr.source_link = link;
            extract_source(src);
        }
        link = &src->next;
    }
    hdr.source_link = nullptr;
    hdr.indexed = false;
    hdr.records.by_last.clear();
    hdr_tidy_sources();
}

void hdr_index_records()
{
    hdr.records.by_last.clear();
    for (FileDesc *file = *sym_list_head(); file != nullptr; file = file->next) {
        if (file->is_header == 1) hdr.records.by_last[record_key(file->name)].push_back(file);
    }
    hdr.indexed = true;
}

FileDesc *hdr_find_record(const char *header)
{
    return find_record(header);
}

void hdr_walk_records_only(bool walk)
{
    hdr.walk_only = walk;
}

void hdr_reset()
{
    hdr.source_link = nullptr;
    hdr.indexed = false;
    hdr.walk_only = false;
    hdr.records.by_last.clear();
}
