#include "postconf.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "postcmdl.h"
#include "posterr.h"
#include "postinput.h"
#include "postutil.h"

namespace {

constexpr ConfParamDef conf_param_table[] = {
    {"NOTE1"}, {"NOTE2"}, {"NOTE3"}, {"NOTE4"}, {"NOTE5"}, {"TIMER"}, {"TICK"}, {"EXECUTION_COST_TYPE"},
};
static_assert(sizeof conf_param_table / sizeof conf_param_table[0] == CONF_EXECUTION_COST_TYPE + 1,
              "one table entry per ConfParamIndex");

constexpr size_t CHUNK_SIZE = 128;      // the line reader's buffer: 127 characters and a terminator
constexpr size_t ERR_TEXT_MAX = 128;    // kept of an error argument
constexpr size_t TRACE_LINE_MAX = 1024; // characters of one trace line
constexpr size_t TRACE_STEP_MAX = 400;  // characters of one formatted step line

constexpr size_t INDEX_FIRST_SLOTS = 16; // slots of the section index when it is first made

struct {
    ConfParamSet *set;                      // the program's parameters; null until first needed
    // The named sections of set by their exact name, so that a file of many
    // sections does not walk the whole list for each section line. Open
    // addressing with linear probing, never more than half full.
    ConfSection **index;                    // index_slots slots; null before the first named section
    size_t index_slots;                     // a power of two, or 0 while there is no index
    size_t index_count;                     // sections in index: all named sections of set
    ConfSection *last_section;              // the end of set's list; null while it is the default section
    char conf_err_subject[ERR_TEXT_MAX + 1]; // first argument of the error being prepared
    char conf_err_detail[ERR_TEXT_MAX + 1];  // second argument of the error being prepared
    uint32_t err_line;                      // physical line of the last malformed line
    int saved_errno;                        // errno of the last failing read
    ConfTraceFn trace;                      // receives the -V trace lines; null for none
    bool trace_header_written;              // "Searching for ..." was traced
    uint32_t line_count;                    // physical lines read from the current file
    bool line_open;                         // the last chunk read ended inside a physical line
    int32_t fail_countdown;                 // tests: the allocation that fails; 0 for none
} conf;

void *conf_malloc(size_t size)
{
    if (conf.fail_countdown > 0 && --conf.fail_countdown == 0) return nullptr;
    return std::malloc(size);
}

void *conf_realloc(void *block, size_t size)
{
    if (conf.fail_countdown > 0 && --conf.fail_countdown == 0) return nullptr;
    return std::realloc(block, size);
}

void set_err_text(char *dest, const char *text)
{
    str_copy_bounded(dest, text != nullptr ? text : "", ERR_TEXT_MAX + 1);
}

// The blanks that trimming and skipping remove; a line feed is not one.
bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r';
}

bool is_name_char(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || c == '_';
}

char *skip_blanks(char *text)
{
    while (is_blank(*text)) ++text;
    return text;
}

// Cuts trailing blanks off in place.
void trim_end(char *text)
{
    size_t len = std::strlen(text);
    while (len > 0 && is_blank(text[len - 1])) text[--len] = '\0';
}

// A heap text that knows its length, so that long lines grow in linear time.
struct TextBuilder {
    char *text = nullptr;
    size_t length = 0;
    size_t capacity = 0;

    bool append(const char *more, size_t count)
    {
        if (count > SIZE_MAX - length - 1) return false;
        if (length + count + 1 > capacity) {
            size_t want = capacity < 64 ? 64 : capacity;
            while (want < length + count + 1) want = want > SIZE_MAX / 2 ? length + count + 1 : want * 2;
            char *grown = static_cast<char *>(conf_realloc(text, want));
            if (grown == nullptr) return false;
            text = grown;
            capacity = want;
        }
        std::memcpy(text + length, more, count);
        length += count;
        text[length] = '\0';
        return true;
    }
    bool append(const char *more) { return append(more, std::strlen(more)); }
    char *release()
    {
        char *out = text;
        text = nullptr;
        length = capacity = 0;
        return out;
    }
    ~TextBuilder() { std::free(text); }
};

void free_section(ConfSection *section, int32_t count)
{
    for (int32_t k = 0; k < count; ++k) {
        if (section->values[k] != nullptr) std::free(section->values[k]->text);
        std::free(section->values[k]);
    }
    std::free(section->values);
    std::free(section->name);
    std::free(section);
}

