// The command line: the argument list with options files, the option values,
// source-file patterns, the banner, and the two input-file lists.
#include "postcmdl.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "postdata.h"
#include "posterr.h"
#include "postinput.h"
#include "postplat.h"
#include "postsym.h"
#include "posttarget.h"
#include "posttemp.h"
#include "postutil.h"

namespace {

// An options file that is being read: its stream, and its identity, to
// refuse reading it again from inside itself.
struct OpenOptionsFile {
    FILE *stream;
    bool have_id; // dev and ino were obtained
    dev_t dev;
    ino_t ino;
    std::string name; // as written; the identity when stat fails
};

// All state of this module in one instance: the argument list exists only during cmdl_parse, while
// the option values and file lists last until cmdl_reset and are read by the getters below.
struct CmdlState {
    // Nodes made from argv borrow their text; nodes from options files own a copy, freed with the
    // list.
    ArgNode *args;         // head of the argument list while parsing
    ArgNode *cursor;       // the argument the parser is at
    // Built from argv as typed, before options files are expanded, so an "@file" argument appears
    // as such.
    char *command_line;    // arguments joined with blanks, as typed
    // Used as a stack: pushed on opening, popped on a clean close, and scanned by
    // enter_options_file to find a file that includes itself.
    std::vector<OpenOptionsFile> reading; // options files open, outermost first

    char *conf_files;      // -c values joined with ";"
    SList *conf_params;    // -C assignments in command-line order
    // The -a value goes to target_dat or target_sym by its ending, see set_target; a later -a
    // overwrites the same slot but leaves the other.
    char *target_dat;      // -a naming a data file
    char *target_sym;      // -a naming a symbol file, ".sym" completed
    // width_given records -w separately, since a -w equal to the default still counts as a setting
    // in final_checks.
    uint32_t width = LISTING_WIDTH_DEFAULT; // -w
    bool width_given;
    SList *include;        // -f patterns
    SList *exclude;        // -nf patterns
    char *profile_file;    // -p
    char *untested_file;   // -u
    char *timing_file;     // -t
    char *xml_file;        // -x
    bool v_given;          // -v, which only counts in the final checks
    bool verbose;          // -V
    int32_t view = COVERAGE_VIEW_DEFAULT; // last of -ff, -fd, -fc, -fmcdc
    bool view_given;
    bool list;             // -l
    bool list_long;        // -L
    bool no_header_extraction; // -nhe
    bool only_counted;     // -onlycf
    // Every name here ends in .sym (in dat_files, in .dat) as classify_file completes them; a
    // wildcard argument adds one entry per match.
    SList *sym_files;      // symbol-file arguments, expanded
    SList *dat_files;      // data-file arguments, expanded

