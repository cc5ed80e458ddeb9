/*
 * Unit tests for the symbol-file module. They cover reading symbol files into a linked list of
 * file descriptions, the header and phase rules, load filters and the rule for duplicate
 * descriptions, lookup and line walks, attaching and caching counter records, the probe-item
 * iterator and writing a target file. Each SymTest case starts from reset module state and a fresh
 * temporary directory. Helpers write symbol files there, parse a command line, load the stamps of
 * the files and then call sym_load_all, in that order. model and names flatten the loaded list
 * into text, so whole results compare as strings, and failing paths are checked with death tests
 * that expect exit code 1 and the exact message.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "postcmdl.h"
#include "postdata.h"
#include "posterr.h"
#include "postsym.h"
#include "postutil.h"
#include "slist.h"

namespace {

// A valid header: the header line, then a stamp line that sym_current_stamp reports back.
const char HEAD[] = "ZOR++ sym 9\nMon Jan  1 00:00:00 2024\n";
// The line that closes a symbol file; the loader reads nothing after it.
const char END[] = "END OF SYMBOLFILE\n";

// Fixture for most tests: module state is reset around each test and files go to a private
// temporary directory.
class SymTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The four modules keep global state, so each test starts from a reset of every one of
        // them.
        sym_reset();
        cmdl_reset();
        err_reset();
        dat_reset();
        // mkdtemp replaces the six X characters in place, so the array must be writable; a null
        // result stops the test before any file is written.
        char templ[] = "/tmp/vivizur-sym-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir_ = templ;
    }
    void TearDown() override
    {
        // Resetting here also clears the descriptions and lines a test left on the list.
        sym_reset();
        cmdl_reset();
        err_reset();
        dat_reset();
        // Removes the directory and everything written into it.
        std::system(("rm -rf " + dir_).c_str());
    }

    std::string path(const std::string &name) const { return dir_ + "/" + name; }

    // Writes the bytes as given and returns the full path; binary mode keeps carriage returns and
    // control bytes untouched.
    std::string write(const std::string &name, const std::string &bytes) const
    {
        FILE *f = std::fopen(path(name).c_str(), "wb");
        EXPECT_NE(f, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        return path(name);
    }

    // Returns the whole file, or <missing> when it cannot be opened, so a vanished file fails a
    // string comparison instead of crashing.
    std::string read(const std::string &name) const
    {
        FILE *f = std::fopen(path(name).c_str(), "rb");
        if (f == nullptr) return "<missing>";
        std::string text;
        for (int c; (c = std::getc(f)) != EOF;) text.push_back(static_cast<char>(c));
        std::fclose(f);
        return text;
    }

    // A symbol file of the given body lines between the header and the end line.
    std::string write_sym(const std::string &name, const std::vector<std::string> &body) const
    {
        std::string text = HEAD;
        for (const std::string &line : body) text += line + "\n";
        return write(name, text + END);
    }

    // The command line of a run: options and files as vivizur would get them.
    static void parse(std::vector<std::string> args)
    {
        // Prepends a program name so the options stand where a real argv has them, from index 1
        // on.
        args.insert(args.begin(), "vivizur");
        std::vector<char *> argv;
        // The pointers point into args, which lives until parse returns; the null entry ends argv
        // as in a real command line.
        for (std::string &arg : args) argv.push_back(&arg[0]);
        argv.push_back(nullptr);
        cmdl_parse(static_cast<int>(args.size()), argv.data());
    }

    // Stamps are loaded before sym_load_all builds the list; sym_load_all on its own is an
    // internal error, as EmptyListIsAnInternalFailure shows.
    static void load(const std::vector<std::string> &files)
    {
        SList *names = slist_new(nullptr);
        for (const std::string &file : files) slist_append(names, const_cast<char *>(file.c_str()));
        cmdl_load_sym_stamps(names);
        slist_free(names);
        sym_load_all();
    }

    // Like load, but with the symbol files the parsed command line named, so options such as
    // filters take effect.
    static void load_parsed()
    {
        cmdl_load_sym_stamps(cmdl_sym_files());
        sym_load_all();
    }

    // Temporary directory made in SetUp and removed in TearDown.
    std::string dir_;
};

// The buffer holds SYM_LINE_MAX characters plus the terminating null.
std::string text_of(const DescLine *line)
{
    char buf[SYM_LINE_MAX + 1];
    return sym_line_text(line, buf);
}

// The list as one text: per description its numbers and its stored lines.
std::string model()
{
    std::ostringstream out;
    for (const FileDesc *d = *sym_list_head(); d != nullptr; d = d->next) {
        out << d->name << " t=" << d->instr_time << " fp=" << std::hex << d->fingerprint
            << std::dec << " rw=" << d->sym_rewrite_count << "/" << d->sym_update_count << " %"
            << d->source_lines << "," << d->F << "," << d->J << "," << d->D << "," << d->C << ","
            << d->T << " [";
        // Lines are joined by a bar with none after the last, so a description holding only its @
        // line prints as [@a.c].
        for (const DescLine *l = d->first_line; l != nullptr; l = sym_line_next(l)) {
            out << text_of(l) << (sym_line_next(l) != nullptr ? "|" : "");
        }
        out << "]\n";
    }
    return out.str();
}

// Names in list order, each followed by a space, so a list of a.c and b.c gives "a.c b.c ".
std::string names()
{
    std::string out;
    for (const FileDesc *d = *sym_list_head(); d != nullptr; d = d->next) out += d->name + std::string(" ");
    return out;
}

// --- Header ---------------------------------------------------------------

TEST_F(SymTest, HeaderOutcomes)
{
    // Each case is a whole file; code is the error number the exit message must carry.
    struct Case {
        const char *bytes;
        int code; // 0: accepted
    };
    // Blank lines before the header, trailing spaces on it and CR LF endings are accepted. A
    // leading blank, a trailing tab, lower case or a different number after sym give 3 when a
    // stamp line follows. A file that ends before its stamp line, an empty one included, gives 5,
    // and so does a control byte before the header.
    const Case cases[] = {
        {"ZOR++ sym 9\nMon Jan  1 00:00:00 2024\n", 0},
        {"\n \t\nZOR++ sym 9   \n\n  \nstamp\n", 0},
        {"ZOR++ sym 9\r\nstamp\r\n", 0},
        {"", 5},
        {"ZOR++ sym 9\n", 5},
        {"ZOR++ sym 8\n", 5},
        {"ZOR++ sym 8\nstamp\n", 3},
        {" ZOR++ sym 9\nstamp\n", 3},
        {"ZOR++ sym 9\t\nstamp\n", 3},
        {"zor++ sym 9\nstamp\n", 3},
        {"\x1AZOR++ sym 9\nstamp\n", 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bytes);
        std::string file = write("h.sym", c.bytes);
        if (c.code == 0) {
            // An accepted header leaves the file open, so it is closed before the next case
            // rewrites the same file.
            sym_open_file(file.c_str());
            sym_close_file();
        } else {
            std::string message = "VIVIzur error " + std::to_string(c.code) + ": .* " + file + "\n";
            // Each rejection exits with code 1 and names the file at the end of the message.
            EXPECT_EXIT(sym_open_file(file.c_str()), testing::ExitedWithCode(1), message);
        }
    }
}

TEST_F(SymTest, StampIsKeptAndCutToTwentyFourCharacters)
{
    std::string file = write("s.sym", "ZOR++ sym 9\nTue Feb 13 10:11:12 2024  \n");
    sym_open_file(file.c_str());
    // Trailing blanks are cut from the stamp.
    EXPECT_STREQ(sym_current_stamp(), "Tue Feb 13 10:11:12 2024");
    sym_close_file();
    file = write("s.sym", "ZOR++ sym 9\n  a stamp that is far longer than an asctime text\n");
    sym_open_file(file.c_str());
    // A long stamp keeps its first 24 characters, leading blanks included.
    EXPECT_STREQ(sym_current_stamp(), "  a stamp that is far lo");
    sym_close_file();
}

TEST_F(SymTest, FilesThatCannotBeOpened)
{
    // Error 14 carries the system error text, both for a missing file and for a directory.
    EXPECT_EXIT(sym_open_file(path("none.sym").c_str()), testing::ExitedWithCode(1),
                "VIVIzur error 14: Cannot open file .*none.sym: No such file or directory\n");
    EXPECT_EXIT(sym_open_file(dir_.c_str()), testing::ExitedWithCode(1),
                "VIVIzur error 14: Cannot open file .*: Is a directory\n");
}

// --- Loader phases ----------------------------------------------------------

TEST_F(SymTest, LoaderPhases)
{
    struct Case {
        const char *what;
        std::vector<std::string> body;
        // Null means the load must exit with error 5 naming the file.
        const char *model; // null: error 5
    };
    // Accepted: an empty body, text after the five numbers of a description line, a seventh number
    // on a counts line, later lines shaped like description lines, an @ line directly followed by
    // another (its numbers stay 0), a missing counts line, and numbers up to 4294967295. The
    // fingerprint is read as hex, so DEADBEEF prints back as deadbeef. Rejected: any line before
    // the first @ line, anything but a description line right after an @ line, a sixth number,
    // flags with bit 0 clear, a time of 0 or below, four numbers, a short or bad counts line, and
    // any line after the counts line.
    const Case cases[] = {
        {"empty file", {}, ""},
        {"one description",
         {"@a.c", "1 100 abc 2 3", "0 1 0 0 0 main", "%5,1,0,0,0,0"},
         "a.c t=100 fp=abc rw=2/3 %5,1,0,0,0,0 [@a.c|1 100 abc 2 3|0 1 0 0 0 main|%5,1,0,0,0,0]\n"},
        {"description line with text after five numbers",
         {"@a.c", "31 100 DEADBEEF 0 0 x y", "%0,0,0,0,0,0,9"},
         "a.c t=100 fp=deadbeef rw=0/0 %0,0,0,0,0,0 [@a.c|31 100 DEADBEEF 0 0 x y|%0,0,0,0,0,0,9]\n"},
        {"body line that looks like a description line",
         {"@a.c", "1 100 1 0 0", "1 200 1 0 0", "%0,0,0,0,0,0"},
         "a.c t=100 fp=1 rw=0/0 %0,0,0,0,0,0 [@a.c|1 100 1 0 0|1 200 1 0 0|%0,0,0,0,0,0]\n"},
        {"@ line after @ line",
         {"@a.c", "@b.c", "1 5 1 0 0", "%1,0,0,0,0,0"},
         "a.c t=0 fp=0 rw=0/0 %0,0,0,0,0,0 [@a.c]\n"
         "b.c t=5 fp=1 rw=0/0 %1,0,0,0,0,0 [@b.c|1 5 1 0 0|%1,0,0,0,0,0]\n"},
        {"description without counts line",
         {"@a.c", "1 100 1 0 0", "0 1 0 0 0 f"},
         "a.c t=100 fp=1 rw=0/0 %0,0,0,0,0,0 [@a.c|1 100 1 0 0|0 1 0 0 0 f]\n"},
        {"huge numbers wrap as the scan does",
         {"@a.c", "1 100 1 4294967295 0", "%4294967295,0,0,0,0,0"},
         "a.c t=100 fp=1 rw=4294967295/0 %4294967295,0,0,0,0,0 "
         "[@a.c|1 100 1 4294967295 0|%4294967295,0,0,0,0,0]\n"},
        {"body line before the first @ line", {"0 1 0 0 0 main"}, nullptr},
        {"counts line before the first @ line", {"%0,0,0,0,0,0"}, nullptr},
        {"body line after the @ line", {"@a.c", "main()"}, nullptr},
        {"counts line after the @ line", {"@a.c", "%0,0,0,0,0,0"}, nullptr},
        {"sixth number", {"@a.c", "1 100 1 0 0 7"}, nullptr},
        {"flags bit 0 clear", {"@a.c", "2 100 1 0 0"}, nullptr},
        {"time 0", {"@a.c", "1 0 1 0 0"}, nullptr},
        {"negative time", {"@a.c", "1 -5 1 0 0"}, nullptr},
        {"four numbers", {"@a.c", "1 100 1 0"}, nullptr},
        {"short counts line", {"@a.c", "1 100 1 0 0", "%1,2,3"}, nullptr},
        {"counts line with junk", {"@a.c", "1 100 1 0 0", "%1,2,x,4,5,6"}, nullptr},
        {"second counts line", {"@a.c", "1 100 1 0 0", "%0,0,0,0,0,0", "%0,0,0,0,0,0"}, nullptr},
        {"body line after the counts line",
         {"@a.c", "1 100 1 0 0", "%0,0,0,0,0,0", "0 1 0 0 0 main"},
         nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Both modules are reset per case because each load adds to the list and to the
        // command-line state.
        sym_reset();
        cmdl_reset();
        std::string file = write_sym("p.sym", c.body);
        if (c.model != nullptr) {
            load({file});
            EXPECT_EQ(model(), c.model);
        } else {
            // Anchored at both ends so this message must be the child's whole output.
            EXPECT_EXIT(load({file}), testing::ExitedWithCode(1),
                        "^VIVIzur error 5: Error in symbol file " + file + "\n$");
        }
    }
}

TEST_F(SymTest, FileEndsAreErrors)
{
    // The last description is complete but the end line is missing, which is error 5.
    std::string file = write("e.sym", std::string(HEAD) + "@a.c\n1 100 1 0 0\n%0,0,0,0,0,0\n");
    EXPECT_EXIT(load({file}), testing::ExitedWithCode(1),
                "^VIVIzur error 5: Error in symbol file " + file + "\n$");
    // Nothing after the end line is read.
    file = write("f.sym", std::string(HEAD) + END + "junk\n");
    load({file});
    EXPECT_FALSE(sym_has_files());
}

TEST_F(SymTest, ReadingRules)
{
    std::string long_line = "0 1 0 0 0 " + std::string(5000, 'x');
    // Mixes CR LF and LF endings, blank lines before the first @ line, spaces after the name, tabs
    // and a 5000-character line.
    std::string file = write("r.sym", std::string("ZOR++ sym 9\r\nstamp\r\n\r\n \t \r\n") +
                                          "@dir\\a.c   \r\n1 100 1 0 0\r\n\t1 2 0 0 0 tab\t\n" +
                                          long_line + "\r\n2 3 0 0 0 next  \n" +
                                          "%0,0,0,0,0,0\nEND OF SYMBOLFILE  \n");
    load({file});
    const FileDesc *desc = *sym_list_head();
    ASSERT_NE(desc, nullptr);
    // The CR and the trailing spaces are cut from the name; the backslash is kept.
    EXPECT_STREQ(desc->name, "dir\\a.c");
    std::vector<std::string> lines;
    for (const DescLine *l = desc->first_line; l != nullptr; l = sym_line_next(l)) lines.push_back(text_of(l));
    // Six lines: @, description, tab line, long line, next line and counts; the blank lines before
    // the @ line are not stored.
    ASSERT_EQ(lines.size(), 6u);
    // Tabs at either end of a line are kept.
    EXPECT_EQ(lines[2], "\t1 2 0 0 0 tab\t");
    // A long line is cut to 4095 characters.
    EXPECT_EQ(lines[3], long_line.substr(0, 4095));
    // Trailing spaces are cut.
    EXPECT_EQ(lines[4], "2 3 0 0 0 next");
}

TEST_F(SymTest, PhaseCarriesIntoTheNextFile)
{
    // The first file stops right after a description line; the second starts with lines that would
    // be errors at the start of a load.
    std::string first = write_sym("1.sym", {"@a.c", "1 100 1 0 0"});
    std::string second = write_sym("2.sym", {"0 1 0 0 0 main", "%0,0,0,0,0,0"});
    load({first, second});
    // Both files fill one description, so the reading phase carries over from one file to the
    // next.
    EXPECT_EQ(model(), "a.c t=100 fp=1 rw=0/0 %0,0,0,0,0,0 [@a.c|1 100 1 0 0|0 1 0 0 0 main|"
                       "%0,0,0,0,0,0]\n");
}

TEST_F(SymTest, EmptyListIsAnInternalFailure)
{
    // The expected message names a code location before error 11.
    EXPECT_EXIT(sym_load_all(), testing::ExitedWithCode(1),
                "\\*\\* line 1681, module postsym\n\nVIVIzur error 11: Internal error\n");
}

// --- Filters and the duplicate rule ------------------------------------------

TEST_F(SymTest, FiltersAtLoad)
{
    // Three descriptions in one file: src/a.c, src/b.c with one body line, and x.h.
    std::string file = write_sym("f.sym", {"@src/a.c", "1 1 1 0 0", "%0,0,0,0,0,0",
                                           "@src/b.c", "1 1 1 0 0", "0 1 0 0 0 f",
                                           "%0,0,0,0,0,0", "@x.h", "1 1 1 0 0",
                                           "%0,0,0,0,0,0"});
    struct Case {
        std::vector<std::string> options;
        const char *kept;
    };
    // An -f pattern keeps only matching names. -nf drops src/b.c with -l or -a but drops nothing
    // with -p. -nf *A.C drops src/a.c, so patterns ignore case.
    const Case cases[] = {
        {{"-f", "*.c", "-p", "out.txt"}, "src/a.c src/b.c "},
        {{"-nf", "*b.c", "-p", "out.txt"}, "src/a.c src/b.c x.h "},
        {{"-nf", "*b.c", "-l"}, "src/a.c x.h "},
        {{"-nf", "*b.c", "-a", "t.sym"}, "src/a.c x.h "},
        {{"-f", "*.c", "-nf", "*A.C", "-L"}, "src/b.c "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kept);
        sym_reset();
        cmdl_reset();
        std::vector<std::string> args = c.options;
        args.push_back(file);
        // The symbol file is given last, after the options.
        parse(args);
        load_parsed();
        EXPECT_EQ(names(), c.kept);
    }
}

TEST_F(SymTest, DuplicateRule)
{
    // Each case loads Dir/Prog.c from a first file and dir\prog.C from a second; the names differ
    // only in case and slash direction, so they count as one file.
    struct Case {
        const char *what;
        const char *second; // description line of the second description
        const char *counts; // its counts line
        const char *kept;   // description line of the survivor
        int notice;         // 0 for none
    };
    // Descriptions differ when their fingerprint or a counts-line number differs; rewrite and
    // update numbers are not compared. Differing descriptions: a strictly newer time replaces the
    // first with notice 1, and an older or equal time keeps the first with notice 3. Descriptions
    // that agree give no notice, and a newer one still replaces the first.
    const Case cases[] = {
        {"other fingerprint, newer", "1 200 B 0 0", "%1,1,0,0,0,0", "1 200 B 0 0", 1},
        {"other fingerprint, older", "1 50 B 0 0", "%1,1,0,0,0,0", "1 100 A 0 0", 3},
        {"other fingerprint, as old", "1 100 B 0 0", "%1,1,0,0,0,0", "1 100 A 0 0", 3},
        {"other counts, newer", "1 200 A 0 0", "%1,1,0,0,0,1", "1 200 A 0 0", 1},
        {"other source lines, older", "1 50 A 0 0", "%2,1,0,0,0,0", "1 100 A 0 0", 3},
        {"equal, newer", "1 200 A 5 5", "%1,1,0,0,0,0", "1 200 A 5 5", 0},
        {"equal, older", "1 50 A 5 5", "%1,1,0,0,0,0", "1 100 A 0 0", 0},
        {"equal, as old", "1 100 A 5 5", "%1,1,0,0,0,0", "1 100 A 0 0", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        sym_reset();
        cmdl_reset();
        err_reset();
        std::string first = write_sym("1.sym", {"@Dir/Prog.c", "1 100 A 0 0", "%1,1,0,0,0,0",
                                                "@other.c", "1 1 1 0 0", "%0,0,0,0,0,0"});
        std::string second = write_sym("2.sym", {"@dir\\prog.C", c.second, c.counts});
        // Notices go to standard error, which is captured to compare their text.
        testing::internal::CaptureStderr();
        load({first, second});
        std::string err = testing::internal::GetCapturedStderr();
        const FileDesc *last = *sym_list_head();
        ASSERT_NE(last, nullptr);
        uint32_t count = 1;
        // Counts the descriptions while walking to the last; other.c always stays, so exactly two
        // must remain.
        for (; last->next != nullptr; last = last->next) ++count;
        EXPECT_EQ(count, 2u);
        // The surviving Prog.c may stand before or after other.c, so it is whichever description
        // is not other.c.
        const FileDesc *prog = std::strcmp(last->name, "other.c") == 0 ? *sym_list_head() : last;
        EXPECT_EQ(text_of(sym_line_next(prog->first_line)), c.kept);
        std::string text;
        if (c.notice == 1) {
            text = "VIVIzur notice: Different (+newer) instrumentation for a file \"dir\\prog.C\" in "
                   "symbol file \"" + second + "\" encountered (overrides the previous).\n";
        } else if (c.notice == 3) {
            text = "VIVIzur notice: Different (+older) instrumentation for a file \"dir\\prog.C\" in "
                   "symbol file \"" + second + "\" encountered (discarded).\n";
        }
        EXPECT_EQ(err, text);
        // Each notice is also counted.
        EXPECT_EQ(err_notice_count(), c.notice != 0 ? 1u : 0u);
    }
}

TEST_F(SymTest, DuplicatesStayInContentsListings)
{
    // a.c and A.c would count as one file under the duplicate rule.
    std::string file = write_sym("d.sym", {"@a.c", "1 100 A 0 0", "%1,1,0,0,0,0", "@A.c",
                                           "1 200 B 0 0", "%1,1,0,0,0,0"});
    parse({"-l", file});
    load_parsed();
    // With -l both descriptions stay, in file order.
    EXPECT_EQ(names(), "a.c A.c ");
}

TEST_F(SymTest, DroppedDescriptionIsTheEndOfTheList)
{
    // After the newer description wins, a following description is appended
    // behind the survivor, not behind the freed one.
    std::string file = write_sym("d.sym", {"@a.c", "1 200 A 0 0", "%0,0,0,0,0,0", "@a.c",
                                           "1 100 A 0 0", "%0,0,0,0,0,0", "@b.c", "1 1 1 0 0",
                                           "%0,0,0,0,0,0"});
    load({file});
    EXPECT_EQ(names(), "a.c b.c ");
    // The first description, with time 200, survives because the later one is older.
    EXPECT_EQ((*sym_list_head())->instr_time, 200);
}

// --- Finding, walking, attaching -------------------------------------------------

TEST_F(SymTest, FindAndWalkLines)
{
    // The second name uses a backslash and mixed case.
    std::string file = write_sym("w.sym", {"@a.c", "1 1 1 0 0", "%7,0,0,0,0,0", "@B\\b.c",
                                           "1 2 2 0 0", "%8,0,0,0,0,0"});
    load({file});
    EXPECT_TRUE(sym_find_file("b/B.C"));
    EXPECT_STREQ(sym_found_file()->name, "B\\b.c");
    // A failed lookup sets the remembered description to null.
    EXPECT_FALSE(sym_find_file("c.c"));
    EXPECT_EQ(sym_found_file(), nullptr);

    std::string walked;
    // Walks twice to show that a finished walk starts over from the first description.
    for (int pass = 0; pass < 2; ++pass) {
        FileDesc *owner = nullptr;
        // sym_next_line returns each stored line of each description in list order as text the
        // caller frees with mem_free, and sets owner to that line's description.
        while (char *text = sym_next_line(&owner)) {
            walked += std::string(owner->name) + ":" + text + "\n";
            mem_free(text);
        }
        // At the end owner is back to null.
        EXPECT_EQ(owner, nullptr);
        walked += "--\n";
    }
    const std::string once = "a.c:@a.c\na.c:1 1 1 0 0\na.c:%7,0,0,0,0,0\nB\\b.c:@B\\b.c\n"
                             "B\\b.c:1 2 2 0 0\nB\\b.c:%8,0,0,0,0,0\n--\n";
    EXPECT_EQ(walked, once + once);
}

TEST_F(SymTest, FindTakesTheFirstDescriptionOfTheListAsItStands)
{
    // Three descriptions of one file: the second wins, the third loses, so the
    // survivor stands behind b.c.
    std::string file = write_sym("f.sym", {"@x\\A.c", "1 100 1 0 0", "%1,0,0,0,0,0", "@b.c",
                                           "1 1 1 0 0", "%0,0,0,0,0,0", "@X/a.C", "1 200 2 0 0",
                                           "%1,0,0,0,0,0", "@x/a.c", "1 150 3 0 0",
                                           "%1,0,0,0,0,0"});
    // The duplicate notices are captured only to keep them off the output.
    testing::internal::CaptureStderr();
    load({file});
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(names(), "b.c X/a.C ");
    ASSERT_TRUE(sym_find_file("X\\A.C"));
    // Fingerprint 2 marks the winning X/a.C description.
    EXPECT_EQ(sym_found_file()->fingerprint, 2u);

    // Another module puts a record of the same file at the head, as header
    // extraction does, then takes b.c off the list.
    FileDesc *record = static_cast<FileDesc *>(mem_alloc(sizeof(FileDesc)));
    std::memset(record, 0, sizeof *record);
    record->name = mem_strdup("x/a.c");
    record->is_header = 1;
    FileDesc **head = sym_list_head();
    record->next = *head;
    *head = record;
    // With the record at the head, lookup returns it rather than the loaded survivor.
    ASSERT_TRUE(sym_find_file("x/a.c"));
    EXPECT_EQ(sym_found_file(), record);

    // Unlinks b.c and keeps it in b so it can be linked back at the end.
    head = sym_list_head();
    FileDesc *b = (*head)->next;
    (*head)->next = b->next;
    // An unlinked description is not found.
    EXPECT_FALSE(sym_find_file("B.C"));
    ASSERT_TRUE(sym_find_file("x\\a.c"));
    EXPECT_EQ(sym_found_file(), record);
    // Taking the record off as well leaves the loaded survivor to be found.
    head = sym_list_head();
    *head = record->next;
    ASSERT_TRUE(sym_find_file("x\\a.c"));
    EXPECT_EQ(sym_found_file()->fingerprint, 2u);
    // Everything back on the list, so that the reset frees it.
    head = sym_list_head();
    // Rebuilds the list as survivor, record, b.c, so every description is linked exactly once.
    record->next = b;
    b->next = nullptr;
    (*head)->next = record;
}

TEST_F(SymTest, FileLevelAccessors)
{
    int64_t t = -1;
    uint32_t fp = 99, F = 99, J = 99, D = 99, C = 99, T = 99, rw = 99, up = 99;
    // With no descriptions, sym_first_file returns null and writes none of its outputs.
    EXPECT_EQ(sym_first_file(&t, &fp, &F, &J, &D, &C, &T, &rw, &up), nullptr);
    EXPECT_EQ(t, -1);
    EXPECT_EQ(fp, 99u);
    EXPECT_FALSE(sym_has_files());

    // The time 8589934592 needs more than 32 bits, the fingerprint ab is hex, and the counts line
    // gives 4294967295 source lines and F to T as 1 to 5.
    std::string file = write_sym("w.sym", {"@a.c", "1 8589934592 ab 4 5", "%4294967295,1,2,3,4,5",
                                           "@b.c", "1 2 2 0 0", "%2,0,0,0,0,0"});
    load({file});
    EXPECT_STREQ(sym_first_file(&t, &fp, &F, &J, &D, &C, &T, &rw, &up), "a.c");
    EXPECT_EQ(t, 8589934592);
    EXPECT_EQ(fp, 0xABu);
    // Packing F to T as decimal digits checks all five at once: 1+20+300+4000+50000 = 54321.
    EXPECT_EQ(F + 10 * J + 100 * D + 1000 * C + 10000 * T, 54321u);
    EXPECT_EQ(rw, 4u);
    EXPECT_EQ(up, 5u);
    EXPECT_STREQ(sym_next_file(&t, &fp, &F, &J, &D, &C, &T, &rw, &up), "b.c");
    EXPECT_EQ(sym_next_file(&t, &fp, &F, &J, &D, &C, &T, &rw, &up), nullptr);

    EXPECT_EQ(sym_count_source_files(), 2u);
    // 4294967295 plus 2 source lines wraps in 32 bits to 1.
    EXPECT_EQ(sym_count_source_lines(), 1u); // wraps
    (*sym_list_head())->is_header = 1;
    // A description marked as header is left out of both counts, leaving b.c with its 2 lines.
    EXPECT_EQ(sym_count_source_files(), 1u);
    EXPECT_EQ(sym_count_source_lines(), 2u);
}

TEST_F(SymTest, DropFilesWithoutData)
{
    std::string file = write_sym("w.sym", {"@a.c", "1 1 1 0 0", "%0,0,0,0,0,0", "@b.c", "1 1 1 0 0",
                                           "%0,0,0,0,0,0", "@c.c", "1 1 1 0 0", "%0,0,0,0,0,0"});
    load({file});
    // Only b.c gets a counter record, so a.c and c.c are unlinked and b.c stays.
    CounterRecord record{};
    FileDesc *head = *sym_list_head();
    std::vector<FileDesc *> all = {head, head->next, head->next->next};
    all[1]->counters = &record;
    sym_drop_files_without_data();
    EXPECT_EQ(names(), "b.c ");
    // Without its record b.c goes too, and the list is empty.
    all[1]->counters = nullptr;
    sym_drop_files_without_data();
    EXPECT_FALSE(sym_has_files());
    // Dropped descriptions are unlinked, not freed: the reset frees them.
}

// Counter arrays sized for F=2, J=1, D=1, C=4 and T=2. record() points a CounterRecord at these
// members, so the Counters object must outlive every record taken from it.
struct Counters {
    uint32_t start[2] = {5, 6};
    uint32_t jump[1] = {7};
    uint32_t dec_true[1] = {3};
    uint32_t dec_false[1] = {4};
    uint32_t cond[4] = {10, 20, 30, 40};
    uint32_t total[2] = {100, 200};
    uint32_t max[2] = {40, 50};
    CounterRecord record()
    {
        CounterRecord r{};
        r.name = const_cast<char *>("m.c");
        // Equals the fingerprint ABCD of the m.c descriptions it is used with.
        r.file_id = 0xABCD;
        r.rwr = 8;
        r.upd = 9;
        r.F = 2;
        r.J = 1;
        r.D = 1;
        r.C = 4;
        r.T = 2;
        r.start = start;
        r.jump = jump;
        r.dec_true = dec_true;
        r.dec_false = dec_false;
        r.cond = cond;
        r.time_total = total;
        r.time_max = max;
        return r;
    }
};

TEST_F(SymTest, AttachCounters)
{
    // A null record is an internal error.
    EXPECT_EXIT(sym_attach_counters(nullptr), testing::ExitedWithCode(1),
                "\\*\\* line 1332, module postsym\n\nVIVIzur error 11: Internal error\n");
    // Its counts line gives the same F, J, D, C and T as the record.
    std::string file = write_sym("m.sym", {"@m.c", "1 1 ABCD 0 0", "%0,2,1,1,4,2"});
    load({file});
    Counters data;
    CounterRecord record = data.record();
    ASSERT_TRUE(sym_find_file("M.C"));
    sym_attach_counters(&record);
    // Attaching the same record twice sums it into a copy held by the description: start[1]
    // becomes 6+6=12 and cond[3] becomes 40+40=80.
    sym_attach_counters(&record);
    const CounterRecord *held = sym_found_file()->counters;
    ASSERT_NE(held, nullptr);
    EXPECT_NE(held, &record);
    EXPECT_EQ(held->start[1], 12u);
    EXPECT_EQ(held->cond[3], 80u);

    // A record whose C differs is reported by a notice and discarded, leaving the held sums
    // unchanged.
    record.C = 3;
    testing::internal::CaptureStderr();
    sym_attach_counters(&record);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "VIVIzur notice: Counter data for file \"m.c\" encountered coming from datafile \"\", "
              "file identifications are same but counter array sizes not (discarded).\n");
    EXPECT_EQ(held->start[1], 12u);
}

// --- The item iterator ----------------------------------------------------------

const std::vector<std::string> MODEL = {
    "@m.c",
    "15 1700000000 0000ABCD 2 3",
    "0 10 0 1 0 main()",
    "50 11 0 0 0 \"m.c\"",
    "1 12 1 0 1 jump",
    "20 13 2 0 1 if (a)",
    "78 14 2 0 1 0,1",
    "79 14 2 2 1 0,1",
    "70 14 2 0 1 if (b && c)",
    "80 15 2 3 1 0",
    "81 15 2 0 1 1,2",
    "77 15 2 0 1 while (x)",
    "75 16 3 0 1 a",
    "76 16 3 1 1 b",
    "85 17 3 0 1 no sums before",
    "2 18 4 0 0 }",
    "%20,2,1,1,4,2",
    "@n.c",
    "3 1600000000 1 0 0",
    "0 1 0 0 0 f()",
    "%5,1,0,0,0,0",
};

// For a file item, prints the current description's name, time, fingerprint, five mode flags, its
// rewrite and update numbers with the record's rwr and upd, and the previous file's source lines.
// For the other kinds except the end, prints the item's fields and its four values.
std::string show(int32_t kind, const ProbeItem &item)
{
    std::ostringstream out;
    out << kind << ":";
    if (kind == SYM_ITEM_FILE) {
        InstrumentationMode mode;
        sym_cur_mode(&mode);
        uint32_t rw, up, rwr, upd;
        sym_cur_counts(&rw, &up, &rwr, &upd);
        out << sym_cur_name() << " t=" << sym_cur_instr_time() << " fp=" << std::hex
            << sym_cur_fingerprint() << std::dec << " mode=" << int(mode.function_level)
            << int(mode.decision) << int(mode.multicondition) << int(mode.inclusive_timing)
            << int(mode.exclusive_timing) << " counts=" << rw << "," << up << "," << rwr << ","
            << upd << " prev=" << sym_prev_source_lines();
    } else if (kind != SYM_ITEM_END) {
        out << item.type << " l" << item.line << " s" << item.sc_count << " n" << item.nesting
            << " [" << item.text << "] " << item.value0 << "," << item.value1 << ","
            << item.value2 << "," << item.value3;
    }
    return out.str();
}

// Expected walk of MODEL with the Counters data attached. The mode flags match the flags number
// read as bits: 15 gives 11110 and 3 gives 11000. main() at index 1 gets start[1]=6,
// time_total[1]=200 and time_max[1]=50. The 78 and 79 lines are not items: their sums
// cond[0]+cond[1]=30 and cond[2]+cond[3]=70 go into the 70 line after them, and the 80 and 81 sums
// 40 and 50 go into the 77 line.
const char *const WALK[] = {
    "0:m.c t=1700000000 fp=abcd mode=11110 counts=2,3,8,9 prev=0",
    "1:0 l10 s0 n0 [main()] 6,0,200,50",
    "3:50 l11 s0 n0 [\"m.c\"] 0,0,0,0",
    "2:1 l12 s1 n1 [jump] 7,0,0,0",
    "2:20 l13 s2 n1 [if (a)] 3,4,0,0",
    "2:20 l14 s2 n1 [if (b && c)] 30,70,0,0",
    "2:77 l15 s2 n1 [while (x)] 40,50,0,0",
    "2:75 l16 s3 n1 [a] 10,0,0,0",
    "2:76 l16 s3 n1 [b] 0,20,0,0",
    "2:85 l17 s3 n1 [no sums before] 0,20,0,0",
    "2:2 l18 s4 n0 [}] 0,0,0,0",
    "0:n.c t=1600000000 fp=1 mode=11000 counts=0,0,0,0 prev=20",
    "1:0 l1 s0 n0 [f()] 0,0,0,0",
    "4:",
};

// Loads MODEL and attaches one copy of the Counters data to m.c before each test.
class IterTest : public SymTest {
protected:
    void SetUp() override
    {
        SymTest::SetUp();
        load({write_sym("m.sym", MODEL)});
        record_ = data_.record();
        ASSERT_TRUE(sym_find_file("m.c"));
        sym_attach_counters(&record_);
    }
    std::vector<std::string> walk()
    {
        std::vector<std::string> seen;
        ProbeItem item{};
        // At most 40 items, so a walk that never ends fails instead of hanging.
        for (int k = 0; k < 40; ++k) {
            int32_t kind = sym_next_item(&item);
            seen.push_back(show(kind, item));
            if (kind == SYM_ITEM_END || kind == SYM_ITEM_ERROR) break;
        }
        return seen;
    }
    Counters data_;
    CounterRecord record_;
};

TEST_F(IterTest, WalkFoldsConditionSums)
{
    std::vector<std::string> expected(std::begin(WALK), std::end(WALK));
    EXPECT_EQ(walk(), expected);
    // After the walk the previous source lines are those of n.c, the last file.
    EXPECT_EQ(sym_prev_source_lines(), 5u);
    // A finished walk starts again at the first description; the file left
    // last is still the last one of the walk before.
    expected[0] = "0:m.c t=1700000000 fp=abcd mode=11110 counts=2,3,8,9 prev=5";
    EXPECT_EQ(walk(), expected);
}

TEST_F(IterTest, CacheHoldsTheValuesOfEveryItem)
{
    EXPECT_FALSE(sym_counters_cached());
    // Building the cache stores four values on every stored line; lines that are not items hold
    // zeros.
    sym_cache_counters();
    EXPECT_TRUE(sym_counters_cached());
    std::string cached;
    for (const DescLine *l = (*sym_list_head())->first_line; l != nullptr; l = sym_line_next(l)) {
        cached += std::to_string(sym_line_value(l, 0)) + "," + std::to_string(sym_line_value(l, 1)) +
                  "," + std::to_string(sym_line_value(l, 2)) + "," +
                  std::to_string(sym_line_value(l, 3)) + " ";
    }
    EXPECT_EQ(cached, "0,0,0,0 0,0,0,0 6,0,200,50 0,0,0,0 7,0,0,0 3,4,0,0 0,0,0,0 0,0,0,0 "
                      "30,70,0,0 0,0,0,0 0,0,0,0 40,50,0,0 10,0,0,0 0,20,0,0 0,20,0,0 0,0,0,0 "
                      "0,0,0,0 ");
    // From now on the values come from the lines, not from the counters.
    sym_find_file("m.c");
    CounterRecord *held = sym_found_file()->counters;
    sym_found_file()->counters = nullptr;
    std::vector<std::string> expected(std::begin(WALK), std::end(WALK));
    expected[0] = "0:m.c t=1700000000 fp=abcd mode=11110 counts=2,3,0,0 prev=5";
    EXPECT_EQ(walk(), expected);
    // Restores the record pointer so the description is left as it was.
    sym_found_file()->counters = held;
}

TEST_F(IterTest, CachedWalkPassesOverTheLineAfterA78)
{
    sym_cache_counters();
    // Whatever follows a 78 line is passed over once the cache is built.
    DescLine *sum78 = (*sym_list_head())->first_line;
    while (text_of(sum78).compare(0, 3, "78 ") != 0) sum78 = sym_line_next(sum78);
    // The partner is the 79 line; it is replaced by a line the parser would reject, yet the walk
    // output stays the same.
    DescLine *partner = sym_line_next(sum78);
    DescLine *junk = sym_new_line("7 0 0 0 0 not a probe");
    sym_line_set_next(junk, sym_line_next(partner));
    sym_line_set_next(sum78, junk);
    // The replaced line is no longer linked, so it is freed here.
    sym_free_line(partner);
    std::vector<std::string> expected(std::begin(WALK), std::end(WALK));
    expected[0] = "0:m.c t=1700000000 fp=abcd mode=11110 counts=2,3,8,9 prev=5";
    EXPECT_EQ(walk(), expected);
}

TEST_F(IterTest, LookAheadLeavesTheCursor)
{
    sym_cache_counters();
    ProbeItem item{};
    // The cursor now stands after main().
    ASSERT_EQ(sym_next_item(&item), SYM_ITEM_FILE);
    ASSERT_EQ(sym_next_item(&item), SYM_ITEM_FUNCTION);
    // Saves the cursor so peeking does not move where sym_next_item continues.
    sym_save_cursor();
    std::string peeked;
    for (int k = 0; k < 16; ++k) {
        int32_t kind = sym_peek_item(&item);
        peeked += std::to_string(kind) + ":" + std::to_string(item.type) + "/" +
                  std::to_string(item.value0) + "/" + std::to_string(item.value1) + " ";
    }
    // Peeking returns each line as kind 2, even the 78 to 81 lines the walk folds away, with the
    // values cached on each line. The last three peeks report kind 1 with type 0 and zero values.
    EXPECT_EQ(peeked, "2:50/0/0 2:1/7/0 2:20/3/4 2:78/0/0 2:79/0/0 2:70/30/70 2:80/0/0 2:81/0/0 "
                      "2:77/40/50 2:75/10/0 2:76/0/20 2:85/0/20 2:2/0/0 1:0/0/0 1:0/0/0 1:0/0/0 ");
    EXPECT_STREQ(item.text, "}"); // the counts line leaves everything but the type
    sym_restore_cursor();
    // After restoring, the walk resumes at the item after main().
    EXPECT_EQ(show(sym_next_item(&item), item), WALK[2]);
    EXPECT_EQ(show(sym_next_item(&item), item), WALK[3]);
}

TEST_F(SymTest, PeekReadsLinesInPlace)
{
    // An include line, a probe with two blanks between its second and third numbers, and one with
    // a negative type.
    load({write_sym("p.sym", {"@p.c", "1 1 1 0 0", "#include \"a.h\"", "12 3  4 5 6 text",
                              "-1 2 3 4 5 neg", "%0,0,0,0,0,0"})});
    DescLine *line = sym_line_next(sym_line_next(sym_line_next((*sym_list_head())->first_line)));
    sym_line_set_value(line, 0, 4);
    ProbeItem item{};
    ASSERT_EQ(sym_next_item(&item), SYM_ITEM_FILE);
    sym_save_cursor();
    // Peek reports the include line as an error, while sym_next_item reads it as an include item.
    EXPECT_EQ(sym_peek_item(&item), SYM_ITEM_ERROR);
    EXPECT_EQ(sym_peek_item(&item), SYM_ITEM_PROBE);
    EXPECT_EQ(item.type, 12);
    EXPECT_EQ(item.value0, 4u);
    EXPECT_STREQ(item.text, "6 text"); // each number is a digit run and at most one blank
    EXPECT_EQ(sym_peek_item(&item), SYM_ITEM_PROBE);
    // The negative type is read, but the text is then the whole line.
    EXPECT_EQ(item.type, -1);
    EXPECT_STREQ(item.text, "-1 2 3 4 5 neg");
    EXPECT_EQ(sym_peek_item(&item), SYM_ITEM_FUNCTION);
    EXPECT_EQ(item.type, 0);
    sym_restore_cursor();
    EXPECT_EQ(sym_next_item(&item), SYM_ITEM_INCLUDE);
    EXPECT_STREQ(item.text, "#include \"a.h\"");
}

TEST_F(SymTest, IteratorErrors)
{
    // @only.c has no description line before the next @ line; bad.c has a body line of type 7.
    std::string file = write_sym("x.sym", {"@only.c", "@bad.c", "1 1 1 0 0", "7 1 0 0 0 x",
                                           "%0,0,0,0,0,0"});
    load({file});
    ProbeItem item{};
    item.type = 42;
    // An "@" line that ends its description has no description line.
    EXPECT_EQ(sym_next_item(&item), SYM_ITEM_ERROR);
    EXPECT_EQ(sym_next_item(&item), SYM_ITEM_FILE);
    EXPECT_STREQ(sym_cur_name(), "bad.c");
    // The type-7 line yields an error and leaves item.type as it was.
    EXPECT_EQ(sym_next_item(&item), SYM_ITEM_ERROR);
    EXPECT_EQ(item.type, 42);
    testing::internal::CaptureStderr();
    // The report names bad.c, the current description, as the symbol file.
    err_report(ERR_SYMBOL_FILE, ERR_MODE_CONTINUE);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "VIVIzur error 5: Error in symbol file bad.c\n");
    // After the error the walk goes on to its end.
    EXPECT_EQ(sym_next_item(&item), SYM_ITEM_END);
}

TEST_F(SymTest, CacheBuildStopsAtBadLines)
{
    struct Case {
        const char *line;
        const char *note;
    };
    // Each bad line makes building the cache exit with error 11, and the note names the code
    // location that stopped it. With J=1, index 1 for a jump is out of range, and index 3 with
    // offsets 0,1 reaches cond[4], past C=4.
    const Case cases[] = {
        {"7 1 0 0 0 x", "line 1820"},
        {"-1 1 0 0 0 x", "line 1820"},
        {"1 2 3 4", "line 1820"},
        {"#include \"a.h\"", "line 1824"},
        {"1 1 0 1 0 jump beyond J", "line 767, module postdata"},
        {"78 1 0 3 0 0,1", "line 786, module postdata"},
        {"78 1 0 4294967295 0 1", "line 786, module postdata"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        sym_reset();
        cmdl_reset();
        load({write_sym("b.sym", {"@b.c", "1 1 1 0 0", c.line, "%0,1,1,0,4,0"})});
        Counters data;
        CounterRecord record = data.record();
        record.F = 1;
        record.T = 0;
        ASSERT_TRUE(sym_find_file("b.c"));
        // Set directly rather than through sym_attach_counters, which compares array sizes.
        sym_found_file()->counters = &record;
        EXPECT_EXIT(sym_cache_counters(), testing::ExitedWithCode(1),
                    std::string("\\*\\* ") + c.note + ".*\n\nVIVIzur error 11: Internal error\n");
        // Unlinked again because the record lives on the stack.
        sym_found_file()->counters = nullptr;
    }
}

TEST_F(SymTest, ParseProbeLines)
{
    struct Case {
        const char *line;
        int32_t kind;
        int32_t type;
        const char *text;
    };
    // Types 0 to 104 parse: 0 gives a function, 51 a line directive, an #include line the include
    // kind with type 50, and others a probe. 105, negative or huge types, four numbers, an empty
    // line and lines that start with neither a number nor #include are errors. One trailing blank
    // is cut from the text; of two, one is left.
    const Case cases[] = {
        {"0 1 0 0 0", SYM_ITEM_FUNCTION, 0, ""},
        {"1 1 0 0 0 text ", SYM_ITEM_PROBE, 1, "text"},
        {"1 1 0 0 0 two  ", SYM_ITEM_PROBE, 1, "two "},
        {"104 1 0 0 0 t", SYM_ITEM_PROBE, 104, "t"},
        {"51 1 0 0 0 \"x\"", SYM_ITEM_LINEDIR, 51, "\"x\""},
        {"#include \"a.h\"  x", SYM_ITEM_INCLUDE, 50, "#include \"a.h\"  x"},
        {"105 1 0 0 0 t", SYM_ITEM_ERROR, 0, nullptr},
        {"-5 1 0 0 0 t", SYM_ITEM_ERROR, 0, nullptr},
        {"99999999999 1 0 0 0 t", SYM_ITEM_ERROR, 0, nullptr},
        {"1 2 3 4", SYM_ITEM_ERROR, 0, nullptr},
        {"", SYM_ITEM_ERROR, 0, nullptr},
        {"x 1 0 0 0", SYM_ITEM_ERROR, 0, nullptr},
        {"#x 1 0 0 0", SYM_ITEM_ERROR, 0, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        ProbeItem item{};
        item.value0 = 9;
        EXPECT_EQ(sym_parse_probe_line(c.line, &item, nullptr), c.kind);
        // value0 is cleared on every path, errors included.
        EXPECT_EQ(item.value0, 0u);
        if (c.text != nullptr) {
            EXPECT_EQ(item.type, c.type);
            EXPECT_STREQ(item.text, c.text);
        }
    }
    std::string long_line = "1 1 0 0 0 " + std::string(5000, 'y');
    ProbeItem item{};
    EXPECT_EQ(sym_parse_probe_line(long_line.c_str(), &item, nullptr), SYM_ITEM_PROBE);
    // The text is cut to 4095 characters.
    EXPECT_EQ(std::strlen(item.text), 4095u);
}

TEST_F(SymTest, ConditionSums)
{
    Counters data;
    // cond[0] sits near the top of 32 bits so adding cond[1]=20 wraps: 0xFFFFFFF0+20 gives 4.
    data.cond[0] = 0xFFFFFFF0u;
    CounterRecord record = data.record();
    struct Case {
        const char *line;
        uint32_t sum;
    };
    // The fourth number is the first cond index and each listed offset adds cond[index+offset]:
    // 0,1,2 from index 1 gives 20+30+40=90, and in 2y,,1 the tokens 2y and 1 add cond[3]=40 and
    // cond[2]=30.
    const Case cases[] = {
        {"78 1 0 0 0 0,1", 4},     // wraps
        {"79 1 0 0 0 0,1,2", 34},
        {"80 1 0 1 0 0,1,2", 90},
        {"81 1 0 1 0 0, 1", 20},   // a token that begins with a blank ends the list
        {"78 1 0 1 0 1,x,2", 30},  // so does a letter
        {"78 1 0 1 0 2y,,1", 70},  // the leading number of a token counts
        {"78 1 0 1 0 ", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        ProbeItem item{};
        EXPECT_EQ(sym_parse_probe_line(c.line, &item, &record), SYM_ITEM_PROBE);
        EXPECT_EQ(item.value0, c.sum);
        EXPECT_EQ(item.value1, 0u);
    }
    ProbeItem item{};
    // Without a record no sum is taken, even for an overlong number.
    EXPECT_EQ(sym_parse_probe_line("78 1 0 0 0 99999999999999999999", &item, nullptr),
              SYM_ITEM_PROBE);
    EXPECT_EQ(item.value0, 0u);
    // The token 4294967295 from index 1 lands outside the cond array, which is an internal error.
    EXPECT_EXIT(sym_parse_probe_line("78 1 0 1 0 4294967295", &item, &record),
                testing::ExitedWithCode(1), "line 786, module postdata");
}

// --- Adding symbol files ------------------------------------------------------------

// Writes the target of the parsed command line with files limited to size bytes.
void write_with_file_size_limit(rlim_t size)
{
    // Loads the stamps of the command line's files first, as TargetThatIsAnInput also does before
    // writing.
    cmdl_load_sym_stamps(cmdl_sym_files());
    // SIGXFSZ is ignored, so going over the limit makes the write fail with an error instead of
    // killing the process; the callers run this inside EXPECT_EXIT, so the limit binds only that
    // child.
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit;
    limit.rlim_cur = size;
    limit.rlim_max = size;
    setrlimit(RLIMIT_FSIZE, &limit);
    sym_write_target();
}

TEST_F(SymTest, FailedWriteKeepsTheOldTarget)
{
    // A 3000-character line makes the output larger than the 1024-byte limit.
    std::string input = write_sym("in.sym", {"@a.c", "1 1 1 0 0", std::string(3000, 'x'),
                                             "%0,0,0,0,0,0"});
    std::string target = write("t.sym", "old target\n");
    parse({input, "-a", target});
    EXPECT_EXIT(write_with_file_size_limit(1024), testing::ExitedWithCode(1),
                "^VIVIzur error 17: Cannot write file " + target + ": File too large\n$");
    // The old target is untouched.
    EXPECT_EQ(read("t.sym"), "old target\n");
    // Only the two original files remain, so no partial or temporary file is left.
    EXPECT_EQ(std::system(("test \"$(ls -A " + dir_ + ")\" = \"in.sym\nt.sym\"").c_str()), 0);
}

TEST_F(SymTest, TargetThatIsAnInput)
{
    std::string a = write_sym("a.sym", {"@a.c", "1 1 1 0 0", "%0,0,0,0,0,0"});
    std::string b = write_sym("b.sym", {"@b.c", "1 2 2 0 0", "0 1 0 0 0 f", "%1,1,0,0,0,0"});
    // Permissions set so that their survival through the rewrite can be checked.
    ASSERT_EQ(chmod(a.c_str(), 0604), 0);
    // a.sym is both the first input and the target.
    parse({a, b, "-a", a});
    cmdl_load_sym_stamps(cmdl_sym_files());
    sym_write_target();
    struct stat info;
    ASSERT_EQ(stat(a.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0604u); // the replacement keeps the permissions
    std::string text = read("a.sym");
    ASSERT_GT(text.size(), 37u);
    EXPECT_EQ(text.substr(0, 12), "ZOR++ sym 9\n");
    // The header line takes 12 characters and the stamp 24 more, so the newline ending the stamp
    // stands at index 36.
    EXPECT_EQ(text[36], '\n');
    // Both inputs follow in command-line order, then the end line.
    EXPECT_EQ(text.substr(37), "@a.c\n1 1 1 0 0\n%0,0,0,0,0,0\n@b.c\n1 2 2 0 0\n0 1 0 0 0 f\n"
                               "%1,1,0,0,0,0\nEND OF SYMBOLFILE\n");
    // The replacement left no other file behind.
    EXPECT_EQ(std::system(("test \"$(ls -A " + dir_ + ")\" = \"a.sym\nb.sym\"").c_str()), 0);
}

// The five numbers of a probe line are read exactly as the run-time's
// "%d %lu %u %u %u %n" reads them: signs, white space of every kind, numbers
// beyond 32 and 64 bits, and what stands after the fifth.
TEST(ProbeLineNumbers, ReadAsTheRuntimeScannerReadsThem)
{
    // Pieces joined at random: signs, numbers at and just past the 32- and 64-bit limits, every
    // white-space character, letters and empty text.
    const char *pieces[] = {"0", "1", "7", "-", "+", "-1", "4294967295", "4294967296",
                            "99999999999999999999", "9223372036854775807", "9223372036854775808",
                            "-9223372036854775808", "-9223372036854775809", "18446744073709551615",
                            "18446744073709551616", " ", "  ", "\t", "\n", "\v", "\r", "\f", "x",
                            "a b", "12a", "-0", "+0", "007", ""};
    const size_t count = sizeof pieces / sizeof pieces[0];
    // A fixed seed for a linear congruential generator makes every run build the same lines; the
    // low 8 bits of each value are dropped.
    uint32_t seed = 12345;
    auto next = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    int compared = 0;
    for (int iteration = 0; iteration < 200000; ++iteration) {
        std::string line;
        for (uint32_t k = next() % 14; k > 0; --k) line += pieces[next() % count];
        // Lines starting with #i are skipped since the parser can read them as include lines.
        if (line.compare(0, 2, "#i") == 0) continue;
        int type = 0;
        unsigned long source_line = 0;
        unsigned int sc_count = 0, index = 0, nesting = 0;
        int consumed = 0;
        int got = std::sscanf(line.c_str(), "%d %lu %u %u %u %n", &type, &source_line, &sc_count,
                              &index, &nesting, &consumed);
        ProbeItem item;
        item.type = 0x7eadbeef; // left alone when the line does not yield five numbers
        sym_parse_probe_line(line.c_str(), &item, nullptr);
        // If sscanf itself stored the sentinel as the type, the item cannot show whether the
        // parser took the line, so the line counts as parsed.
        bool parsed = item.type != 0x7eadbeef || type == 0x7eadbeef;
        ASSERT_EQ(parsed, got == 5) << "[" << line << "]";
        if (got != 5) continue;
        // The expected text starts where %n stopped, after the blanks that follow the fifth
        // number; one trailing blank is dropped to match the parser.
        std::string text = line.substr(static_cast<size_t>(consumed));
        if (!text.empty() && text.back() == ' ') text.pop_back();
        ASSERT_EQ(item.type, type) << "[" << line << "]";
        // The source line is compared after cutting it to 32 bits.
        ASSERT_EQ(item.line, static_cast<uint32_t>(source_line)) << "[" << line << "]";
        ASSERT_EQ(item.sc_count, sc_count) << "[" << line << "]";
        ASSERT_EQ(item.nesting, nesting) << "[" << line << "]";
        ASSERT_EQ(std::string(item.text), text) << "[" << line << "]";
        ++compared;
    }
    // Ensures enough random lines held five numbers for the comparison to carry weight.
    EXPECT_GT(compared, 1000);
}

} // namespace