void free_set(ConfParamSet *set)
{
    if (set == nullptr) return;
    ConfSection *section = set->default_section;
    while (section != nullptr) {
        ConfSection *next = section->next;
        free_section(section, set->count);
        section = next;
    }
    std::free(set);
}

// Frees the program's set with the index of its sections and puts set in its place.
void replace_program_set(ConfParamSet *set)
{
    free_set(conf.set);
    conf.set = set;
    std::free(conf.index);
    conf.index = nullptr;
    conf.index_slots = 0;
    conf.index_count = 0;
    conf.last_section = nullptr;
}

ConfParamSet *program_set()
{
    if (conf.set == nullptr) replace_program_set(conf_new_set(conf_param_table, CONF_EXECUTION_COST_TYPE + 1));
    return conf.set;
}

uint64_t name_hash(const char *name)
{
    uint64_t hash = 14695981039346656037ull;
    for (const unsigned char *c = reinterpret_cast<const unsigned char *>(name); *c != '\0'; ++c)
        hash = (hash ^ *c) * 1099511628211ull;
    return hash;
}

// The slot of the section called name, or the empty slot where it belongs.
// A table at most half full always has an empty slot to end the probe.
ConfSection **index_slot(ConfSection **slots, size_t count, const char *name)
{
    size_t k = static_cast<size_t>(name_hash(name)) & (count - 1);
    while (slots[k] != nullptr && std::strcmp(slots[k]->name, name) != 0) k = (k + 1) & (count - 1);
    return &slots[k];
}

// Grows the index ahead of a new section, so that once the section exists
// nothing can fail; false when memory is exhausted, the index as it was.
// The table comes from conf_malloc like the sections, so that the tests that
// fail the N-th allocation reach this failure too.
bool index_make_room()
{
    if (conf.index_count < conf.index_slots / 2) return true;
    size_t slots = conf.index_slots == 0 ? INDEX_FIRST_SLOTS : conf.index_slots * 2;
    if (slots > SIZE_MAX / 2 / sizeof(ConfSection *)) return false;
    ConfSection **grown = static_cast<ConfSection **>(conf_malloc(slots * sizeof(ConfSection *)));
    if (grown == nullptr) return false;
    for (size_t k = 0; k < slots; ++k) grown[k] = nullptr;
    for (size_t k = 0; k < conf.index_slots; ++k) {
        if (conf.index[k] != nullptr) *index_slot(grown, slots, conf.index[k]->name) = conf.index[k];
    }
    std::free(conf.index);
    conf.index = grown;
    conf.index_slots = slots;
    return true;
}

ConfSection *new_section(const char *name, int32_t count)
{
    ConfSection *section = static_cast<ConfSection *>(conf_malloc(sizeof(ConfSection)));
    if (section == nullptr) return nullptr;
    section->name = nullptr;
    section->next = nullptr;
    section->values = static_cast<ConfValue **>(conf_malloc(sizeof(ConfValue *) * static_cast<size_t>(count)));
    if (section->values == nullptr) {
        std::free(section);
        return nullptr;
    }
    for (int32_t k = 0; k < count; ++k) section->values[k] = nullptr;
    if (name != nullptr) {
        section->name = conf_strdup(name);
        if (section->name == nullptr) {
            free_section(section, count);
            return nullptr;
        }
    }
    return section;
}

// The value that lookups see: the current section's, else the default's.
const ConfValue *find_value(int32_t index)
{
    ConfParamSet *set = conf.set;
    if (set == nullptr || index < 0 || index >= set->count) return nullptr;
    const ConfValue *value = set->current->values[index];
    if (value == nullptr) value = set->default_section->values[index];
    return value;
}

// TICK as strtol reads it with base 0, clamped to 32 bits; false when it is
// empty, has characters after the number, or is not above zero.
bool read_tick(const char *text, int32_t *tick)
{
    if (*text == '\0') return false;
    // Newer run-times take "0b" digits with base 0 as well; here the 0 is
    // the number and the "b" is left over.
    const char *start = text;
    while (*start == ' ' || (*start >= '\t' && *start <= '\r')) ++start;
    if (*start == '+' || *start == '-') ++start;
    if (start[0] == '0' && (start[1] == 'b' || start[1] == 'B')) return false;
    char *end = nullptr;
    errno = 0;
    long long number = std::strtoll(text, &end, 0);
    if (*end != '\0' || number <= 0) return false;
    *tick = number > INT32_MAX ? INT32_MAX : static_cast<int32_t>(number);
    return true;
}