    // Filled by cmdl_load_input_files and the stamp loaders; each cursor walks its list through
    // the cmdl_sym_* and cmdl_dat_* calls.
    InputFileEntry *sym_first; // loaded symbol files with their stamps
    InputFileEntry *sym_last;
    InputFileEntry *sym_cursor;
    InputFileEntry *dat_first; // loaded data files with their stamps
    InputFileEntry *dat_last;
    InputFileEntry *dat_cursor;
};

Lasting<CmdlState> cmdl_lasting;
CmdlState &cmdl = cmdl_lasting.state;

// The position of each name is its OptionId value: option_at_cursor returns the index of the match
// and the switch reads it as an OptionId. The static_asserts check the count only, not the order.
const char *const option_names[] = {
    "h", "?", "c", "C", "p", "u", "t", "x", "v", "V", "fc",
    "fd", "ff", "fmcdc", "a", "w", "f", "nf", "l", "L", "nhe", "onlycf",
};
static_assert(sizeof option_names / sizeof option_names[0] == 22, "22 options");

// The classic-locale whitespace set, independent of the current locale.
bool is_blank_char(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

ArgNode *new_node(const char *text, uint8_t owned)
{
    ArgNode *node = static_cast<ArgNode *>(mem_alloc(sizeof(ArgNode)));
    node->text = text;
    node->owned = owned;
    node->next = nullptr;
    return node;
}

void free_arg_list(ArgNode *head)
{
    while (head) {
        ArgNode *next = head->next;
        if (head->owned) mem_free(const_cast<char *>(head->text));
        mem_free(head);
        head = next;
    }
}

// node may head a chain, as a nested options file returns a whole list, so the tail walks on to
// the chain's last node. Appending a three-node chain to an empty list sets head to its first node
// and tail to its third.
void append_node(ArgNode **head, ArgNode **tail, ArgNode *node)
{
    if (*tail)
        (*tail)->next = node;
    else
        *head = node;
    *tail = node;
    while ((*tail)->next) *tail = (*tail)->next;
}

// The argument k places after the cursor, 0 being the cursor itself; null past the end, which the
// value checks read as missing.
ArgNode *node_at(int k)
{
    ArgNode *node = cmdl.cursor;
    for (int i = 0; i < k && node; i++) node = node->next;
    return node;
}

// Closes every options file still open, then ends the run with a file
// error (code, name, system text) or, for ERR_COMMAND_LINE, with complaint
// and name.
[[noreturn]] void options_file_fail(int32_t code, const char *first, const char *second)
{
    // Innermost first, as each nesting level pushed its stream in turn.
    while (!cmdl.reading.empty()) {
        std::fclose(cmdl.reading.back().stream);
        cmdl.reading.pop_back();
    }
    err_set_args(first, second);
    err_fatal(code);
}

// Refuses an options file that is already being read further out: reading it
// again would never end.
void enter_options_file(FILE *f, const char *name)
{
    OpenOptionsFile entry{f, false, 0, 0, name};
    struct stat st;
    // Identity is taken by stat; when stat fails the file still counts, compared by the name as
    // written.
    if (stat(plat_native_name(name).c_str(), &st) == 0) {
        entry.have_id = true;
        entry.dev = st.st_dev;
        entry.ino = st.st_ino;
    }
    bool again = false;
    // Against every file open further out: by dev and ino when both have them, else by name, so
    // "opts" and "./opts" match by identity but not by name.
    for (const OpenOptionsFile &open : cmdl.reading) {
        again = again || (entry.have_id && open.have_id
                              ? entry.dev == open.dev && entry.ino == open.ino
                              : entry.name == open.name);
    }
    // Pushed before the check fails, so options_file_fail closes this stream along with the
    // others.
    cmdl.reading.push_back(entry);
    if (again) options_file_fail(ERR_COMMAND_LINE, "options file includes itself:", name);
}

void free_text_list(SList **list)
{
    if (!*list) return;
    // Each item is a text allocated for the list and freed here; the list pointer ends null, so a
    // second call does nothing.
    for (void *item = slist_first(*list); item; item = slist_next(*list)) mem_free(item);
    slist_free(*list);
    *list = nullptr;
}

// Ends the parse with the usage text or an error, after freeing the argument
// list and the option lists.
[[noreturn]] void parse_fail(int32_t code)
{
    // Frees the argument list and the text lists a partial parse built; the single texts such as
    // profile_file stay until cmdl_reset.
    free_arg_list(cmdl.args);
    cmdl.args = nullptr;
    cmdl.cursor = nullptr;
    free_text_list(&cmdl.sym_files);
    free_text_list(&cmdl.dat_files);
    free_text_list(&cmdl.include);
    free_text_list(&cmdl.exclude);
    free_text_list(&cmdl.conf_params);
    err_fatal(code);
}

[[noreturn]] void command_line_error(const char *complaint, const char *arg)
{
    err_set_args(complaint, arg);
    parse_fail(ERR_COMMAND_LINE);
}

// True when text is longer than four characters and ends in suffix.
bool long_and_ends_with(const char *text, const char *suffix)
{
    // The suffix is taken as four characters long: ".dat" alone is refused (length 4), "a.dat" is
    // accepted.
    size_t len = std::strlen(text);
    return len > 4 && path_equal(text + len - 4, suffix);
}

void replace_text(char **slot, const char *value)
{
    mem_free(*slot);
    *slot = mem_strdup(value);
}

void add_patterns(SList **list, const char *value)
{
    // The list is created with cmdl_match_pattern, the matcher for these patterns.
    if (!*list) *list = slist_new(cmdl_match_pattern);
    const char *p = value;
    // Splits on ";" and drops empty pieces: "*.c;;x.h;" adds "*.c" and "x.h".
    while (*p) {
        const char *end = std::strchr(p, ';');
        size_t len = end ? static_cast<size_t>(end - p) : std::strlen(p);
        if (len > 0) {
            char *piece = static_cast<char *>(mem_alloc(len + 1));
            std::memcpy(piece, p, len);
            piece[len] = '\0';
            slist_append(*list, piece);
        }
        p += len;
        if (*p == ';') p++;
    }
}

void set_width(const char *value)
{
    // Only digits pass: "40" is accepted, while "+40" or "4k" end the parse.
    for (const char *p = value; *p; p++)
        if (*p < '0' || *p > '9') command_line_error("bad listing width", value);
    uint64_t width = 0;
    // Accumulation stops once width exceeds 2147483647, so the 64-bit sum cannot overflow;
    // "99999999999" stops at 9999999999 and is stored as 2147483647.
    for (const char *p = value; *p && width <= 2147483647u; p++)
        width = width * 10 + static_cast<uint64_t>(*p - '0');
    cmdl.width = width > 2147483647u ? 2147483647u : static_cast<uint32_t>(width);
    cmdl.width_given = true;
}

void set_target(const char *value)
{
    // By ending: "t.dat" sets the data target, "t.sym" the symbol target, and anything else
    // becomes a symbol target with ".sym" added, so "t" gives "t.sym" and ".dat" gives ".dat.sym".
    if (long_and_ends_with(value, ".dat")) {
        replace_text(&cmdl.target_dat, value);
    } else if (long_and_ends_with(value, ".sym")) {
        replace_text(&cmdl.target_sym, value);
    } else {
        mem_free(cmdl.target_sym);
        cmdl.target_sym = mem_strdup(value);
        str_append(&cmdl.target_sym, ".sym");
    }
}

void classify_file(const std::string &entry)
{
    // Names not ending in .dat are taken as symbol files, completed to .sym: "a" gives "a.sym",
    // "a.c" gives "a.c.sym".
    if (path_ends_with(entry.c_str(), ".dat")) {
        if (!cmdl.dat_files) cmdl.dat_files = slist_new(nullptr);
        slist_append(cmdl.dat_files, mem_strdup(entry.c_str()));
        return;
    }
    if (!cmdl.sym_files) cmdl.sym_files = slist_new(nullptr);
    char *name = mem_strdup(entry.c_str());
    if (!path_ends_with(name, ".sym")) str_append(&name, ".sym");
    slist_append(cmdl.sym_files, name);
}

void add_file_argument(const char *arg)
{
    // An argument that plat_find_files expands to nothing is kept as given.
    std::vector<std::string> found = plat_find_files(arg);
    if (found.empty()) {
        classify_file(arg);
        return;
    }
    std::string dir = plat_dir_part(arg);
    // Found names are bare, so the argument's folder is put back in front, joined with a
    // backslash.
    if (!dir.empty() && dir.back() != '\\') dir += '\\';
    for (const std::string &name : found) classify_file(dir + name);
}

// A value option: the next argument must exist and not begin with "-".
const char *value_after(const char *option)
{
    if (!cmdl_arg_is_value(1)) command_line_error("argument missing for option", option);
    return cmdl_arg_text(1);
}

const char *report_name_after(const char *option)
{
    // Unlike value_after, "-" alone is accepted as standard output; another option, or a .sym or
    // .dat name, is refused, so "-p a.sym" is an error rather than a report named a.sym.
    const char *value = cmdl_arg_text(1);
    if (!value || (value[0] == '-' && value[1] != '\0') || long_and_ends_with(value, ".sym") ||
        long_and_ends_with(value, ".dat"))
        command_line_error("argument missing for option", option);
    return value;
}

void final_checks()
{
    // Checks run in order and only the first rule broken is reported; settings counts the report
    // files, -w and a view option.
    bool adding_data = cmdl.target_dat != nullptr;
    bool adding_syms = cmdl.target_sym != nullptr;
    bool listing = cmdl.list || cmdl.list_long;
    bool report = cmdl.profile_file || cmdl.untested_file || cmdl.timing_file || cmdl.xml_file;
    bool settings = report || cmdl.width_given || cmdl.view_given;
    bool inputs = cmdl.sym_files || cmdl.dat_files;

    const char *fault = nullptr;
    if ((adding_data || adding_syms) && listing)
        fault = "options -l and -a cannot be used simultaneously";
    else if (cmdl.sym_files && adding_data)
        fault = "no symfiles are needed while adding datafiles";
    else if (cmdl.dat_files && adding_syms)
        fault = "no datafiles are needed while adding symbolfiles";
    else if (adding_data && !cmdl.dat_files)
        fault = "adding datafiles requires dat-file argument(s)";
    else if (adding_syms && !cmdl.sym_files)
        fault = "adding symbolfiles requires sym-file argument(s)";
    else if (adding_data && settings)
        fault = "cannot write listings while adding datafiles";
    else if (adding_syms && settings)
        fault = "cannot write listings while adding symbolfiles";
    else if (listing && !inputs)
        fault = "-l option requires sym- or dat-file argument(s)";
    else if (listing && settings)
        fault = "cannot write listings with -l option";
    else if (cmdl.no_header_extraction && !report)
        fault = "-nhe option requires also -p|-u|-t|-x|-j";
    else if (!cmdl.no_header_extraction && !report && !adding_data && !adding_syms && !listing) {
        // With none of -p/-u/-t/-x, -a, -l or -L, any input file, pattern, width, view, -v or -C
        // is an error; -c alone passes only with -V.
        if (inputs || cmdl.include || cmdl.exclude || cmdl.width_given || cmdl.view_given ||
            cmdl.v_given || cmdl.conf_params)
            fault = "listing or adding option missing";
        else if (cmdl.conf_files && !cmdl.verbose)
            fault = "listing or adding option missing";
    }
    if (fault) command_line_error(fault, "");
}

// Same order as option_names; OPT_NONE is both the count and the value for no match.
enum OptionId {
    OPT_HELP, OPT_QUESTION, OPT_CONF_FILE, OPT_CONF_PARAM, OPT_PROFILE, OPT_UNTESTED,
    OPT_TIMING, OPT_XML, OPT_V_LOWER, OPT_VERBOSE, OPT_VIEW_CONDITION, OPT_VIEW_DECISION,
    OPT_VIEW_FUNCTION, OPT_VIEW_MCDC, OPT_TARGET, OPT_WIDTH, OPT_INCLUDE, OPT_EXCLUDE,
    OPT_LIST, OPT_LIST_LONG, OPT_NO_HEADERS, OPT_ONLY_COUNTED, OPT_NONE,
};
static_assert(OPT_NONE == sizeof option_names / sizeof option_names[0], "one id per option");

int option_at_cursor()
{
    // Exact match after the dash: "-ffx" is not "-ff", and "-F" matches nothing.
    for (int i = 0; i < OPT_NONE; i++)
        if (cmdl_arg_is_option(0, option_names[i])) return i;
    return OPT_NONE;
}

void interpret_argument()
{
    const char *arg = cmdl.cursor->text;
    int option = option_at_cursor();
    const char *value = nullptr;
    switch (option) {
    case OPT_HELP:
    case OPT_QUESTION:
        // parse_fail does not return, so these cases end the run with ERR_USAGE and never fall
        // through.
        parse_fail(ERR_USAGE);
    case OPT_CONF_FILE:
        value = value_after(arg);
        if (cmdl.conf_files) str_append(&cmdl.conf_files, ";");
        str_append(&cmdl.conf_files, value);
        break;
    case OPT_CONF_PARAM:
        value = value_after(arg);
        if (!cmdl.conf_params) cmdl.conf_params = slist_new(nullptr);
        slist_append(cmdl.conf_params, mem_strdup(value));
        break;
    case OPT_TARGET:
        value = value_after(arg);
        set_target(value);
        break;
    case OPT_WIDTH:
        value = value_after(arg);
        set_width(value);
        break;
    case OPT_INCLUDE:
        value = value_after(arg);
        add_patterns(&cmdl.include, value);
        break;
    case OPT_EXCLUDE:
        value = value_after(arg);
        add_patterns(&cmdl.exclude, value);
        break;
    case OPT_PROFILE:
        value = report_name_after(arg);
        replace_text(&cmdl.profile_file, value);
        break;
    case OPT_UNTESTED:
        value = report_name_after(arg);
        replace_text(&cmdl.untested_file, value);
        break;
    case OPT_TIMING:
        value = report_name_after(arg);
        replace_text(&cmdl.timing_file, value);
        break;
    case OPT_XML:
        value = report_name_after(arg);
        replace_text(&cmdl.xml_file, value);
        break;
    case OPT_V_LOWER: cmdl.v_given = true; break;
    case OPT_VERBOSE: cmdl.verbose = true; break;
    case OPT_LIST: cmdl.list = true; break;
    case OPT_LIST_LONG: cmdl.list_long = true; break;
    case OPT_NO_HEADERS: cmdl.no_header_extraction = true; break;
    case OPT_ONLY_COUNTED: cmdl.only_counted = true; break;
    case OPT_VIEW_FUNCTION:
    case OPT_VIEW_DECISION:
    case OPT_VIEW_CONDITION:
    case OPT_VIEW_MCDC:
        // Sets the view through cmdl_set_coverage_view; view_given then counts as a setting in
        // final_checks.
        cmdl_set_coverage_view(option == OPT_VIEW_FUNCTION   ? COVERAGE_VIEW_FUNCTION
                               : option == OPT_VIEW_DECISION ? COVERAGE_VIEW_DECISION
                               : option == OPT_VIEW_CONDITION ? COVERAGE_VIEW_CONDITION
                                                              : COVERAGE_VIEW_MCDC);
        cmdl.view_given = true;
        break;
    default:
        // An unmatched argument starting with "-", "-" alone included, ends the parse; any other
        // is an input file name or pattern.
        if (arg[0] == '-') command_line_error("unknown option", arg);
        add_file_argument(arg);
        break;
    }
    // An option with a value consumes two arguments.
    cmdl.cursor = cmdl.cursor->next;
    // value is set only by the value cases, which already found an argument after the cursor, so
    // this next is not null there.
    if (value) cmdl.cursor = cmdl.cursor->next;
}

// Input-file lists.

InputFileEntry *new_entry(const char *name, const char *stamp)
{
    InputFileEntry *entry = static_cast<InputFileEntry *>(mem_alloc(sizeof(InputFileEntry)));
    entry->name = mem_strdup(name);
    entry->stamp = mem_strdup(stamp ? stamp : "");
    entry->next = nullptr;
    return entry;
}

void append_entry(InputFileEntry **first, InputFileEntry **last, InputFileEntry *entry)
{
    if (*last)
        (*last)->next = entry;
    else
        *first = entry;
    *last = entry;
}

void read_sym_entry(const char *name)
{
    sym_open_file(name);
    append_entry(&cmdl.sym_first, &cmdl.sym_last, new_entry(name, sym_current_stamp()));
    sym_close_file();
}

void read_dat_entry(const char *name)
{
    dat_read_stamp(name);
    append_entry(&cmdl.dat_first, &cmdl.dat_last, new_entry(name, dat_current_stamp()));
}

// The name with its last four characters replaced by suffix; a name of four
// characters or fewer stays as it is.
std::string partner_name(const char *name, const char *suffix)
{
    // Swaps the last four characters, whatever they are: "a.sym" gives "a.dat", "run.x1" gives
    // "ru.dat", and "a.c" stays as it is.
    std::string partner = name;
    if (partner.size() > 4) partner.replace(partner.size() - 4, 4, suffix);
    return partner;
}

void read_sym_names(SList *names)
{
    for (void *item = slist_first(names); item; item = slist_next(names))
        read_sym_entry(static_cast<const char *>(item));
}

void read_dat_names(SList *names)
{
    for (void *item = slist_first(names); item; item = slist_next(names))
        read_dat_entry(static_cast<const char *>(item));
}

} // namespace

// The argument list and options files.

void cmdl_read_options_file(ArgNode **head, const char *name)
{
    *head = nullptr;
    // Tokens are blank-separated words or quoted texts; a token starting with "@" is replaced by
    // the tokens of that nested options file.
    ArgNode *tail = nullptr;
    // An open failure ends the run with ERR_OPEN before the file is on the reading stack.
    FILE *f = input_open(name, "r");
    if (!f) options_file_fail(ERR_OPEN, name, std::strerror(errno));
    enter_options_file(f, name);

    // prev starting as a newline makes "#" a comment at the very start; "#" counts only right
    // after a newline, so "  #x" is the token "#x".
    int prev = '\n';
    int c = std::getc(f);
    while (c != EOF) {
        if (is_blank_char(c)) {
            prev = c;
            c = std::getc(f);
            continue;
        }
        if (c == '#' && prev == '\n') {
            do c = std::getc(f);
            while (c != EOF && c != '\n');
            // An end inside a comment ends the file; otherwise the newline becomes prev, so
            // another comment may follow at once.
            if (c == EOF) break;
            prev = c;
            c = std::getc(f);
            continue;
        }
        std::string token;
        int separator;
        // No escapes: the text up to the next quote, blanks included; an unclosed quote takes the
        // rest of the file.
        if (c == '"') {
            while ((c = std::getc(f)) != EOF && c != '"') token += static_cast<char>(c);
            // The character after a closing quote separates, whatever it is.
            separator = c == EOF ? EOF : std::getc(f);
        } else {
            token += static_cast<char>(c);
            while ((c = std::getc(f)) != EOF && !is_blank_char(c)) token += static_cast<char>(c);
            separator = c;
        }
        // Checked after quotes are removed, so a quoted "@x" also nests; an empty nested file adds
        // nothing.
        if (!token.empty() && token[0] == '@') {
            ArgNode *nested = nullptr;
            cmdl_read_options_file(&nested, token.c_str() + 1);
            if (nested) append_node(head, &tail, nested);
        } else {
            append_node(head, &tail, new_node(mem_strdup(token.c_str()), 1));
        }
        if (separator == EOF) break;
        prev = separator;
        c = std::getc(f);
    }

    // The loop also ends at a read error; feof tells the two apart, and a stream not at its end
    // fails with ERR_READ.
    if (!std::feof(f)) options_file_fail(ERR_READ, name, std::strerror(errno));
    // Popped before closing, so a close failure does not close the stream a second time in
    // options_file_fail.
    cmdl.reading.pop_back();
    if (std::fclose(f) != 0) options_file_fail(ERR_CLOSE, name, std::strerror(errno));
}

// The tail starts null, so the first node becomes cmdl.args whatever it held.
void cmdl_build_arg_list(int argc, char **argv)
{
    ArgNode *tail = nullptr;
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        if (i > 1) str_append(&cmdl.command_line, " ");
        str_append(&cmdl.command_line, arg);
        // Three forms: "@@x" passes "@x" as a plain argument, "@file" reads the options file, and
        // "@" alone takes the next argument as the file name.
        if (arg[0] != '@') {
            append_node(&cmdl.args, &tail, new_node(arg, 0));
            continue;
        }
        if (arg[1] == '@') {
            append_node(&cmdl.args, &tail, new_node(arg + 1, 0));
            continue;
        }
        const char *file = arg + 1;
        if (*file == '\0') {
            // A trailing "@" with nothing after it is a command-line error.
            if (i + 1 >= argc) {
                err_set_args("argument missing for option", "@");
                parse_fail(ERR_COMMAND_LINE);
            }
            file = argv[++i];
        }
        ArgNode *nodes = nullptr;
        cmdl_read_options_file(&nodes, file);
        if (nodes) append_node(&cmdl.args, &tail, nodes);
    }
    cmdl.cursor = cmdl.args;
}

