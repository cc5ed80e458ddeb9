/*
 * Tests the statement pass by feeding items through stmt_add_item, calling stmt_compute for the
 * executed and total statement weights, and then reading one pass mark per reported item with
 * stmt_next_exepassed. The pass keeps its state between calls, so each case resets it first, feeds
 * a whole function, computes, and only then reads marks. A new function item drops the tree and
 * its mark cursor. Malformed trees must give zero for both figures and no marks. Depth limits,
 * stack reuse and random item sequences are checked as well.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "poststmt.h"

namespace {

// One item with its fields in the order stmt_add_item takes them; a null text is passed on as an
// empty string by feed.
struct Item {
    int32_t type;
    uint32_t sc_count;
    uint32_t value0;
    uint32_t value1;
    const char *text;
};

// A table row: the hits and all that stmt_compute must give, and the marks read_marks must return.
struct Case {
    const char *name;
    std::vector<Item> items;
    uint32_t hits;
    uint32_t all;
    // One mark per item of a reported type, in file order: '+' passed, '-' not.
    const char *marks;
};

// These are the types that read_marks expects a mark for; if the pass reports other types, every
// later mark in a case is read against the wrong item. In "if not taken" (types 0, 20, 3, 1) only
// 3 and 1 are reported, giving the two marks "+-".
bool is_reported(int32_t type)
{
    return type == 1 || type == 2 || type == 3 || type == 5 || type == 6 || type == 14 ||
           type == 15 || type == 45;
}

// Items go in in file order, because each weight is taken from the sc_count of the item kept
// before it.
void feed(const std::vector<Item> &items)
{
    for (const Item &item : items) {
        stmt_add_item(item.type, item.sc_count, item.value0, item.value1,
                      item.text != nullptr ? item.text : "");
    }
}

// Reads one mark per reported item, then checks that the cursor has run out.
std::string read_marks(const std::vector<Item> &items)
{
    // Marks come out in file order, so they are read in the same walk over the items that feed
    // made; a nonzero mark becomes '+'.
    std::string marks;
    for (const Item &item : items) {
        if (is_reported(item.type)) marks += stmt_next_exepassed() != 0 ? '+' : '-';
    }
    // One more read past the last reported item must give 0; a cursor that ran on would show up
    // here.
    EXPECT_EQ(stmt_next_exepassed(), 0) << "a mark beyond the last reported item";
    return marks;
}

class StmtTest : public ::testing::Test {
protected:
    // The statement state outlives a test, so it is cleared on both sides.
    void SetUp() override { stmt_reset(); }
    void TearDown() override { stmt_reset(); }
};

void check_cases(const std::vector<Case> &cases)
{
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Without this reset the items of the previous case would still be in the tree under this
        // one.
        stmt_reset();
        feed(c.items);
        // Starting at 99 means that a stmt_compute that never writes its outputs cannot pass a
        // case that expects 0.
        uint32_t hits = 99;
        uint32_t all = 99;
        stmt_compute(&hits, &all);
        EXPECT_EQ(hits, c.hits);
        EXPECT_EQ(all, c.all);
        EXPECT_EQ(read_marks(c.items), c.marks);
    }
}

// Items are written {type, sc_count, value0, value1, text}; the weight of an
// item is its sc_count less that of the kept item before it.

TEST_F(StmtTest, StraightCodeAndJumps)
{
    // Weights wrap: 55 weighs 4294967295 minus 0, and the function end weighs 1 minus 4294967295,
    // which is 2 modulo 2^32; together they make 4294967297, which wraps to the expected all of 1.
    check_cases({
        {"function item alone", {{0, 0, 1, 0, ""}}, 0, 0, ""},
        {"executed function", {{0, 0, 1, 0, ""}, {1, 3, 1, 0, ""}}, 3, 3, "-"},
        {"function never called", {{0, 0, 0, 0, ""}, {1, 3, 0, 0, ""}}, 0, 3, "-"},
        {"function_end_nr counts like function_end",
         {{0, 0, 1, 0, ""}, {2, 4, 0, 0, ""}}, 4, 4, "-"},
        {"return with hits 0 after executed code counts one less",
         {{0, 0, 1, 0, ""}, {13, 2, 0, 0, ""}, {1, 3, 1, 0, ""}}, 2, 3, "-"},
        {"return with hits counts whole",
         {{0, 0, 1, 0, ""}, {13, 2, 1, 0, ""}, {1, 3, 0, 0, ""}}, 2, 3, "-"},
        {"code after a return is not executed without its own count",
         {{0, 0, 1, 0, ""}, {13, 2, 1, 0, ""}, {2, 5, 0, 0, ""}}, 2, 5, "-"},
        {"user counter restarts execution",
         {{0, 0, 0, 0, ""}, {55, 2, 4, 0, ""}, {1, 3, 0, 0, ""}}, 3, 3, "-"},
        {"ternary and expression count with the state",
         {{0, 0, 1, 0, ""}, {25, 1, 0, 0, ""}, {85, 3, 0, 0, ""}, {1, 4, 1, 0, ""}},
         4, 4, "-"},
        {"expression with false count alone restarts execution",
         {{0, 0, 0, 0, ""}, {85, 2, 0, 3, ""}, {1, 5, 0, 0, ""}}, 5, 5, "-"},
        {"types outside the tree count with the next kept item",
         {{0, 0, 1, 0, ""}, {75, 1, 9, 0, "T"}, {43, 2, 0, 0, ""}, {56, 2, 0, 0, ""},
          {90, 2, 0, 0, ""}, {50, 2, 0, 0, ""}, {-7, 2, 0, 0, ""}, {999, 2, 0, 0, ""},
          {1, 3, 1, 0, ""}},
         3, 3, "-"},
        {"weights wrap modulo 2^32",
         {{0, 0, 1, 0, ""}, {55, 4294967295u, 1, 0, ""}, {1, 1, 1, 0, ""}}, 1, 1, "-"},
    });
}

// Worked example, "if not taken": the weights are 1, 2 and 2 for the if, its block end and the
// function end, which is 5, plus one for the if, so all is 6; hits is 4 because the body's weight
// of 2 was not executed.
TEST_F(StmtTest, IfChains)
{
    check_cases({
        {"if not taken: body not executed, block end passed",
         {{0, 0, 1, 0, ""}, {20, 1, 0, 5, ""}, {3, 3, 0, 0, ""}, {1, 5, 1, 0, ""}},
         4, 6, "+-"},
        {"if taken without else: its block end passed",
         {{0, 0, 1, 0, ""}, {20, 1, 2, 0, ""}, {3, 3, 0, 0, ""}, {1, 5, 1, 0, ""}},
         6, 6, "+-"},
        {"if taken: the mark goes to the else's block end",
         {{0, 0, 1, 0, ""}, {20, 1, 1, 0, ""}, {3, 3, 0, 0, ""}, {40, 4, 0, 0, ""},
          {3, 6, 0, 0, ""}, {1, 7, 1, 0, ""}},
         5, 8, "-+-"},
        {"only the else body executed",
         {{0, 0, 1, 0, ""}, {20, 1, 0, 1, ""}, {3, 2, 0, 0, ""}, {21, 3, 0, 1, ""},
          {3, 4, 0, 0, ""}, {40, 5, 0, 0, ""}, {3, 7, 0, 0, ""}, {1, 8, 1, 0, ""}},
         8, 10, "+++-"},
        {"const and summed forms chain alike",
         {{0, 0, 1, 0, ""}, {30, 1, 1, 0, ""}, {3, 2, 0, 0, ""}, {31, 3, 0, 0, ""},
          {3, 4, 0, 0, ""}, {71, 5, 0, 0, ""}, {3, 6, 0, 0, ""}, {1, 7, 1, 0, ""}},
         4, 10, "--+-"},
        {"a chain stops at the first link that does not continue it",
         {{0, 0, 1, 0, ""}, {20, 1, 1, 0, ""}, {3, 2, 0, 0, ""}, {20, 3, 0, 0, ""},
          {3, 4, 0, 0, ""}, {1, 5, 1, 0, ""}},
         5, 7, "+--"},
        {"an if in a function never called",
         {{0, 0, 0, 0, ""}, {20, 1, 0, 0, ""}, {3, 3, 0, 0, ""}, {1, 4, 0, 0, ""}},
         0, 5, "--"},
    });
}

// "for_decl reached": the weights 1, 2 and 1 make 4, and one more for the declaration loop gives
// the expected 5; 102 and 103 add one in the same way.
TEST_F(StmtTest, Loops)
{
    check_cases({
        {"while with break and continue",
         {{0, 0, 1, 0, ""}, {22, 1, 3, 1, ""}, {20, 2, 1, 2, ""}, {12, 3, 1, 0, ""},
          {3, 3, 0, 0, ""}, {11, 4, 2, 0, ""}, {3, 5, 0, 0, ""}, {1, 6, 1, 0, ""}},
         7, 8, "++-"},
        {"break with hits 0 after executed code counts whole",
         {{0, 0, 1, 0, ""}, {22, 1, 1, 1, ""}, {12, 3, 0, 0, ""}, {3, 3, 0, 0, ""},
          {1, 4, 1, 0, ""}},
         5, 5, "+-"},
        {"continue with hits 0 after executed code counts one less",
         {{0, 0, 1, 0, ""}, {23, 1, 1, 0, ""}, {11, 3, 0, 0, ""}, {3, 3, 0, 0, ""},
          {1, 4, 1, 0, ""}},
         4, 5, "--"},
        {"break marks the loop and not the if around it",
         {{0, 0, 1, 0, ""}, {23, 1, 1, 0, ""}, {20, 2, 1, 0, ""}, {12, 3, 1, 0, ""},
          {3, 3, 0, 0, ""}, {3, 4, 0, 0, ""}, {1, 5, 1, 0, ""}},
         6, 7, "-+-"},
        {"do with do_while: the false count passes to the next sibling",
         {{0, 0, 1, 0, ""}, {41, 1, 0, 0, ""}, {3, 3, 0, 0, ""}, {24, 4, 2, 1, ""},
          {1, 5, 1, 0, ""}},
         5, 5, "-+"},
        {"break in a do marks the do",
         {{0, 0, 1, 0, ""}, {41, 1, 0, 0, ""}, {12, 2, 1, 0, ""}, {3, 2, 0, 0, ""},
          {34, 3, 0, 0, ""}, {1, 4, 1, 0, ""}},
         4, 4, "+-"},
        {"for_decl reached marks its block end",
         {{0, 0, 1, 0, ""}, {101, 1, 3, 0, ""}, {3, 3, 0, 0, ""}, {1, 4, 1, 0, ""}},
         5, 5, "+-"},
        {"for_range not reached",
         {{0, 0, 0, 0, ""}, {102, 1, 0, 0, ""}, {3, 3, 0, 0, ""}, {1, 4, 0, 0, ""}},
         0, 5, "--"},
        {"for_each_range entered from executed code without own count",
         {{0, 0, 1, 0, ""}, {103, 2, 0, 0, ""}, {3, 3, 0, 0, ""}, {1, 4, 1, 0, ""}},
         4, 5, "+-"},
    });
}

// "switch not reached": the function counts 0, yet 55 with its own count restarts execution, so
// its weight of 1 and the function end's weight of 1 give hits 2; all is 5 weights plus one for
// the switch, which is 6.
TEST_F(StmtTest, Switches)
{
    check_cases({
        {"break with hits targets the switch",
         {{0, 0, 1, 0, ""}, {42, 1, 0, 0, ""}, {14, 2, 2, 0, "1"}, {12, 3, 2, 0, ""},
          {14, 4, 0, 0, "2"}, {12, 5, 0, 0, ""}, {3, 5, 0, 0, ""}, {55, 6, 1, 0, ""},
          {1, 7, 1, 0, ""}},
         5, 8, "--+-"},
        {"reached, no default: passed when the next statement counts",
         {{0, 0, 1, 0, ""}, {42, 1, 0, 0, ""}, {14, 2, 0, 0, ""}, {12, 3, 0, 0, ""},
          {3, 3, 0, 0, ""}, {55, 4, 1, 0, ""}, {1, 5, 1, 0, ""}},
         4, 6, "-+-"},
        {"reached, no default: not passed when the next statement has no count",
         {{0, 0, 1, 0, ""}, {42, 1, 0, 0, ""}, {14, 2, 0, 0, ""}, {12, 3, 0, 0, ""},
          {3, 3, 0, 0, ""}, {55, 4, 0, 0, ""}, {1, 5, 1, 0, ""}},
         3, 6, "---"},
        {"with a default the next statement's count does not pass it",
         {{0, 0, 1, 0, ""}, {42, 1, 0, 0, ""}, {15, 2, 0, 0, ""}, {12, 3, 0, 0, ""},
          {3, 3, 0, 0, ""}, {55, 4, 1, 0, ""}, {1, 5, 1, 0, ""}},
         4, 6, "---"},
        {"missing_default with hits passes the block end",
         {{0, 0, 1, 0, ""}, {42, 1, 0, 0, ""}, {14, 2, 0, 0, "1"}, {12, 3, 0, 0, ""},
          {16, 3, 4, 0, ""}, {3, 3, 0, 0, ""}, {1, 4, 1, 0, ""}},
         3, 5, "-+-"},
        {"missing_default without hits, next statement counted: not passed",
         {{0, 0, 1, 0, ""}, {42, 1, 0, 0, ""}, {14, 2, 0, 0, "1"}, {12, 3, 0, 0, ""},
          {16, 3, 0, 0, ""}, {3, 3, 0, 0, ""}, {55, 4, 1, 0, ""}, {1, 5, 1, 0, ""}},
         4, 6, "---"},
        {"falling through to a case with hits 0 marks it",
         {{0, 0, 1, 0, ""}, {42, 1, 0, 0, ""}, {14, 2, 3, 0, "1"}, {14, 3, 0, 0, "2"},
          {12, 4, 3, 0, ""}, {3, 4, 0, 0, ""}, {1, 5, 1, 0, ""}},
         5, 6, "-++-"},
        {"falling out of the last case passes the block end",
         {{0, 0, 1, 0, ""}, {42, 1, 0, 0, ""}, {15, 2, 1, 0, ""}, {3, 3, 0, 0, ""},
          {1, 4, 1, 0, ""}},
         4, 5, "-+-"},
        {"switch not reached",
         {{0, 0, 0, 0, ""}, {42, 1, 0, 0, ""}, {14, 2, 0, 0, ""}, {3, 3, 0, 0, ""},
          {55, 4, 1, 0, ""}, {1, 5, 0, 0, ""}},
         2, 6, "---"},
    });
}

// A try whose next sibling is no handler makes the whole function unavailable (0, 0), while a
// handler right after the function end forms a function try block.
TEST_F(StmtTest, TryBlocksAndHandlers)
{
    check_cases({
        {"no exception: the handler's block end is passed",
         {{0, 0, 1, 0, ""}, {60, 1, 1, 0, ""}, {3, 2, 0, 0, ""}, {63, 3, 0, 0, ""},
          {3, 4, 0, 0, ""}, {1, 5, 1, 0, ""}},
         4, 5, "-+-"},
        {"exception caught by the first of two handlers",
         {{0, 0, 1, 0, ""}, {60, 1, 2, 0, ""}, {3, 2, 0, 0, ""}, {63, 3, 1, 0, ""},
          {3, 5, 0, 0, ""}, {63, 6, 0, 0, ""}, {3, 7, 0, 0, ""}, {1, 8, 1, 0, ""}},
         6, 7, "+-+-"},
        {"__try with __except and __finally",
         {{0, 0, 1, 0, ""}, {61, 1, 1, 0, ""}, {66, 2, 0, 0, ""}, {3, 2, 0, 0, ""},
          {64, 3, 0, 0, ""}, {3, 4, 0, 0, ""}, {65, 5, 1, 0, ""}, {3, 6, 0, 0, ""},
          {1, 7, 1, 0, ""}},
         4, 6, "-++-"},
        {"try not followed by a handler: not available",
         {{0, 0, 1, 0, ""}, {60, 1, 1, 0, ""}, {3, 2, 0, 0, ""}, {55, 3, 1, 0, ""},
          {1, 4, 1, 0, ""}},
         0, 0, "--"},
        {"function try block, handler entered",
         {{0, 0, 1, 0, ""}, {1, 2, 1, 0, ""}, {63, 3, 1, 0, ""}, {3, 5, 0, 0, ""}},
         4, 4, "++"},
        {"function try block, handler not entered",
         {{0, 0, 1, 0, ""}, {1, 2, 1, 0, ""}, {63, 3, 0, 0, ""}, {3, 5, 0, 0, ""}},
         2, 4, "--"},
        {"function try block with two handlers, the second entered",
         {{0, 0, 1, 0, ""}, {1, 2, 1, 0, ""}, {63, 3, 0, 0, ""}, {3, 4, 0, 0, ""},
          {63, 5, 2, 0, ""}, {3, 6, 0, 0, ""}},
         3, 4, "-++"},
    });
}

// A goto's label is matched by its text, with letter case, and a labelled break goes to the first
// matching label in file order.
TEST_F(StmtTest, GotosAndLabels)
{
    check_cases({
        {"label reached only by a goto with hits 0",
         {{0, 0, 1, 0, ""}, {10, 1, 0, 0, "L"}, {45, 2, 0, 0, "L"}, {1, 3, 1, 0, ""}},
         1, 3, "--"},
        {"label reached by an executed goto",
         {{0, 0, 1, 0, ""}, {10, 1, 1, 0, "L"}, {45, 2, 0, 0, "L"}, {1, 3, 1, 0, ""}},
         2, 3, "+-"},
        {"backward goto from a nested block",
         {{0, 0, 1, 0, ""}, {45, 1, 0, 0, "again"}, {22, 2, 1, 0, ""},
          {10, 3, 1, 0, "again"}, {3, 3, 0, 0, ""}, {1, 4, 1, 0, ""}},
         5, 5, "+--"},
        {"label texts compare with letter case",
         {{0, 0, 1, 0, ""}, {10, 1, 1, 0, "l"}, {45, 2, 0, 0, "L"}, {1, 3, 1, 0, ""}},
         2, 3, "--"},
        {"labelled break marks the outer loop",
         {{0, 0, 1, 0, ""}, {45, 0, 0, 0, "outer"}, {22, 1, 1, 0, ""}, {22, 2, 1, 0, ""},
          {12, 3, 1, 0, "outer"}, {3, 3, 0, 0, ""}, {3, 3, 0, 0, ""}, {1, 4, 1, 0, ""}},
         6, 6, "--+-"},
        {"labelled break to a chain marks the last link",
         {{0, 0, 1, 0, ""}, {45, 0, 0, 0, "L"}, {20, 1, 1, 0, ""}, {12, 2, 1, 0, "L"},
          {3, 2, 0, 0, ""}, {40, 3, 0, 0, ""}, {3, 4, 0, 0, ""}, {1, 5, 1, 0, ""}},
         4, 6, "--+-"},
        {"labelled break to another statement marks nothing",
         {{0, 0, 1, 0, ""}, {45, 0, 0, 0, "L"}, {55, 1, 1, 0, ""}, {22, 2, 1, 0, ""},
          {12, 3, 1, 0, "L"}, {3, 3, 0, 0, ""}, {1, 4, 1, 0, ""}},
         5, 5, "---"},
        {"labelled break without its label marks nothing",
         {{0, 0, 1, 0, ""}, {22, 1, 1, 0, ""}, {12, 2, 1, 0, "nowhere"}, {3, 2, 0, 0, ""},
          {1, 3, 1, 0, ""}},
         4, 4, "--"},
        // The first label in file order is the one inside the outer loop, even
        // though a label of the same text stands at a shallower level later.
        {"labelled break takes the first label in file order",
         {{0, 0, 1, 0, ""}, {22, 1, 1, 0, ""}, {45, 1, 0, 0, "L"}, {22, 2, 1, 0, ""},
          {12, 3, 1, 0, "L"}, {3, 3, 0, 0, ""}, {3, 3, 0, 0, ""}, {45, 3, 0, 0, "L"},
          {22, 4, 1, 0, ""}, {3, 4, 0, 0, ""}, {1, 5, 1, 0, ""}},
         8, 8, "-+----"},
        {"an executed goto after the function end names a label inside it",
         {{0, 0, 1, 0, ""}, {13, 1, 1, 0, ""}, {45, 2, 0, 0, "L"}, {1, 3, 0, 0, ""},
          {63, 4, 1, 0, ""}, {10, 5, 1, 0, "L"}, {3, 5, 0, 0, ""}},
         3, 4, "++-"},
        {"plain break outside any loop: not available",
         {{0, 0, 1, 0, ""}, {20, 1, 1, 0, ""}, {12, 2, 1, 0, ""}, {3, 2, 0, 0, ""},
          {1, 3, 1, 0, ""}},
         0, 0, "--"},
        {"plain break with hits 0 outside any loop is harmless",
         {{0, 0, 1, 0, ""}, {12, 2, 0, 0, ""}, {1, 3, 1, 0, ""}}, 3, 3, "-"},
    });
}

// Lambda starts save the execution state and lambda ends restore it, so a lambda's own counts do
// not leak into the code around it.
TEST_F(StmtTest, Lambdas)
{
    check_cases({
        {"lambda never called",
         {{0, 0, 1, 0, ""}, {4, 1, 0, 0, ""}, {5, 3, 0, 0, ""}, {1, 4, 1, 0, ""}},
         2, 4, "+-"},
        {"lambda called in a function never called",
         {{0, 0, 0, 0, ""}, {4, 1, 2, 0, ""}, {6, 3, 0, 0, ""}, {1, 4, 0, 0, ""}},
         2, 4, "--"},
        {"inner lambda end restores the outer body's state",
         {{0, 0, 1, 0, ""}, {4, 1, 0, 0, ""}, {4, 2, 1, 0, ""}, {5, 3, 1, 0, ""},
          {5, 4, 0, 0, ""}, {1, 5, 1, 0, ""}},
         3, 5, "---"},
        {"outer lambda end takes the state saved at the inner start",
         {{0, 0, 0, 0, ""}, {4, 1, 2, 0, ""}, {4, 2, 0, 0, ""}, {5, 3, 0, 0, ""},
          {5, 4, 0, 0, ""}, {1, 5, 0, 0, ""}},
         3, 5, "++-"},
    });
}

// Summing the weights gives 14; without the handler's 2 that is 12, and one each for 20, 42, 60
// and 100 brings it to 16; with every counter 0, hits is 0.
TEST_F(StmtTest, NothingExecutedCountsEveryStatement)
{
    // Weights without the handler's, plus one for each if, switch, try and
    // declaration loop.
    check_cases({
        {"all counters zero",
         {{0, 0, 0, 0, ""}, {20, 1, 0, 0, ""}, {3, 2, 0, 0, ""}, {42, 4, 0, 0, ""},
          {14, 5, 0, 0, ""}, {3, 5, 0, 0, ""}, {60, 6, 0, 0, ""}, {3, 7, 0, 0, ""},
          {63, 9, 0, 0, ""}, {3, 10, 0, 0, ""}, {100, 11, 0, 0, ""}, {3, 12, 0, 0, ""},
          {13, 13, 0, 0, ""}, {1, 14, 0, 0, ""}},
         0, 16, "-------"},
    });
}

TEST_F(StmtTest, InvalidTrees)
{
    // A malformed tree needs only its items; it has no expected figures because every such case
    // must give zero.
    struct Invalid {
        const char *name;
        std::vector<Item> items;
    };
    // Each row breaks one nesting rule: a link or handler with no statement before it to follow,
    // an end item that does not match the open block, items after the function end, or a function
    // end at sc_count 0.
    const std::vector<Invalid> cases = {
        {"else without if", {{0, 0, 1, 0, ""}, {40, 1, 0, 0, ""}, {3, 2, 0, 0, ""}, {1, 3, 1, 0, ""}}},
        {"else after a loop",
         {{0, 0, 1, 0, ""}, {22, 1, 1, 0, ""}, {3, 2, 0, 0, ""}, {40, 3, 0, 0, ""},
          {3, 4, 0, 0, ""}, {1, 5, 1, 0, ""}}},
        {"else_if as first child", {{0, 0, 1, 0, ""}, {21, 1, 0, 0, ""}, {3, 2, 0, 0, ""}, {1, 3, 1, 0, ""}}},
        {"catch after a plain statement",
         {{0, 0, 1, 0, ""}, {55, 1, 1, 0, ""}, {63, 2, 0, 0, ""}, {3, 3, 0, 0, ""}, {1, 4, 1, 0, ""}}},
        {"catch as first child", {{0, 0, 1, 0, ""}, {63, 1, 0, 0, ""}, {3, 2, 0, 0, ""}, {1, 3, 1, 0, ""}}},
        {"function end with statement count 0", {{0, 0, 1, 0, ""}, {1, 0, 1, 0, ""}}},
        {"block end after the function end",
         {{0, 0, 1, 0, ""}, {1, 1, 1, 0, ""}, {3, 2, 0, 0, ""}}},
        {"function end after the function end",
         {{0, 0, 1, 0, ""}, {1, 1, 1, 0, ""}, {2, 2, 0, 0, ""}}},
        {"block end closing the function", {{0, 0, 1, 0, ""}, {3, 1, 0, 0, ""}}},
        {"block end closing a lambda",
         {{0, 0, 1, 0, ""}, {4, 1, 0, 0, ""}, {3, 2, 0, 0, ""}, {1, 3, 1, 0, ""}}},
        {"lambda end closing a loop",
         {{0, 0, 1, 0, ""}, {22, 1, 0, 0, ""}, {5, 2, 0, 0, ""}, {1, 3, 1, 0, ""}}},
        {"function end closing a loop",
         {{0, 0, 1, 0, ""}, {22, 1, 0, 0, ""}, {1, 2, 0, 0, ""}, {3, 3, 0, 0, ""}}},
        {"lambda end closing the function", {{0, 0, 1, 0, ""}, {6, 1, 0, 0, ""}}},
    };
    // Two reads after an invalid tree both give 0, so no cursor is left over from the failed
    // build.
    for (const Invalid &c : cases) {
        SCOPED_TRACE(c.name);
        stmt_reset();
        feed(c.items);
        uint32_t hits = 99;
        uint32_t all = 99;
        stmt_compute(&hits, &all);
        EXPECT_EQ(hits, 0u);
        EXPECT_EQ(all, 0u);
        EXPECT_EQ(stmt_next_exepassed(), 0);
        EXPECT_EQ(stmt_next_exepassed(), 0);
    }
}

TEST_F(StmtTest, ItemsBeforeAnyFunctionLeaveNoTree)
{
    // Neither item follows a function item, so no tree is built, even though the sequence ends
    // like a function.
    stmt_add_item(55, 1, 1, 0, "");
    stmt_add_item(1, 2, 1, 0, "");
    uint32_t hits = 99;
    uint32_t all = 99;
    stmt_compute(&hits, &all);
    EXPECT_EQ(hits, 0u);
    EXPECT_EQ(all, 0u);
    EXPECT_EQ(stmt_next_exepassed(), 0);
}

TEST_F(StmtTest, FunctionItemStartsAFreshValidTree)
{
    // The first feed (an else without an if) is malformed, but the function item of the second
    // starts again: the weights 1, 1 and 2 make 4, plus one for the if gives all 5, and the single
    // reported block end gives mark 1.
    feed({{0, 0, 1, 0, ""}, {40, 1, 0, 0, ""}});
    feed({{0, 10, 1, 0, ""}, {20, 11, 0, 1, ""}, {3, 12, 0, 0, ""}, {1, 14, 1, 0, ""}});
    uint32_t hits = 0;
    uint32_t all = 0;
    stmt_compute(&hits, &all);
    EXPECT_EQ(hits, 4u);
    EXPECT_EQ(all, 5u);
    EXPECT_EQ(stmt_next_exepassed(), 1);
    EXPECT_EQ(stmt_next_exepassed(), 0);
    EXPECT_EQ(stmt_next_exepassed(), 0);
}

TEST_F(StmtTest, MarksNeedTheComputeOfTheCurrentTree)
{
    // The tree is computed here, so its marks could be read at this point.
    feed({{0, 0, 1, 0, ""}, {20, 1, 0, 1, ""}, {3, 2, 0, 0, ""}, {1, 3, 1, 0, ""}});
    uint32_t hits = 0;
    uint32_t all = 0;
    stmt_compute(&hits, &all);
    // A new function item drops the old tree and with it the cursor.
    stmt_add_item(0, 5, 1, 0, "");
    // The cursor of the computed tree does not survive the new function item, and the new tree has
    // not been computed.
    EXPECT_EQ(stmt_next_exepassed(), 0);
}

// Builds depth loops nested inside each other with sc_count 1 to depth, closes them all at
// sc_count depth, and ends the function at depth + 1.
std::vector<Item> nested_loops(int depth)
{
    std::vector<Item> items = {{0, 0, 1, 0, ""}};
    for (int i = 1; i <= depth; i++) items.push_back({22, static_cast<uint32_t>(i), 1, 1, ""});
    for (int i = 0; i < depth; i++) items.push_back({3, static_cast<uint32_t>(depth), 0, 0, ""});
    items.push_back({1, static_cast<uint32_t>(depth + 1), 1, 0, ""});
    return items;
}

TEST_F(StmtTest, NestingDepth)
{
    // Nesting 499 deep still computes: every loop's block end is passed, and the function end is
    // not.
    std::vector<Item> deepest = nested_loops(499);
    feed(deepest);
    uint32_t hits = 0;
    uint32_t all = 0;
    stmt_compute(&hits, &all);
    EXPECT_EQ(hits, 2u * 499 + 1);
    EXPECT_EQ(all, 2u * 499 + 1);
    EXPECT_EQ(read_marks(deepest), std::string(499, '+') + "-");

    stmt_reset();
    // One level more, 500, leaves the figures at 0 and gives no marks.
    std::vector<Item> too_deep = nested_loops(500);
    feed(too_deep);
    stmt_compute(&hits, &all);
    EXPECT_EQ(hits, 0u);
    EXPECT_EQ(all, 0u);
    EXPECT_EQ(stmt_next_exepassed(), 0);
}

TEST_F(StmtTest, ClosedBlocksFreeTheirStackEntries)
{
    // Each loop is closed before the next one opens, so the nesting never goes past 1, although
    // 1000 loops are opened in all.
    std::vector<Item> items = {{0, 0, 1, 0, ""}};
    for (int i = 0; i < 1000; i++) {
        items.push_back({22, static_cast<uint32_t>(2 * i + 1), 1, 0, ""});
        items.push_back({3, static_cast<uint32_t>(2 * i + 2), 0, 0, ""});
    }
    items.push_back({1, 2001, 1, 0, ""});
    feed(items);
    uint32_t hits = 0;
    uint32_t all = 0;
    stmt_compute(&hits, &all);
    // The weights add up to the final sc_count of 2001, and with one more for each of the 1000
    // loops that is 3001; this only holds if closed blocks give their stack entries back.
    EXPECT_EQ(all, 3001u);
}

// Trees whose items stop inside an open block: nothing past the last item is
// looked at, and the walk ends where its next node is missing.
TEST_F(StmtTest, TreesCutShort)
{
    check_cases({
        {"open if", {{0, 0, 1, 0, ""}, {20, 1, 1, 0, ""}}, 2, 2, ""},
        {"open if with a statement", {{0, 0, 1, 0, ""}, {20, 1, 1, 0, ""}, {55, 3, 1, 0, ""}},
         4, 4, ""},
        {"try block without a handler after it",
         {{0, 0, 1, 0, ""}, {60, 1, 1, 0, ""}, {3, 2, 0, 0, ""}}, 3, 3, "-"},
        {"handler run without a following statement",
         {{0, 0, 1, 0, ""}, {60, 1, 1, 0, ""}, {3, 2, 0, 0, ""}, {63, 3, 0, 0, ""},
          {3, 4, 0, 0, ""}},
         3, 4, "--"},
        {"do_while as the last item",
         {{0, 0, 1, 0, ""}, {41, 1, 0, 0, ""}, {3, 2, 0, 0, ""}, {24, 3, 1, 1, ""}}, 3, 3, "-"},
        {"switch as the last block",
         {{0, 0, 1, 0, ""}, {42, 1, 0, 0, ""}, {14, 2, 0, 0, ""}, {3, 2, 0, 0, ""}}, 2, 3, "--"},
        {"chain link as the last block",
         {{0, 0, 1, 0, ""}, {20, 1, 1, 0, ""}, {3, 2, 0, 0, ""}}, 3, 3, "+"},
        {"labelled break whose label is the last item",
         {{0, 0, 1, 0, ""}, {22, 1, 1, 0, ""}, {12, 2, 1, 0, "L"}, {3, 2, 0, 0, ""},
          {45, 3, 0, 0, "L"}},
         3, 4, "--"},
    });
}

// Any sequence of items, however malformed, must build, walk and read marks
// without touching memory it does not own.
TEST_F(StmtTest, ArbitraryItemSequencesAreSafe)
{
    // The list holds types the pass knows, types it skips, and -1, so that both known and unknown
    // types get mixed in.
    const int32_t types[] = {0,  1,  2,  3,  4,  5,  6,  10, 11, 12, 13, 14, 15, 16, 20, 21, 22,
                             23, 24, 25, 30, 31, 32, 33, 34, 35, 40, 41, 42, 43, 45, 50, 55, 60,
                             61, 62, 63, 64, 65, 66, 70, 71, 72, 73, 74, 75, 85, 100, 104, -1};
    // Two label texts and an empty one make matches between gotos, breaks and labels likely.
    const char *texts[] = {"", "L", "M"};
    // The fixed seed makes every run feed the same sequences.
    std::mt19937 random(12345);
    for (int round = 0; round < 3000; round++) {
        // The state is never reset between rounds, so each round adds onto whatever the last one
        // left.
        int length = static_cast<int>(random() % 40);
        uint32_t sc = 0;
        // Only even rounds start with a function item; odd rounds add items onto the tree left by
        // the round before.
        if (round % 2 == 0) stmt_add_item(0, 0, random() % 2, 0, "");
        for (int i = 0; i < length; i++) {
            int32_t type = types[random() % (sizeof types / sizeof types[0])];
            // sc_count never falls, growing by 0, 1 or 2 per item, so repeated equal counts give
            // weights of zero.
            sc += random() % 3;
            stmt_add_item(type, sc, random() % 3, random() % 3, texts[random() % 3]);
        }
        uint32_t hits = 0;
        uint32_t all = 0;
        stmt_compute(&hits, &all);
        // Fifty reads is more than the at most 40 items of a round, so the cursor is always driven
        // past its end.
        for (int i = 0; i < 50; i++) stmt_next_exepassed();
    }
}

} // namespace