// Reads one chunk of at most 127 characters, ending after the first line
// feed; an empty chunk at the end of the stream. Counts a physical line for
// a chunk that ends with a line feed and removes a backslash before it.
int32_t read_chunk(FILE *stream, char chunk[CHUNK_SIZE])
{
    if (std::fgets(chunk, CHUNK_SIZE, stream) == nullptr) {
        chunk[0] = '\0';
        if (std::ferror(stream) || !std::feof(stream)) {
            conf.saved_errno = errno;
            return ERR_READ;
        }
        return ERR_NONE;
    }
    size_t len = std::strlen(chunk);
    if (len > 0) conf.line_open = chunk[len - 1] != '\n';
    if (len >= 2 && chunk[len - 2] == '\r' && chunk[len - 1] == '\n') {
        chunk[len - 2] = '\n';
        chunk[--len] = '\0';
    }
    if (len >= 1 && chunk[len - 1] == '\n') {
        conf.line_count = sat_add_u32(conf.line_count, 1);
        if (len >= 2 && chunk[len - 2] == '\\') chunk[len - 2] = '\0';
    }
    return ERR_NONE;
}

bool ends_with_line_feed(const char *text, size_t length)
{
    return length > 0 && text[length - 1] == '\n';
}

// Replaces each "$(NAME)" by the environment variable NAME (nothing when it
// is unset); a substituted value is not scanned again, and a "$(" without a
// ")" after it stays as written. Null when memory is exhausted.
char *substitute_environment(const char *line)
{
    TextBuilder out;
    const char *rest = line;
    for (;;) {
        const char *open = std::strstr(rest, "$(");
        const char *close = open != nullptr ? std::strchr(open + 2, ')') : nullptr;
        if (close == nullptr) break;
        if (!out.append(rest, static_cast<size_t>(open - rest))) return nullptr;
        TextBuilder name;
        if (!name.append(open + 2, static_cast<size_t>(close - open - 2))) return nullptr;
        const char *value = std::getenv(name.text);
        if (value != nullptr && !out.append(value)) return nullptr;
        rest = close + 1;
    }
    if (!out.append(rest)) return nullptr;
    return out.release();
}

// Removes every backslash that stands right before a line feed; the line
// feed stays and still cuts the line.
void remove_backslashes_before_line_feeds(char *text)
{
    char *to = text;
    for (const char *from = text; *from != '\0'; ++from) {
        if (from[0] == '\\' && from[1] == '\n') continue;
        *to++ = *from;
    }
    *to = '\0';
}

// One piece of a logical line, its outer blanks removed.
int32_t apply_piece(char *piece)
{
    piece = skip_blanks(piece);
    trim_end(piece);
    size_t len = std::strlen(piece);
    if (len == 0 || piece[0] == '#') return ERR_NONE;
    if (piece[0] == '[' && len >= 2 && piece[len - 1] == ']') {
        piece[len - 1] = '\0';
        return conf_select_section(piece + 1);
    }
    return conf_parse_assignment(piece);
}

int32_t apply_line(const char *line)
{
    char *text = substitute_environment(line);
    if (text == nullptr) return ERR_NO_MEMORY;
    remove_backslashes_before_line_feeds(text);
    int32_t status = ERR_NONE;
    char *piece = text;
    for (;;) {
        char *feed = std::strchr(piece, '\n');
        if (feed != nullptr) *feed = '\0';
        status = apply_piece(piece);
        if (status != ERR_NONE || feed == nullptr) break;
        piece = feed + 1;
    }
    std::free(text);
    return status;
}

// Loads a "zor.ini" that may be missing, and traces the outcome.
void load_optional(const char *path, int32_t *status, int32_t *count)
{
    *status = conf_load_file(path);
    if (*status == ERR_NONE) {
        conf_trace("   ", path, " ... Loaded");
        ++*count;
    } else if (*status == ERR_OPEN) {
        conf_trace("   ", path, " ... Not provided");
        *status = ERR_NONE;
    } else {
        conf_trace("   ", path, " ...");
    }
}