const char *cmdl_arg_text(int k)
{
    ArgNode *node = node_at(k);
    return node ? node->text : nullptr;
}

bool cmdl_arg_is_option(int k, const char *name)
{
    const char *text = cmdl_arg_text(k);
    return text && text[0] == '-' && std::strcmp(text + 1, name) == 0;
}

bool cmdl_arg_is_value(int k)
{
    const char *text = cmdl_arg_text(k);
    return text && text[0] != '-';
}

const char *cmdl_command_line()
{
    return cmdl.command_line ? cmdl.command_line : "";
}

// Parsing.

void cmdl_parse(int argc, char **argv)
{
    if (argc <= 1) parse_fail(ERR_USAGE);
    cmdl_build_arg_list(argc, argv);
    while (cmdl.cursor) interpret_argument();
    final_checks();
    // The argument list goes once parsed; every value kept was copied out of it.
    free_arg_list(cmdl.args);
    cmdl.args = nullptr;
    cmdl.cursor = nullptr;
}

void cmdl_set_coverage_view(int32_t view)
{
    cmdl.view = view;
}

// Source-file patterns.

namespace {

// ASCII letters only, so case folding does not depend on the locale; a backslash folds to "/" so
// both separators match.
int fold(unsigned char c)
{
    if (c >= 'A' && c <= 'Z') return c - 'A' + 'a';
    if (c == '\\') return '/';
    return c;
}

bool same_char(char a, char b)
{
    return fold(static_cast<unsigned char>(a)) == fold(static_cast<unsigned char>(b));
}

} // namespace

