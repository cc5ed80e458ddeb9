/*
 * Exercises a module that takes TRUE and FALSE outcome vectors of a decision and, for each
 * condition, pairs TRUE with FALSE vectors that differ in that condition; it also tests the small
 * string buffer the pair texts are written into. Each run adds vectors with mcdc_add_vector, calls
 * mcdc_make_pairs once, then drains mcdc_next_condition until it returns false. The module keeps
 * this state globally, so the fixture resets it around every test. A reference model recomputes
 * the pairs from the same vectors for randomized comparison, and a hook that fails the nth
 * allocation drives the buffer's failure paths.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "postmcdc.h"

namespace {

// One added vector: outcome 1 is TRUE, and any other outcome goes with the FALSE vectors in the
// reference model. A count of 0 makes every pair that uses the vector not covered. The text holds
// one T, F or _ per condition, and other characters are dropped.
struct Vector {
    uint8_t outcome; // 1 TRUE, 0 FALSE
    uint32_t count;
    const char *text;
};

// One yielded condition: not_covered is 1 when the chosen pair uses a zero-count vector, condition
// is 1-based, and text lists the chosen pair first and then the rest, e.g. "2 + 3, 1 - 3".
struct Result {
    uint8_t not_covered;
    uint32_t condition;
    std::string text;

    bool operator==(const Result &other) const
    {
        return not_covered == other.not_covered && condition == other.condition &&
               text == other.text;
    }
};

// Lets gtest print mismatching results readably, showing not_covered as a number rather than as a
// raw byte.
std::ostream &operator<<(std::ostream &out, const Result &r)
{
    return out << "{" << int(r.not_covered) << ", " << r.condition << ", \"" << r.text << "\"}";
}

struct Case {
    const char *name;
    std::vector<Vector> vectors;
    std::vector<Result> results;
};

// Evaluates whatever vectors were already added together with these, so evaluate({}) evaluates
// only earlier additions.
std::vector<Result> evaluate(const std::vector<Vector> &vectors)
{
    for (const Vector &v : vectors) mcdc_add_vector(v.outcome, v.count, v.text);
    mcdc_make_pairs();
    StrBuf *text = sbuf_create(0);
    std::vector<Result> results;
    // Seeded with 7, a value the module never yields, so a first call that leaves it unwritten
    // shows up in the comparison.
    uint8_t not_covered = 7;
    uint32_t condition = 0;
    while (mcdc_next_condition(&not_covered, &condition, text)) {
        results.push_back({not_covered, condition, sbuf_data(text)});
        // Bounds the loop so that an iterator that never ends fails the test instead of hanging
        // it.
        if (results.size() > 10000) break;
    }
    // Once exhausted, the module leaves the text empty and keeps returning false.
    EXPECT_STREQ(sbuf_data(text), "");
    EXPECT_FALSE(mcdc_next_condition(&not_covered, &condition, text));
    sbuf_destroy(&text);
    return results;
}

class McdcTest : public ::testing::Test {
protected:
    // The module's state is global, so it is cleared before and after each test to keep tests
    // independent.
    void SetUp() override { mcdc_reset(); }
    void TearDown() override { mcdc_reset(); }
};

TEST_F(McdcTest, PairsAndTheirTexts)
{
    // Texts number the vectors in the order added, TRUE and FALSE alike; " - " joins a pair that
    // uses a zero-count vector and " + " joins a covered one. In the first case, condition 1 pairs
    // TT with F_ (the _ matches the other T), and vector 2 has count 0, giving "1 - 2"; condition
    // 2 pairs TT with TF, both counted, giving "1 + 3".
    const std::vector<Case> cases = {
        {"two conditions, one pair each",
         {{1, 3, "TT"}, {0, 0, "F_"}, {0, 2, "TF"}},
         {{1, 1, "1 - 2"}, {0, 2, "1 + 3"}}},
        {"covered pair chosen after an uncovered one",
         {{1, 0, "T"}, {1, 4, "T"}, {0, 1, "F"}},
         {{0, 1, "2 + 3, 1 - 3"}}},
        {"nothing covered: the first pair is chosen",
         {{1, 0, "T"}, {0, 0, "F"}, {0, 5, "F"}},
         {{1, 1, "1 - 2, 1 - 3"}}},
        {"a and (b or c)",
         {{1, 5, "TT_"}, {1, 0, "TFT"}, {0, 2, "F__"}, {0, 1, "TFF"}},
         {{0, 1, "1 + 3, 2 - 3"}, {0, 2, "1 + 4"}, {1, 3, "2 - 4"}}},
        {"TRUE and FALSE vectors are numbered together",
         {{0, 1, "F"}, {1, 1, "T"}},
         {{0, 1, "2 + 1"}}},
        {"characters other than T, F and _ are dropped",
         {{1, 3, " T, T "}, {0, 0, "F _\t"}, {0, 2, "T-F"}},
         {{1, 1, "1 - 2"}, {0, 2, "1 + 3"}}},
        {"no TRUE vector yields nothing", {{0, 1, "F"}, {0, 1, "T"}}, {}},
        {"nothing added yields nothing", {}, {}},
        {"a first TRUE vector without conditions yields nothing",
         {{1, 1, "xyz"}, {0, 1, "F"}}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty module, since the fixture's reset runs only once per
        // test.
        mcdc_reset();
        EXPECT_EQ(evaluate(c.vectors), c.results);
    }
}

// Vectors shorter than the first TRUE vector take no part in any pair; a
// condition without a pair is yielded as not covered with an empty text;
// positions after the first TRUE vector's length are not looked at.
TEST_F(McdcTest, MalformedVectors)
{
    // A vector with fewer conditions than the first TRUE vector never pairs. F is one short of TT,
    // so neither condition finds a pair and both come back not covered with empty text.
    const std::vector<Case> cases = {
        {"short FALSE vector: no pairs at all",
         {{1, 1, "TT"}, {0, 1, "F"}},
         {{1, 1, ""}, {1, 2, ""}}},
        {"short vector skipped, the others pair",
         {{1, 1, "TT"}, {0, 1, "T"}, {0, 1, "FT"}},
         {{0, 1, "1 + 3"}, {1, 2, ""}}},
        {"short later TRUE vector skipped",
         {{1, 1, "TT"}, {1, 1, ""}, {0, 1, "FT"}},
         {{0, 1, "1 + 3"}, {1, 2, ""}}},
        {"longer vectors compared on the first TRUE vector's length",
         {{1, 1, "T"}, {0, 1, "FTTT"}},
         {{0, 1, "1 + 2"}}},
        {"vectors that equal each other never pair",
         {{1, 1, "TF"}, {0, 1, "TF"}},
         {{1, 1, ""}, {1, 2, ""}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        mcdc_reset();
        EXPECT_EQ(evaluate(c.vectors), c.results);
    }
}

TEST_F(McdcTest, NextDecisionStartsAfresh)
{
    // A decision with no TRUE vector yields nothing. evaluate does no reset, so numbering from 1
    // in the next call shows that draining the results discarded the earlier vectors.
    EXPECT_EQ(evaluate({{0, 1, "F"}, {0, 1, "F"}}), std::vector<Result>{});
    // The FALSE vectors above are gone and numbering starts at 1 again.
    EXPECT_EQ(evaluate({{1, 1, "T"}, {0, 0, "F"}}), (std::vector<Result>{{1, 1, "1 - 2"}}));
}

TEST_F(McdcTest, EvaluatingAgainDropsUnreadResults)
{
    // Only the first of the two conditions is read before new vectors arrive; the unread second
    // condition must not show up in the next evaluation's results.
    mcdc_add_vector(1, 1, "TT");
    mcdc_add_vector(0, 1, "FT");
    mcdc_make_pairs();
    StrBuf *text = sbuf_create(0);
    uint8_t not_covered = 0;
    uint32_t condition = 0;
    ASSERT_TRUE(mcdc_next_condition(&not_covered, &condition, text));
    sbuf_destroy(&text);
    EXPECT_EQ(evaluate({{1, 2, "T"}, {0, 2, "F"}}), (std::vector<Result>{{0, 1, "1 + 2"}}));
}

TEST_F(McdcTest, LongTextsGrowTheBuffer)
{
    // One TRUE vector against 39 FALSE ones gives condition 1 thirty-nine covered pairs, 1 + 2
    // through 1 + 40, far beyond the 15 bytes a buffer created with capacity 0 starts with.
    std::vector<Vector> vectors = {{1, 1, "T"}};
    std::string expected = "1 + 2";
    for (uint32_t seq = 2; seq <= 40; seq++) {
        vectors.push_back({0, 1, "F"});
        if (seq > 2) expected += ", 1 + " + std::to_string(seq);
    }
    EXPECT_EQ(evaluate(vectors), (std::vector<Result>{{0, 1, expected}}));
}

TEST_F(McdcTest, WideDecision)
{
    // Each FALSE vector differs from the TRUE one in a single condition.
    const size_t n = 4095;
    // Vector 1 is all T, and FALSE vector i+2 flips only condition i+1. Its count i % 2 makes each
    // odd-numbered condition c use a zero-count vector, reported as "1 - c+1" and not covered,
    // while even ones report "1 + c+1".
    std::string all_true(n, 'T');
    mcdc_add_vector(1, 1, all_true.c_str());
    for (size_t i = 0; i < n; i++) {
        std::string v = all_true;
        v[i] = 'F';
        mcdc_add_vector(0, i % 2, v.c_str());
    }
    mcdc_make_pairs();
    StrBuf *text = sbuf_create(4096);
    uint8_t not_covered = 0;
    uint32_t condition = 0;
    for (uint32_t i = 1; i <= n; i++) {
        ASSERT_TRUE(mcdc_next_condition(&not_covered, &condition, text));
        EXPECT_EQ(condition, i);
        EXPECT_EQ(not_covered, i % 2 == 1 ? 1 : 0);
        EXPECT_EQ(std::string(sbuf_data(text)),
                  "1 " + std::string(i % 2 == 1 ? "-" : "+") + " " + std::to_string(i + 1));
    }
    EXPECT_FALSE(mcdc_next_condition(&not_covered, &condition, text));
    sbuf_destroy(&text);
}

// Vectors of any length and content, in any mix, never make the evaluation
// read outside a vector, and each condition of the first TRUE vector yields
// exactly one result.
TEST_F(McdcTest, ArbitraryVectorsAreSafe)
{
    // Space and x are outside the condition alphabet and get dropped, so only T, F and _ count
    // toward the number of conditions.
    const char alphabet[] = "TF_ x";
    // A fixed seed keeps every round reproducible.
    std::mt19937 random(2106);
    for (int round = 0; round < 500; round++) {
        size_t first_true_length = 0;
        bool have_true = false;
        int count = static_cast<int>(random() % 12);
        for (int i = 0; i < count; i++) {
            std::string text;
            size_t length = random() % 9;
            for (size_t k = 0; k < length; k++) text += alphabet[random() % 5];
            // Outcomes range over 0 to 2, so values other than 0 and 1 are fed in as well; only
            // the first outcome-1 vector fixes how many conditions are reported.
            uint8_t outcome = static_cast<uint8_t>(random() % 3);
            if (outcome == 1 && !have_true) {
                have_true = true;
                for (char c : text) first_true_length += (c == 'T' || c == 'F' || c == '_');
            }
            mcdc_add_vector(outcome, random() % 2, text.c_str());
        }
        // Nothing more is added here; the round's vectors are evaluated and drained, which leaves
        // the module empty for the next round without a reset.
        std::vector<Result> results = evaluate({});
        // Whatever the other vectors look like, there is exactly one result per retained character
        // of the first TRUE vector, numbered from 1 upward.
        ASSERT_EQ(results.size(), first_true_length);
        for (size_t i = 0; i < results.size(); i++) EXPECT_EQ(results[i].condition, i + 1);
    }
}

// The pairs of a decision, their order and the choice, worked out condition
// by condition, TRUE vector by TRUE vector, FALSE vector by FALSE vector, and
// compared with the evaluation on many small decisions whose vectors are all
// as long as the first TRUE vector or longer.
std::vector<Result> pairs_by_condition(const std::vector<Vector> &vectors)
{
    // Each vector keeps the sequence number it shares with vectors of both outcomes, and is split
    // into the TRUE or FALSE list by its outcome.
    struct Numbered {
        uint32_t seq;
        uint32_t count;
        std::string text;
    };
    std::vector<Numbered> trues;
    std::vector<Numbered> falses;
    uint32_t seq = 1;
    for (const Vector &v : vectors) (v.outcome == 1 ? trues : falses).push_back({seq++, v.count, v.text});
    // The first TRUE vector's length sets the number of conditions. Callers keep every vector at
    // least this long, because the loops below index each text up to n unchecked.
    const size_t n = trues.empty() ? 0 : trues[0].text.size();
    std::vector<Result> results;
    for (size_t i = 0; i < n; i++) {
        struct Found {
            bool not_covered;
            std::string text;
        };
        std::vector<Found> found;
        for (const Numbered &t : trues) {
            for (const Numbered &f : falses) {
                // Pairing rule: the two texts differ at i (T against _ counts as different), and
                // at every other position they are equal or one of them is _. For example, at i =
                // 1, TT and F_ fail because position 0 holds T against F.
                bool pair = t.text[i] != f.text[i];
                for (size_t j = 0; j < n && pair; j++) {
                    if (j != i && t.text[j] != f.text[j] && t.text[j] != '_' && f.text[j] != '_') {
                        pair = false;
                    }
                }
                if (!pair) continue;
                bool not_covered = t.count == 0 || f.count == 0;
                found.push_back({not_covered, std::to_string(t.seq) + (not_covered ? " - " : " + ") +
                                                  std::to_string(f.seq)});
            }
        }
        // A condition with no pair is not covered and has empty text.
        if (found.empty()) {
            results.push_back({1, static_cast<uint32_t>(i + 1), ""});
            continue;
        }
        // Takes the first covered pair, or the first pair when none is covered. The chosen text
        // leads, and the others follow in found order: by TRUE vector, then by FALSE vector.
        size_t chosen = 0;
        while (chosen < found.size() && found[chosen].not_covered) chosen++;
        if (chosen == found.size()) chosen = 0;
        std::string text = found[chosen].text;
        for (size_t k = 0; k < found.size(); k++) {
            if (k != chosen) text += ", " + found[k].text;
        }
        results.push_back({found[chosen].not_covered ? uint8_t(1) : uint8_t(0),
                           static_cast<uint32_t>(i + 1), text});
    }
    return results;
}

TEST_F(McdcTest, PairOrderAndChoiceFollowConditionThenVectors)
{
    std::mt19937 random(75);
    const char letters[] = "TF_";
    for (int round = 0; round < 2000; round++) {
        // Each round has one to four conditions.
        size_t n = 1 + random() % 4;
        std::vector<std::string> texts;
        std::vector<Vector> vectors;
        int count = 1 + static_cast<int>(random() % 8);
        // All texts are built before any pointer into them is taken, so the texts vector growing
        // cannot move storage that the vectors already point into.
        for (int i = 0; i < count; i++) {
            std::string text;
            // Most vectors have exactly n positions; one in eight gets a spare one, to check that
            // positions past the first TRUE vector's length are ignored.
            size_t length = n + (random() % 4 == 0 ? random() % 2 : 0);
            for (size_t k = 0; k < length; k++) text += letters[random() % 3];
            texts.push_back(text);
        }
        for (int i = 0; i < count; i++) {
            // The first vector is always TRUE, and a third of the counts are zero, so uncovered
            // pairs come up often.
            uint8_t outcome = i == 0 ? 1 : static_cast<uint8_t>(random() % 2);
            vectors.push_back({outcome, static_cast<uint32_t>(random() % 3 == 0 ? 0 : 1),
                               texts[i].c_str()});
        }
        // The first TRUE vector sets the number of conditions.
        texts[0].resize(n);
        // The first text is cut to exactly n, so its pointer is taken again after the resize.
        vectors[0].text = texts[0].c_str();
        SCOPED_TRACE(round);
        mcdc_reset();
        ASSERT_EQ(evaluate(vectors), pairs_by_condition(vectors));
    }
}

// Requested capacities below 15 are raised to 15, and those above 32000, UINT64_MAX included, are
// cut to 32000.
TEST(SbufTest, CapacityIsClamped)
{
    const struct {
        uint64_t requested;
        uint64_t capacity;
    } cases[] = {{0, 15}, {14, 15}, {15, 15}, {4096, 4096}, {32000, 32000},
                 {100000, 32000}, {UINT64_MAX, 32000}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.requested);
        StrBuf *buf = sbuf_create(c.requested);
        ASSERT_NE(buf, nullptr);
        EXPECT_EQ(buf->capacity, c.capacity);
        EXPECT_EQ(buf->length, 0u);
        EXPECT_STREQ(sbuf_data(buf), "");
        sbuf_destroy(&buf);
        // Destroy takes the pointer's address and sets the pointer to null.
        EXPECT_EQ(buf, nullptr);
    }
}

TEST(SbufTest, AppendClearAndGrow)
{
    StrBuf *buf = sbuf_create(0);
    ASSERT_NE(buf, nullptr);
    // The length argument is an upper bound: at most that many bytes are copied, and copying stops
    // at the end of the string, so "" with 10 adds nothing and "xy" with UINT64_MAX adds two.
    EXPECT_TRUE(sbuf_append(buf, "abcdef", 3));
    EXPECT_STREQ(sbuf_data(buf), "abc");
    EXPECT_TRUE(sbuf_append(buf, "", 10));
    EXPECT_STREQ(sbuf_data(buf), "abc");
    EXPECT_EQ(buf->length, 3u);
    EXPECT_TRUE(sbuf_append(buf, "xy", UINT64_MAX));
    EXPECT_STREQ(sbuf_data(buf), "abcxy");
    EXPECT_EQ(buf->capacity, 15u);

    // Growing takes exactly the room needed.
    EXPECT_TRUE(sbuf_append(buf, "0123456789012345", 100));
    // Five bytes plus sixteen need 21, and the capacity becomes exactly 21 rather than some
    // rounded-up amount.
    EXPECT_EQ(buf->length, 21u);
    EXPECT_EQ(buf->capacity, 21u);
    EXPECT_STREQ(sbuf_data(buf), "abcxy0123456789012345");

    // Clearing empties the text but keeps the room already allocated.
    sbuf_clear(buf);
    EXPECT_EQ(buf->length, 0u);
    EXPECT_STREQ(sbuf_data(buf), "");
    EXPECT_EQ(buf->capacity, 21u);
    sbuf_destroy(&buf);
    // A second destroy on the now-null pointer is accepted and changes nothing.
    sbuf_destroy(&buf);
    EXPECT_EQ(buf, nullptr);
}

TEST(SbufTest, AllocationFailures)
{
    // The record, then the text block.
    for (uint32_t nth : {1u, 2u}) {
        SCOPED_TRACE(nth);
        // sbuf_fail_allocation(n) makes the nth allocation from now on fail, and 0 turns the hook
        // off. Creation allocates twice, so failing either allocation yields null.
        sbuf_fail_allocation(nth);
        EXPECT_EQ(sbuf_create(100), nullptr);
        sbuf_fail_allocation(0);
    }

    StrBuf *buf = sbuf_create(0);
    ASSERT_NE(buf, nullptr);
    ASSERT_TRUE(sbuf_append(buf, "keep", 100));
    sbuf_fail_allocation(1);
    // A failed grow returns false and leaves the text, length and capacity as they were.
    EXPECT_FALSE(sbuf_append(buf, "this text is too long to fit", 100));
    EXPECT_STREQ(sbuf_data(buf), "keep");
    EXPECT_EQ(buf->length, 4u);
    EXPECT_EQ(buf->capacity, 15u);
    // Appending within the room needs no allocation.
    sbuf_fail_allocation(1);
    // "keep!" is 5 bytes, within the 15 available, so nothing is allocated and the armed failure
    // stays unspent until it is disarmed right after.
    EXPECT_TRUE(sbuf_append(buf, "!", 100));
    sbuf_fail_allocation(0);
    EXPECT_STREQ(sbuf_data(buf), "keep!");
    sbuf_destroy(&buf);
}

TEST_F(McdcTest, ResultsSurviveATextThatCannotGrow)
{
    // Ten covered pairs for condition 1 need a text well over 15 bytes, but the first attempt to
    // grow fails.
    std::vector<Vector> vectors = {{1, 1, "T"}};
    for (int i = 0; i < 10; i++) vectors.push_back({0, 1, "F"});
    for (const Vector &v : vectors) mcdc_add_vector(v.outcome, v.count, v.text);
    mcdc_make_pairs();
    StrBuf *text = sbuf_create(0);
    // Starts at 1, so the change to 0 proves the value was written.
    uint8_t not_covered = 1;
    uint32_t condition = 0;
    sbuf_fail_allocation(1);
    // The condition is still reported. Its text keeps at least the leading 12 bytes "1 + 2, 1 +
    // 3", which fit the original room; rfind at position 0 checks this as a prefix.
    ASSERT_TRUE(mcdc_next_condition(&not_covered, &condition, text));
    sbuf_fail_allocation(0);
    EXPECT_EQ(condition, 1u);
    EXPECT_EQ(not_covered, 0);
    EXPECT_EQ(std::string(sbuf_data(text)).rfind("1 + 2, 1 + 3", 0), 0u);
    EXPECT_FALSE(mcdc_next_condition(&not_covered, &condition, text));
    sbuf_destroy(&text);
}

} // namespace