char *join_two(const char *first, const char *second)
{
    const char *parts[] = {first, second};
    return conf_path_join(2, parts);
}

} // namespace

// --- The store ---

ConfParamSet *conf_new_set(const ConfParamDef *table, int32_t count)
{
    ConfParamSet *set = static_cast<ConfParamSet *>(conf_malloc(sizeof(ConfParamSet)));
    if (set == nullptr) return nullptr;
    set->table = table;
    set->count = count;
    set->default_section = new_section(nullptr, count);
    if (set->default_section == nullptr) {
        std::free(set);
        return nullptr;
    }
    set->current = set->default_section;
    return set;
}

int32_t conf_select_section(const char *name)
{
    ConfParamSet *set = program_set();
    if (set == nullptr) return ERR_NO_MEMORY;
    if (conf.index != nullptr) {
        ConfSection *known = *index_slot(conf.index, conf.index_slots, name);
        if (known != nullptr) {
            set->current = known;
            return ERR_NONE;
        }
    }
    if (!index_make_room()) return ERR_NO_MEMORY;
    ConfSection *section = new_section(name, set->count);
    if (section == nullptr) return ERR_NO_MEMORY;
    *index_slot(conf.index, conf.index_slots, name) = section;
    ++conf.index_count;
    (conf.last_section != nullptr ? conf.last_section : set->default_section)->next = section;
    conf.last_section = section;
    set->current = section;
    return ERR_NONE;
}

int32_t conf_store_value(int32_t index, const char *value, int32_t op)
{
    ConfParamSet *set = program_set();
    if (set == nullptr) return ERR_NO_MEMORY;
    if (op == CONF_OP_REMOVE || index < 0 || index >= set->count) return ERR_CONF_VALUE;
    ConfValue *&slot = set->current->values[index];
    size_t more = std::strlen(value);

    if (op == CONF_OP_APPEND && slot != nullptr) {
        if (more > SIZE_MAX - slot->length - 1) return ERR_NO_MEMORY;
        if (slot->length + more + 1 > slot->capacity) {
            size_t want = slot->capacity * 2;
            if (want < slot->length + more + 1) want = slot->length + more + 1;
            char *grown = static_cast<char *>(conf_realloc(slot->text, want));
            if (grown == nullptr) return ERR_NO_MEMORY;
            slot->text = grown;
            slot->capacity = want;
        }
        std::memcpy(slot->text + slot->length, value, more + 1);
        slot->length += more;
        return ERR_NONE;
    }

    // The text between the first double quote and the next one (or the end);
    // a value whose only double quote opens it is refused.
    const char *start = value;
    size_t length = more;
    const char *quote = std::strchr(value, '"');
    if (quote != nullptr) {
        if (quote == value && std::strchr(value + 1, '"') == nullptr) return ERR_CONF_VALUE;
        start = quote + 1;
        const char *close = std::strchr(start, '"');
        length = close != nullptr ? static_cast<size_t>(close - start) : std::strlen(start);
    }
    ConfValue *fresh = static_cast<ConfValue *>(conf_malloc(sizeof(ConfValue)));
    if (fresh == nullptr) return ERR_NO_MEMORY;
    fresh->text = static_cast<char *>(conf_malloc(length + 1));
    if (fresh->text == nullptr) {
        std::free(fresh);
        return ERR_NO_MEMORY;
    }
    std::memcpy(fresh->text, start, length);
    fresh->text[length] = '\0';
    fresh->length = length;
    fresh->capacity = length + 1;
    if (slot != nullptr) {
        std::free(slot->text);
        std::free(slot);
    }
    slot = fresh;
    return ERR_NONE;
}

const char *conf_get_param(int32_t index)
{
    const ConfValue *value = find_value(index);
    return value != nullptr ? value->text : "";
}

int32_t conf_tick()
{
    // conf_check_params has ended any run whose TICK does not read; 1 keeps
    // a caller that comes earlier from dividing by zero.
    const ConfValue *value = find_value(CONF_TICK);
    int32_t tick = 1;
    if (value == nullptr || !read_tick(value->text, &tick)) return 1;
    return tick;
}