int cmdl_match_pattern(const void *pattern_item, const void *name_key)
{
    const char *pattern = static_cast<const char *>(pattern_item);
    const char *name = static_cast<const char *>(name_key);
    size_t pattern_len = std::strlen(pattern);
    size_t name_len = std::strlen(name);

    // "*" plus an ending is a suffix test when the name is the longer one.
    if (pattern[0] == '*' && !std::strchr(pattern + 1, '*') && pattern_len < name_len) {
        // "*.c" against "src/Main.C" compares ".c" with the name's last two characters ".C" and
        // matches; "*.c" against ".c" is not shorter than the name, so the general loop decides.
        size_t tail = pattern_len - 1;
        const char *end = name + name_len - tail;
        for (size_t i = 0; i < tail; i++)
            if (!same_char(pattern[1 + i], end[i])) return 0;
        return 1;
    }

    const char *p = pattern;
    const char *n = name;
    for (;;) {
        if (*p == '\0') return *n == '\0';
        // A trailing "*" accepts any rest, the empty one too.
        if (*p == '*' && p[1] == '\0') return 1;
        if (*n == '\0') return 0;
        if (*p != '*') {
            if (!same_char(*p, *n)) return 0;
            p++;
            n++;
            continue;
        }
        // A segment after "*" goes to its leftmost place; no later place is
        // tried when the rest fails.
        const char *segment = p + 1;
        // The segment runs to the next "*" or the end; p then restarts at it, so its characters
        // are compared again. "*a*c" against "abac": "a" is placed at index 0, "c" at index 3, and
        // both ends meet, giving 1.
        size_t seg_len = 0;
        while (segment[seg_len] && segment[seg_len] != '*') seg_len++;
        for (;;) {
            // A name that runs out before the segment fits gives 0.
            if (*n == '\0') return 0;
            size_t i = 0;
            while (i < seg_len && n[i] && same_char(segment[i], n[i])) i++;
            if (i == seg_len) break;
            n++;
        }
        p = segment;
    }
}

