/*
 * Tests the listing writer in two ways. Pure helpers (TER percent, view words, probe templates,
 * XML names) are checked against tables. Formatted output is checked by running calls between
 * list_open and list_close on a scratch file, reading the file back and comparing it byte for byte
 * with text built column by column by at(). The ListTest fixture resets list, profile, statement,
 * configuration, error and command-line state before each test, so width, flags and header
 * continuation cannot carry over between tests. Error paths run in EXPECT_EXIT children and are
 * matched on their message.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "postcmdl.h"
#include "postconf.h"
#include "posterr.h"
#include "postlist.h"
#include "postprof.h"
#include "poststmt.h"

namespace {

// Relative to the working directory; TearDown removes it after every ListTest test.
const std::string OUT_NAME = "test_postlist_out.txt";

// The command line is always reset first, so a null width leaves the default and a width from an
// earlier case never carries over; otherwise a five-word command line carrying -w width is parsed.
void set_width(const char *width)
{
    cmdl_reset();
    if (!width) return;
    const char *args[] = {"vivizur", "-w", width, "-p", "x.txt"};
    // cmdl_parse takes char **, hence the cast; the count 5 matches the five entries of args.
    cmdl_parse(5, const_cast<char **>(args));
}

class ListTest : public testing::Test {
protected:
    // The module states are reset in this order, and set_width(nullptr) comes last so the command
    // line is back at its defaults.
    void SetUp() override
    {
        list_reset();
        prof_reset();
        stmt_reset();
        conf_reset();
        err_reset();
        set_width(nullptr);
    }
    void TearDown() override
    {
        list_reset();
        std::remove(OUT_NAME.c_str());
    }

    // Runs body with a listing open on a file and returns what was written.
    std::string listing(const std::function<void()> &body)
    {
        // The file is read only after list_close, because lines can stay buffered until then (see
        // LinesStillBufferedAtCloseAreAWriteError); binary mode keeps every byte, newlines
        // included, for an exact comparison.
        list_open(OUT_NAME.c_str());
        body();
        list_close();
        std::ifstream in(OUT_NAME, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Nesting is set before formatting because it decides the column; eval_no defaults to 0, and
    // WidthRuleTable passes 3, which shows up in type 75 as "3: TF_".
    std::string descr_line(int32_t type, const std::string &text, uint32_t nesting,
                           uint32_t eval_no = 0)
    {
        return listing([&] {
            list_set_nesting(nesting);
            list_format_probe_descr(type, text.c_str(), eval_no);
            list_emit_line();
        });
    }
};

// For example, at(2, "x") is "  x\n".
std::string at(size_t column, const std::string &text)
{
    return std::string(column, ' ') + text + "\n";
}

} // namespace

// The cases show the percentage of tested items, truncated, not rounded: 3 with 1 untested gives
// 2*100/3 = 66, 200 with 1 untested gives 99 rather than 100, and the largest 32-bit count with 1
// untested still gives 99, so the product does not wrap. A count of 0 gives 100.
TEST(ListTer, PercentTable)
{
    struct Case {
        uint32_t all, untested, ter;
    } cases[] = {
        {0, 0, 100},   {3, 1, 66},   {3, 0, 100}, {200, 1, 99},
        {4294967295u, 0, 100},       {4294967295u, 4294967295u, 0},
        {4294967295u, 1, 99},        {7, 7, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(list_ter_percent(c.all, c.untested), c.ter) << c.all << " " << c.untested;
    }
}

// The count is preset to 99, so a call that failed to write it, even for the empty result, would
// be caught.
TEST(ListViews, WordsTable)
{
    struct Case {
        ModesSeen seen;
        int32_t view;
        const char *words;
        uint32_t count;
    } cases[] = {
        {{0, 1, 0}, COVERAGE_VIEW_DEFAULT, "decision", 1},
        {{1, 0, 1}, COVERAGE_VIEW_MCDC, "MC/DC/function", 2},
        {{0, 1, 1}, COVERAGE_VIEW_DECISION, "decision", 1},
        {{0, 1, 1}, COVERAGE_VIEW_DEFAULT, "multicondition/decision", 2},
        {{1, 1, 1}, COVERAGE_VIEW_DEFAULT, "multicondition/decision/function", 3},
        {{1, 1, 1}, COVERAGE_VIEW_FUNCTION, "function", 1},
        {{0, 1, 1}, COVERAGE_VIEW_CONDITION, "condition/decision", 2},
        {{0, 0, 0}, COVERAGE_VIEW_FUNCTION, "function", 1},
        {{0, 0, 0}, COVERAGE_VIEW_DEFAULT, "", 0},
        {{1, 0, 0}, COVERAGE_VIEW_DECISION, "function", 1},
    };
    for (const Case &c : cases) {
        uint32_t count = 99;
        EXPECT_EQ(list_view_words(&c.seen, c.view, &count), c.words) << c.view;
        EXPECT_EQ(count, c.count) << c.words;
    }
}

// Indexes 0 to 3 name the reduced views, while 4 and -1 both read as instrumented.
TEST(ListViews, ViewTexts)
{
    EXPECT_STREQ(list_view_text(0), "Reduced to function coverage");
    EXPECT_STREQ(list_view_text(1), "Reduced to decision coverage");
    EXPECT_STREQ(list_view_text(2), "Reduced to condition coverage");
    EXPECT_STREQ(list_view_text(3), "Reduced to MC/DC coverage");
    EXPECT_STREQ(list_view_text(4), "As instrumented");
    EXPECT_STREQ(list_view_text(-1), "As instrumented");
}

// Type 44 and -1 have no template, and types 105 and 7 have no XML name (null, not empty).
TEST(ListTypes, TemplatesAndXmlNames)
{
    EXPECT_STREQ(list_probe_template(0), "FUNCTION %s()");
    EXPECT_STREQ(list_probe_template(75), "%u: %s");
    EXPECT_STREQ(list_probe_template(104), "foreach (%s) {");
    EXPECT_STREQ(list_probe_template(44), "");
    EXPECT_STREQ(list_probe_template(-1), "");
    EXPECT_STREQ(list_probe_xml_name(43), "function_try_block");
    EXPECT_STREQ(list_probe_xml_name(16), "missing_default");
    EXPECT_STREQ(list_probe_xml_name(51), "linedir_in_function");
    EXPECT_EQ(list_probe_xml_name(105), nullptr);
    EXPECT_EQ(list_probe_xml_name(7), nullptr);
}

// Statement marks are switched off here, so only the width rule shapes each line. The description
// starts at column 30 plus two per nesting level (nesting 2 gives 34), and text past the width is
// cut to end in "..". At width 40, nesting 0 leaves 10 columns, so "if (abcdefghij)" (15
// characters) becomes "if (abcd..". Widths 20 and 0 leave text whole, while at 31 to 33 the indent
// gives way so that ".." still fits. At the default width, 4066 characters pass, and 4067 are cut
// to 4064 plus ".."; width 5000 does not lift that limit.
TEST_F(ListTest, WidthRuleTable)
{
    list_set_stmt_available(0);
    std::string long_4066(4066, 'x');
    std::string long_4067(4067, 'y');
    struct Case {
        const char *width; // null: the default
        int32_t type;
        std::string text;
        uint32_t nesting;
        std::string expected;
    } cases[] = {
        {"80", 20, "x > 0", 2, at(34, "if (x > 0)")},
        {"80", 20, "x > 0", 24, at(78, "..")},
        {"20", 0, "main", 40, at(30, "FUNCTION main()")},
        {"20", 50, "#line 3 \"a.h\"", 40, at(30, "#line 3 \"a.h\"")},
        {"20", 1, "", 40, at(30, "}")},
        {"31", 20, "x", 0, at(30, "..")},
        {"0", 41, "", 5, at(30, "do")},
        {"20", 3, "", 5, at(30, "}")},
        {"32", 20, "x", 5, at(30, "..")},
        {"33", 20, "x", 5, at(31, "..")},
        {"40", 20, "abcdefghij", 0, at(30, "if (abcd..")},
        {"40", 20, "abcde", 0, at(30, "if (abcde)")},
        {"40", 51, "#line 9", 3, at(36, "#l..")},
        {nullptr, 4, long_4066, 0, at(30, long_4066)},
        {nullptr, 4, long_4067, 0, at(30, long_4067.substr(0, 4064) + "..")},
        {"5000", 4, long_4067, 0, at(30, long_4067.substr(0, 4064) + "..")},
        {nullptr, 44, "ignored", 0, "\n"},
        {nullptr, 75, "TF_", 1, at(32, "3: TF_")},
        {nullptr, 55, "", 0, at(30, "User counter:")},
    };
    // set_width runs for every case, so a null width really gets the default and not the previous
    // case's value.
    for (const Case &c : cases) {
        set_width(c.width);
        EXPECT_EQ(descr_line(c.type, c.text, c.nesting, 3), c.expected)
            << "width " << (c.width ? c.width : "default") << " type " << c.type;
    }
}

// MC/DC descriptions are cut like probe descriptions: at width 40, nesting 1 starts at 32 and
// leaves 8 columns, and nesting 0 leaves 10.
TEST_F(ListTest, McdcDescriptionFollowsTheWidthRule)
{
    set_width("40");
    std::string text = listing([] {
        list_set_nesting(1);
        list_format_mcdc_descr(2, "1 + 3");
        list_emit_line();
        list_set_nesting(0);
        list_format_mcdc_descr(12, "1 - 2, 3 + 4");
        list_emit_line();
    });
    EXPECT_EQ(text, at(32, "MC/DC ..") + at(30, "MC/DC (c.."));
}

// The expected text shows the mark as "-" after the closing brace. The last
// list_set_stmt_available(0) switches marks off, so the type 6 line ends in a plain "}".
TEST_F(ListTest, StatementMarks)
{
    // Without a statement tree every executed flag taken reads 0.
    std::string text = listing([] {
        list_set_nesting(1);
        list_format_probe_descr(5, "", 0); // lambda end: always marked
        list_emit_line();
        list_format_probe_descr(14, "1", 0); // case: "+" only
        list_emit_line();
        list_format_probe_descr(3, "", 0); // nested block end
        list_emit_line();
        list_set_nesting(0);
        list_set_last_stmt_reached();
        list_format_probe_descr(3, "", 0); // outermost, after the last point
        list_emit_line();
        list_format_probe_descr(1, "", 0); // no try block: no mark
        list_emit_line();
        list_format_probe_descr(43, "", 0);
        list_emit_line();
        list_format_probe_descr(1, "", 0); // function with a try block
        list_emit_line();
        list_format_probe_descr(0, "f", 0); // a function clears both flags
        list_emit_line();
        list_format_probe_descr(3, "", 0);
        list_emit_line();
        list_set_stmt_available(0);
        list_format_probe_descr(6, "", 0);
        list_emit_line();
    });
    EXPECT_EQ(text, at(32, "}-") + at(32, "case 1:") + at(32, "}-") + at(30, "}") + at(30, "}") +
                        at(30, "try") + at(30, "}-") + at(30, "FUNCTION f()") + at(30, "}-") +
                        at(30, "}"));
}

// Hits take 10 columns and false counts 11, both right-aligned, and a line number too long for its
// field pushes on rather than being cut. The second emit prints an empty line, so the buffer is
// cleared by each emit. A lone space marker also gives an empty line, so trailing blanks are not
// written.
TEST_F(ListTest, LineBufferColumns)
{
    std::string text = listing([] {
        list_put_hits_count(4294967295u);
        list_put_false_count(7);
        list_put_marker('-');
        list_put_line_number(12);
        list_emit_line();
        list_emit_line();
        list_put_line_number(1234567);
        list_put_hits_count(0);
        list_emit_line();
        list_put_marker(' ');
        list_emit_line();
    });
    EXPECT_EQ(text, "4294967295          7 -    12\n"
                    "\n"
                    "         0              1234567\n"
                    "\n");
}

// The prefix is 52 columns (10 + 11 + 13 + 11 + 6 + a space), and the padded fields meet without a
// gap at their extremes. A 4095-character name is cut so that prefix and name fill 4096 columns,
// and the "()" is dropped.
TEST_F(ListTest, TimeRow)
{
    std::string long_name(4095, 'n');
    std::string text = listing([&] {
        list_put_time_row("main", 42, 2, 10, -7, 5.0);
        list_emit_line();
        list_put_time_row("f", 3, 4294967295u, -2147483647 - 1, 2147483647, -2147483648.0);
        list_emit_line();
        list_put_time_row(long_name.c_str(), 1, 0, 0, 0, 0.0);
        list_emit_line();
    });
    EXPECT_EQ(text,
              "         2         10          5.0         -7    42 main()\n"
              "4294967295-2147483648-2147483648.0 2147483647     3 f()\n"
              "         0          0          0.0          0     1 " +
                  long_name.substr(0, 4096 - 52) + "\n");
}

// NOTE3 is set through the configuration and appears after the banner's two empty lines, with one
// empty line after it, for 12 lines in all.
TEST_F(ListTest, BannerAndNotes)
{
    conf_apply_assignment("NOTE3=only note three");
    std::string text = listing([] { list_write_banner_untested(); });
    std::string stars(77, '*');
    std::string frame = "*" + std::string(75, ' ') + "*";
    std::istringstream lines(text);
    std::vector<std::string> got;
    for (std::string line; std::getline(lines, line);) got.push_back(line);
    ASSERT_EQ(got.size(), 12u);
    EXPECT_EQ(got[0], stars);
    EXPECT_EQ(got[1],
              "*         ZOR++, Test Coverage Analyzer for C/C++, Version 9.1.4.1          *");
    EXPECT_EQ(got[2], frame);
    EXPECT_EQ(got[3], "*" + std::string(26, ' ') + "UNTESTED CODE LISTING" +
                          std::string(28, ' ') + "*");
    EXPECT_EQ(got[4], frame);
    for (int k = 5; k <= 6; k++) {
        EXPECT_EQ(got[k].size(), 77u);
        EXPECT_EQ(got[k].front(), '*');
        EXPECT_EQ(got[k].back(), '*');
        EXPECT_NE(got[k].find("vivizur project"), std::string::npos);
    }
    EXPECT_EQ(got[7], stars);
    EXPECT_EQ(got[8], "");
    EXPECT_EQ(got[9], "");
    EXPECT_EQ(got[10], "only note three");
    EXPECT_EQ(got[11], "");
}

// Each banner is 8 framed lines of 77 characters plus a newline (8 * 78), followed by two empty
// lines (2 bytes), and there are three banners.
TEST_F(ListTest, BannerTitlesAreFramedIn77Columns)
{
    std::string text = listing([] {
        list_write_banner_profile();
        list_write_banner_time();
        list_write_banner_contents();
    });
    EXPECT_NE(text.find("\n*" + std::string(25, ' ') + "EXECUTION PROFILE LISTING" +
                        std::string(25, ' ') + "*\n"),
              std::string::npos);
    EXPECT_NE(text.find("\n*" + std::string(26, ' ') + "EXECUTION TIME LISTING" +
                        std::string(27, ' ') + "*\n"),
              std::string::npos);
    EXPECT_NE(text.find("\n*" + std::string(20, ' ') + "CONTENTS OF SYMBOL/DATA FILE LISTING" +
                        std::string(19, ' ') + "*\n"),
              std::string::npos);
    // Without notes the banner ends in its two empty lines.
    EXPECT_EQ(text.size(), 3u * (8u * 78u + 2u));
}

// Running the same body twice gives the same text, so the continuation state is reset per listing.
// A list item that follows any header list, even one of another kind, gets the bare ": "
// continuation label, and a null data file prints N.A.
TEST_F(ListTest, HeaderListsContinueAndStartAgainPerListing)
{
    auto body = [] {
        list_write_symbolfile_used("a.sym", "Mon Jan  1 00:00:00 2024");
        list_write_datafile_used(nullptr, nullptr);
        list_write_symbolfile_used("b.sym", "stamp");
        list_write_datafile_used("a.dat", "s1");
        list_write_datafile_used("b.dat", "s2");
        list_write_chosen_file("*.c");
        list_write_chosen_file("x*");
        list_write_unchosen_file("y.c");
        list_write_produced_at("Www Mmm dd hh:mm:ss yyyy");
        list_write_coverage_view(2);
        list_write_cost_type("");
        list_write_notice_count(3);
    };
    const std::string expected = "Symbol file(s) used   : a.sym (Mon Jan  1 00:00:00 2024)\n"
                                 "Data file(s) used     : N.A.\n"
                                 "                      : b.sym (stamp)\n"
                                 "Data file(s) used     : a.dat (s1)\n"
                                 "                      : b.dat (s2)\n"
                                 "Chosen file(s)        : *.c\n"
                                 "                      : x*\n"
                                 "Unchosen file(s)      : y.c\n"
                                 "Listing produced at   : Www Mmm dd hh:mm:ss yyyy\n"
                                 "Coverage view         : Reduced to condition coverage\n"
                                 "Execution cost type   : \n"
                                 "*** 3 verbose notice(s) written to stderr\n";
    EXPECT_EQ(listing(body), expected);
    EXPECT_EQ(listing(body), expected);
}

// Counts take three columns and widen when they do not fit. A function statement line with 0/0
// prints N.A., while a file's 0/0 prints 100 %, with the N.A. suffix only when its function count
// is above 0.
TEST_F(ListTest, TerAndStatementLines)
{
    std::string text = listing([] {
        list_write_function_ter("f", 2, 3, 66);
        list_write_function_statement_ter(0, 0, 100);
        list_write_function_statement_ter(5, 10, 50);
        list_write_file_ter("a.c", 1000, 1000, 100);
        list_write_file_statement_ter(0, 0, 100, 0);
        list_write_file_statement_ter(0, 0, 100, 2);
        list_write_file_statement_ter(3, 4, 75, 0);
        list_write_file_statement_ter(3, 4, 75, 1);
        list_write_separator();
    });
    EXPECT_EQ(text, "***TER  66 % (  2/  3) of FUNCTION f()\n"
                    "       N.A. statement\n"
                    "        50 % (  5/ 10) statement\n"
                    "***TER 100 % (1000/1000) of FILE a.c\n"
                    "       100 % (  0/  0) statement\n"
                    "       100 % (  0/  0) statement (N.A. for 2 functions)\n"
                    "        75 % (  3/  4) statement\n"
                    "        75 % (  3/  4) statement (N.A. for 1 functions)\n" +
                        std::string(77, '-') + "\n\n");
}

// The view words come after "mixed" only when some mode was seen; with none seen, the TER line has
// no suffix.
TEST_F(ListTest, SummaryWithViewSuffix)
{
    ModesSeen all_three = {1, 1, 1};
    ModesSeen none = {0, 0, 0};
    std::string text = listing([&] {
        list_write_summary(120, 2, 1, 5, 80, 8, 10, &all_three, COVERAGE_VIEW_DEFAULT);
        list_write_summary_statement_ter(50, 1, 2, 0);
        list_write_summary(0, 0, 0, 0, 100, 0, 0, &none, COVERAGE_VIEW_DEFAULT);
        list_write_summary_statement_ter(100, 0, 0, 3);
    });
    EXPECT_EQ(text, "\n\nSUMMARY\n=======\n\n"
                    "Source files       : 2\n"
                    "Headers extracted  : 1\n"
                    "Functions          : 5\n"
                    "Source lines       : 120\n"
                    "TER                : 80 % (8/10) mixed multicondition/decision/function\n"
                    "TER                : 50 % (1/2) statement\n"
                    "\n\nSUMMARY\n=======\n\n"
                    "Source files       : 0\n"
                    "Headers extracted  : 0\n"
                    "Functions          : 0\n"
                    "Source lines       : 0\n"
                    "TER                : 100 % (0/0)\n"
                    "TER                : 100 % (0/0) statement (N.A. for 3 functions)\n");
}

// Each case is its own listing, so every output holds exactly one INSTRUMENTATION MODE line.
TEST_F(ListTest, InstrumentationModeWords)
{
    struct Case {
        InstrumentationMode mode;
        const char *text;
    } cases[] = {
        {{1, 0, 0, 0, 0}, "function"},
        {{1, 1, 0, 0, 1}, "decision+exclusive_timing"},
        {{1, 1, 1, 1, 1}, "multicondition+inclusive_timing"},
        {{1, 0, 1, 0, 0}, "multicondition"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(listing([&] { list_write_instr_mode(&c.mode); }),
                  std::string("INSTRUMENTATION MODE  : ") + c.text + "\n");
    }
}

// TZ is set to UTC so the time prints the same on every host; 0x80000000 seconds is one past the
// largest 32-bit time, which shows a 64-bit value is converted. The stamp prints as eight hex
// digits padded with zeros.
TEST_F(ListTest, HeadersOfTimeAndContentsListings)
{
    setenv("TZ", "UTC", 1);
    tzset();
    std::string text = listing([] {
        list_write_column_header();
        list_write_time_header();
        list_write_symfile_times_title();
        list_write_instr_time_line("a.c", 0x80000000LL, 0xabc);
        list_write_counters(1, 2, 3, 4, 5, 6, 7);
        list_write_datafile_times_title();
        list_write_source_file_count(0);
    });
    EXPECT_EQ(text, " HITS/TRUE      FALSE    LINE DESCRIPTION\n" + std::string(77, '=') +
                        "\n\n"
                        " EXECUTION      =======EXECUTION COST========\n"
                        "     COUNT      TOTAL      AVERAGE        MAX  LINE FUNCTION\n" +
                        std::string(77, '=') +
                        "\n"
                        "Instrumentation times and file names in symbol file(s):\n\n"
                        "   Tue Jan 19 03:14:08 2038   00000abc a.c\n"
                        "      counters: F: 1, J: 2, D: 3, C: 4, T: 5, rwr: 6, upd: 7\n"
                        "Instrumentation times and file names in data file(s):\n\n"
                        "Source files: 0\n");
}

// A time that localtime cannot convert is printed as question marks of the same 24-column width,
// so the stamp and name stay aligned.
TEST_F(ListTest, TimeThatCannotBeConvertedKeepsItsWidth)
{
    std::string text = listing([] { list_write_instr_time_line("x.c", INT64_MAX, 1); });
    EXPECT_EQ(text, "   ??? ??? ?? ??:??:?? ????   00000001 x.c\n");
}

// Only "-" and lowercase "stdout" mean standard output (see StandardOutputNames); "STDOUT" creates
// a file in the working directory.
TEST_F(ListTest, OtherSpellingsOfStandardOutputAreFiles)
{
    const char *name = "STDOUT";
    list_open(name);
    list_write_text_line("in a file");
    list_close();
    std::ifstream in(name);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "in a file");
    std::remove(name);
}

// Both names write to the same captured stream, one after the other, in the order the listings
// were opened.
TEST_F(ListTest, StandardOutputNames)
{
    testing::internal::CaptureStdout();
    list_open("-");
    list_write_text_line("one");
    list_close();
    list_open("stdout");
    list_write_text_line("two");
    list_close();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "one\ntwo\n");
}

// Each EXPECT_EXIT runs in a child; the message carries error 8, the name as given and the
// system's error text.
TEST_F(ListTest, ListingThatCannotBeCreated)
{
    EXPECT_EXIT(list_open("/nonexistent-dir/x.txt"), testing::ExitedWithCode(1),
                "VIVIzur error 8: Cannot create file /nonexistent-dir/x.txt: No such file or "
                "directory");
    EXPECT_EXIT(list_open("."), testing::ExitedWithCode(1),
                "VIVIzur error 8: Cannot create file .: Is a directory");
}

// /dev/full opens but refuses writes. A hundred lines of over 4000 bytes each overrun any buffer,
// so the failure comes while lines are written, before list_close.
TEST_F(ListTest, WriteFailureNamesTheListing)
{
    EXPECT_EXIT(
        {
            list_open("/dev/full");
            for (int k = 0; k < 100; k++) {
                list_put_line_number(k);
                list_format_probe_descr(4, std::string(4000, 'z').c_str(), 0);
                list_emit_line();
            }
        },
        testing::ExitedWithCode(1), "VIVIzur error 17: Cannot write file /dev/full: No space");
}

// A short line is still buffered when list_close runs, so the write error shows up only there and
// still names the listing.
TEST_F(ListTest, LinesStillBufferedAtCloseAreAWriteError)
{
    EXPECT_EXIT(
        {
            list_open("/dev/full");
            list_write_text_line("short");
            list_close();
        },
        testing::ExitedWithCode(1), "VIVIzur error 17: Cannot write file /dev/full: No space");
}

// A null name ends the run with an internal error naming its line and module; only that part of
// the message is matched.
TEST_F(ListTest, InstrumentationTimeLineWithoutName)
{
    EXPECT_EXIT(listing([] { list_write_instr_time_line(nullptr, 1, 1); }),
                testing::ExitedWithCode(1), "line 759, module postlist");
}