// --- The syntax ---

int32_t conf_read_line(FILE *stream, char **line)
{
    std::free(*line);
    *line = nullptr;
    char chunk[CHUNK_SIZE];
    for (;;) {
        if (std::feof(stream)) return ERR_NONE;
        int32_t status = read_chunk(stream, chunk);
        if (status != ERR_NONE) return status;
        char *start = skip_blanks(chunk);
        if (*start == '#') {
            // The comment runs to a chunk that still ends with a line feed,
            // so a trailing backslash comments out the next line as well.
            while (!ends_with_line_feed(chunk, std::strlen(chunk)) && !std::feof(stream)) {
                status = read_chunk(stream, chunk);
                if (status != ERR_NONE) return status;
            }
            continue;
        }
        if (*start == '\0' || std::strcmp(start, "\n") == 0) continue;

        TextBuilder text;
        if (!text.append(start)) return ERR_NO_MEMORY;
        while (!ends_with_line_feed(text.text, text.length) && !std::feof(stream)) {
            status = read_chunk(stream, chunk);
            if (status != ERR_NONE) return status;
            if (!text.append(chunk)) return ERR_NO_MEMORY;
        }
        if (ends_with_line_feed(text.text, text.length)) text.text[--text.length] = '\0';
        *line = text.release();
        return ERR_NONE;
    }
}

int32_t conf_parse_assignment(char *text)
{
    char *name_end = text;
    while (is_name_char(*name_end)) ++name_end;
    char *op_at = skip_blanks(name_end);
    char op = *op_at;
    if (name_end == text || (op != '=' && op != '+' && op != '-')) {
        set_err_text(conf.conf_err_subject, text);
        return ERR_CONF_FORMAT;
    }
    *name_end = '\0';
    char *value = skip_blanks(op_at + 1);
    trim_end(value);

    ConfParamSet *set = program_set();
    if (set == nullptr) return ERR_NO_MEMORY;
    int32_t index = 0;
    while (index < set->count && std::strcmp(set->table[index].name, text) != 0) ++index;
    if (index == set->count) return ERR_NONE;

    int32_t status = conf_store_value(index, value,
                                      op == '=' ? CONF_OP_REPLACE : op == '+' ? CONF_OP_APPEND : CONF_OP_REMOVE);
    if (status == ERR_CONF_VALUE) set_err_text(conf.conf_err_subject, text);
    return status;
}

int32_t conf_parse_file(FILE *stream)
{
    ConfParamSet *set = program_set();
    if (set == nullptr) return ERR_NO_MEMORY;
    set->current = set->default_section;
    char *line = nullptr;
    for (;;) {
        int32_t status = conf_read_line(stream, &line);
        if (status == ERR_NONE && line == nullptr) return ERR_NONE;
        if (status == ERR_NONE) status = apply_line(line);
        if (status != ERR_NONE) {
            // A last line without a line end has not been counted yet.
            if (status == ERR_CONF_FORMAT)
                conf.err_line = conf.line_open ? sat_add_u32(conf.line_count, 1) : conf.line_count;
            std::free(line);
            return status;
        }
    }
}

void conf_apply_assignment(const char *text)
{
    char *copy = conf_strdup(text);
    int32_t status = copy != nullptr ? conf_parse_assignment(copy) : ERR_NO_MEMORY;
    std::free(copy);
    if (status == ERR_NONE) return;
    // A -C item has no file and no line, so a malformed one is reported as
    // an illegal value with the item as written.
    if (status == ERR_CONF_FORMAT) status = ERR_CONF_VALUE;
    err_set_args(conf.conf_err_subject, "");
    err_fatal(status);
}

void conf_check_params()
{
    const ConfValue *value = find_value(CONF_TICK);
    if (value == nullptr) {
        err_set_args("TICK", "");
        err_fatal(ERR_CONF_MISSING);
    }
    int32_t tick = 0;
    if (!read_tick(value->text, &tick)) {
        err_set_args("TICK", value->text);
        err_fatal(ERR_CONF_VALUE);
    }
}

// --- The search ---