// Option values.

const char *cmdl_add_target_datafile() { return cmdl.target_dat; }
const char *cmdl_add_target_symfile() { return cmdl.target_sym; }
const char *cmdl_conf_files() { return cmdl.conf_files; }
SList *cmdl_conf_params() { return cmdl.conf_params; }
SList *cmdl_sym_files() { return cmdl.sym_files; }
SList *cmdl_dat_files() { return cmdl.dat_files; }
SList *cmdl_include_patterns() { return cmdl.include; }
SList *cmdl_exclude_patterns() { return cmdl.exclude; }
const char *cmdl_profile_file() { return cmdl.profile_file; }
const char *cmdl_untested_file() { return cmdl.untested_file; }
const char *cmdl_timing_file() { return cmdl.timing_file; }
const char *cmdl_xml_file() { return cmdl.xml_file; }
bool cmdl_list_files() { return cmdl.list; }
bool cmdl_list_files_long() { return cmdl.list_long; }
bool cmdl_verbose() { return cmdl.verbose; }
bool cmdl_no_header_extraction() { return cmdl.no_header_extraction; }
bool cmdl_only_counted_files() { return cmdl.only_counted; }
uint32_t cmdl_width() { return cmdl.width; }
int32_t cmdl_coverage_view() { return cmdl.view; }

