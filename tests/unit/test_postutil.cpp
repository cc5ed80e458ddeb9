#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "postutil.h"

TEST(PathCompare, Table)
{
    struct Case {
        const char *a;
        const char *b;
        int want;
    } cases[] = {
        {"SRC/MAIN.C", "src\\main.c", 0},
        {"src//a.c", "src/a.c", -1},    // doubled separator: '/' against 'A'
        {"src\\\\a.c", "src\\a.c", 1},  // doubled separator: '\' against 'A'
        {"a/", "a[", -1},               // the slash orders as itself, below '['
        {"a\\", "a[", 1},               // the backslash orders above '['
        {"a/b", "A\\B", 0},
        {"a.c ", "a.c", 1},
        {"a.c", "a.c ", -1},            // a proper prefix orders first
        {"abc", "abd", -1},
        {"abd", "abc", 1},
        {"a", "a\x80", 1},              // a byte of 0x80 or above is negative
        {"", "", 0},
        {"a_b", "a^b", 1},              // '_' is not folded: it stays below 'a' but above '^'
        {"./x", "x", -1},               // dot components are compared as they stand
    };
    for (const Case &c : cases) {
        EXPECT_EQ(path_compare(c.a, c.b), c.want) << c.a << " vs " << c.b;
        EXPECT_EQ(path_equal(c.a, c.b) != 0, c.want == 0) << c.a << " vs " << c.b;
        EXPECT_EQ(path_fold(c.a) == path_fold(c.b), c.want == 0) << c.a << " vs " << c.b;
    }
}

TEST(PathEndsWith, Table)
{
    EXPECT_TRUE(path_ends_with("RUN.DAT", ".dat"));
    EXPECT_TRUE(path_ends_with(".dat", ".dat"));
    EXPECT_TRUE(path_ends_with("mydat", "dat"));
    EXPECT_FALSE(path_ends_with("dat", ".dat"));
    EXPECT_FALSE(path_ends_with(nullptr, ".dat"));
    EXPECT_FALSE(path_ends_with("a.dat", nullptr));
    EXPECT_TRUE(path_ends_with("dir\\x/y", "X\\Y"));
}

TEST(StrCopyBounded, CutsToSizeMinusOne)
{
    char buf[8];
    EXPECT_STREQ(str_copy_bounded(buf, "abcdefg", 5), "abcd");
    EXPECT_STREQ(str_copy_bounded(buf, "ab", 5), "ab");
    EXPECT_STREQ(str_copy_bounded(buf, "ab", 1), "");
}

TEST(StrReplaceAll, Table)
{
    struct Case {
        const char *text;
        const char *from;
        const char *to;
        const char *want;
    } cases[] = {
        {"a<b<c", "<", "&lt;", "a&lt;b&lt;c"},
        {"x &amp; y", "&", "&amp;", "x &amp;amp; y"},
        {"aaaa", "aa", "b", "bb"},
        {"aaa", "aa", "b", "ba"},
        {"none", "<", "&lt;", "none"},
        {"", "<", "&lt;", ""},
        {"<<", "<", "", ""},
        {"abcabc", "abc", "abcabc", "abcabcabcabc"},
    };
    for (const Case &c : cases) {
        char *text = mem_strdup(c.text);
        text = str_replace_all(text, c.from, c.to);
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, c.want) << c.text;
        mem_free(text);
    }
}

TEST(StrAppend, GrowsOrCreates)
{
    char *text = nullptr;
    str_append(&text, "ab");
    str_append(&text, "");
    str_append(&text, "cd");
    EXPECT_STREQ(text, "abcd");
    mem_free(text);

    char *block = mem_strdup("x");
    block = str_concat_realloc(block, "yz");
    EXPECT_STREQ(block, "xyz");
    mem_free(block);
}

TEST(Version, SameBufferEveryCall)
{
    const char *first = post_version_string();
    EXPECT_STREQ(first, "9.1.4.1");
    EXPECT_EQ(post_version_string(), first);
}

TEST(Counters, SaturateAndWrap)
{
    EXPECT_EQ(sat_add_u32(4294967290u, 5u), 4294967295u);
    EXPECT_EQ(sat_add_u32(4294967290u, 6u), 4294967295u);
    EXPECT_EQ(sat_add_u32(4294967295u, 4294967295u), 4294967295u);
    EXPECT_EQ(sat_add_u32(1u, 2u), 3u);
    EXPECT_EQ(wrap_add_u32(4294967295u, 2u), 1u);
}

TEST(ErrWriteStderr, WritesUnchanged)
{
    testing::internal::CaptureStderr();
    err_write_stderr("line one\nno end");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "line one\nno end");
}
