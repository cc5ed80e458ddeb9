#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "postcmdl.h"
#include "posterr.h"
#include "postprof.h"
#include "poststmt.h"
#include "postsym.h"

namespace {

class RecordTest : public testing::Test {
protected:
    void SetUp() override
    {
        cmdl_reset();
        err_reset();
        sym_reset();
        prof_reset();
    }
    void TearDown() override
    {
        sym_reset();
        prof_reset();
    }

    void load(const std::vector<std::string> &lines)
    {
        for (const std::string &line : lines) sym_load_line(line.c_str());
    }

    // The next record, which must be of the given kind.
    void expect_next(int32_t kind, uint32_t line)
    {
        int32_t got = prof_next_record(&item_);
        ASSERT_EQ(got, kind);
        if (kind != SYM_ITEM_FILE && kind != SYM_ITEM_END) {
            EXPECT_EQ(item_.line, line);
        }
    }

    static std::string text(const ProbeItem *item) { return item->text; }

    ProbeItem item_{};
};

} // namespace

TEST_F(RecordTest, PendingDirectivesFollowTheRecords)
{
    load({"@a.c", "1 1700000000 1 0 0",
          "51 1 0 0 0 first", "51 2 0 0 2 second", "2 3 0 0 0",
          "51 4 0 0 0 before probe", "2 5 0 0 0",
          "0 6 0 0 0 f",
          "2 7 0 0 0",
          "51 8 0 0 0 before function", "0 9 0 0 0 g",
          "0 10 0 0 0 h",
          "51 11 0 0 0 at the end",
          "%20,3,0,0,0,0",
          "@b.c", "1 1700000000 2 0 0", "0 1 0 0 0 k", "%5,1,0,0,0,0"});

    expect_next(SYM_ITEM_FILE, 0);
    // Of two directives in a row only the second is pending.
    expect_next(SYM_ITEM_PROBE, 3);
    EXPECT_EQ(text(prof_pending_linedir()), "second");
    EXPECT_EQ(prof_pending_linedir()->type, 51);
    EXPECT_EQ(prof_pending_linedir()->nesting, 2u);
    EXPECT_EQ(text(prof_pending_top_linedir()), "");

    expect_next(SYM_ITEM_PROBE, 5);
    EXPECT_EQ(text(prof_pending_linedir()), "before probe");

    // A function moves the unprinted in-function directive to the top level.
    expect_next(SYM_ITEM_FUNCTION, 6);
    EXPECT_EQ(text(prof_pending_linedir()), "");
    EXPECT_EQ(text(prof_pending_top_linedir()), "before probe");
    EXPECT_EQ(prof_pending_top_linedir()->type, 50);
    EXPECT_EQ(prof_pending_top_linedir()->line, 4u);

    // A probe without a directive before it empties only the in-function one.
    expect_next(SYM_ITEM_PROBE, 7);
    EXPECT_EQ(text(prof_pending_linedir()), "");
    EXPECT_EQ(text(prof_pending_top_linedir()), "before probe");

    expect_next(SYM_ITEM_FUNCTION, 9);
    EXPECT_EQ(text(prof_pending_top_linedir()), "before function");
    EXPECT_EQ(prof_pending_top_linedir()->type, 50);

    // An unprinted top-level directive stays for the next function line.
    expect_next(SYM_ITEM_FUNCTION, 10);
    EXPECT_EQ(text(prof_pending_top_linedir()), "before function");

    // A directive at the very end of a description is never pending.
    expect_next(SYM_ITEM_FILE, 0);
    EXPECT_EQ(text(prof_pending_linedir()), "");
    EXPECT_EQ(text(prof_pending_top_linedir()), "");

    expect_next(SYM_ITEM_FUNCTION, 1);
    expect_next(SYM_ITEM_END, 0);
    // The walk starts again at the first file.
    expect_next(SYM_ITEM_FILE, 0);
}

TEST_F(RecordTest, UntestedListingFlagStartsClear)
{
    EXPECT_FALSE(prof_untested_listing());
    EXPECT_EQ(text(prof_pending_function()), "");
    EXPECT_EQ(text(prof_pending_decision()), "");
}

// The statement pass of each function, made with the walk at its record:
// a line directive is no statement of the function, a function without
// statements or in a file not instrumented for decisions counts in its
// file's sums, and the walk reads on where it was.
TEST_F(RecordTest, StatementPassOfEachFunction)
{
    struct Case {
        uint32_t line; // of the function
        uint32_t hits;
        uint32_t all;
        bool available;
        uint32_t last_sc_count;
        int32_t next_kind; // of the record the walk reads after the pass
        uint32_t next_line;
    };
    const Case cases[] = {
        {1, 0, 7, true, 7, SYM_ITEM_PROBE, 2},   // a directive after its last statement
        {6, 0, 0, false, 9, SYM_ITEM_FILE, 0},   // no statement
        {8, 0, 0, false, 0, SYM_ITEM_PROBE, 9},  // in a file instrumented for functions only
    };
    load({"@a.c", "3 1700000000 1 0 0",
          "0 1 0 0 0 f", "13 2 4 0 1 value", "1 3 7 1 0", "51 4 0 0 0 \"a.h\"",
          "0 6 9 1 0 g",
          "%10,2,2,0,0,0",
          "@b.c", "1 1700000000 2 0 0",
          "0 8 3 0 0 h", "2 9 5 0 0",
          "%10,1,0,0,0,0"});
    stmt_reset();
    ReportSums sums[2] = {};
    size_t at = 0;
    int32_t file = -1;
    int32_t kind = prof_next_record(&item_);
    while (kind != SYM_ITEM_END) {
        ASSERT_NE(kind, SYM_ITEM_ERROR);
        if (kind == SYM_ITEM_FILE) file++;
        if (kind != SYM_ITEM_FUNCTION) {
            kind = prof_next_record(&item_);
            continue;
        }
        ASSERT_LT(at, sizeof cases / sizeof cases[0]);
        const Case &c = cases[at++];
        SCOPED_TRACE(c.line);
        ASSERT_EQ(item_.line, c.line);
        InstrumentationMode mode{};
        sym_cur_mode(&mode);
        StatementFigures got = prof_statement_pass(mode, item_, &sums[file]);
        EXPECT_EQ(got.hits, c.hits);
        EXPECT_EQ(got.all, c.all);
        EXPECT_EQ(got.available, c.available);
        EXPECT_EQ(got.last_sc_count, c.last_sc_count);
        kind = prof_next_record(&item_);
        ASSERT_EQ(kind, c.next_kind);
        if (kind == SYM_ITEM_PROBE) {
            EXPECT_EQ(item_.line, c.next_line);
        }
    }
    EXPECT_EQ(at, sizeof cases / sizeof cases[0]);
    EXPECT_EQ(sums[0].stmt_all, 7u);
    EXPECT_EQ(sums[0].na_functions, 1u);
    EXPECT_EQ(sums[1].stmt_all, 0u);
    EXPECT_EQ(sums[1].na_functions, 1u);
    stmt_reset();
}