// The banner and the trace lines.

void cmdl_print_banner()
{
    // Each frame line is 77 characters: a row of stars, or a star, 75 blanks and a star.
    const std::string stars(77, '*');
    const std::string blank = "*" + std::string(75, ' ') + "*";
    char version_line[128];
    // %-14s pads a shorter version to 14 characters so the closing star stays aligned; snprintf
    // cuts the line at 127 characters.
    std::snprintf(version_line, sizeof version_line,
                  "*           ZOR++, Test Coverage Analyzer for C/C++, Version %-14s *",
                  post_version_string());
    // The same maker's notice as the listing headers carry.
    const char notice1[] =
        "*           vivizur is the post-processor of the vivizur project            *";
    const char notice2[] =
        "*        written and maintained by the vivizur project's developers         *";
    std::string text = stars + "\n" + version_line + "\n" + blank + "\n" +
                       "*                             THE POSTPROCESSOR                             *\n" +
                       blank + "\n" + notice1 + "\n" + notice2 + "\n" + stars + "\n\n";
    err_write_stderr(text.c_str());
}

void cmdl_print_verbose_line(const char *text)
{
    std::string line = text ? text : "";
    line += '\n';
    err_write_stderr(line.c_str());
}

// Input-file lists.

void cmdl_load_input_files(SList *sym_names, SList *dat_names, bool listing)
{
    // Names given explicitly are read first; partners are looked for only when not listing and one
    // kind is missing.
    read_sym_names(sym_names);
    read_dat_names(dat_names);
    // Without data files, each symbol file's .dat partner is added when it exists: "a.sym" brings
    // "a.dat".
    if (!listing && !cmdl.dat_first) {
        for (InputFileEntry *e = cmdl.sym_first; e; e = e->next) {
            std::string partner = partner_name(e->name, ".dat");
            if (dat_file_exists(partner.c_str())) read_dat_entry(partner.c_str());
        }
    }
    // Without symbol files, each data file's .sym partner is read, with no existence check.
    if (!listing && !cmdl.sym_first) {
        for (InputFileEntry *e = cmdl.dat_first; e; e = e->next)
            read_sym_entry(partner_name(e->name, ".sym").c_str());
    }
    // With no input of either kind the default VOV.sym is read, and VOV.dat only when it exists.
    if (!listing && !cmdl.sym_first && !cmdl.dat_first) {
        read_sym_entry("VOV.sym");
        if (dat_file_exists("VOV.dat")) read_dat_entry("VOV.dat");
    }
    cmdl.sym_cursor = cmdl.sym_first;
    cmdl.dat_cursor = cmdl.dat_first;
}

