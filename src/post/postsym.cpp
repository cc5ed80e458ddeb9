#include "postsym.h"

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "postcmdl.h"
#include "posterr.h"
#include "postinput.h"
#include "postplat.h"
#include "postutil.h"
#include "slist.h"

namespace {

const char SYM_MAGIC[] = "ZOR++ sym 9";
const char SYM_END_LINE[] = "END OF SYMBOLFILE";
constexpr uint32_t STAMP_MAX = 24;
const char MODULE[] = "postsym";

// Where the loader stands within the descriptions of the load.
enum LoadPhase : int32_t {
    PHASE_START = 0,     // no description yet
    PHASE_EXPECT_DESC,   // an "@" line was kept; its description line must follow
    PHASE_BODY,          // between the description line and the counts line
    PHASE_CLOSED,        // a counts line closed the description
    PHASE_SKIPPING,      // the current description is filtered out
};

enum ReadResult : int32_t {
    READ_LINE = 0,
    READ_END = 1,
    READ_FAILED = 2,
};

constexpr size_t LINE_BLOCK = size_t{1} << 21; // bytes of one block of stored lines, which is aligned to its size
constexpr size_t COUNTER_BLOCK = size_t{1} << 20; // bytes of one block of attached counters
constexpr size_t READ_BLOCK = 1 << 18;            // bytes of a symbol file read at a time

// The descriptions by name, kept in step with the list while it is loaded, so
// that finding the first description of a file does not walk the list. Once
// another module relinks the list (through sym_list_head) the index is built
// anew at the next lookup.
struct NameIndex {
    std::unordered_map<std::string, std::vector<FileDesc *>> by_name; // folded name -> descriptions in list order
    std::unordered_map<const FileDesc *, FileDesc *> before;          // predecessor in the list, null for the head
    bool valid = false;                                               // the maps describe the list
};

// The blocks the stored lines are cut from (see "Stored lines").
struct LineBlocks {
    std::vector<char *> blocks;   // every block; the first word of each holds its number
    size_t used = LINE_BLOCK;     // bytes used of the newest block
};

// The blocks the attached counters are cut from (see "Attached counters").
struct CounterArena {
    std::vector<char *> blocks;             // every block, the newest last
    size_t used = COUNTER_BLOCK;            // bytes used of the newest block
    std::vector<CounterRecord *> records;   // the records made here, whose arrays lie in the blocks
};

// The numbers of a description line as a walk reads them.
struct DescNumbers {
    unsigned int flags;
    long long instr_time;
    unsigned int fingerprint;
    unsigned int rewrite;
    unsigned int update;
};

// The open symbol file read in large blocks; lines are found in the block
// without reading it byte by byte.
struct BlockReader {
    std::vector<char> block; // READ_BLOCK bytes from the first read of the run on
    size_t pos = 0;          // next byte to deliver
    size_t end = 0;          // bytes in block
    bool has_nul = false;    // a byte 0 somewhere in the block
    std::string long_line;   // a line that does not stand whole in the block
};

struct SymState {
    FileDesc *head;          // the list of descriptions
    FileDesc *tail;          // its last description while loading (constant-time append)
    DescLine *last_line;     // last stored line of the description being loaded
    FILE *file;              // the open symbol file, or null
    char *file_name;         // heap copy of its name as passed in, for messages
    char stamp[STAMP_MAX + 1]; // stamp of the symbol file whose header was read last
    int32_t phase;           // LoadPhase of the load, kept across files
    FileDesc *found;         // find cursor, also the file cursor of sym_first_file
    FileDesc *cur_file;      // line cursor: the description being walked
    DescLine *next_line;     // line cursor: next line to deliver
    FileDesc *prev_file;     // line cursor: the description it left last
    FileDesc *walk_stop;     // line cursor: the walk ends before this description
    DescLine *item_line;     // line the item being built comes from
    FileDesc *saved_file;    // cursor saved for a look-ahead
    DescLine *saved_line;
    FileDesc *dropped;       // descriptions without counter data taken off the list
    bool cached;             // sym_cache_counters has run
    const char *walk_name;   // description named by the iterator's errors
    char cur_name[SYM_NAME_MAX + 1]; // per-file state of the description walked
    int64_t cur_instr_time;
    uint32_t cur_fingerprint;
    uint32_t cur_rewrite;
    uint32_t cur_update;
    uint32_t cur_rwr;
    uint32_t cur_upd;
    InstrumentationMode cur_mode;
    std::string parsed_copy; // text of a caller's line parsed last, when it had to be cut
    int32_t keeping;         // LineKeeping of the load running, KEEP_UNKNOWN outside one
    NameIndex names;         // the descriptions by name
    LineBlocks lines;        // where the stored lines lie, to the end of the run
    CounterArena counters;   // where the attached counters lie until they are cached
    std::unordered_map<const DescLine *, DescNumbers> desc_numbers; // each description line's numbers, read once
    BlockReader reader;      // the open symbol file's bytes
};
Lasting<SymState> sym_lasting;
SymState &sym = sym_lasting.state;

void index_rebuild()
{
    sym.names.by_name.clear();
    sym.names.before.clear();
    FileDesc *prev = nullptr;
    for (FileDesc *desc = sym.head; desc != nullptr; prev = desc, desc = desc->next) {
        sym.names.by_name[path_fold(desc->name)].push_back(desc);
        sym.names.before[desc] = prev;
    }
    sym.names.valid = true;
}

void index_append(FileDesc *desc, FileDesc *prev)
{
    if (!sym.names.valid) return;
    sym.names.by_name[path_fold(desc->name)].push_back(desc);
    sym.names.before[desc] = prev;
}

void index_unlink(FileDesc *desc)
{
    if (!sym.names.valid) return;
    auto entry = sym.names.by_name.find(path_fold(desc->name));
    if (entry != sym.names.by_name.end()) {
        std::vector<FileDesc *> &list = entry->second;
        for (size_t k = 0; k < list.size(); ++k) {
            if (list[k] == desc) {
                list.erase(list.begin() + static_cast<ptrdiff_t>(k));
                break;
            }
        }
        if (list.empty()) sym.names.by_name.erase(entry);
    }
    auto self = sym.names.before.find(desc);
    FileDesc *prev = self != sym.names.before.end() ? self->second : nullptr;
    if (desc->next != nullptr) sym.names.before[desc->next] = prev;
    sym.names.before.erase(desc);
}

// --- Stored lines ---------------------------------------------------------
//
// A model holds millions of lines and keeps them to the end of the run, so the
// lines are cut from large blocks and held compactly. Each line begins with
// a fixed head; then come the counter values it can have (which ones follows
// from its probe type), then, for a line held as numbers, the source line,
// statement count and counter index as variable-length numbers, and last its
// text with a terminator. A line names the next one by a 32-bit handle: the
// block's number and the line's offset in it.

constexpr uint32_t OFFSET_BITS = 19;           // offset in 4-byte units within a block
constexpr uint32_t BLOCKS_MAX = uint32_t{1} << (32 - OFFSET_BITS);

enum LineForm : uint8_t {
    FORM_TEXT = 0,  // held as its text
    FORM_PROBE = 1, // held as its five numbers and its text
};

struct DescLineHead {
    uint32_t next;  // handle of the next line; 0 for none
    uint8_t form;   // LineForm
    uint8_t kept;   // bit k: counter value k is kept
    uint8_t type;   // FORM_PROBE: the probe type
    uint8_t nesting; // FORM_PROBE: the nesting
};
static_assert(sizeof(DescLineHead) == 8, "a compact line head");

// How many values a set of kept values (four bits) holds.
uint32_t kept_count(uint8_t kept)
{
    static const uint8_t counts[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};
    return counts[kept & 0x0F];
}

// What a probe type takes from the counters, indexed by the type 0..104:
// F function, J jump, D decision pair, T condition as TRUE count (75),
// U condition as FALSE count (76), S condition sum (78-81), N no counter,
// L line directive, '-' no such type.
constexpr char PROBE_CLASS[] =
    "FJNNJJN---"   // 0-9
    "JJJJJJJ---"   // 10-19
    "DDDDDD----"   // 20-29
    "DDDDDD----"   // 30-39
    "NNNN-N----"   // 40-49
    "LL---JN---"   // 50-59
    "JJJJJJJ---"   // 60-69
    "NNNNNTUNSS"   // 70-79
    "SS---N----"   // 80-89
    "NNN-------"   // 90-99
    "JJJJJ";       // 100-104
constexpr int32_t PROBE_TYPE_COUNT = 105;
static_assert(sizeof PROBE_CLASS - 1 == PROBE_TYPE_COUNT, "one class per probe type 0..104");

char probe_class(int32_t type)
{
    if (type < 0 || type >= PROBE_TYPE_COUNT) return '-';
    return PROBE_CLASS[type];
}

// The counter values that the cache can store for a line of the type: a
// function keeps its start count and its two times, a decision and the
// records that take the condition sums before them (70-74, 77, 85) two counts,
// a jump or condition one; the others none.
constexpr uint8_t kept_values_of(int32_t type)
{
    switch (type < 0 || type >= PROBE_TYPE_COUNT ? '-' : PROBE_CLASS[type]) {
    case 'F': return 0x0D;
    case 'J':
    case 'T': return 0x01;
    case 'U': return 0x02;
    case 'D': return 0x03;
    case 'N': return (type >= 70 && type <= 74) || type == 77 || type == 85 ? 0x03 : 0x00;
    default: return 0x00;
    }
}

struct KeptTable {
    uint8_t kept[PROBE_TYPE_COUNT];
};

constexpr KeptTable make_kept_table()
{
    KeptTable table{};
    for (int32_t type = 0; type < PROBE_TYPE_COUNT; ++type) table.kept[type] = kept_values_of(type);
    return table;
}

constexpr KeptTable KEPT = make_kept_table();

uint8_t kept_values(int32_t type)
{
    return type >= 0 && type < PROBE_TYPE_COUNT ? KEPT.kept[type] : 0;
}

DescLineHead *line_head(const DescLine *line)
{
    return reinterpret_cast<DescLineHead *>(const_cast<DescLine *>(line));
}

uint32_t *line_values(const DescLine *line)
{
    return reinterpret_cast<uint32_t *>(line_head(line) + 1);
}

// Where the numbers (a line held as numbers) or the text (any other) begin.
const unsigned char *line_body(const DescLine *line)
{
    return reinterpret_cast<const unsigned char *>(line_values(line) + kept_count(line_head(line)->kept));
}

DescLine *line_at(uint32_t handle)
{
    if (handle == 0) return nullptr;
    char *block = sym.lines.blocks[handle >> OFFSET_BITS];
    return reinterpret_cast<DescLine *>(block + (static_cast<size_t>(handle & ((1u << OFFSET_BITS) - 1)) << 2));
}

uint32_t handle_of(const DescLine *line)
{
    if (line == nullptr) return 0;
    uintptr_t at = reinterpret_cast<uintptr_t>(line);
    const char *block = reinterpret_cast<const char *>(at & ~(uintptr_t{LINE_BLOCK} - 1));
    uint32_t number;
    std::memcpy(&number, block, sizeof number);
    return (number << OFFSET_BITS) | static_cast<uint32_t>((reinterpret_cast<const char *>(line) - block) >> 2);
}

// Room for a line of size bytes (a multiple of 4), never across blocks.
void *line_room(size_t size)
{
    if (sym.lines.used + size > LINE_BLOCK) {
        if (sym.lines.blocks.size() >= BLOCKS_MAX) err_fatal(ERR_NO_MEMORY);
        char *block = static_cast<char *>(std::aligned_alloc(LINE_BLOCK, LINE_BLOCK));
        if (block == nullptr) err_fatal(ERR_NO_MEMORY);
        // A block is one large page where the system has them: fewer faults
        // and address translations for the millions of lines.
        madvise(block, LINE_BLOCK, MADV_HUGEPAGE);
        uint32_t number = static_cast<uint32_t>(sym.lines.blocks.size());
        std::memcpy(block, &number, sizeof number);
        sym.lines.blocks.push_back(block);
        sym.lines.used = 8; // the block's number, and no line at offset 0 (handle 0 is none)
    }
    void *room = sym.lines.blocks.back() + sym.lines.used;
    sym.lines.used += size;
    return room;
}

void free_line_blocks()
{
    for (char *block : sym.lines.blocks) std::free(block);
    sym.lines.blocks.clear();
    sym.lines.used = LINE_BLOCK;
}

size_t put_varint(unsigned char *out, uint32_t value)
{
    size_t n = 0;
    while (value >= 0x80) {
        out[n++] = static_cast<unsigned char>(value | 0x80);
        value >>= 7;
    }
    out[n++] = static_cast<unsigned char>(value);
    return n;
}

inline uint32_t get_varint(const unsigned char *&in)
{
    uint32_t value = 0;
    for (uint32_t shift = 0;; shift += 7) {
        unsigned char byte = *in++;
        value |= static_cast<uint32_t>(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0) return value;
    }
}

// Decimal digits of value into out, most significant first; their count.
size_t put_decimal(char *out, uint64_t value)
{
    char digits[24];
    size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (size_t k = 0; k < n; ++k) out[k] = digits[n - 1 - k];
    return n;
}

// The five numbers as the plain form writes them: "%d %u %u %u %u".
size_t plain_numbers(char *out, int32_t type, const uint32_t values[4])
{
    size_t n = 0;
    if (type < 0) {
        out[n++] = '-';
        n += put_decimal(out + n, static_cast<uint64_t>(-static_cast<int64_t>(type)));
    } else {
        n += put_decimal(out + n, static_cast<uint64_t>(type));
    }
    for (int k = 0; k < 4; ++k) {
        out[n++] = ' ';
        n += put_decimal(out + n, values[k]);
    }
    return n;
}

// The fields of a line held as numbers; the text follows them.
struct PlainProbe {
    int32_t type;
    uint32_t values[4]; // source line, statement count, counter index, nesting
    const char *text;
};

void read_plain(const DescLine *line, PlainProbe *probe)
{
    const DescLineHead *head = line_head(line);
    const unsigned char *p = line_body(line);
    probe->type = head->type;
    probe->values[0] = get_varint(p);
    probe->values[1] = get_varint(p);
    probe->values[2] = get_varint(p);
    probe->values[3] = head->nesting;
    probe->text = reinterpret_cast<const char *>(p);
}

inline DescLine *line_next(const DescLine *line)
{
    return line_at(line_head(line)->next);
}

// The stored text of a line held as text, else null.
inline const char *stored_text(const DescLine *line)
{
    return line_head(line)->form == FORM_TEXT ? reinterpret_cast<const char *>(line_body(line)) : nullptr;
}

// The four counter values the cache keeps for the line.
inline void line_values_into(const DescLine *line, ProbeItem *item)
{
    uint8_t kept = line_head(line)->kept;
    const uint32_t *values = line_values(line);
    item->value0 = (kept & 1) != 0 ? *values++ : 0;
    item->value1 = (kept & 2) != 0 ? *values++ : 0;
    item->value2 = (kept & 4) != 0 ? *values++ : 0;
    item->value3 = (kept & 8) != 0 ? *values : 0;
}

// --- Probe lines ----------------------------------------------------------

// The white space of the classic locale, which the run-time's scanner skips.
bool is_scan_space(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The five numbers of a probe line read as "%d %lu %u %u %u %n" reads them:
// white space before each, an optional sign, decimal digits. A number beyond
// the run-time's long is taken at its limit (as strtol and strtoul do) and
// then cut to 32 bits. False when fewer than five numbers stand there; else
// *consumed is the length up to the white space after the fifth.
bool scan_five_numbers(const char *line, int32_t *type, uint32_t values[4], int *consumed)
{
    const char *p = line;
    for (int k = 0; k < 5; ++k) {
        while (is_scan_space(*p)) ++p;
        bool negative = *p == '-';
        if (*p == '+' || *p == '-') ++p;
        if (*p < '0' || *p > '9') return false;
        uint64_t magnitude = 0;
        bool overflow = false;
        for (; *p >= '0' && *p <= '9'; ++p) {
            uint64_t digit = static_cast<uint64_t>(*p - '0');
            if (magnitude > (UINT64_MAX - digit) / 10) {
                overflow = true;
            } else {
                magnitude = magnitude * 10 + digit;
            }
        }
        if (k == 0) {
            const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
            if (overflow || magnitude > limit) magnitude = limit;
            uint64_t value = negative ? 0 - magnitude : magnitude;
            *type = static_cast<int32_t>(static_cast<uint32_t>(value));
        } else {
            uint64_t value = overflow ? UINT64_MAX : (negative ? 0 - magnitude : magnitude);
            values[k - 1] = static_cast<uint32_t>(value);
        }
    }
    while (is_scan_space(*p)) ++p;
    *consumed = static_cast<int>(p - line);
    return true;
}

// Passes over "%d %lu %u %u %u" as runs of digits, each with one blank after it.
const char *skip_five_numbers(const char *p)
{
    for (int k = 0; k < 5; ++k) {
        while (*p >= '0' && *p <= '9') ++p;
        if (*p == ' ') ++p;
    }
    return p;
}

// A run of decimal digits as the plain form writes a number: no sign, no
// leading zero, at most max. Advances p past it.
bool plain_decimal(const char *&p, uint32_t max, uint32_t *value)
{
    if (*p < '0' || *p > '9' || (p[0] == '0' && p[1] >= '0' && p[1] <= '9')) return false;
    uint64_t v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        v = v * 10 + static_cast<uint64_t>(*p - '0');
        if (v > max) return false;
    }
    *value = static_cast<uint32_t>(v);
    return true;
}

// True when text is a probe line in the plain form that a line held as
// numbers writes again exactly: "%d %u %u %u %u", then nothing or one blank
// and a text that does not begin with white space; the type and the nesting
// at most 255. *rest is the text.
bool read_plain_numbers(const char *text, int32_t *type, uint32_t numbers[4], const char **rest)
{
    const char *p = text;
    uint32_t value = 0;
    if (!plain_decimal(p, 255, &value)) return false;
    *type = static_cast<int32_t>(value);
    for (int k = 0; k < 4; ++k) {
        if (*p++ != ' ') return false;
        if (!plain_decimal(p, k == 3 ? 255 : UINT32_MAX, &numbers[k])) return false;
    }
    if (*p == '\0') {
        *rest = p;
        return true;
    }
    if (*p != ' ' || p[1] == '\0' || is_scan_space(p[1])) return false;
    *rest = p + 1;
    return true;
}

DescLine *new_plain_line(int32_t type, const uint32_t numbers[4], const char *rest, size_t text_length)
{
    uint8_t kept = kept_values(type);
    unsigned char varints[15];
    size_t n = 0;
    for (int k = 0; k < 3; ++k) n += put_varint(varints + n, numbers[k]);
    size_t size = (sizeof(DescLineHead) + 4 * kept_count(kept) + n + text_length + 1 + 3) & ~size_t{3};
    DescLine *line = static_cast<DescLine *>(line_room(size));
    DescLineHead *head = line_head(line);
    head->next = 0;
    head->form = FORM_PROBE;
    head->kept = kept;
    head->type = static_cast<uint8_t>(type);
    head->nesting = static_cast<uint8_t>(numbers[3]);
    std::memset(line_values(line), 0, 4 * kept_count(kept));
    unsigned char *out = const_cast<unsigned char *>(line_body(line));
    std::memcpy(out, varints, n);
    std::memcpy(out + n, rest, text_length + 1);
    return line;
}

DescLine *new_text_line(const char *text, size_t length, uint8_t kept);

// A stored line of text, which holds length characters and a terminator.
DescLine *new_line_of(const char *text, size_t length)
{
    int32_t type = 0;
    uint32_t numbers[4] = {0, 0, 0, 0};
    const char *rest = nullptr;
    if (read_plain_numbers(text, &type, numbers, &rest)) {
        return new_plain_line(type, numbers, rest, length - static_cast<size_t>(rest - text));
    }
    uint8_t kept = 0;
    int consumed = 0;
    if (!(text[0] == '#' && text[1] == 'i') && scan_five_numbers(text, &type, numbers, &consumed)) {
        kept = kept_values(type);
    }
    return new_text_line(text, length, kept);
}

DescLine *new_text_line(const char *text, size_t length, uint8_t kept)
{
    size_t size = (sizeof(DescLineHead) + 4 * kept_count(kept) + length + 1 + 3) & ~size_t{3};
    DescLine *line = static_cast<DescLine *>(line_room(size));
    DescLineHead *head = line_head(line);
    head->next = 0;
    head->form = FORM_TEXT;
    head->kept = kept;
    head->type = 0;
    head->nesting = 0;
    std::memset(line_values(line), 0, 4 * kept_count(kept));
    unsigned char *out = const_cast<unsigned char *>(line_body(line));
    std::memcpy(out, text, length);
    out[length] = '\0';
    return line;
}


// --- Attached counters ----------------------------------------------------
//
// The counters attached to the descriptions are needed only until the counter
// cache holds their values; their arrays are cut from blocks of their own, so
// that all of them go back to the system at once then.

uint32_t *arena_array(const uint32_t *array, uint32_t count)
{
    if (count == 0 || array == nullptr) return nullptr;
    size_t size = static_cast<size_t>(count) * sizeof(uint32_t);
    char *room;
    if (size > COUNTER_BLOCK / 4) {
        // A large array has a block to itself, before the one being filled.
        room = static_cast<char *>(mem_alloc(size));
        sym.counters.blocks.insert(sym.counters.blocks.end() - (sym.counters.blocks.empty() ? 0 : 1), room);
    } else {
        if (sym.counters.used + size > COUNTER_BLOCK) {
            sym.counters.blocks.push_back(static_cast<char *>(mem_alloc(COUNTER_BLOCK)));
            sym.counters.used = 0;
        }
        room = sym.counters.blocks.back() + sym.counters.used;
        sym.counters.used += (size + 7) & ~size_t{7};
    }
    std::memcpy(room, array, size);
    return reinterpret_cast<uint32_t *>(room);
}

// A copy of the record, as dat_copy_record makes one, with its arrays in the arena.
CounterRecord *copy_counters(const CounterRecord *record)
{
    CounterRecord *copy = static_cast<CounterRecord *>(mem_alloc(sizeof(CounterRecord)));
    *copy = *record;
    copy->start = arena_array(record->start, record->F);
    copy->jump = arena_array(record->jump, record->J);
    copy->dec_true = arena_array(record->dec_true, record->D);
    copy->dec_false = arena_array(record->dec_false, record->D);
    copy->cond = arena_array(record->cond, record->C);
    copy->time_total = arena_array(record->time_total, record->T);
    copy->time_max = arena_array(record->time_max, record->T);
    sym.counters.records.push_back(copy);
    return copy;
}

void release_counters()
{
    for (CounterRecord *record : sym.counters.records) {
        record->start = record->jump = record->dec_true = record->dec_false = nullptr;
        record->cond = record->time_total = record->time_max = nullptr;
    }
    for (char *block : sym.counters.blocks) mem_free(block);
    sym.counters.blocks.clear();
    sym.counters.blocks.shrink_to_fit();
    sym.counters.used = COUNTER_BLOCK;
    plat_release_free_memory();
}

// --- Reading symbol files -------------------------------------------------



bool is_blank_text(const char *text)
{
    for (; *text != '\0'; ++text) {
        if (*text != ' ' && *text != '\t') return false;
    }
    return true;
}

// Takes more bytes of the file; false at its end or on a failure.
bool refill(FILE *file)
{
    // The block is taken at the run's first read, never before main, where
    // running out of memory could not be reported.
    if (sym.reader.block.empty()) sym.reader.block.resize(READ_BLOCK);
    sym.reader.pos = 0;
    sym.reader.end = std::fread(sym.reader.block.data(), 1, sym.reader.block.size(), file);
    sym.reader.has_nul = std::memchr(sym.reader.block.data(), '\0', sym.reader.end) != nullptr;
    return sym.reader.end > 0;
}

// The next byte, or EOF.
int next_byte(FILE *file)
{
    if (sym.reader.pos == sym.reader.end && !refill(file)) return EOF;
    return static_cast<unsigned char>(sym.reader.block[sym.reader.pos++]);
}

// One physical line: at most SYM_LINE_MAX characters are kept and the rest of
// a longer line is dropped. A byte 0 inside a line ends its text, never the
// line. The text, with a terminator, lies in the block where the line stands
// whole in it, else in a copy; it is valid until the next read.
ReadResult read_raw_line(FILE *file, char **text, size_t *length)
{
    if (sym.reader.pos == sym.reader.end && !refill(file)) return std::ferror(file) ? READ_FAILED : READ_END;
    char *from = sym.reader.block.data() + sym.reader.pos;
    size_t avail = sym.reader.end - sym.reader.pos;
    char *nl = static_cast<char *>(std::memchr(from, '\n', std::min<size_t>(avail, SYM_LINE_MAX)));
    if (nl != nullptr) {
        // The common case: a line shorter than the limit, ended in the block.
        sym.reader.pos += static_cast<size_t>(nl - from) + 1;
        size_t n = static_cast<size_t>(nl - from);
        if (n > 0 && from[n - 1] == '\r') --n;
        from[n] = '\0';
        *text = from;
        *length = sym.reader.has_nul ? strnlen(from, n) : n;
        return READ_LINE;
    }
    std::string &line = sym.reader.long_line;
    line.clear();
    bool ended = false;
    while (line.size() < SYM_LINE_MAX) {
        if (sym.reader.pos == sym.reader.end && !refill(file)) break;
        const char *at = sym.reader.block.data() + sym.reader.pos;
        size_t scan = std::min(sym.reader.end - sym.reader.pos, SYM_LINE_MAX - line.size());
        const char *end = static_cast<const char *>(std::memchr(at, '\n', scan));
        size_t take = end != nullptr ? static_cast<size_t>(end - at) : scan;
        line.append(at, take);
        sym.reader.pos += take;
        if (end != nullptr) {
            ++sym.reader.pos;
            ended = true;
            break;
        }
    }
    if (!ended && line.size() == SYM_LINE_MAX) {
        // The rest of the line is dropped; a carriage return ends it together
        // with the character after it.
        for (;;) {
            int c = next_byte(file);
            if (c == EOF || c == '\n') break;
            if (c == '\r') {
                next_byte(file);
                break;
            }
        }
    } else if (ended && !line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    *text = &line[0];
    *length = strnlen(line.c_str(), line.size());
    line.resize(*length);
    return READ_LINE;
}

// The next line that is not blank, with its trailing blanks cut, and its
// length; as read_raw_line gives it.
ReadResult read_text_line(FILE *file, char **text, size_t *out_length = nullptr)
{
    for (;;) {
        size_t length = 0;
        ReadResult result = read_raw_line(file, text, &length);
        if (result != READ_LINE) return result;
        char *line = *text;
        size_t k = 0;
        while (k < length && (line[k] == ' ' || line[k] == '\t')) ++k;
        if (k == length) continue;
        while (line[length - 1] == ' ') --length;
        line[length] = '\0';
        if (out_length != nullptr) *out_length = length;
        return READ_LINE;
    }
}

// Closes the open symbol file; a failing close ends the run.
void close_current(const char *name)
{
    if (sym.file == nullptr) return;
    FILE *file = sym.file;
    sym.file = nullptr;
    if (std::fclose(file) != 0) {
        err_set_args(name, std::strerror(errno));
        err_report(ERR_CLOSE, ERR_MODE_EXIT_IF_FATAL);
    }
}

void forget_current_name()
{
    mem_free(sym.file_name);
    sym.file_name = nullptr;
}

// Every failure while a symbol file is read closes it and frees its name first.
[[noreturn]] void fail_current(int32_t code, const char *why)
{
    std::string system_text = why;
    std::string name = sym.file_name != nullptr ? sym.file_name : "(null)";
    close_current(name.c_str());
    forget_current_name();
    err_set_args(name.c_str(), system_text.c_str());
    err_fatal(code);
}

void begin_file(const char *name)
{
    sym.stamp[0] = '\0';
    sym_close_file();
    sym.file_name = mem_strdup(name);
    sym_read_header();
}

// --- The loader -----------------------------------------------------------

bool any_pattern_matches(SList *patterns, const char *name)
{
    for (SListNode *node = patterns->first; node != nullptr; node = node->next) {
        if (cmdl_match_pattern(node->item, name)) return true;
    }
    return false;
}

bool listing_run()
{
    return cmdl_list_files() || cmdl_list_files_long();
}

bool drop_at_load(const char *name)
{
    SList *include = cmdl_include_patterns();
    if (include != nullptr && !any_pattern_matches(include, name)) return true;
    SList *exclude = cmdl_exclude_patterns();
    bool exclude_now = listing_run() || cmdl_add_target_symfile() != nullptr;
    return exclude_now && exclude != nullptr && any_pattern_matches(exclude, name);
}

// How the lines of the run are kept: the contents listings show only the
// numbers of a description, and the adding run writes the lines back as they
// were read; a report run keeps plain probe lines as numbers.
enum LineKeeping : int32_t { KEEP_UNKNOWN, KEEP_NONE, KEEP_TEXT, KEEP_PLAIN };

int32_t line_keeping()
{
    if (sym.keeping != KEEP_UNKNOWN) return sym.keeping;
    if (listing_run()) return KEEP_NONE;
    return cmdl_add_target_symfile() != nullptr ? KEEP_TEXT : KEEP_PLAIN;
}

// Stores a line of length characters (more than SYM_LINE_MAX: one to cut).
void store_line(const char *text, size_t length)
{
    int32_t keeping = line_keeping();
    if (keeping == KEEP_NONE) return;
    DescLine *line = length > SYM_LINE_MAX    ? sym_new_line(text)
                     : keeping == KEEP_TEXT   ? new_text_line(text, length, 0)
                                              : new_line_of(text, length);
    if (sym.last_line != nullptr) {
        line_head(sym.last_line)->next = handle_of(line);
    } else {
        sym.tail->first_line = line;
    }
    sym.last_line = line;
}

void begin_description(const char *name)
{
    FileDesc *desc = static_cast<FileDesc *>(mem_alloc(sizeof(FileDesc)));
    std::memset(desc, 0, sizeof *desc);
    desc->name = mem_strdup(name);
    if (sym.tail != nullptr) {
        sym.tail->next = desc;
    } else {
        sym.head = desc;
    }
    index_append(desc, sym.tail);
    sym.tail = desc;
    sym.last_line = nullptr;
}

// Every pointer of the module that might name a freed description lets go of it.
void forget_description(const FileDesc *desc)
{
    if (sym.found == desc) sym.found = nullptr;
    if (sym.cur_file == desc) {
        sym.cur_file = nullptr;
        sym.next_line = nullptr;
        sym.walk_name = nullptr;
    }
    if (sym.prev_file == desc) sym.prev_file = nullptr;
    if (sym.saved_file == desc) {
        sym.saved_file = nullptr;
        sym.saved_line = nullptr;
    }
}

// The first description (and its predecessor) whose name is the same file as
// name, searched from the head up to stop.
FileDesc *find_by_name(const char *name, const FileDesc *stop, FileDesc **before)
{
    if (!sym.names.valid) index_rebuild();
    auto entry = sym.names.by_name.find(path_fold(name));
    if (entry == sym.names.by_name.end() || entry->second.front() == stop) return nullptr;
    FileDesc *desc = entry->second.front();
    if (before != nullptr) *before = sym.names.before[desc];
    return desc;
}

void unlink_and_free(FileDesc *desc, FileDesc *before)
{
    index_unlink(desc);
    if (before != nullptr) {
        before->next = desc->next;
    } else {
        sym.head = desc->next;
    }
    if (sym.tail == desc) sym.tail = before;
    forget_description(desc);
    sym_free_file(desc);
}

// A closed description repeats an earlier one of the same file: the older one goes.
void apply_duplicate_rule(FileDesc *added)
{
    FileDesc *old_before = nullptr;
    FileDesc *old = find_by_name(added->name, added, &old_before);
    if (old == nullptr) return;
    FileDesc *added_before = sym.names.before[added];

    bool same = old->fingerprint == added->fingerprint &&
                old->source_lines == added->source_lines && old->F == added->F &&
                old->J == added->J && old->D == added->D && old->C == added->C &&
                old->T == added->T;
    bool old_loses = old->instr_time < added->instr_time;
    if (!same) {
        err_set_notice_args(added->name, sym.file_name != nullptr ? sym.file_name : "");
        err_print_notice(old_loses ? NOTICE_SYM_NEWER : NOTICE_SYM_OLDER);
    }
    if (old_loses) {
        // The added description may be the old one's successor.
        unlink_and_free(old, old_before);
    } else {
        unlink_and_free(added, added_before);
        sym.last_line = nullptr;
    }
}

[[noreturn]] void fail_structure()
{
    fail_current(ERR_SYMBOL_FILE, "");
}

void take_description_line(const char *line, size_t length)
{
    unsigned int flags = 0;
    long long instr_time = 0;
    unsigned int fingerprint = 0;
    unsigned int rewrite = 0;
    unsigned int update = 0;
    unsigned int sixth = 0;
    int got = std::sscanf(line, "%u %lld %x %u %u %u", &flags, &instr_time, &fingerprint, &rewrite,
                          &update, &sixth);
    if (got != 5 || (flags & 1u) == 0 || instr_time <= 0) fail_structure();
    FileDesc *desc = sym.tail;
    desc->instr_time = static_cast<int64_t>(instr_time);
    desc->fingerprint = fingerprint;
    desc->sym_rewrite_count = rewrite;
    desc->sym_update_count = update;
    store_line(line, length);
    sym.phase = PHASE_BODY;
}

void take_counts_line(const char *line, size_t length)
{
    unsigned int n[6] = {0, 0, 0, 0, 0, 0};
    int got = std::sscanf(line, "%%%u,%u,%u,%u,%u,%u\n", &n[0], &n[1], &n[2], &n[3], &n[4], &n[5]);
    if (got != 6) fail_structure();
    FileDesc *desc = sym.tail;
    desc->source_lines = n[0];
    desc->F = n[1];
    desc->J = n[2];
    desc->D = n[3];
    desc->C = n[4];
    desc->T = n[5];
    store_line(line, length);
    sym.phase = PHASE_CLOSED;
    if (!listing_run()) apply_duplicate_rule(desc);
}

// --- The line cursor ------------------------------------------------------

void enter_file(FileDesc *desc)
{
    sym.cur_file = desc;
    sym.next_line = desc != nullptr ? desc->first_line : nullptr;
    sym.walk_name = desc != nullptr ? desc->name : nullptr;
}

// Only a line held as text can be blank (made so by another module).
bool line_is_blank(const DescLine *line)
{
    const char *text = stored_text(line);
    return text != nullptr && is_blank_text(text);
}

// The next stored line of the walk that is not blank, read in place.
DescLine *next_stored_line(FileDesc **file)
{
    if (sym.cur_file == nullptr && sym.head != nullptr) enter_file(sym.head);
    for (;;) {
        while (sym.next_line == nullptr) {
            if (sym.cur_file == nullptr) {
                sym.walk_stop = nullptr;
                if (file != nullptr) *file = nullptr;
                return nullptr;
            }
            sym.prev_file = sym.cur_file;
            FileDesc *following = sym.cur_file->next;
            enter_file(following == sym.walk_stop ? nullptr : following);
        }
        DescLine *line = sym.next_line;
        sym.next_line = line_next(line);
        if (!line_is_blank(line)) {
            if (file != nullptr) *file = sym.cur_file;
            return line;
        }
    }
}

// The next stored line of the description being walked; never leaves it.
DescLine *next_line_in_file()
{
    while (sym.next_line != nullptr) {
        DescLine *line = sym.next_line;
        sym.next_line = line_next(line);
        if (!line_is_blank(line)) return line;
    }
    return nullptr;
}

// --- Counter values of items ----------------------------------------------

// The sum of the condition counters at index + k over the offsets k of text.
uint32_t condition_sum(const char *text, uint32_t index, const CounterRecord *counters)
{
    uint32_t sum = 0;
    const char *p = text;
    for (;;) {
        while (*p == ',') ++p;
        if (*p < '0' || *p > '9') break;
        uint64_t offset = 0;
        for (; *p >= '0' && *p <= '9'; ++p) {
            if (offset <= UINT32_MAX) offset = offset * 10 + static_cast<uint64_t>(*p - '0');
        }
        // An index beyond 32 bits is beyond every array: the getter stops the run.
        uint64_t at = static_cast<uint64_t>(index) + offset;
        uint32_t slot = at > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(at);
        sum = wrap_add_u32(sum, dat_condition_counter(slot, counters));
        while (*p != '\0' && *p != ',') ++p;
    }
    return sum;
}

void fill_values(ProbeItem *item, uint32_t index, const CounterRecord *counters, char kind)
{
    switch (kind) {
    case 'F':
        item->value0 = dat_start_counter(index, counters);
        if (sym.cur_mode.inclusive_timing || sym.cur_mode.exclusive_timing) {
            item->value2 = dat_total_time(index, counters);
            item->value3 = dat_max_time(index, counters);
        }
        break;
    case 'J':
        item->value0 = dat_jump_counter(index, counters);
        break;
    case 'D':
        item->value0 = dat_true_counter(index, counters);
        item->value1 = dat_false_counter(index, counters);
        break;
    case 'T':
        item->value0 = dat_condition_counter(index, counters);
        break;
    case 'U':
        item->value1 = dat_condition_counter(index, counters);
        break;
    case 'S':
        item->value0 = condition_sum(item->text, index, counters);
        break;
    default:
        break;
    }
}

// The item of a probe line from its five numbers and its text; the kind of
// the item, or SYM_ITEM_ERROR for a type that means nothing.
int32_t item_from_numbers(int32_t type, const uint32_t numbers[4], const char *text, ProbeItem *item,
                          const CounterRecord *counters)
{
    item->type = type;
    item->line = numbers[0];
    item->sc_count = numbers[1];
    item->nesting = numbers[3];
    item->text = text;
    char kind = probe_class(type);
    if (kind == '-') return SYM_ITEM_ERROR;
    fill_values(item, numbers[2], counters, kind);
    if (kind == 'F') return SYM_ITEM_FUNCTION;
    if (kind == 'L') return SYM_ITEM_LINEDIR;
    return SYM_ITEM_PROBE;
}

void start_file_item(const FileDesc *desc, const DescLine *desc_line)
{
    str_copy_bounded(sym.cur_name, desc->name, sizeof sym.cur_name);
    unsigned int flags = 0;
    long long instr_time = 0;
    unsigned int fingerprint = 0;
    unsigned int rewrite = 0;
    unsigned int update = 0;
    if (desc_line != nullptr) {
        // Every walk reads the same description lines, which never change:
        // each is read once.
        auto known = sym.desc_numbers.find(desc_line);
        if (known == sym.desc_numbers.end()) {
            char buf[SYM_LINE_MAX + 1];
            DescNumbers numbers{};
            std::sscanf(sym_line_text(desc_line, buf), "%u %lld %8X %u %u\n", &numbers.flags,
                        &numbers.instr_time, &numbers.fingerprint, &numbers.rewrite, &numbers.update);
            known = sym.desc_numbers.emplace(desc_line, numbers).first;
        }
        flags = known->second.flags;
        instr_time = known->second.instr_time;
        fingerprint = known->second.fingerprint;
        rewrite = known->second.rewrite;
        update = known->second.update;
    }
    sym.cur_instr_time = static_cast<int64_t>(instr_time);
    sym.cur_fingerprint = fingerprint;
    sym.cur_rewrite = rewrite;
    sym.cur_update = update;
    sym.cur_mode.function_level = 1;
    sym.cur_mode.decision = (flags >> 1) & 1u;
    sym.cur_mode.multicondition = (flags >> 2) & 1u;
    sym.cur_mode.inclusive_timing = (flags >> 3) & 1u;
    sym.cur_mode.exclusive_timing = (flags >> 4) & 1u;
    sym.cur_rwr = desc->counters != nullptr ? desc->counters->rwr : 0;
    sym.cur_upd = desc->counters != nullptr ? desc->counters->upd : 0;
}

int32_t item_error()
{
    err_set_args(sym.walk_name, "");
    return SYM_ITEM_ERROR;
}

// The loader step for one line of length characters.
void load_line(const char *line, size_t length)
{
    if (line[0] == '@') {
        const char *name = line + 1;
        if (drop_at_load(name)) {
            sym.phase = PHASE_SKIPPING;
            return;
        }
        begin_description(name);
        store_line(line, length);
        sym.phase = PHASE_EXPECT_DESC;
        return;
    }
    switch (sym.phase) {
    case PHASE_SKIPPING:
        return;
    case PHASE_EXPECT_DESC:
        take_description_line(line, length);
        return;
    case PHASE_BODY:
        if (line[0] == '%') {
            take_counts_line(line, length);
        } else {
            store_line(line, length);
        }
        return;
    default:
        fail_structure();
    }
}

} // namespace

// --- Symbol files ---------------------------------------------------------

void sym_open_file(const char *name)
{
    begin_file(name);
}

void sym_read_header()
{
    const char *name = sym.file_name != nullptr ? sym.file_name : "";
    sym.file = input_open_shared(name, "r");
    if (sym.file == nullptr) fail_current(ERR_OPEN, input_failure());
    sym.reader.pos = 0;
    sym.reader.end = 0;
    std::string magic;
    std::string stamp;
    char *text = nullptr;
    ReadResult result = read_text_line(sym.file, &text);
    if (result == READ_LINE) {
        magic = text;
        result = read_text_line(sym.file, &text);
        if (result == READ_LINE) stamp = text;
    }
    if (result == READ_FAILED) fail_current(ERR_READ, std::strerror(errno));
    if (result == READ_END) fail_current(ERR_SYMBOL_FILE, "");
    if (magic != SYM_MAGIC) fail_current(ERR_BAD_STAMP, "");
    // Only the asctime-sized beginning of a longer stamp line is kept.
    str_copy_bounded(sym.stamp, stamp.c_str(), sizeof sym.stamp);
}

const char *sym_current_stamp()
{
    return sym.stamp;
}

void sym_close_file()
{
    close_current(sym.file_name);
    forget_current_name();
}

void sym_load_all()
{
    cmdl_sym_rewind();
    if (cmdl_sym_name() == nullptr) err_internal_fatal(MODULE, 1681);
    sym.keeping = line_keeping();
    for (; cmdl_sym_name() != nullptr; cmdl_sym_next()) {
        begin_file(cmdl_sym_name());
        cmdl_sym_set_stamp(sym.stamp);
        for (;;) {
            char *line = nullptr;
            size_t length = 0;
            if (read_text_line(sym.file, &line, &length) != READ_LINE) fail_structure();
            if (line[0] == 'E' && std::strcmp(line, SYM_END_LINE) == 0) break;
            load_line(line, length);
        }
        sym_close_file();
    }
    sym.keeping = KEEP_UNKNOWN;
}

void sym_load_line(const char *line)
{
    load_line(line, strnlen(line, SYM_LINE_MAX + 1));
}

bool sym_find_file(const char *name)
{
    sym.found = find_by_name(name, nullptr, nullptr);
    return sym.found != nullptr;
}

FileDesc *sym_found_file()
{
    return sym.found;
}

void sym_free_file(FileDesc *file)
{
    if (file == nullptr) return;
    for (DescLine *line = file->first_line; line != nullptr;) {
        DescLine *next = sym_line_next(line);
        sym_free_line(line);
        line = next;
    }
    mem_free(file->name);
    mem_free(file);
}

char *sym_next_line(FileDesc **file)
{
    DescLine *line = next_stored_line(file);
    char buf[SYM_LINE_MAX + 1];
    return line != nullptr ? mem_strdup(sym_line_text(line, buf)) : nullptr;
}

void sym_write_target()
{
    const char *target = cmdl_add_target_symfile();
    sym_load_all();

    // The target may be one of the inputs: it is replaced only by a complete
    // file, and a failed run leaves it untouched.
    FILE *out = cmdl_open_target(target);

    char now[25];
    plat_now_text(now);
    // The error number of the first failed write, taken before later calls
    // can change it.
    int write_error = 0;
    auto put_line = [&](const char *text) {
        if (write_error != 0) return;
        if (std::fputs(text, out) < 0 || std::fputc('\n', out) == EOF) {
            write_error = errno != 0 ? errno : EIO;
        }
    };
    put_line(SYM_MAGIC);
    put_line(now);
    sym.cur_file = nullptr;
    sym.next_line = nullptr;
    char buf[SYM_LINE_MAX + 1];
    for (const DescLine *line = next_stored_line(nullptr); line != nullptr;
         line = next_stored_line(nullptr)) {
        put_line(sym_line_text(line, buf));
    }
    put_line(SYM_END_LINE);
    if (write_error != 0) {
        std::fclose(out);
        // A target kept aside in memory until it is whole may find none left.
        mem_check_failure(write_error);
        err_set_args(target, std::strerror(write_error));
        err_fatal(ERR_WRITE);
    }
    cmdl_replace_target(out, target);
}

void sym_attach_counters(CounterRecord *record)
{
    FileDesc *desc = sym.found;
    if (desc == nullptr) err_internal_fatal(MODULE, 1332);
    if (desc->F == record->F && desc->J == record->J && desc->D == record->D &&
        desc->C == record->C && desc->T == record->T) {
        if (desc->counters == nullptr) {
            desc->counters = copy_counters(record);
        } else {
            dat_merge_counters(desc->counters, record);
        }
        return;
    }
    const char *data_name = dat_current_name();
    err_set_notice_args(record->name, data_name != nullptr ? data_name : "");
    err_print_notice(NOTICE_DATA_SIZES_DIFFER);
}

FileDesc **sym_list_head()
{
    sym.names.valid = false;
    return &sym.head;
}

DescLine *sym_new_line(const char *text)
{
    // The text is cut first, so that it is classified as it is kept.
    char cut[SYM_LINE_MAX + 1];
    size_t length = strnlen(text, SYM_LINE_MAX);
    if (text[length] != '\0') {
        std::memcpy(cut, text, length);
        cut[length] = '\0';
        text = cut;
    }
    return new_line_of(text, length);
}

void sym_free_line(DescLine *)
{
    // Lines go with their blocks at the end of the run.
}

DescLine *sym_line_next(const DescLine *line)
{
    return line_next(line);
}

void sym_line_set_next(DescLine *line, DescLine *next)
{
    line_head(line)->next = handle_of(next);
}

const char *sym_line_text(const DescLine *line, char buf[SYM_LINE_MAX + 1])
{
    if (line_head(line)->form == FORM_TEXT) return reinterpret_cast<const char *>(line_body(line));
    PlainProbe probe;
    read_plain(line, &probe);
    size_t n = plain_numbers(buf, probe.type, probe.values);
    if (probe.text[0] != '\0') {
        buf[n++] = ' ';
        str_copy_bounded(buf + n, probe.text, SYM_LINE_MAX + 1 - n);
    } else {
        buf[n] = '\0';
    }
    return buf;
}

const char *sym_line_stored_text(const DescLine *line)
{
    return stored_text(line);
}

int32_t sym_line_probe_type(const DescLine *line)
{
    return line_head(line)->type;
}

bool sym_line_plain(const DescLine *line, int32_t *type, uint32_t numbers[4], const char **text)
{
    if (line_head(line)->form != FORM_PROBE) return false;
    PlainProbe probe;
    read_plain(line, &probe);
    *type = probe.type;
    std::memcpy(numbers, probe.values, sizeof probe.values);
    *text = probe.text;
    return true;
}

uint32_t sym_line_value(const DescLine *line, int k)
{
    uint8_t kept = line_head(line)->kept;
    if ((kept >> k & 1) == 0) return 0;
    return line_values(line)[kept_count(static_cast<uint8_t>(kept & ((1u << k) - 1)))];
}

void sym_line_set_value(DescLine *line, int k, uint32_t value)
{
    uint8_t kept = line_head(line)->kept;
    if ((kept >> k & 1) == 0) {
        // Only values that a line of its type cannot carry have no room.
        if (value != 0) err_internal_fatal(MODULE, 1826);
        return;
    }
    line_values(line)[kept_count(static_cast<uint8_t>(kept & ((1u << k) - 1)))] = value;
}

void sym_clear_item(ProbeItem *item)
{
    *item = ProbeItem{};
}

bool sym_item_empty(const ProbeItem *item)
{
    return item->text == nullptr || item->text[0] == '\0';
}

// --- The item iterator ----------------------------------------------------

int32_t sym_parse_probe_line(const char *line, ProbeItem *item, const CounterRecord *counters)
{
    item->value0 = 0;
    item->value1 = 0;
    item->value2 = 0;
    item->value3 = 0;
    if (line[0] == '#' && line[1] == 'i') {
        item->type = 50;
        item->text = line;
        return SYM_ITEM_INCLUDE;
    }
    int32_t type = 0;
    uint32_t numbers[4] = {0, 0, 0, 0};
    int consumed = 0;
    if (!scan_five_numbers(line, &type, numbers, &consumed)) return SYM_ITEM_ERROR;
    const char *text = line + consumed;
    size_t length = strnlen(text, SYM_LINE_MAX);
    if (text[length] != '\0' || (length > 0 && text[length - 1] == ' ')) {
        // Stored lines never end in a blank nor run longer; a text of the
        // caller's is cut into the module's copy.
        if (length > 0 && text[length - 1] == ' ') --length;
        sym.parsed_copy.assign(text, length);
        text = sym.parsed_copy.c_str();
    }
    return item_from_numbers(type, numbers, text, item, counters);
}

int32_t sym_next_item(ProbeItem *item)
{
    ProbeItem built;
    sym_clear_item(&built);
    for (;;) {
        FileDesc *desc = nullptr;
        DescLine *line = next_stored_line(&desc);
        sym.item_line = line;
        if (line == nullptr) return SYM_ITEM_END;
        const CounterRecord *counters = sym.cached ? nullptr : desc->counters;
        int32_t kind;
        if (const char *text = stored_text(line)) {
            if (text[0] == '%') continue;
            if (text[0] == '@') {
                // The description line is taken from this description only; an "@"
                // line that ends its description is an error, not the start of the next.
                const DescLine *desc_line = next_line_in_file();
                start_file_item(desc, desc_line);
                if (desc_line == nullptr) return item_error();
                return SYM_ITEM_FILE;
            }
            kind = sym_parse_probe_line(text, &built, counters);
        } else {
            PlainProbe probe;
            read_plain(line, &probe);
            built.value0 = 0;
            built.value1 = 0;
            built.value2 = 0;
            built.value3 = 0;
            kind = item_from_numbers(probe.type, probe.values, probe.text, &built, counters);
        }
        if (kind == SYM_ITEM_ERROR) return item_error();
        if (sym.cached) line_values_into(line, &built);
        switch (built.type) {
        case 78:
        case 80:
            if (sym.cached) {
                next_line_in_file();
            } else {
                item->value0 = built.value0;
            }
            continue;
        case 79:
        case 81:
            item->value1 = built.value0;
            continue;
        case 70:
        case 71:
        case 72:
        case 73:
        case 74:
        case 77:
        case 85:
            if (!sym.cached) {
                built.value0 = item->value0;
                built.value1 = item->value1;
            }
            if (built.type <= 74) built.type -= 50;
            break;
        default:
            break;
        }
        *item = built;
        return kind;
    }
}

int32_t sym_peek_item(ProbeItem *item)
{
    const DescLine *line = sym.next_line;
    const char *text = line != nullptr ? stored_text(line) : nullptr;
    if (line == nullptr || (text != nullptr && text[0] == '%')) {
        item->type = 0;
        return SYM_ITEM_FUNCTION;
    }
    sym.next_line = line_next(line);
    if (text != nullptr) {
        int32_t type = 0;
        uint32_t numbers[4] = {0, 0, 0, 0};
        int consumed = 0;
        if (!scan_five_numbers(text, &type, numbers, &consumed)) return SYM_ITEM_ERROR;
        item->type = type;
        item->line = numbers[0];
        item->sc_count = numbers[1];
        item->nesting = numbers[3];
        item->text = skip_five_numbers(text);
    } else {
        PlainProbe probe;
        read_plain(line, &probe);
        item->type = probe.type;
        item->line = probe.values[0];
        item->sc_count = probe.values[1];
        item->nesting = probe.values[3];
        item->text = probe.text;
    }
    line_values_into(line, item);
    return item->type == 0 ? SYM_ITEM_FUNCTION : SYM_ITEM_PROBE;
}

void sym_walk_files(FileDesc *before, FileDesc *first, FileDesc *stop)
{
    sym.walk_stop = stop;
    sym.prev_file = before;
    enter_file(first);
}

bool sym_conditions_before(FileDesc *before, FileDesc *first, uint32_t *count)
{
    *count = 0;
    bool restarted = false;
    sym_walk_files(nullptr, before, first);
    ProbeItem item;
    for (int32_t kind = sym_next_item(&item); kind != SYM_ITEM_END; kind = sym_next_item(&item)) {
        if (kind != SYM_ITEM_PROBE) continue;
        if (item.type == 75 || item.type == 76) {
            *count = wrap_add_u32(*count, 1);
        } else {
            *count = 0;
            restarted = true;
        }
    }
    return restarted;
}

void sym_save_cursor()
{
    sym.saved_file = sym.cur_file;
    sym.saved_line = sym.next_line;
}

void sym_restore_cursor()
{
    sym.cur_file = sym.saved_file;
    sym.next_line = sym.saved_line;
}

void sym_cache_counters()
{
    enter_file(sym.head);
    ProbeItem item;
    sym_clear_item(&item);
    for (;;) {
        int32_t kind = sym_next_item(&item);
        if (kind == SYM_ITEM_END) break;
        DescLine *line = sym.item_line;
        switch (kind) {
        case SYM_ITEM_FUNCTION:
            sym_line_set_value(line, 0, item.value0);
            sym_line_set_value(line, 2, item.value2);
            sym_line_set_value(line, 3, item.value3);
            break;
        case SYM_ITEM_PROBE:
            sym_line_set_value(line, 0, item.value0);
            sym_line_set_value(line, 1, item.value1);
            break;
        case SYM_ITEM_ERROR:
            err_internal_fatal(MODULE, 1820);
        case SYM_ITEM_INCLUDE:
            err_internal_fatal(MODULE, 1824);
        default:
            break;
        }
    }
    sym.cached = true;
    // From now on the items take their values from the lines: the counter
    // arrays are given back, which leaves room for what the reports make.
    release_counters();
}

bool sym_counters_cached()
{
    return sym.cached;
}

const char *sym_first_file(int64_t *instr_time, uint32_t *fingerprint, uint32_t *F, uint32_t *J,
                           uint32_t *D, uint32_t *C, uint32_t *T, uint32_t *rewrite,
                           uint32_t *update)
{
    sym.found = sym.head;
    return sym_next_file(instr_time, fingerprint, F, J, D, C, T, rewrite, update);
}

const char *sym_next_file(int64_t *instr_time, uint32_t *fingerprint, uint32_t *F, uint32_t *J,
                          uint32_t *D, uint32_t *C, uint32_t *T, uint32_t *rewrite,
                          uint32_t *update)
{
    const FileDesc *desc = sym.found;
    if (desc == nullptr) return nullptr;
    *instr_time = desc->instr_time;
    *fingerprint = desc->fingerprint;
    *F = desc->F;
    *J = desc->J;
    *D = desc->D;
    *C = desc->C;
    *T = desc->T;
    *rewrite = desc->sym_rewrite_count;
    *update = desc->sym_update_count;
    sym.found = desc->next;
    return desc->name;
}

bool sym_has_files()
{
    return sym.head != nullptr;
}

uint32_t sym_count_source_files()
{
    uint32_t count = 0;
    for (const FileDesc *desc = sym.head; desc != nullptr; desc = desc->next) {
        if (desc->is_header == 0) ++count;
    }
    return count;
}

uint32_t sym_count_source_lines()
{
    uint32_t lines = 0;
    for (const FileDesc *desc = sym.head; desc != nullptr; desc = desc->next) {
        if (desc->is_header == 0) lines = wrap_add_u32(lines, desc->source_lines);
    }
    return lines;
}

void sym_drop_files_without_data()
{
    sym.names.valid = false;
    FileDesc **link = &sym.head;
    sym.tail = nullptr;
    while (*link != nullptr) {
        FileDesc *desc = *link;
        if (desc->counters == nullptr) {
            // Unlinked, not freed: kept on a list of their own until the end.
            *link = desc->next;
            desc->next = sym.dropped;
            sym.dropped = desc;
        } else {
            sym.tail = desc;
            link = &desc->next;
        }
    }
}

// --- The file being walked ------------------------------------------------

const char *sym_cur_name()
{
    return sym.cur_name;
}

int64_t sym_cur_instr_time()
{
    return sym.cur_instr_time;
}

uint32_t sym_cur_fingerprint()
{
    return sym.cur_fingerprint;
}

void sym_cur_mode(InstrumentationMode *mode)
{
    *mode = sym.cur_mode;
}

void sym_cur_counts(uint32_t *sym_rewrite, uint32_t *sym_update, uint32_t *rwr, uint32_t *upd)
{
    *sym_rewrite = sym.cur_rewrite;
    *sym_update = sym.cur_update;
    *rwr = sym.cur_rwr;
    *upd = sym.cur_upd;
}

uint32_t sym_cur_is_header()
{
    return sym.cur_file != nullptr ? sym.cur_file->is_header : 0;
}

uint32_t sym_prev_source_lines()
{
    return sym.prev_file != nullptr ? sym.prev_file->source_lines : 0;
}

void sym_reset()
{
    if (sym.file != nullptr) std::fclose(sym.file);
    mem_free(sym.file_name);
    for (FileDesc *list : {sym.head, sym.dropped}) {
        FileDesc *desc = list;
        while (desc != nullptr) {
            FileDesc *next = desc->next;
            sym_free_file(desc);
            desc = next;
        }
    }
    free_line_blocks();
    release_counters();
    for (CounterRecord *record : sym.counters.records) mem_free(record);
    sym = SymState{};
}