namespace {

std::string read_file(const std::string &path)
{
    std::string text;
    if (FILE *f = std::fopen(path.c_str(), "rb")) {
        char piece[4096];
        size_t got;
        while ((got = std::fread(piece, 1, sizeof piece, f)) > 0) text.append(piece, got);
        std::fclose(f);
    }
    return text;
}

// The text without the lines that hold the time of writing or the command line.
std::string without_times(const std::string &text)
{
    std::string kept;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        std::string line = text.substr(at, end - at);
        if (line.find("Listing produced at") == std::string::npos &&
            line.find("<report_generated>") == std::string::npos &&
            line.find("<vivizur_options>") == std::string::npos) {
            kept += line;
        }
        at = end;
    }
    return kept;
}

class PartsTest : public testing::Test {
protected:
    void SetUp() override
    {
        char templ[] = "/tmp/vivizur-parts-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir_ = templ;
        // Descriptions whose functions begin and end with conditions, so that
        // their numbering runs on from one description into the next.
        std::string sym = "ZOR++ sym 9\nMon Jun  3 11:02:17 2024\n";
        for (int k = 0; k < 7; ++k) {
            std::string n = std::to_string(k);
            sym += "@f" + n + ".c\n" + (k == 3 ? "27" : "7") + " 1717405321 0000000" + n + " 0 0\n";
            sym += "0 2 1 0 0 g" + n + "\n75 3 2 0 1 TT\n76 3 2 1 1 F_\n20 4 3 0 1 x && y\n78 5 4 0 1 0\n";
            sym += "79 5 4 0 1 1\n70 5 4 0 1 a || b\n75 5 4 0 1 T_\n76 5 4 1 1 FT\n";
            sym += "13 6 5 0 1 value\n51 7 0 0 0 \"f.c\"\n75 8 6 0 1 TT\n76 8 6 1 1 FF\n";
            sym += "%9,1,1,1,2,1\n";
        }
        sym += "END OF SYMBOLFILE\n";
        FILE *f = std::fopen((dir_ + "/m.sym").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs(sym.c_str(), f);
        std::fclose(f);
    }
    void TearDown() override
    {
        sym_reset();
        prof_reset();
        cmdl_reset();
        err_reset();
        std::system(("rm -rf " + dir_).c_str());
    }

    // Writes the profile and the XML report with the processors given.
    void write(const std::string &view, int32_t processors, const std::string &suffix)
    {
        sym_reset();
        prof_reset();
        cmdl_reset();
        err_reset();
        std::vector<std::string> args = {"vivizur", dir_ + "/m.sym", "-p", dir_ + "/p" + suffix,
                                         "-x", dir_ + "/x" + suffix};
        if (!view.empty()) args.insert(args.begin() + 1, view);
        std::vector<char *> argv;
        for (std::string &a : args) argv.push_back(&a[0]);
        cmdl_parse(static_cast<int>(argv.size()), argv.data());
        cmdl_load_input_files(cmdl_sym_files(), cmdl_dat_files(), false);
        prof_set_processors(processors);
        prof_write_report(REPORT_PROFILE, cmdl_profile_file());
        prof_write_report(REPORT_XML, cmdl_xml_file());
    }

    std::string dir_;
};

} // namespace

// Profiles and documents written in two, three or four parts at once come out
// as those written in order, in every view.
TEST_F(PartsTest, ReportsInPartsAreThoseWrittenInOrder)
{
    for (const char *view : {"-fmcdc", "-fc", "-fd", "-ff", ""}) {
        SCOPED_TRACE(view);
        write(view, 1, ".order");
        std::string profile = read_file(dir_ + "/p.order");
        std::string document = read_file(dir_ + "/x.order");
        ASSERT_GT(profile.size(), 1000u);
        for (int32_t processors : {3, 12, 16}) {
            SCOPED_TRACE(processors);
            std::string suffix = "." + std::to_string(processors);
            write(view, processors, suffix);
            EXPECT_EQ(without_times(read_file(dir_ + "/p" + suffix)), without_times(profile));
            EXPECT_EQ(without_times(read_file(dir_ + "/x" + suffix)), without_times(document));
        }
    }
}