void cmdl_load_dat_stamps(SList *dat_names)
{
    read_dat_names(dat_names);
    cmdl.dat_cursor = cmdl.dat_first;
}

void cmdl_load_sym_stamps(SList *sym_names)
{
    read_sym_names(sym_names);
    cmdl.sym_cursor = cmdl.sym_first;
}

// Outputs.

void cmdl_check_outputs()
{
    // Outputs are the -a target, then each report not on standard output; each is compared with
    // the inputs, then with every earlier output, and the first clash ends the run, so "-a t.sym
    // -p t.sym" fails on the report.
    const char *target = cmdl.target_dat != nullptr ? cmdl.target_dat : cmdl.target_sym;
    const char *reports[] = {cmdl.profile_file, cmdl.untested_file, cmdl.timing_file, cmdl.xml_file};
    std::vector<const char *> outputs;
    if (target != nullptr) outputs.push_back(target);
    for (const char *name : reports) {
        if (name != nullptr && !path_is_stdout(name))
            outputs.push_back(name);
    }
    for (size_t k = 0; k < outputs.size(); ++k) {
        std::string why;
        if (const char *input = input_named_by(outputs[k])) {
            why = std::string("Same file as the input file ") + input;
        }
        for (size_t j = 0; j < k && why.empty(); ++j) {
            if (plat_same_output(outputs[j], outputs[k]))
                why = std::string("Same file as the report ") + outputs[j];
        }
        if (!why.empty()) {
            err_set_args(outputs[k], why.c_str());
            err_fatal(ERR_CREATE);
        }
    }
    if (target == nullptr) return;
    cmdl_prepare_target(target);
    // What the name gives may have changed while the run waited for the
    // target's lock: under it, the file held is checked again before any
    // input is read.
    if (const char *input = input_held_as_target()) {
        std::string why = std::string("Same file as the input file ") + input;
        err_set_args(target, why.c_str());
        err_fatal(ERR_CREATE);
    }
}

void cmdl_prepare_target(const char *target)
{
    // Once the target is held, its name is not looked at again: every check
    // was made on the file held.
    if (target_planned(target)) return;
    // A non-null kind is the text naming why the target cannot be used; target_prepare is then not
    // called.
    const char *kind = plat_not_regular_text(target);
    // The files that the run adds: those that give the target once it is
    // held are read from the file held.
    std::vector<std::string> inputs;
    // Compares pointers, not text: only cmdl.target_dat itself selects the data files, and any
    // other pointer selects the symbol files.
    SList *names = target == cmdl.target_dat ? cmdl.dat_files : cmdl.sym_files;
    for (SListNode *node = names != nullptr ? names->first : nullptr; node; node = node->next)
        inputs.push_back(static_cast<const char *>(node->item));
    int failure = kind == nullptr ? target_prepare(target, inputs) : 0;
    mem_check_failure(failure);
    // When target_kind has a text after a failure, it replaces the system's error text.
    if (failure != 0 && target_kind() != nullptr) kind = target_kind();
    if (kind != nullptr || failure != 0) {
        err_set_args(target, kind != nullptr ? kind : std::strerror(failure));
        err_fatal(ERR_CREATE);
    }
}

FILE *cmdl_open_target(const char *target)
{
    cmdl_prepare_target(target);
    errno = 0;
    FILE *out = target_open(target);
    if (out == nullptr) {
        mem_check_failure(errno);
        err_set_args(target, std::strerror(errno));
        err_fatal(ERR_CREATE);
    }
    return out;
}

