// Tests of the command line: source-file patterns, options files, the
// argument list, option values, the final checks and file arguments.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "postcmdl.h"
#include "postdata.h"
#include "posterr.h"
#include "postsym.h"
#include "postutil.h"

namespace {

// Runs each test in a fresh scratch folder, with the module state cleared.
class Cmdl : public ::testing::Test {
protected:
    // Moves each test into a fresh folder from mkdtemp and records the old folder first so that
    // TearDown can return to it. Every relative name the tests use, such as "opts", "prog.sym" or
    // the default "VOV.sym", then resolves inside the scratch folder. The two resets run after the
    // move, so no state from an earlier test reaches this one.
    void SetUp() override
    {
        // getcwd returns null when the path does not fit in PATH_MAX bytes, and the ASSERT then
        // ends SetUp before anything is changed.
        char here[PATH_MAX];
        ASSERT_NE(getcwd(here, sizeof here), nullptr);
        old_dir_ = here;
        char tmpl[] = "/tmp/test_postcmdl.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        ASSERT_EQ(chdir(dir_.c_str()), 0);
        cmdl_reset();
        err_reset();
    }
    // Resets the module before leaving, then goes back to the old folder before removing the
    // scratch one, so the process never stays in a folder that is gone.
    void TearDown() override
    {
        cmdl_reset();
        ASSERT_EQ(chdir(old_dir_.c_str()), 0);
        // The folder name is put in single quotes for the shell; the mkdtemp template holds no
        // quote, so the quoting holds.
        std::string cmd = "rm -rf '" + dir_ + "'";
        // A failing rm makes the test fail rather than silently leaving the folder behind.
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    // Binary mode writes the bytes exactly as given, which the carriage-return and Ctrl-Z cases of
    // the options-file test need.
    static void write(const std::string &name, const std::string &content)
    {
        std::ofstream out(name, std::ios::binary);
        out << content;
    }
    std::string old_dir_;
    std::string dir_;
};

// The texts of a list read from an options file; the list is freed.
std::vector<std::string> tokens_of(ArgNode *head)
{
    // Each node must be marked owned (1), and its text and the node are both released with
    // mem_free. The next pointer is read before the node is freed, so the walk never touches freed
    // memory.
    std::vector<std::string> out;
    while (head) {
        EXPECT_EQ(head->owned, 1);
        out.push_back(head->text);
        ArgNode *next = head->next;
        mem_free(const_cast<char *>(head->text));
        mem_free(head);
        head = next;
    }
    return out;
}

// Walks with the list's own cursor through slist_first and slist_next, and stops at the first null
// item.
std::vector<std::string> texts_of(SList *list)
{
    std::vector<std::string> out;
    for (void *item = slist_first(list); item; item = slist_next(list))
        out.push_back(static_cast<const char *>(item));
    return out;
}

// Calls cmdl_parse with the program name put in front of args.
void parse(std::vector<std::string> args)
{
    // Static, so the strings and the pointer array outlive the call and stay valid until the next
    // parse replaces them.
    static std::vector<std::string> keep;
    static std::vector<char *> argv;
    keep = args;
    keep.insert(keep.begin(), "vivizur");
    argv.clear();
    // &a[0] gives the writable char * that argv needs. The array ends with a null pointer as
    // main's argv does, and argc counts the program name but not that terminator.
    for (std::string &a : keep) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    cmdl_parse(static_cast<int>(keep.size()), argv.data());
}

// Puts a backslash before every regex metacharacter so that an expected error line matches
// literally in EXPECT_EXIT; for example, "only.sym" becomes "only\.sym".
std::string quote_regex(const std::string &text)
{
    std::string out;
    for (char c : text) {
        if (std::strchr("\\^$.|?*+()[]{}", c)) out += '\\';
        out += c;
    }
    return out;
}

// match is the value cmdl_match_pattern must return: 1 for a match, 0 for none.
struct PatternCase {
    const char *pattern;
    const char *name;
    int match;
};

// The cases fix exact results. ASCII letters match regardless of case, and '/' in a pattern
// matches '\' in a name. '*' runs across folder separators, while '?' and '[' match only
// themselves. Several results differ from what a backtracking matcher would give: "*c" rejects
// "cc" yet accepts "acc", "a*bc" rejects "abcbc", and "a**" rejects "a". Bytes above 0x7f must
// match exactly.
TEST(CmdlPattern, MatchesWithoutBacktracking)
{
    const PatternCase cases[] = {
        {"*.c", "a.c", 1},         {"*.c", "A.C", 1},
        {"*.c", "dir\\a.c", 1},    {"*.c", "a.c.c", 1},
        {"*.c", "a.cpp", 0},       {"*.c", ".c", 1},
        {"src/*.c", "src\\a.c", 1}, {"src/*.c", "SRC/A.C", 1},
        {"src*.c", "src/a.c", 1},  {"src*.c", "src/a.c.b/c.c", 0},
        {"*c", "cc", 0},           {"*c", "acc", 1},
        {"*", "", 1},              {"*", "anything", 1},
        {"a*", "a", 1},            {"a**", "a", 0},
        {"a**", "abc", 1},         {"*a*", "bab", 1},
        {"a?c", "a?c", 1},         {"a?c", "abc", 0},
        {"abc", "ABC", 1},         {"abc", "abcd", 0},
        {"[a].c", "[A].C", 1},     {"", "", 1},
        {"", "a", 0},              {"a*b*c", "axbyc", 1},
        {"a*b*c", "abbc", 1},      {"a*bc", "abcbc", 0},
        {"*x*", "abc", 0},         {"a*c", "ab", 0},
        {"\xc4*", "\xc4x", 1},      {"\xc4*", "\xe4x", 0},
    };
    // Prints the pattern and the name on failure, because the expected value alone does not show
    // which case broke.
    for (const PatternCase &c : cases)
        EXPECT_EQ(cmdl_match_pattern(c.pattern, c.name), c.match)
            << "pattern '" << c.pattern << "' name '" << c.name << "'";
}

// what labels the case, content is the raw bytes of the file, and tokens are the texts the reader
// must return, in order.
struct OptionsFileCase {
    const char *what;
    std::string content;
    std::vector<std::string> tokens;
};

TEST_F(Cmdl, OptionsFileTokens)
{
    // The cases fix the reader's rules. '#' starts a comment only as the first byte of a line, so
    // "  # x" yields two tokens. The closing quote swallows the character after it. An
    // unterminated quote runs to the end of the file, line ends included. CR, VT and FF separate
    // tokens. Ctrl-Z ends the text, and bytes above 0x7f are kept as they are.
    const OptionsFileCase cases[] = {
        {"lines, comment, quoted", "-p out.lst\n# a comment\n\"my file.sym\"\n",
         {"-p", "out.lst", "my file.sym"}},
        {"hash after blanks", "  # x\n", {"#", "x"}},
        {"hash inside token", "a#b", {"a#b"}},
        {"comment at file start", "#c1\n#c2\nx", {"x"}},
        {"comment without line end", "x\n#tail", {"x"}},
        {"closing quote eats the next character", "\"a b\"c d", {"a b", "d"}},
        {"quoted then line end then comment", "\"a\"\n#c\nd", {"a", "d"}},
        {"quoted then blank then hash", "\"a\" #c", {"a", "#c"}},
        {"empty quoted token", "\"\" x", {"", "x"}},
        {"unterminated quote", "x \"a b\n#c", {"x", "a b\n#c"}},
        {"quote inside a token", "a\"b c", {"a\"b", "c"}},
        {"hash and whitespace in quotes", "\"#a\tb\"", {"#a\tb"}},
        {"empty file", "", {}},
        {"only comments", "# one\n# two\n", {}},
        {"crlf lines", "a\r\nb\r\n#c\r\n", {"a", "b"}},
        {"no final line end", "a b", {"a", "b"}},
        {"ctrl-z ends the text", "a\x1a" "b", {"a"}},
        {"vertical tab and form feed separate", "a\vb\fc", {"a", "b", "c"}},
        {"bytes above 0x7f", "\xff\xfe x", {"\xff\xfe", "x"}},
        {"hash after token on same line", "a #b\n", {"a", "#b"}},
    };
    for (const OptionsFileCase &c : cases) {
        write("opts", c.content);
        // head starts at a non-null marker, so the reader must set it even where it finds no
        // token. Left unchanged, tokens_of would follow the marker.
        ArgNode *head = reinterpret_cast<ArgNode *>(1);
        cmdl_read_options_file(&head, "opts");
        EXPECT_EQ(tokens_of(head), c.tokens) << c.what;
    }
}

TEST_F(Cmdl, OptionsFileLongTokenStaysWhole)
{
    // A 300000-byte token must come back whole, so no read buffer may split it.
    std::string big(300000, 'k');
    write("opts", "a " + big + " b");
    ArgNode *head = nullptr;
    cmdl_read_options_file(&head, "opts");
    EXPECT_EQ(tokens_of(head), (std::vector<std::string>{"a", big, "b"}));
}

// An @name token is replaced in place by the tokens of that file. A quoted "@my opts.txt" still
// names a file, blank included. D names B twice, and both expansions appear, so a repeated file is
// only an error when it includes itself.
TEST_F(Cmdl, OptionsFileNestedFilesTakeTheTokenPlace)
{
    write("A", "x @B y");
    write("B", "p q");
    write("C", "x @B\n# comment\n");
    write("my opts.txt", "m");
    write("D", "\"@my opts.txt\" @B @B");
    const std::pair<const char *, std::vector<std::string>> cases[] = {
        {"A", {"x", "p", "q", "y"}},
        {"C", {"x", "p", "q"}},
        {"D", {"m", "p", "q", "p", "q"}},
    };
    for (const auto &c : cases) {
        ArgNode *head = nullptr;
        cmdl_read_options_file(&head, c.first);
        EXPECT_EQ(tokens_of(head), c.second) << c.first;
    }
}

// Each case must exit with status 1 and exactly one error line on stderr. The ring is reported by
// the name as written ("./ring1"), and a lone "@" tries a file with an empty name.
TEST_F(Cmdl, OptionsFileErrorsEndTheRun)
{
    write("self", "a @self");
    write("ring1", "@ring2");
    write("ring2", "@./ring1");
    write("lone", "a @ b");
    // A folder named as an options file gives the "Is a directory" failure of error 14.
    mkdir("adir", 0755);
    const std::pair<const char *, std::string> cases[] = {
        {"missing", "VIVIzur error 14: Cannot open file missing: No such file or directory\n"},
        {"adir", "VIVIzur error 14: Cannot open file adir: Is a directory\n"},
        {"self", "VIVIzur error 9: Erroneous command line, options file includes itself: self\n"},
        {"ring1",
         "VIVIzur error 9: Erroneous command line, options file includes itself: ./ring1\n"},
        {"lone", "VIVIzur error 14: Cannot open file : No such file or directory\n"},
    };
    for (const auto &c : cases) {
        ArgNode *head = nullptr;
        EXPECT_EXIT(cmdl_read_options_file(&head, c.first), ::testing::ExitedWithCode(1),
                    "^" + quote_regex(c.second) + "$")
            << c.first;
    }
}

// "@@x" becomes the value "@x", and "@" takes the next argument as a file name, as "@opts" does.
// The joined line keeps the arguments as given, one blank apart, so the empty argument leaves a
// double blank. "opts", which "@" consumed, does not appear in it.
TEST_F(Cmdl, ArgumentListAndJoinedCommandLine)
{
    write("opts", "-V \"a b\"");
    char *argv[] = {const_cast<char *>("vivizur"), const_cast<char *>("@@x"),
                    const_cast<char *>("@"),       const_cast<char *>("opts"),
                    const_cast<char *>("@opts"),   const_cast<char *>(""),
                    const_cast<char *>("-w"),      nullptr};
    // Before any list is built the joined line is an empty string, not null.
    EXPECT_STREQ(cmdl_command_line(), "");
    cmdl_build_arg_list(7, argv);
    EXPECT_STREQ(cmdl_command_line(), "@@x @ @opts  -w");
    const char *expected[] = {"@x", "-V", "a b", "-V", "a b", "", "-w"};
    for (int k = 0; k < 7; k++) EXPECT_STREQ(cmdl_arg_text(k), expected[k]) << k;
    // An index past the end gives null, while a negative index gives the first entry.
    EXPECT_EQ(cmdl_arg_text(7), nullptr);
    EXPECT_STREQ(cmdl_arg_text(-3), "@x");
    // The option name is compared with case: "V" matches "-V" but "v" does not. "@x" and the empty
    // argument count as values, "-w" does not, and the index past the end gives false.
    EXPECT_TRUE(cmdl_arg_is_option(1, "V"));
    EXPECT_FALSE(cmdl_arg_is_option(1, "v"));
    EXPECT_FALSE(cmdl_arg_is_option(2, "a b"));
    EXPECT_TRUE(cmdl_arg_is_value(0));
    EXPECT_TRUE(cmdl_arg_is_value(5));
    EXPECT_FALSE(cmdl_arg_is_value(6));
    EXPECT_FALSE(cmdl_arg_is_value(7));
}

TEST_F(Cmdl, ParsedValues)
{
    // Repeated -c values are joined with ';', and -f splits on ';' and drops empty parts. For -ff
    // and -fmcdc, and for the two -p values, the later one wins. A -w value too large for an int
    // is clamped to 2147483647. "s" gains ".sym", and "X.DAT" and ".dat" both go to the data list.
    parse({"-c", "first", "-c", "second", "-C", "A=1", "-C", "B+2", "-f", "a.c;;b.c", "-f",
           ";", "-nf", "x*", "-ff", "-fmcdc", "-w", "99999999999", "-u", "u.txt", "-p", "-",
           "-p", "p.txt", "-t", ".dat", "-x", "stdout", "-v", "-V", "-nhe", "-onlycf", "s",
           "X.DAT", ".dat"});
    EXPECT_STREQ(cmdl_conf_files(), "first;second");
    EXPECT_EQ(texts_of(cmdl_conf_params()), (std::vector<std::string>{"A=1", "B+2"}));
    EXPECT_EQ(texts_of(cmdl_include_patterns()), (std::vector<std::string>{"a.c", "b.c"}));
    EXPECT_EQ(texts_of(cmdl_exclude_patterns()), (std::vector<std::string>{"x*"}));
    EXPECT_NE(slist_find(cmdl_exclude_patterns(), "XY"), nullptr);
    EXPECT_EQ(cmdl_coverage_view(), COVERAGE_VIEW_MCDC);
    EXPECT_EQ(cmdl_width(), 2147483647u);
    EXPECT_STREQ(cmdl_profile_file(), "p.txt");
    EXPECT_STREQ(cmdl_untested_file(), "u.txt");
    EXPECT_STREQ(cmdl_timing_file(), ".dat");
    EXPECT_STREQ(cmdl_xml_file(), "stdout");
    EXPECT_TRUE(cmdl_verbose());
    EXPECT_TRUE(cmdl_no_header_extraction());
    EXPECT_TRUE(cmdl_only_counted_files());
    EXPECT_FALSE(cmdl_list_files());
    EXPECT_EQ(texts_of(cmdl_sym_files()), (std::vector<std::string>{"s.sym"}));
    EXPECT_EQ(texts_of(cmdl_dat_files()), (std::vector<std::string>{"X.DAT", ".dat"}));
    EXPECT_EQ(cmdl_add_target_datafile(), nullptr);
    EXPECT_EQ(cmdl_add_target_symfile(), nullptr);
    // After a full parse the argument list is empty, so index 0 gives null.
    EXPECT_EQ(cmdl_arg_text(0), nullptr);
}

// Lists never given stay null rather than empty, and the joined line leaves out the program name.
TEST_F(Cmdl, Defaults)
{
    parse({"-V"});
    EXPECT_EQ(cmdl_width(), LISTING_WIDTH_DEFAULT);
    EXPECT_EQ(cmdl_coverage_view(), COVERAGE_VIEW_DEFAULT);
    EXPECT_EQ(cmdl_conf_files(), nullptr);
    EXPECT_EQ(cmdl_conf_params(), nullptr);
    EXPECT_EQ(cmdl_sym_files(), nullptr);
    EXPECT_EQ(cmdl_dat_files(), nullptr);
    EXPECT_EQ(cmdl_include_patterns(), nullptr);
    EXPECT_EQ(cmdl_profile_file(), nullptr);
    EXPECT_STREQ(cmdl_command_line(), "-V");
}

// A target without a suffix, or with ".dat" while symbol files are given, gains ".sym"; a later -a
// replaces an earlier one. A target named with a data file given becomes the data target, and the
// other kind then stays null.
TEST_F(Cmdl, AddingTargetsAndWidths)
{
    const std::vector<std::vector<std::string>> runs = {
        {"a.sym", "-a", "tgt"},      {"a.sym", "-a", "t1.sym", "-a", "T2.SYM"},
        {"a.sym", "-a", ".dat"},     {"a.dat", "-a", "TGT.DAT"},
    };
    const char *sym_targets[] = {"tgt.sym", "T2.SYM", ".dat.sym", nullptr};
    const char *dat_targets[] = {nullptr, nullptr, nullptr, "TGT.DAT"};
    for (size_t i = 0; i < runs.size(); i++) {
        cmdl_reset();
        parse(runs[i]);
        if (sym_targets[i])
            EXPECT_STREQ(cmdl_add_target_symfile(), sym_targets[i]) << i;
        else
            EXPECT_EQ(cmdl_add_target_symfile(), nullptr) << i;
        if (dat_targets[i])
            EXPECT_STREQ(cmdl_add_target_datafile(), dat_targets[i]) << i;
        else
            EXPECT_EQ(cmdl_add_target_datafile(), nullptr) << i;
    }
    // An empty width gives 0, leading zeros are read as decimal, and 2147483648 is clamped to
    // 2147483647.
    const std::pair<const char *, uint32_t> widths[] = {
        {"", 0}, {"0080", 80}, {"2147483647", 2147483647u}, {"2147483648", 2147483647u}};
    for (const auto &w : widths) {
        cmdl_reset();
        parse({"a.sym", "-p", "r", "-w", w.first});
        EXPECT_EQ(cmdl_width(), w.second) << w.first;
    }
}

TEST_F(Cmdl, FileArgumentsAreExpanded)
{
    mkdir("sub", 0755);
    mkdir("sub/dir.sym", 0755);
    write("sub/b.sym", "");
    write("sub/a.sym", "");
    write("sub/c.dat", "");
    write("top.SYM", "");
    parse({"-l", "sub/*", "top.SYM", "sub\\c.dat", "none*", "x", "sub/a"});
    EXPECT_EQ(texts_of(cmdl_sym_files()),
              (std::vector<std::string>{"sub\\a.sym", "sub\\b.sym", "sub\\dir.sym", "top.SYM",
                                        "none*.sym", "x.sym", "sub/a.sym"}));
    EXPECT_EQ(texts_of(cmdl_dat_files()),
              (std::vector<std::string>{"sub\\c.dat", "sub\\c.dat"}));
}

// complaint and argument form the expected line; an empty argument still leaves the blank before
// the line end.
struct ErrorCase {
    std::vector<std::string> args;
    const char *complaint;
    const char *argument;
};

TEST_F(Cmdl, CommandLineErrors)
{
    // A value that looks like a file name or an option counts as missing, as in "-p report.sym",
    // "-t -q" or "-w -5". "-w bad -h" fails on the width although -h follows, so the error comes
    // before a later request for usage. The final checks report an empty argument.
    const ErrorCase cases[] = {
        {{"-p", "report.sym"}, "argument missing for option", "-p"},
        {{"-u", "R.DAT"}, "argument missing for option", "-u"},
        {{"-t", "-q"}, "argument missing for option", "-t"},
        {{"a.sym", "-x"}, "argument missing for option", "-x"},
        {{"-c"}, "argument missing for option", "-c"},
        {{"-C", "-x"}, "argument missing for option", "-C"},
        {{"-a", "-"}, "argument missing for option", "-a"},
        {{"-f"}, "argument missing for option", "-f"},
        {{"-nf", "-v"}, "argument missing for option", "-nf"},
        {{"-w", "-5"}, "argument missing for option", "-w"},
        {{"-w", "80x"}, "bad listing width", "80x"},
        {{"-w", "bad", "-h"}, "bad listing width", "bad"},
        {{"-"}, "unknown option", "-"},
        {{"-P", "x"}, "unknown option", "-P"},
        {{"-help"}, "unknown option", "-help"},
        {{"--"}, "unknown option", "--"},
        {{"@"}, "argument missing for option", "@"},
        {{"-a", "t.dat", "-l", "a.dat"}, "options -l and -a cannot be used simultaneously", ""},
        {{"-a", "t.dat", "-a", "t.sym", "a.sym", "a.dat"},
         "no symfiles are needed while adding datafiles", ""},
        {{"-a", "t.dat", "-a", "t.sym", "a.dat"},
         "no datafiles are needed while adding symbolfiles", ""},
        {{"-a", "t.dat", "-a", "t.sym"}, "adding datafiles requires dat-file argument(s)", ""},
        {{"-a", "t.sym"}, "adding symbolfiles requires sym-file argument(s)", ""},
        {{"a.dat", "-a", "t.dat", "-fd"}, "cannot write listings while adding datafiles", ""},
        {{"a.sym", "-a", "t", "-w", "9"}, "cannot write listings while adding symbolfiles", ""},
        {{"-L", "-p", "r.txt"}, "-l option requires sym- or dat-file argument(s)", ""},
        {{"-l", "a.sym", "-w", "100"}, "cannot write listings with -l option", ""},
        {{"-nhe", "-l", "a.sym"}, "-nhe option requires also -p|-u|-t|-x|-j", ""},
        {{"a.sym"}, "listing or adding option missing", ""},
        {{"-v"}, "listing or adding option missing", ""},
        {{"-f", ";"}, "listing or adding option missing", ""},
        {{"-C", "TICK=1", "-V"}, "listing or adding option missing", ""},
        {{"-c", "my.ini"}, "listing or adding option missing", ""},
    };
    for (const ErrorCase &c : cases) {
        std::string line = std::string("VIVIzur error 9: Erroneous command line, ") +
                           c.complaint + " " + c.argument + "\n";
        EXPECT_EXIT(parse(c.args), ::testing::ExitedWithCode(1), "^" + quote_regex(line) + "$")
            << c.complaint << " / " << c.argument;
    }
}

// With no arguments, or with -h or -? anywhere before an error, the run exits with 0 and writes
// nothing to stderr; in "-V -? -w bad" the -? comes before the bad width.
TEST_F(Cmdl, UsageEndsWithStatusZero)
{
    const std::vector<std::vector<std::string>> runs = {{}, {"-h"}, {"-?"}, {"x.sym", "-h"},
                                                        {"-V", "-?", "-w", "bad"}};
    for (const auto &args : runs)
        EXPECT_EXIT(parse(args), ::testing::ExitedWithCode(0), "^$") << args.size();
}

// Each run must return instead of exiting, which would end the test process. An options file
// holding only a comment passes and leaves the symbol list null.
TEST_F(Cmdl, AcceptedCombinations)
{
    const std::vector<std::vector<std::string>> runs = {
        {"-V"}, {"-onlycf"}, {"-c", "my.ini", "-V"}, {"-l", "-L", "a.sym"},
        {"-v", "-p", "r.txt", "a.sym"}, {"-nhe", "-x", "r.xml"}, {"-p", ".dat"},
    };
    for (const auto &args : runs) {
        cmdl_reset();
        parse(args);
        SUCCEED();
    }
    write("empty", "# nothing\n");
    cmdl_reset();
    parse({"@empty"});
    EXPECT_EQ(cmdl_sym_files(), nullptr);
}

// The banner is eight lines of 77 characters framed by '*', followed by an empty line. The trace
// text comes after it, all on stderr.
TEST_F(Cmdl, BannerAndTraceLines)
{
    testing::internal::CaptureStderr();
    cmdl_print_banner();
    cmdl_print_verbose_line("trace text");
    std::string text = testing::internal::GetCapturedStderr();
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    ASSERT_EQ(lines.size(), 10u);
    for (int i = 0; i < 8; i++) {
        EXPECT_EQ(lines[i].size(), 77u) << i;
        EXPECT_EQ(lines[i].front(), '*');
        EXPECT_EQ(lines[i].back(), '*');
    }
    EXPECT_EQ(lines[1], "*           ZOR++, Test Coverage Analyzer for C/C++, Version 9.1.4.1        *");
    EXPECT_NE(lines[5].find("vivizur project"), std::string::npos);
    EXPECT_EQ(lines[8], "");
    EXPECT_EQ(lines[9], "trace text");
}

// A symbol file with its stamp line and no description.
void write_sym(const std::string &name, const std::string &stamp)
{
    // The second line carries the stamp that the loader returns for this file.
    std::ofstream out(name, std::ios::binary);
    out << "ZOR++ sym 9\n" << stamp << "\nEND OF SYMBOLFILE\n";
}

// A data file without records, in the byte order of this machine.
void write_dat(const std::string &name, const std::string &stamp)
{
    // The stamp follows '|' directly with no line end, and the three words come next in this
    // machine's byte order, as the existing comment says.
    std::ofstream out(name, std::ios::binary);
    out << "ZOR++ dat 9|" << stamp;
    const uint32_t words[] = {0x12345678u, 0x9ABCDEF0u, 0u};
    out.write(reinterpret_cast<const char *>(words), sizeof words);
    out << "[EOF DATAFILE]";
}

// An empty vector gives a null list, which is how parsing leaves a list never given. Each name is
// copied with mem_strdup so that free_names can release it with mem_free.
SList *names(std::vector<std::string> list)
{
    if (list.empty()) return nullptr;
    SList *out = slist_new(nullptr);
    for (const std::string &n : list) slist_append(out, mem_strdup(n.c_str()));
    return out;
}

void free_names(SList *list)
{
    for (void *item = slist_first(list); item; item = slist_next(list)) mem_free(item);
    slist_free(list);
}

// "name=stamp" for each entry of one loaded list, walked from a rewind.
std::vector<std::string> loaded(bool sym)
{
    // Rewinds first, because the cursor may have moved, then collects entries until the name is
    // null.
    std::vector<std::string> out;
    if (sym) {
        for (cmdl_sym_rewind(); cmdl_sym_name(); cmdl_sym_next())
            out.push_back(std::string(cmdl_sym_name()) + "=" + cmdl_sym_stamp());
    } else {
        for (cmdl_dat_rewind(); cmdl_dat_name(); cmdl_dat_next())
            out.push_back(std::string(cmdl_dat_name()) + "=" + cmdl_dat_stamp());
    }
    return out;
}

// Two different stamps let a case tell which data file was read.
const char STAMP_A[] = "Mon Jan  1 00:00:00 2024";
const char STAMP_B[] = "Tue Feb  2 11:11:11 2021";

struct LoadCase {
    const char *what;
    std::vector<std::string> sym_given;
    std::vector<std::string> dat_given;
    bool listing;
    std::vector<std::string> sym_loaded;
    std::vector<std::string> dat_loaded;
};

// A symbol file's partner is found with a lower-case ".dat" even for "BIG.SYM", and a data file
// finds its symbol partner. With the listing flag, no partners are added. A data file given twice
// loads twice. With no names, VOV.sym is loaded, and later VOV.dat as well once it exists.
TEST_F(Cmdl, InputFilesWithPartnersAndDefaults)
{
    write_sym("prog.sym", "sym prog");
    write_dat("prog.dat", STAMP_A);
    write_sym("lone.sym", "sym lone");
    write_sym("BIG.SYM", "sym big");
    write_dat("BIG.dat", STAMP_B);
    write_sym("VOV.sym", "sym vov");
    const LoadCase cases[] = {
        {"data partner", {"prog.sym"}, {}, false, {"prog.sym=sym prog"},
         {"prog.dat=" + std::string(STAMP_A)}},
        {"no data partner", {"lone.sym"}, {}, false, {"lone.sym=sym lone"}, {}},
        {"partner suffix in lower case", {"BIG.SYM"}, {}, false, {"BIG.SYM=sym big"},
         {"BIG.dat=" + std::string(STAMP_B)}},
        {"symbol partner", {}, {"prog.dat"}, false, {"prog.sym=sym prog"},
         {"prog.dat=" + std::string(STAMP_A)}},
        {"both kinds given", {"lone.sym", "prog.sym"}, {"BIG.dat"}, false,
         {"lone.sym=sym lone", "prog.sym=sym prog"}, {"BIG.dat=" + std::string(STAMP_B)}},
        {"listing adds nothing", {"prog.sym"}, {}, true, {"prog.sym=sym prog"}, {}},
        {"a data file twice", {"prog.sym"}, {"prog.dat", "prog.dat"}, false,
         {"prog.sym=sym prog"},
         {"prog.dat=" + std::string(STAMP_A), "prog.dat=" + std::string(STAMP_A)}},
        {"default symbol file", {}, {}, false, {"VOV.sym=sym vov"}, {}},
    };
    for (const LoadCase &c : cases) {
        cmdl_reset();
        SList *sym = names(c.sym_given);
        SList *dat = names(c.dat_given);
        cmdl_load_input_files(sym, dat, c.listing);
        EXPECT_EQ(loaded(true), c.sym_loaded) << c.what;
        EXPECT_EQ(loaded(false), c.dat_loaded) << c.what;
        free_names(sym);
        free_names(dat);
    }
    write_dat("VOV.dat", STAMP_B);
    cmdl_reset();
    cmdl_load_input_files(nullptr, nullptr, false);
    EXPECT_EQ(loaded(false), (std::vector<std::string>{"VOV.dat=" + std::string(STAMP_B)}));
}

// Each failure happens in a death test, so the state of this process is unchanged and dat can
// still be freed. The default case fails because this test's folder has no VOV.sym.
TEST_F(Cmdl, MissingSymbolPartnerEndsTheRun)
{
    write_dat("only.dat", STAMP_A);
    SList *dat = names({"only.dat"});
    EXPECT_EXIT(cmdl_load_input_files(nullptr, dat, false), ::testing::ExitedWithCode(1),
                "^VIVIzur error 14: Cannot open file only\\.sym: No such file or directory\n$");
    EXPECT_EXIT(cmdl_load_input_files(nullptr, nullptr, false), ::testing::ExitedWithCode(1),
                "^VIVIzur error 14: Cannot open file VOV\\.sym: No such file or directory\n$");
    free_names(dat);
}

// Loading data stamps fills only the data list. Stepping past the end leaves name and stamp null,
// and rewind returns to the first entry. Symbol stamps keep the order given, not a sorted one.
TEST_F(Cmdl, StampLoadersAndCursors)
{
    write_sym("a.sym", "sym a");
    write_sym("b.sym", "sym b");
    write_dat("a.dat", STAMP_A);
    write_dat("b.dat", STAMP_B);
    SList *dat = names({"a.dat", "b.dat"});
    cmdl_load_dat_stamps(dat);
    // Filled lists start at their first entry without a rewind.
    EXPECT_STREQ(cmdl_dat_name(), "a.dat");
    EXPECT_STREQ(cmdl_dat_stamp(), STAMP_A);
    EXPECT_EQ(cmdl_sym_name(), nullptr);
    cmdl_dat_next();
    EXPECT_STREQ(cmdl_dat_name(), "b.dat");
    cmdl_dat_next();
    EXPECT_EQ(cmdl_dat_name(), nullptr);
    EXPECT_EQ(cmdl_dat_stamp(), nullptr);
    cmdl_dat_next();
    EXPECT_EQ(cmdl_dat_name(), nullptr);
    cmdl_dat_rewind();
    EXPECT_STREQ(cmdl_dat_name(), "a.dat");

    cmdl_reset();
    SList *sym = names({"b.sym", "a.sym"});
    cmdl_load_sym_stamps(sym);
    EXPECT_EQ(loaded(true), (std::vector<std::string>{"b.sym=sym b", "a.sym=sym a"}));
    EXPECT_TRUE(loaded(false).empty());
    free_names(sym);
    free_names(dat);
}

} // namespace