void conf_trace(const char *first, const char *second, const char *third)
{
    if (conf.trace == nullptr || first == nullptr) return;
    char line[TRACE_LINE_MAX + 1];
    size_t length = 0;
    for (const char *part : {first, second, third}) {
        if (part == nullptr) continue;
        size_t take = std::strlen(part);
        if (take > TRACE_LINE_MAX - length) take = TRACE_LINE_MAX - length;
        std::memcpy(line + length, part, take);
        length += take;
    }
    line[length] = '\0';
    conf.trace(line);
}

void conf_tracef(const char *format, ...)
{
    char line[TRACE_STEP_MAX + 1];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    conf_trace(line, "", "");
}

char *conf_path_join(int32_t count, const char *const *parts)
{
    if (count <= 0) return conf_strdup("");
    char *path = conf_strdup(parts[0]);
    for (int32_t k = 1; k < count && path != nullptr; ++k) {
        if (!conf_ends_with(path, "\\")) {
            char *grown = conf_strcat_realloc(path, "\\");
            if (grown == nullptr) std::free(path);
            path = grown;
        }
        if (path == nullptr) break;
        char *grown = conf_strcat_realloc(path, parts[k]);
        if (grown == nullptr) std::free(path);
        path = grown;
    }
    return path;
}

bool conf_ends_with(const char *text, const char *suffix)
{
    size_t have = std::strlen(text);
    size_t want = std::strlen(suffix);
    return have >= want && std::memcmp(text + have - want, suffix, want) == 0;
}

char *conf_strdup_unquoted(const char *text)
{
    if (text == nullptr) return nullptr;
    char *copy = conf_strdup(text);
    if (copy == nullptr) return nullptr;
    char *to = copy;
    for (const char *from = copy; *from != '\0'; ++from) {
        if (*from != '"') *to++ = *from;
    }
    *to = '\0';
    return copy;
}

char *conf_strcat_realloc(char *text, const char *more)
{
    size_t have = text != nullptr ? std::strlen(text) : 0;
    size_t add = std::strlen(more);
    char *grown = static_cast<char *>(conf_realloc(text, have + add + 1));
    if (grown == nullptr) return nullptr;
    std::memcpy(grown + have, more, add + 1);
    return grown;
}

char *conf_strdup(const char *text)
{
    if (text == nullptr) return nullptr;
    size_t size = std::strlen(text) + 1;
    char *copy = static_cast<char *>(conf_malloc(size));
    if (copy != nullptr) std::memcpy(copy, text, size);
    return copy;
}

int32_t conf_load_file(const char *name)
{
    int32_t status = ERR_NONE;
    int error = 0;
    FILE *stream = input_open(name, "r");
    if (stream == nullptr) {
        status = ERR_OPEN;
        error = errno;
    } else {
        conf.line_count = 0;
        conf.line_open = false;
        status = conf_parse_file(stream);
        if (status == ERR_READ) error = conf.saved_errno;
        errno = 0;
        if (std::fclose(stream) != 0 && status == ERR_NONE) {
            status = ERR_CLOSE;
            error = errno;
        }
    }
    if (status == ERR_OPEN || status == ERR_READ || status == ERR_CLOSE) {
        set_err_text(conf.conf_err_subject, name);
        set_err_text(conf.conf_err_detail, std::strerror(error));
    } else if (status == ERR_CONF_FORMAT) {
        set_err_text(conf.conf_err_detail, name);
    }
    return status;
}

int32_t conf_load_list(const char *list, ConfTraceFn trace, int32_t *status)
{
    conf.trace = trace;
    *status = ERR_NONE;
    char *copy = conf_strdup(list);
    if (copy == nullptr) {
        *status = ERR_NO_MEMORY;
        return 0;
    }
    int32_t count = 0;
    char *save = nullptr;
    for (char *name = strtok_r(copy, ";", &save); name != nullptr; name = strtok_r(nullptr, ";", &save)) {
        int32_t got = conf_load_file(name);
        if (got == ERR_NONE) {
            conf_trace("   ", name, " ... Loaded");
            ++count;
            continue;
        }
        conf_trace("   ", name, got == ERR_OPEN ? " ... Not found" : " ...");
        *status = got;
        break;
    }
    std::free(copy);
    return count;
}