void cmdl_replace_target(FILE *out, const char *target)
{
    int failure = 0;
    // TARGET_DONE returns; memory and scratch failures end the run at once; every other step is
    // reported with what the failure left behind.
    int32_t step = target_commit(out, &failure);
    if (step == TARGET_DONE) return;
    if (step == TARGET_MEMORY) err_fatal(ERR_NO_MEMORY);
    if (step == TARGET_SCRATCH) {
        // The content kept aside could not be read back: the scratch space
        // failed, not the target.
        err_set_args(temp_scratch_folder(), std::strerror(failure));
        err_fatal(ERR_READ);
    }
    // A file that a failure left is named before any signal ends the run;
    // the text is made without taking memory.
    const char *kept = target_kept();
    const char *aside = target_aside();
    // left is the file to name: the aside copy first, else the kept new content when it has a
    // non-empty name.
    const char *left = aside != nullptr ? aside : kept != nullptr && kept[0] != '\0' ? kept : nullptr;
    const char *reason = step == TARGET_NOT_HELD ? "Changed while the run held it" : std::strerror(failure);
    // Four endings: new content under the target's name with the old one aside, new content kept
    // elsewhere, content lost (kept is empty text), or no note when kept is null.
    const char *where = aside != nullptr  ? " (its new content took its name; what stood there is now in "
                        : kept == nullptr ? ""
                        : left != nullptr ? " (its new content is kept in "
                                          : " (its new content is lost)";
    // A name that the error's text would cut goes whole on a line of its own.
    const bool own_line = left != nullptr && std::strlen(reason) + std::strlen(where) + std::strlen(left) + 1 >
                                                 ERR_TEXT_SHOWN;
    // With own_line the message says "the file named on the next line" and the full name follows
    // on standard error; the closing parenthesis is added whenever a file is named.
    char why[ERR_ARG_SIZE];
    std::snprintf(why, sizeof why, "%s%s%s%s", reason, where,
                  own_line ? "the file named on the next line" : left != nullptr ? left : "",
                  left != nullptr ? ")" : "");
    err_set_args(target, why);
    // ERR_MODE_CONTINUE lets the run go on to write the name line and call target_told before
    // err_exit(1).
    err_report(step == TARGET_WRITE ? ERR_WRITE : step == TARGET_CLOSE ? ERR_CLOSE : ERR_CREATE, ERR_MODE_CONTINUE);
    if (own_line) {
        err_write_stderr(left);
        err_write_stderr("\n");
    }
    target_told();
    err_exit(1);
}

void cmdl_sym_rewind() { cmdl.sym_cursor = cmdl.sym_first; }
void cmdl_sym_next()
{
    if (cmdl.sym_cursor) cmdl.sym_cursor = cmdl.sym_cursor->next;
}
const char *cmdl_sym_name() { return cmdl.sym_cursor ? cmdl.sym_cursor->name : nullptr; }
const char *cmdl_sym_stamp() { return cmdl.sym_cursor ? cmdl.sym_cursor->stamp : nullptr; }
void cmdl_dat_rewind() { cmdl.dat_cursor = cmdl.dat_first; }
void cmdl_dat_next()
{
    if (cmdl.dat_cursor) cmdl.dat_cursor = cmdl.dat_cursor->next;
}
const char *cmdl_dat_name() { return cmdl.dat_cursor ? cmdl.dat_cursor->name : nullptr; }
const char *cmdl_dat_stamp() { return cmdl.dat_cursor ? cmdl.dat_cursor->stamp : nullptr; }

namespace {

// A null cursor, past the end, is ignored; an equal stamp is left alone, so the text is freed and
// copied only when it changes.
void set_stamp(InputFileEntry *entry, const char *stamp)
{
    if (entry == nullptr || std::strcmp(entry->stamp, stamp) == 0) return;
    mem_free(entry->stamp);
    entry->stamp = mem_strdup(stamp);
}

} // namespace

void cmdl_sym_set_stamp(const char *stamp) { set_stamp(cmdl.sym_cursor, stamp); }
void cmdl_dat_set_stamp(const char *stamp) { set_stamp(cmdl.dat_cursor, stamp); }

// Frees every allocation held, closes any open options files and puts each field back to its
// starting value, so cmdl_parse can run again.
void cmdl_reset()
{
    free_arg_list(cmdl.args);
    cmdl.args = nullptr;
    cmdl.cursor = nullptr;
    mem_free(cmdl.command_line);
    cmdl.command_line = nullptr;
    for (OpenOptionsFile &open : cmdl.reading) std::fclose(open.stream);
    cmdl.reading.clear();
    char **texts[] = {&cmdl.conf_files, &cmdl.target_dat, &cmdl.target_sym, &cmdl.profile_file,
                      &cmdl.untested_file, &cmdl.timing_file, &cmdl.xml_file};
    for (char **text : texts) {
        mem_free(*text);
        *text = nullptr;
    }
    SList **lists[] = {&cmdl.conf_params, &cmdl.include, &cmdl.exclude, &cmdl.sym_files,
                       &cmdl.dat_files};
    for (SList **list : lists) free_text_list(list);
    InputFileEntry *firsts[] = {cmdl.sym_first, cmdl.dat_first};
    for (InputFileEntry *entry : firsts) {
        while (entry) {
            InputFileEntry *next = entry->next;
            mem_free(entry->name);
            mem_free(entry->stamp);
            mem_free(entry);
            entry = next;
        }
    }
    cmdl.width = LISTING_WIDTH_DEFAULT;
    cmdl.width_given = false;
    cmdl.v_given = false;
    cmdl.verbose = false;
    cmdl.view = COVERAGE_VIEW_DEFAULT;
    cmdl.view_given = false;
    cmdl.list = false;
    cmdl.list_long = false;
    cmdl.no_header_extraction = false;
    cmdl.only_counted = false;
    cmdl.sym_first = cmdl.sym_last = cmdl.sym_cursor = nullptr;
    cmdl.dat_first = cmdl.dat_last = cmdl.dat_cursor = nullptr;
}
