#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "postcmdl.h"
#include "posterr.h"
#include "postprof.h"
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