int32_t conf_search(const char *base, const char *home_var, const char *list_var, const char *conf_files,
                    ConfTraceFn trace, int32_t *status)
{
    conf.trace = trace;
    *status = ERR_NONE;
    int32_t count = 0;
    if (!conf.trace_header_written) {
        conf_trace("Searching for configuration files:", "", "");
        conf.trace_header_written = true;
    }
    char *file_name = conf_strdup(base);
    char *grown = file_name != nullptr ? conf_strcat_realloc(file_name, ".ini") : nullptr;
    if (grown == nullptr) {
        std::free(file_name);
        *status = ERR_NO_MEMORY;
        return 0;
    }
    file_name = grown;

    conf_tracef("%d. Orvanite ZOR++ home directory (%s%s%s%s%s)", 1, "%", home_var, "%", "\\", file_name);
    const char *home = std::getenv(home_var);
    if (home == nullptr) {
        conf_tracef("   - Not used : Environment variable %s not set", home_var);
    } else {
        char *dir = conf_strdup_unquoted(home);
        char *path = dir != nullptr ? join_two(dir, file_name) : nullptr;
        if (path == nullptr) {
            *status = ERR_NO_MEMORY;
        } else {
            load_optional(path, status, &count);
        }
        std::free(dir);
        std::free(path);
    }

    if (*status == ERR_NONE) {
        const char *list = std::getenv(list_var);
        conf_tracef("%d. Environment Variable %s%s%s%s", 2, "%", list_var, "%", list != nullptr ? "" : " : Not used");
        if (list != nullptr) count += conf_load_list(list, trace, status);
    }

    if (*status == ERR_NONE) {
        char *path = join_two(".", file_name);
        if (path == nullptr) {
            *status = ERR_NO_MEMORY;
        } else {
            conf_tracef("%d. Current Directory (%s)", 3, path);
            load_optional(path, status, &count);
            std::free(path);
        }
    }

    if (*status == ERR_NONE) {
        if (conf_files != nullptr && conf_files[0] != '\0') {
            conf_tracef("%d. By Command Line Option \"-c\"%s", 4, "");
            char *list = conf_strdup_unquoted(conf_files);
            if (list == nullptr) {
                *status = ERR_NO_MEMORY;
            } else {
                count += conf_load_list(list, trace, status);
                std::free(list);
            }
        } else {
            conf_tracef("%d. By Command Line Option \"-c\"%s", 4, " : Not used");
        }
    }

    conf_trace("", "", "");
    if (*status == ERR_NONE && count == 0) {
        set_err_text(conf.conf_err_subject, file_name);
        set_err_text(conf.conf_err_detail, "No such file could be found");
        *status = ERR_OPEN;
    }
    std::free(file_name);
    return count;
}

void conf_read(const char *conf_files, bool verbose)
{
    ConfParamSet *set = conf_new_set(conf_param_table, CONF_EXECUTION_COST_TYPE + 1);
    if (set == nullptr) err_fatal(ERR_NO_MEMORY);
    replace_program_set(set);
    int32_t status = ERR_NONE;
    conf_search("zor", "DAVAZAR", "ZORINIT", conf_files, verbose ? cmdl_print_verbose_line : nullptr, &status);
    if (status == ERR_NONE) return;
    if (status == ERR_OPEN || status == ERR_READ || status == ERR_CLOSE) {
        err_set_args(conf.conf_err_subject, conf.conf_err_detail);
    } else if (status == ERR_CONF_FORMAT) {
        err_set_args(conf.conf_err_subject, conf.conf_err_detail);
        err_set_line(conf.err_line);
    } else {
        err_set_args(conf.conf_err_subject, "");
    }
    err_fatal(status);
}

// --- Tests ---

const char *conf_error_subject()
{
    return conf.conf_err_subject;
}

const char *conf_error_detail()
{
    return conf.conf_err_detail;
}

uint32_t conf_error_line()
{
    return conf.err_line;
}

ConfParamSet *conf_current_set()
{
    return conf.set;
}

void conf_fail_allocation(int32_t n)
{
    conf.fail_countdown = n > 0 ? n : 0;
}

void conf_reset()
{
    replace_program_set(nullptr);
    conf.conf_err_subject[0] = '\0';
    conf.conf_err_detail[0] = '\0';
    conf.err_line = 0;
    conf.saved_errno = 0;
    conf.trace = nullptr;
    conf.trace_header_written = false;
    conf.line_count = 0;
    conf.line_open = false;
    conf.fail_countdown = 0;
}
