/*
 * Tests header extraction over symbol-file descriptions. Each test writes descriptions as text
 * blocks, links them into the global list with install, runs hdr_extract_all, hdr_tidy_sources or
 * one of the lookup and compare functions, and checks the list by dumping it back to text. Each
 * line may carry four cached values, written as a " @@ a b c d" suffix and printed only when one
 * is non-zero, so expected text can be read as counts moving between lines. The fixture resets
 * error and header state and empties the list around every test. Loop tests call TearDown and
 * SetUp themselves between models.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "posterr.h"
#include "posthdr.h"
#include "postsym.h"
#include "postutil.h"
#include "slist.h"

namespace {

// A model is written as symbol-file text; a line may end with " @@ a b c d",
// its four cached counter values.
const char CACHE_MARK[] = " @@ ";

// Splits the spec at its last " @@ " and reads four unsigned 32-bit values after it; the test
// fails unless all four parse. With no mark, all four values stay zero. Example: "20 5 2 0 1 if
// (x) @@ 3 2 0 0" becomes text "20 5 2 0 1 if (x)" with values 3, 2, 0, 0.
DescLine *make_line(const std::string &spec)
{
    std::string text = spec;
    uint32_t c[4] = {0, 0, 0, 0};
    size_t mark = spec.rfind(CACHE_MARK);
    if (mark != std::string::npos) {
        text = spec.substr(0, mark);
        // The offset of 4 is the length of CACHE_MARK without its terminator.
        EXPECT_EQ(4, std::sscanf(spec.c_str() + mark + 4, "%" SCNu32 " %" SCNu32 " %" SCNu32 " %" SCNu32,
                                 &c[0], &c[1], &c[2], &c[3]));
    }
    DescLine *line = sym_new_line(text.c_str());
    // Every value is written, including the zeros, so a line made without a mark reads back as all
    // zero.
    for (int k = 0; k < 4; ++k) sym_line_set_value(line, k, c[k]);
    return line;
}

std::string text_of(const DescLine *line)
{
    // The text is copied into the returned string before buf goes out of scope.
    char buf[SYM_LINE_MAX + 1];
    return sym_line_text(line, buf);
}

// The line n lines after line.
DescLine *after(DescLine *line, int n)
{
    // No end check: n must not run past the last line.
    for (; n > 0; --n) line = sym_line_next(line);
    return line;
}

FileDesc *make_desc(const std::string &block)
{
    // Zeroing makes next, is_header, counters and every count start at zero or null, which the
    // record checks in the first test rely on.
    FileDesc *file = static_cast<FileDesc *>(mem_alloc(sizeof(FileDesc)));
    std::memset(file, 0, sizeof *file);
    DescLine *last = nullptr;
    size_t pos = 0;
    // One line is made per newline-separated piece; the last piece needs no newline. A trailing
    // newline would not add an empty line, because the loop stops once pos reaches the end.
    while (pos < block.size()) {
        size_t nl = block.find('\n', pos);
        if (nl == std::string::npos) nl = block.size();
        DescLine *line = make_line(block.substr(pos, nl - pos));
        if (last != nullptr) {
            sym_line_set_next(last, line);
        } else {
            file->first_line = line;
        }
        last = line;
        pos = nl + 1;
    }
    // The name is the first line without its leading character, so "@src/a.c" gives "src/a.c". The
    // block must have at least one line.
    file->name = mem_strdup(text_of(file->first_line).c_str() + 1);
    if (sym_line_next(file->first_line) != nullptr) {
        long long time = 0;
        // The first field is skipped; the rest fill the time, the hex fingerprint and the two
        // counts. For "1 1700000000 ABCD 2 3" that is 1700000000, 0xABCD, 2 and 3. Fields that
        // fail to parse stay zero, and a one-line block such as "@c.c" skips this step.
        std::sscanf(text_of(sym_line_next(file->first_line)).c_str(), "%*u %lld %x %u %u", &time,
                    &file->fingerprint, &file->sym_rewrite_count, &file->sym_update_count);
        file->instr_time = time;
    }
    return file;
}

void free_desc(FileDesc *file)
{
    // next is read before the line is freed.
    for (DescLine *line = file->first_line; line != nullptr;) {
        DescLine *next = sym_line_next(line);
        sym_free_line(line);
        line = next;
    }
    mem_free(file->name);
    mem_free(file);
}

void install(const std::vector<std::string> &blocks)
{
    // The list is written from its head in vector order, so callers start from the empty list
    // SetUp leaves.
    FileDesc **tail = sym_list_head();
    for (const std::string &block : blocks) {
        *tail = make_desc(block);
        // tail moves to the new node's next field, which the zeroing left null, so the last node
        // ends the list.
        tail = &(*tail)->next;
    }
}

// Reverses make_line: the mark is added only when some value is non-zero. So "x @@ 0 0 0 0" prints
// as "x", and expected text omits zero marks.
std::string dump(const FileDesc *file)
{
    std::string out;
    for (const DescLine *line = file->first_line; line != nullptr; line = sym_line_next(line)) {
        out += text_of(line);
        uint32_t c[4];
        for (int k = 0; k < 4; ++k) c[k] = sym_line_value(line, k);
        if (c[0] != 0 || c[1] != 0 || c[2] != 0 || c[3] != 0) {
            out += CACHE_MARK + std::to_string(c[0]) + " " + std::to_string(c[1]) + " " +
                   std::to_string(c[2]) + " " + std::to_string(c[3]);
        }
        out += "\n";
    }
    return out;
}

// The list as text, each description behind "[H]" (header record) or "[S]".
std::string dump_all()
{
    std::string out;
    for (const FileDesc *file = *sym_list_head(); file != nullptr; file = file->next) {
        out += file->is_header ? "[H]\n" : "[S]\n";
        out += dump(file);
    }
    return out;
}

// Returns notice texts in the order the error list holds them.
std::vector<std::string> notices()
{
    std::vector<std::string> out;
    SList *list = err_notice_list();
    for (void *text = slist_first(list); text != nullptr; text = slist_next(list))
        out.push_back(static_cast<const char *>(text));
    return out;
}

// The exact notice text expected when a source's part of a header does not equal the record for
// that header.
std::string different(const std::string &header, const std::string &source)
{
    return "Header file \"" + header + "\" included at or via source file \"" + source +
           "\" is different from what it was when it was extracted previously (this header file was "
           "not extracted).";
}

class HdrTest : public ::testing::Test {
protected:
    // The list head is cleared without freeing, since nothing is on the list before a test starts.
    void SetUp() override
    {
        err_reset();
        hdr_reset();
        *sym_list_head() = nullptr;
    }
    void TearDown() override
    {
        // next is saved before each description is freed.
        for (FileDesc *file = *sym_list_head(); file != nullptr;) {
            FileDesc *next = file->next;
            free_desc(file);
            file = next;
        }
        *sym_list_head() = nullptr;
        err_reset();
        hdr_reset();
    }
};

// Source a.c includes h.h around one function; b.c includes it with other
// counter indexes and its own counts.
const char SRC_A[] =
    "@src/a.c\n"
    "1 1700000000 ABCD 2 3\n"
    "0 1 0 0 1 main @@ 1 0 0 0\n"
    "50 1 1 0 0 #line 1 \"inc/h.h\"\n"
    "0 4 1 1 1 inl @@ 5 0 0 0\n"
    "20 5 2 0 1 if (x) @@ 3 2 0 0\n"
    "50 9 3 0 0 #line 9 \"src/a.c\"\n"
    "1 9 3 1 0 } @@ 1 0 0 0\n"
    "%10,2,2,1,0,0";
// Its h.h part differs from a.c's only in the fourth field and in the cached values, so the two
// parts compare equal.
const char SRC_B[] =
    "@src/b.c\n"
    "1 1700000100 BEEF 0 0\n"
    "50 1 1 0 0 #line 1 \"inc/h.h\"\n"
    "0 4 1 7 1 inl @@ 4 0 0 0\n"
    "20 5 2 3 1 if (x) @@ 1 6 0 0\n"
    "50 7 3 0 0 #line 7 \"src/b.c\"\n"
    "%8,8,8,4,0,0";

// Record values are the sums of both parts. inl gets 5 + 4 = 9, and "if (x)" gets 3 + 1 = 4 and 2
// + 6 = 8. The record takes a.c's description line and a zeroed counts line. Each source loses its
// part and its directives and gains an #include line after its description line. The record comes
// first in the list.
TEST_F(HdrTest, EqualPartsGiveOneRecordWithSummedCounts)
{
    install({SRC_A, SRC_B});
    hdr_extract_all();
    EXPECT_EQ("[H]\n"
              "@inc/h.h\n"
              "1 1700000000 ABCD 2 3\n"
              "0 4 1 1 1 inl @@ 9 0 0 0\n"
              "20 5 2 0 1 if (x) @@ 4 8 0 0\n"
              "%0,0,0,0,0,0\n"
              "[S]\n"
              "@src/a.c\n"
              "1 1700000000 ABCD 2 3\n"
              "#include \"inc/h.h\"\n"
              "0 1 0 0 1 main @@ 1 0 0 0\n"
              "1 9 3 1 0 } @@ 1 0 0 0\n"
              "%10,2,2,1,0,0\n"
              "[S]\n"
              "@src/b.c\n"
              "1 1700000100 BEEF 0 0\n"
              "#include \"inc/h.h\"\n"
              "%8,8,8,4,0,0\n",
              dump_all());
    const FileDesc *rec = *sym_list_head();
    EXPECT_STREQ("inc/h.h", rec->name);
    EXPECT_EQ(1700000000, rec->instr_time);
    EXPECT_EQ(0xABCDu, rec->fingerprint);
    EXPECT_EQ(2u, rec->sym_rewrite_count);
    EXPECT_EQ(3u, rec->sym_update_count);
    // The record has no source-line or F, J, D, C, T counts and no counter array.
    EXPECT_EQ(0u, rec->source_lines + rec->F + rec->J + rec->D + rec->C + rec->T);
    EXPECT_EQ(nullptr, rec->counters);
    EXPECT_EQ(0u, err_notice_count());
}

TEST_F(HdrTest, DifferentPartStaysWithNotice)
{
    std::string b = SRC_B;
    b.replace(b.find("20 5 2 3"), 8, "20 5 9 3"); // another sc_count
    install({SRC_A, b});
    hdr_extract_all();
    // The list is now record, a.c, b.c.
    const FileDesc *src_b = (*sym_list_head())->next->next;
    // Only tidying touches b.c: the directive back to it follows one away.
    EXPECT_EQ(b + "\n", dump(src_b));
    EXPECT_EQ(std::vector<std::string>{different("inc/h.h", "src/b.c")}, notices());
}

TEST_F(HdrTest, DescriptionLinesWithOtherFlagsDiffer)
{
    std::string b = SRC_B;
    // Only the first field of b.c's description line changes, from 1 to 3, and that alone makes
    // the part count as different.
    b.replace(b.find("1 1700000100"), 1, "3");
    install({SRC_A, b});
    hdr_extract_all();
    EXPECT_EQ(b + "\n", dump((*sym_list_head())->next->next));
    EXPECT_EQ(1u, err_notice_count());
}

// The record holds two lines; later parts hold one and three.
TEST_F(HdrTest, LaterPartsShorterOrLongerThanTheRecord)
{
    // Against a.c's record lines inl and "if (x)", c.c's one line is taken, adding its 2 to inl's
    // 5 to give 7. d.c's longer part is left whole, with a notice.
    const char shorter[] =
        "@c.c\n1 5 1 0 0\n"
        "50 1 1 0 0 \"inc/h.h\"\n"
        "0 4 1 9 1 inl @@ 2 0 0 0\n"
        "50 7 3 0 0 \"c.c\"\n"
        "%1,1,1,1,0,0";
    const char longer[] =
        "@d.c\n1 5 1 0 0\n"
        "50 1 1 0 0 \"inc/h.h\"\n"
        "0 4 1 9 1 inl @@ 2 0 0 0\n"
        "20 5 2 0 1 if (x) @@ 1 1 0 0\n"
        "51 9 3 0 0 #line 9 \"src/a.c\"\n"
        "2 6 2 0 1 }\n"
        "%1,1,1,1,0,0";
    install({SRC_A, shorter, longer});
    hdr_extract_all();
    EXPECT_EQ("@inc/h.h\n"
              "1 1700000000 ABCD 2 3\n"
              "0 4 1 1 1 inl @@ 7 0 0 0\n"
              "20 5 2 0 1 if (x) @@ 3 2 0 0\n"
              "%0,0,0,0,0,0\n",
              dump(*sym_list_head()));
    // c.c loses both its directives, and its part moves into the record.
    EXPECT_EQ("@c.c\n1 5 1 0 0\n#include \"inc/h.h\"\n%1,1,1,1,0,0\n",
              dump((*sym_list_head())->next->next));
    // d.c is not tidied either: its 51 line naming src/a.c stays.
    EXPECT_EQ(std::string(longer) + "\n", dump((*sym_list_head())->next->next->next));
    EXPECT_EQ(std::vector<std::string>{different("inc/h.h", "d.c")}, notices());
}

TEST_F(HdrTest, CountsSaturateWrapAndKeepSignedMaximum)
{
    const char a[] =
        "@a.c\n9 5 1 0 0\n"
        "50 1 1 0 0 \"h.h\"\n"
        "0 4 1 0 1 f @@ 4294967290 0 4294967295 2147483647\n"
        "0 5 1 1 1 g @@ 1 0 10 4294967295\n"
        "20 5 2 0 1 if @@ 4294967295 1 0 0\n"
        "%1,1,1,1,0,0";
    const char b[] =
        "@b.c\n9 5 1 0 0\n"
        "50 1 1 0 0 \"h.h\"\n"
        "0 4 1 0 1 f @@ 10 0 2 2147483648\n"
        "0 5 1 1 1 g @@ 1 0 20 0\n"
        "20 5 2 0 1 if @@ 1 4294967295 0 0\n"
        "%1,1,1,1,0,0";
    install({a, b});
    hdr_extract_all();
    // Calls saturate, total times wrap, maximum times compare signed: 2^31
    // reads as negative, -1 loses against 0; a decision's two counts saturate.
    EXPECT_EQ("@h.h\n9 5 1 0 0\n"
              "0 4 1 0 1 f @@ 4294967295 0 1 2147483647\n"
              "0 5 1 1 1 g @@ 2 0 30 0\n"
              "20 5 2 0 1 if @@ 4294967295 4294967295 0 0\n"
              "%0,0,0,0,0,0\n",
              dump(*sym_list_head()));
}

// Each case pairs a record line (e) with a span line (p) of a later source.
struct PairCase {
    const char *name;
    const char *e;
    const char *p;
    // Whether hdr_span_equal must report the two lines equal.
    bool equal;
};

// The table shows these rules. The fourth field is ignored. Function lines (types 0 and 2) accept
// Foo against Foo::Foo. Throw lines (62) on the same source line match despite other nesting and
// text only when the record's text holds a double quote. A blank before '>' inside a template is
// ignored. Types 90 to 92 match one another whatever follows. Type 51 lines match when their
// quoted names match by path.
const PairCase PAIR_CASES[] = {
    {"same", "10 4 1 0 1 x", "10 4 1 0 1 x", true},
    {"counter index ignored", "10 4 1 7 1 x", "10 4 1 123 1 x", true},
    {"sc_count differs", "10 4 1 0 1 x", "10 4 2 0 1 x", false},
    {"source line differs", "10 4 1 0 1 x", "10 5 1 0 1 x", false},
    {"text ends before third blank", "10 4 1", "10 4 1", false},
    {"nesting differs", "10 4 1 0 1 x", "10 4 1 0 2 x", false},
    {"description differs", "10 4 1 0 1 x", "10 4 1 0 1 y", false},
    {"function Foo vs Foo::Foo", "0 4 1 0 1 Foo", "0 4 1 3 1 Foo::Foo", true},
    {"function Foo::Foo vs Foo", "0 4 1 0 1 Foo::Foo", "0 4 1 3 1 Foo", true},
    {"function end Foo::Foo", "2 9 1 0 1 Foo", "2 9 1 3 1 Foo::Foo", true},
    {"function Foo vs Bar::Foo", "0 4 1 0 1 Foo", "0 4 1 0 1 Bar::Foo", false},
    {"function Foo vs Foo:Foo", "0 4 1 0 1 Foo", "0 4 1 0 1 Foo:.Foo", false},
    {"doubled name only for functions", "10 4 1 0 1 Foo", "10 4 1 0 1 Foo::Foo", false},
    {"throw with a double quote", "62 8 1 0 1 throw \"x\"", "62 8 1 0 4 throw y", true},
    {"throw without a double quote", "62 8 1 0 1 throw x", "62 8 1 0 4 throw y", false},
    {"throw with the quote only in the part", "62 8 1 0 1 throw x", "62 8 1 0 1 throw \"y\"", false},
    {"throw on another line", "62 8 1 0 1 throw \"x\"", "62 9 1 0 1 throw \"x\"", false},
    {"template blank in the part", "10 4 1 0 1 vector<int> v", "10 4 1 0 1 vector<int > v", true},
    {"template blank in the record", "10 4 1 0 1 vector<int > v", "10 4 1 0 1 vector<int> v", true},
    {"blank without a template", "10 4 1 0 1 f(int ) v", "10 4 1 0 1 f(int) v", false},
    {"two blanks inside a template", "10 4 1 0 1 a<b  c>", "10 4 1 0 1 a<bc>", false},
    {"template with another type", "10 4 1 0 1 a<int>", "10 4 1 0 1 a<long>", false},
    {"template part longer", "10 4 1 0 1 a<int>", "10 4 1 0 1 a<int>x", false},
    {"types 90 to 92", "90 4 1 0 1 x", "92 7 7 7 7 y", true},
    {"type 93 is no such line", "93 4 1 0 1 x", "93 4 1 0 1 y", false},
    {"directives naming one file", "51 4 1 0 0 \"Inc\\H.h\"", "51 9 9 9 9 \"inc/h.h\"", true},
    {"directives naming two files", "51 4 1 0 0 \"g.h\"", "51 4 1 0 0 \"h.h\"", false},
    {"directive without a name", "51 4 1 0 0 no name", "51 4 1 0 0 no name", false},
    {"directive against a probe", "51 4 1 0 0 \"a.c\"", "1 4 1 0 0 \"a.c\"", false},
};

class PairTest : public HdrTest, public ::testing::WithParamInterface<PairCase> {};

TEST_P(PairTest, JudgesOnePair)
{
    const PairCase &c = GetParam();
    // Builds a record h.h whose body is e alone, and a source s.c that enters h.h and then holds
    // p.
    install({std::string("@h.h\n1 5 1 0 0\n") + c.e + "\n%0,0,0,0,0,0",
             std::string("@s.c\n1 5 1 0 0\n50 1 0 0 0 \"h.h\"\n") + c.p + "\n%1,1,1,1,0,0"});
    FileDesc *rec = *sym_list_head();
    // start is s.c's directive line that opens the span, and end is its counts line two lines
    // later, so the span holds p alone.
    DescLine *start = after(rec->next->first_line, 2);
    DescLine *end = after(start, 2);
    // e is the record's first body line. Passing null for both descriptions leaves the description
    // lines unchecked, as the next test shows.
    EXPECT_EQ(c.equal, hdr_span_equal(nullptr, nullptr, after(rec->first_line, 2), start, end));
}

INSTANTIATE_TEST_SUITE_P(Rules, PairTest, ::testing::ValuesIn(PAIR_CASES),
                         [](const ::testing::TestParamInfo<PairCase> &info) {
                             // gtest names allow only letters, digits and underscores, so every
                             // other character becomes '_'.
                             std::string name;
                             for (const char *c = info.param.name; *c != '\0'; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

TEST_F(HdrTest, SpanComparisonChecksFlagsOnlyForTheFirstSpan)
{
    // The record's description flags are 3 and the source's are 1. The span runs from the
    // directive straight to the counts line, so it holds no lines.
    install({"@h.h\n3 5 1 0 0\n%0,0,0,0,0,0", "@s.c\n1 5 1 0 0\n50 1 0 0 0 \"h.h\"\n%1,1,1,1,0,0"});
    FileDesc *rec = *sym_list_head();
    FileDesc *src = rec->next;
    DescLine *start = after(src->first_line, 2);
    DescLine *e = after(rec->first_line, 2);
    // Given both descriptions, the differing flags alone make the span unequal.
    EXPECT_FALSE(hdr_span_equal(src, rec, e, start, after(start, 1)));
    // Without them, the same empty span compares equal.
    EXPECT_TRUE(hdr_span_equal(nullptr, nullptr, e, start, after(start, 1)));
}

TEST_F(HdrTest, ThreeHeadersFromOneSourceKeepTheirOrder)
{
    // The source enters x.h, y.h and z.h in turn without ever returning between them, so each part
    // ends where the next directive begins.
    install({"@m.c\n1 5 1 0 0\n"
             "50 1 0 0 0 \"x.h\"\n10 1 0 0 0 x @@ 1 0 0 0\n"
             "50 1 0 0 0 \"y.h\"\n10 2 0 1 0 y @@ 2 0 0 0\n"
             "50 1 0 0 0 \"z.h\"\n10 3 0 2 0 z @@ 3 0 0 0\n"
             "50 9 0 0 0 \"m.c\"\n10 9 0 3 0 m @@ 4 0 0 0\n"
             "%9,0,4,0,0,0"});
    hdr_extract_all();
    // Each header becomes its own record in the order it was entered, and the source gets three
    // #include lines in that same order.
    EXPECT_EQ("[H]\n@x.h\n1 5 1 0 0\n10 1 0 0 0 x @@ 1 0 0 0\n%0,0,0,0,0,0\n"
              "[H]\n@y.h\n1 5 1 0 0\n10 2 0 1 0 y @@ 2 0 0 0\n%0,0,0,0,0,0\n"
              "[H]\n@z.h\n1 5 1 0 0\n10 3 0 2 0 z @@ 3 0 0 0\n%0,0,0,0,0,0\n"
              "[S]\n@m.c\n1 5 1 0 0\n"
              "#include \"x.h\"\n#include \"y.h\"\n#include \"z.h\"\n"
              "10 9 0 3 0 m @@ 4 0 0 0\n"
              "%9,0,4,0,0,0\n",
              dump_all());
}

TEST_F(HdrTest, HeaderEnteredTwiceInTheFirstSourceGoesIntoOneRecord)
{
    // a.c enters h.h twice, so lines "one" and "two" become one record, and both directives back
    // to a.c go.
    const char a[] = "@a.c\n1 5 1 0 0\n"
                     "50 1 0 0 0 \"h.h\"\n10 1 0 0 0 one @@ 1 0 0 0\n"
                     "50 5 0 0 0 \"a.c\"\n10 5 0 1 0 mine @@ 9 0 0 0\n"
                     "50 1 0 0 0 \"h.h\"\n10 2 0 2 0 two @@ 2 0 0 0\n"
                     "50 6 0 0 0 \"a.c\"\n%9,0,3,0,0,0";
    // b.c's second part differs: it keeps it, with one notice, and the
    // equal first part is still taken.
    const char b[] = "@b.c\n1 5 1 0 0\n"
                     "50 1 0 0 0 \"h.h\"\n10 1 0 5 0 one @@ 10 0 0 0\n"
                     "50 5 0 0 0 \"b.c\"\n"
                     "50 1 0 0 0 \"h.h\"\n10 3 0 6 0 other @@ 20 0 0 0\n"
                     "50 5 0 0 0 \"b.c\"\n"
                     "50 1 0 0 0 \"h.h\"\n10 2 0 6 0 two @@ 30 0 0 0\n"
                     "%9,0,7,0,0,0";
    install({a, b});
    hdr_extract_all();
    // Only b.c's first part is added, 1 + 10 = 11. After its differing second part, b.c's third
    // part stays in b.c unmerged, and the record's "two" keeps 2. Just one notice results.
    EXPECT_EQ("[H]\n@h.h\n1 5 1 0 0\n10 1 0 0 0 one @@ 11 0 0 0\n10 2 0 2 0 two @@ 2 0 0 0\n"
              "%0,0,0,0,0,0\n"
              "[S]\n@a.c\n1 5 1 0 0\n#include \"h.h\"\n10 5 0 1 0 mine @@ 9 0 0 0\n%9,0,3,0,0,0\n"
              "[S]\n@b.c\n1 5 1 0 0\n#include \"h.h\"\n"
              "50 1 0 0 0 \"h.h\"\n10 3 0 6 0 other @@ 20 0 0 0\n"
              "50 1 0 0 0 \"h.h\"\n10 2 0 6 0 two @@ 30 0 0 0\n%9,0,7,0,0,0\n",
              dump_all());
    EXPECT_EQ(std::vector<std::string>{different("h.h", "b.c")}, notices());
}

TEST_F(HdrTest, SpanWithoutLinesGivesThreeLineRecordAndTidiesAway)
{
    // Each source's part ends at once with a return, so the parts hold no lines.
    install({"@a.c\n1 5 1 0 0\n50 1 0 0 0 \"h.h\"\n50 2 0 0 0 \"a.c\"\n10 2 0 0 0 x\n%1,0,1,0,0,0",
             "@b.c\n1 5 1 0 0\n50 1 0 0 0 \"h.h\"\n50 2 0 0 0 \"b.c\"\n%1,0,0,0,0,0"});
    hdr_extract_all();
    // The record holds only its name, description and counts lines, and both sources still gain
    // the #include and lose both directives.
    EXPECT_EQ("[H]\n@h.h\n1 5 1 0 0\n%0,0,0,0,0,0\n"
              "[S]\n@a.c\n1 5 1 0 0\n#include \"h.h\"\n10 2 0 0 0 x\n%1,0,1,0,0,0\n"
              "[S]\n@b.c\n1 5 1 0 0\n#include \"h.h\"\n%1,0,0,0,0,0\n",
              dump_all());
    EXPECT_EQ(0u, err_notice_count());
}

TEST_F(HdrTest, ReturnToTheSourceCancelsTheCandidate)
{
    // The 51 line back to a.c ends the first candidate; the search goes on
    // after it and finds the second entry into h.h.
    install({"@a.c\n1 5 1 0 0\n"
             "50 1 0 0 0 \"h.h\"\n10 1 0 0 0 in macro\n51 3 0 0 0 \"A.C\"\n10 3 0 1 0 mine\n"
             "50 1 0 0 0 \"h.h\"\n10 1 0 2 0 header\n"
             "%1,0,3,0,0,0"});
    hdr_extract_all();
    // The second part's line moves to the record, but the directive that opened it stays in a.c.
    // The 51 line naming "A.C" is accepted as a return to a.c despite the letter case.
    EXPECT_EQ("[H]\n@h.h\n1 5 1 0 0\n10 1 0 2 0 header\n%0,0,0,0,0,0\n"
              "[S]\n@a.c\n1 5 1 0 0\n#include \"h.h\"\n"
              "50 1 0 0 0 \"h.h\"\n10 1 0 0 0 in macro\n51 3 0 0 0 \"A.C\"\n10 3 0 1 0 mine\n"
              "50 1 0 0 0 \"h.h\"\n%1,0,3,0,0,0\n",
              dump_all());
}

TEST_F(HdrTest, TidyingKeepsTheLastOfARunAndReturnsFromAway)
{
    install({"@a.c\n1 5 1 0 0\n"
             "51 1 0 0 0 \"a.c\"\n10 1 0 0 0 x\n"      // back home while home: dropped
             "51 2 0 0 0 \"q.h\"\n50 3 0 0 0 \"r.h\"\n" // run: only r.h stays
             "10 3 0 1 0 y\n"
             "50 4 0 0 0 \"a.c\"\n10 4 0 2 0 z\n"      // back from one away: stays
             "50 5 0 0 0 \"a.c\"\n"                     // home again: dropped
             "50 6 0 0 0 \"a.c\"\n"
             "%1,0,3,0,0,0",
             "@h.h\n1 5 1 0 0\n50 1 0 0 0 \"h.h\"\n50 1 0 0 0 \"h.h\"\n%0,0,0,0,0,0"});
    (*sym_list_head())->next->is_header = 1;
    // Tidying runs alone here, with no extraction first.
    hdr_tidy_sources();
    EXPECT_EQ("[S]\n@a.c\n1 5 1 0 0\n10 1 0 0 0 x\n50 3 0 0 0 \"r.h\"\n10 3 0 1 0 y\n"
              "50 4 0 0 0 \"a.c\"\n10 4 0 2 0 z\n%1,0,3,0,0,0\n"
              "[H]\n@h.h\n1 5 1 0 0\n50 1 0 0 0 \"h.h\"\n50 1 0 0 0 \"h.h\"\n%0,0,0,0,0,0\n",
              dump_all());
}

TEST_F(HdrTest, TidyingNeverTouchesTheDescriptionLine)
{
    // Flags 51 make the description line read like a directive.
    install({"@a.c\n51 5 1 0 0\n50 1 0 0 0 \"a.c\"\n%1,0,0,0,0,0"});
    // The directive back to a.c right after the description line is dropped, while the description
    // line itself stays although its flags read 51.
    hdr_tidy_sources();
    EXPECT_EQ("[S]\n@a.c\n51 5 1 0 0\n%1,0,0,0,0,0\n", dump_all());
}

TEST_F(HdrTest, DirectivesThatCannotStartASpan)
{
    // A 262-character name cannot open a span, while the 261-character kept_name can. That is the
    // same length as the cut in hdr_path_match.
    const std::string long_name(262, 'n');
    const std::string kept_name = std::string(259, 'k') + ".h"; // 261 characters
    install({"@a.c\n1 5 1 0 0\n"
             "50 1 0 0 0 \"a.c\"\n10 1 0 0 0 own\n"          // names the source
             "50 2 0 0 0 no quotes\n10 2 0 1 0 nameless\n"   // names no file
             "50 3 0 0 0 \"half\n10 3 0 2 0 half\n"           // one quote only
             "50 4 0 0 0 \"" + long_name + "\"\n10 4 0 3 0 long\n"
             "50 5 0 0 0 \"" + kept_name + "\"\n10 5 0 4 0 kept\n"
             "50 9 0 0 0 \"src/A.c\"\n%1,0,5,0,0,0"});
    hdr_extract_all();
    // Only kept_name's part becomes a record. The directive to src/A.c ends that part and stays,
    // since it returns from one away.
    EXPECT_EQ("[H]\n@" + kept_name + "\n1 5 1 0 0\n10 5 0 4 0 kept\n%0,0,0,0,0,0\n"
              "[S]\n@a.c\n1 5 1 0 0\n#include \"" + kept_name + "\"\n"
              "10 1 0 0 0 own\n"
              "50 2 0 0 0 no quotes\n10 2 0 1 0 nameless\n"
              "50 3 0 0 0 \"half\n10 3 0 2 0 half\n"
              "50 4 0 0 0 \"" + long_name + "\"\n10 4 0 3 0 long\n"
              "50 9 0 0 0 \"src/A.c\"\n%1,0,5,0,0,0\n",
              dump_all());
}

TEST_F(HdrTest, DirectivesAtTheEndOfADescription)
{
    // Each source ends its body with a directive right before the counts line.
    install({"@a.c\n1 5 1 0 0\n10 1 0 0 0 x\n50 9 0 0 0 \"h.h\"\n%1,0,1,0,0,0",
             "@b.c\n1 5 1 0 0\n10 1 0 0 0 y\n50 9 0 0 0 \"h.h\"\n51 9 0 0 0 \"b.c\"\n%1,0,1,0,0,0",
             "@c.c\n1 5 1 0 0\n10 1 0 0 0 z\n50 9 0 0 0 \"c.c\"\n%1,0,1,0,0,0"});
    hdr_extract_all();
    // a.c's last line opens an empty part; b.c's candidate is cancelled by
    // its return to itself, and tidying drops both; c.c names only itself.
    EXPECT_EQ("[H]\n@h.h\n1 5 1 0 0\n%0,0,0,0,0,0\n"
              "[S]\n@a.c\n1 5 1 0 0\n#include \"h.h\"\n10 1 0 0 0 x\n50 9 0 0 0 \"h.h\"\n"
              "%1,0,1,0,0,0\n"
              "[S]\n@b.c\n1 5 1 0 0\n10 1 0 0 0 y\n%1,0,1,0,0,0\n"
              "[S]\n@c.c\n1 5 1 0 0\n10 1 0 0 0 z\n%1,0,1,0,0,0\n",
              dump_all());
}

TEST_F(HdrTest, DescriptionWithoutCountsLine)
{
    // The symbol file ended before the counts line: the part runs to the
    // last line.
    install({"@a.c\n1 5 1 0 0\n10 1 0 0 0 x\n50 2 0 0 0 \"h.h\"\n10 2 0 1 0 y @@ 4 0 0 0",
             "@b.c\n1 5 1 0 0\n50 2 0 0 0 \"h.h\"\n10 2 0 1 0 y @@ 5 0 0 0",
             "@c.c"});
    hdr_extract_all();
    EXPECT_EQ("[H]\n@h.h\n1 5 1 0 0\n10 2 0 1 0 y @@ 9 0 0 0\n%0,0,0,0,0,0\n"
              "[S]\n@a.c\n1 5 1 0 0\n#include \"h.h\"\n10 1 0 0 0 x\n50 2 0 0 0 \"h.h\"\n"
              "[S]\n@b.c\n1 5 1 0 0\n#include \"h.h\"\n50 2 0 0 0 \"h.h\"\n"
              "[S]\n@c.c\n",
              dump_all());
}

TEST_F(HdrTest, ListedHeadersAreThoseOfTheLeadingIncludeLines)
{
    // Two #include lines follow the description line; a third comes after a body line.
    install({"@a.c\n1 5 1 0 0\n#include \"inc/h.h\"\n#include \"g.h\"\n10 1 0 0 0 x\n"
             "#include \"late.h\"\n%1,0,1,0,0,0"});
    const FileDesc *src = *sym_list_head();
    // Matching ignores letter case.
    EXPECT_TRUE(hdr_is_listed(src, "H.H"));
    // A query matches a listed name that is its tail at a slash.
    EXPECT_TRUE(hdr_is_listed(src, "src/inc/h.h"));
    EXPECT_TRUE(hdr_is_listed(src, "g.h"));
    // Only the #include lines that come straight after the description line count as listed.
    EXPECT_FALSE(hdr_is_listed(src, "late.h"));
    EXPECT_FALSE(hdr_is_listed(src, "x.h"));
}

TEST_F(HdrTest, UntakenHeaderGivesANoticeForEachDifferentPart)
{
    // b.c enters h.h twice, once as "h.h" and once as "H.h", and each part differs from a.c's
    // record.
    install({"@a.c\n1 5 1 0 0\n50 1 0 0 0 \"h.h\"\n10 1 0 0 0 x\n%1,0,1,0,0,0",
             "@b.c\n1 5 1 0 0\n50 1 0 0 0 \"h.h\"\n10 1 0 0 0 y\n50 2 0 0 0 \"b.c\"\n"
             "50 1 0 0 0 \"H.h\"\n10 1 0 0 0 z\n%1,0,2,0,0,0"});
    hdr_extract_all();
    // Each differing part gives its own notice, naming the header as its own directive writes it.
    EXPECT_EQ((std::vector<std::string>{different("h.h", "b.c"), different("H.h", "b.c")}),
              notices());
}

// Every arrangement of up to two body lines in each of two sources, and of
// three lines against at most one: each count survives (in its line or added into a record line),
// and every description keeps its "@" line, description line and counts line.
TEST_F(HdrTest, AnyArrangementOfDirectivesKeepsEveryCount)
{
    // Eight line kinds: entries to a header, returns, a line naming no file, and two lines with
    // values. "%s" becomes the source's own name, so some returns name the source itself.
    const char *const body[] = {
        "50 1 0 0 0 \"h.h\"", "50 1 0 0 0 \"G.H\"", "51 1 0 0 0 \"h.h\"", "50 2 0 0 0 \"%s\"",
        "51 2 0 0 0 \"%s\"",  "50 3 0 0 0 broken", "10 1 0 0 0 p @@ 1 0 0 0",
        "20 2 0 0 0 q @@ 1 1 0 0",
    };
    const size_t kinds = sizeof body / sizeof body[0];
    // code is read as base-kinds digits, lowest first, one digit per line. Example: kinds 8, code
    // 10, len 2 gives body[10 % 8] = body[2], then body[1 % 8] = body[1].
    auto arrangement = [&](const char *own, size_t code, size_t len) {
        std::string text = std::string("@") + own + "\n1 5 1 0 0\n";
        for (size_t i = 0; i < len; ++i, code /= kinds) {
            char line[64];
            std::snprintf(line, sizeof line, body[code % kinds], own);
            text += std::string(line) + "\n";
        }
        return text + "%1,0,0,0,0,0";
    };
    // The sums are 64-bit, so adding every line's value across the list cannot wrap here.
    auto sums = [](uint64_t *value0, uint64_t *value1) {
        *value0 = *value1 = 0;
        for (const FileDesc *f = *sym_list_head(); f != nullptr; f = f->next) {
            for (const DescLine *line = f->first_line; line != nullptr; line = sym_line_next(line)) {
                *value0 += sym_line_value(line, 0);
                *value1 += sym_line_value(line, 1);
            }
        }
    };
    // The number of codes for each length from 0 to 3, which is kinds to that power.
    const size_t count[] = {1, kinds, kinds * kinds, kinds * kinds * kinds};
    struct StderrCapture {
        // Capturing stderr for the whole loop and discarding it at the end keeps the many notices
        // out of the output.
        StderrCapture() { ::testing::internal::CaptureStderr(); }
        ~StderrCapture() { ::testing::internal::GetCapturedStderr(); }
    } quiet; // the notices
    for (size_t la = 0; la <= 3; ++la) {
        for (size_t ca = 0; ca < count[la]; ++ca) {
            // With three lines in a.c, b.c is held to at most one. That gives (1 + 8 + 64) × (1 +
            // 8 + 64) + 512 × (1 + 8) = 9937 arrangements.
            for (size_t lb = 0; lb <= (la == 3 ? 1u : 2u); ++lb) {
                for (size_t cb = 0; cb < count[lb]; ++cb) {
                    install({arrangement("a.c", ca, la), arrangement("b.c", cb, lb)});
                    uint64_t before0, before1, after0, after1;
                    sums(&before0, &before1);
                    hdr_extract_all();
                    sums(&after0, &after1);
                    // Extraction may move values into records but must neither drop nor create
                    // any.
                    ASSERT_EQ(before0, after0) << la << " " << ca << " " << lb << " " << cb;
                    ASSERT_EQ(before1, after1);
                    uint32_t sources = 0;
                    for (const FileDesc *f = *sym_list_head(); f != nullptr; f = f->next) {
                        sources += f->is_header == 0 ? 1 : 0;
                        // Every description, records included, keeps its "@" line first, its
                        // unchanged description line second, and a "%" counts line only at the
                        // end.
                        ASSERT_EQ('@', text_of(f->first_line)[0]);
                        ASSERT_EQ("1 5 1 0 0", text_of(sym_line_next(f->first_line)));
                        const DescLine *line = f->first_line;
                        for (; sym_line_next(line) != nullptr; line = sym_line_next(line))
                            ASSERT_NE('%', text_of(line)[0]);
                        ASSERT_EQ('%', text_of(line)[0]);
                    }
                    // Records are added, but the two sources must both remain.
                    ASSERT_EQ(2u, sources);
                    // Frees this model and resets all state before the next arrangement is
                    // installed.
                    TearDown();
                    SetUp();
                }
            }
        }
    }
}

TEST_F(HdrTest, WorksOnDescriptionsFromTheLoader)
{
    // Here the loader builds the list from text lines, instead of install.
    sym_reset();
    const char *const lines[] = {
        "@src/a.c", "1 1700000000 ABCD 0 0", "50 1 0 0 0 \"inc\\h.h\"", "0 2 1 0 1 f",
        "50 5 1 0 0 \"src/a.c\"", "%5,1,0,0,0,0",
        "@src/b.c", "1 1700000000 BEEF 0 0", "50 1 0 0 0 \"h.h\"", "0 2 1 0 1 f",
        "%3,1,0,0,0,0",
    };
    for (const char *line : lines) sym_load_line(line);
    hdr_extract_all();
    std::string walked;
    FileDesc *file = nullptr;
    // sym_next_line walks lines across all descriptions through file, and each returned string is
    // freed with mem_free.
    for (char *line = sym_next_line(&file); line != nullptr; line = sym_next_line(&file)) {
        walked += std::string(line) + "\n";
        mem_free(line);
    }
    // The record keeps the first source's spelling "inc\\h.h", and b.c's "h.h" part matches it by
    // tail. b.c's part runs to its counts line with no return, so its opening directive stays
    // after the #include.
    EXPECT_EQ("@inc\\h.h\n1 1700000000 ABCD 0 0\n0 2 1 0 1 f\n%0,0,0,0,0,0\n"
              "@src/a.c\n1 1700000000 ABCD 0 0\n#include \"inc\\h.h\"\n%5,1,0,0,0,0\n"
              "@src/b.c\n1 1700000000 BEEF 0 0\n#include \"h.h\"\n50 1 0 0 0 \"h.h\"\n"
              "%3,1,0,0,0,0\n",
              walked);
    // The header record is not counted as a source file.
    EXPECT_EQ(2u, sym_count_source_files());
    sym_reset(); // frees the header record like any description
}

// A record already on the list after a source: the record made before that
// source comes first in the list and takes the next equal part.
TEST_F(HdrTest, RecordsAreFoundInListOrder)
{
    // s2.c's "h.h" matches both y/h.h and x/h.h by tail, and y/h.h is reached first.
    install({"@s1.c\n1 5 1 0 0\n50 1 0 0 0 \"y/h.h\"\n10 1 0 0 0 same @@ 1 0 0 0\n%1,0,1,0,0,0",
             "@x/h.h\n1 5 1 0 0\n10 1 0 0 0 other @@ 5 0 0 0\n%0,0,0,0,0,0",
             "@s2.c\n1 5 1 0 0\n50 1 0 0 0 \"h.h\"\n10 1 0 0 0 same @@ 2 0 0 0\n%1,0,1,0,0,0"});
    (*sym_list_head())->next->is_header = 1;
    hdr_extract_all();
    // s2.c's value goes into y/h.h, 1 + 2 = 3, while x/h.h keeps its own line and 5.
    EXPECT_EQ("[H]\n@y/h.h\n1 5 1 0 0\n10 1 0 0 0 same @@ 3 0 0 0\n%0,0,0,0,0,0\n"
              "[S]\n@s1.c\n1 5 1 0 0\n#include \"y/h.h\"\n50 1 0 0 0 \"y/h.h\"\n%1,0,1,0,0,0\n"
              "[H]\n@x/h.h\n1 5 1 0 0\n10 1 0 0 0 other @@ 5 0 0 0\n%0,0,0,0,0,0\n"
              "[S]\n@s2.c\n1 5 1 0 0\n#include \"h.h\"\n50 1 0 0 0 \"h.h\"\n%1,0,1,0,0,0\n",
              dump_all());
    EXPECT_EQ(0u, err_notice_count());
}

// File names built to meet every rule of the match: letter case, both
// slashes, runs of them, "." and ".." components, "./" inside names, and
// names that the cut at 261 characters ends anywhere in.
class NameMaker {
public:
    // A fixed seed makes every generated name, and so every failure, repeatable.
    explicit NameMaker(uint32_t seed) : random_(seed) {}

    // A uniform value in [0, n - 1]; n must be at least 1.
    size_t below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random_); }

    std::string name()
    {
        static const char *const pieces[] = {"a", "A", "b", "h.h", "H.h", ".", "..", "x.",
                                             "/", "\\", "//", "\\/", "./", ".\\"};
        std::string text;
        // One name in five starts with 245 to 264 characters of p, P, slashes and dots. This puts
        // the 261-character cut inside the padding or just after it.
        if (below(5) == 0) {
            size_t pad = 245 + below(20);
            for (size_t i = 0; i < pad; ++i) text += "pP/\\."[below(5)];
        }
        // Then zero to six pieces are added, so an empty name is possible.
        for (size_t n = below(7); n > 0; --n) text += pieces[below(sizeof pieces / sizeof pieces[0])];
        return text;
    }

    // A name that often matches the given one.
    std::string near(const std::string &of)
    {
        std::string text = of;
        switch (below(6)) {
        case 0: // a tail of it
            // Cutting at a random point yields tails that match only if the cut falls at a slash.
            return text.substr(below(text.size() + 1));
        case 1: // more in front
            return std::string(below(2) ? "q/" : "./") + text;
        case 2: // another case or slash here and there
            for (char &c : text) {
                if (below(3) != 0) continue;
                if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
                else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
                else if (c == '/') c = '\\';
                else if (c == '\\') c = '/';
            }
            return text;
        case 3: // a "./" or "/" put in
            return text.insert(below(text.size() + 1), below(2) ? "./" : "/");
        case 4: // the same first 261 characters, another end
            // The suffix lies past the cut for names longer than 261 characters, so those still
            // match.
            return text.substr(0, 261) + (below(2) ? "" : "z/h.h");
        default:
            return name() + text.substr(below(text.size() + 1));
        }
    }

private:
    std::mt19937 random_;
};

TEST_F(HdrTest, IndexFindsWhatTheListWalkFinds)
{
    NameMaker make(20240206);
    std::vector<std::string> blocks, names;
    for (int i = 0; i < 300; ++i) {
        // After the first name, every third one is a variant of an earlier name, so many
        // descriptions match one another.
        names.push_back(i % 3 == 0 && i > 0 ? make.near(names[make.below(names.size())]) : make.name());
        blocks.push_back("@" + names.back() + "\n1 5 1 0 0\n%0,0,0,0,0,0");
    }
    install(blocks);
    // Every fifth description is a source, which no lookup may find.
    size_t n = 0;
    for (FileDesc *file = *sym_list_head(); file != nullptr; file = file->next, ++n)
        file->is_header = n % 5 == 4 ? 0 : 1;

    std::vector<std::string> queries;
    for (int i = 0; i < 12000; ++i)
        queries.push_back(i % 4 == 0 ? make.name() : make.near(names[make.below(names.size())]));
    std::vector<const FileDesc *> walked;
    size_t found = 0;
    for (const std::string &q : queries) {
        // These lookups run before hdr_index_records, so they are the walks the index is checked
        // against.
        walked.push_back(hdr_find_record(q.c_str()));
        found += walked.back() != nullptr ? 1 : 0;
    }
    hdr_index_records();
    for (size_t i = 0; i < queries.size(); ++i) {
        // After indexing, each query must give the very same description, not just some matching
        // one, so ties must resolve in list order as the walk does.
        const FileDesc *indexed = hdr_find_record(queries[i].c_str());
        ASSERT_EQ(walked[i], indexed) << "\"" << queries[i] << "\" found \""
                                      << (walked[i] ? walked[i]->name : "nothing") << "\" by the walk, \""
                                      << (indexed ? indexed->name : "nothing") << "\" by the index";
    }
    // The names must meet often enough to mean something.
    EXPECT_GT(found, queries.size() / 3);
    EXPECT_LT(found, queries.size());
}

// Whole extractions over generated models give the same result with the
// index as with walks of the list.
TEST_F(HdrTest, ExtractionWithTheIndexEqualsExtractionByWalking)
{
    NameMaker make(7);
    const char *const probes[] = {"10 1 0 0 1 x @@ 1 0 0 0", "20 2 0 0 1 y @@ 0 1 0 0",
                                  "0 3 1 0 1 f @@ 1 0 2 3"};
    struct StderrCapture {
        StderrCapture() { ::testing::internal::CaptureStderr(); }
        ~StderrCapture() { ::testing::internal::GetCapturedStderr(); }
    } quiet; // the notices
    for (int model = 0; model < 40; ++model) {
        std::vector<std::string> headers;
        for (int i = 0; i < 6; ++i)
            headers.push_back(i > 0 && make.below(2) ? make.near(headers[make.below(headers.size())])
                                                     : make.name());
        std::vector<std::string> blocks;
        for (int s = 0; s < 30; ++s) {
            std::string own = "s" + std::to_string(s) + ".c";
            std::string block = "@" + own + "\n1 5 1 0 0\n";
            for (size_t part = make.below(5); part > 0; --part) {
                std::string header = headers[make.below(headers.size())];
                block += "50 1 0 0 0 \"" + header + "\"\n";
                // Zero to two probe lines per part, and one part in three ends with a return to
                // the source.
                for (size_t k = make.below(3); k > 0; --k) block += std::string(probes[make.below(3)]) + "\n";
                if (make.below(3) == 0) block += "50 9 0 0 0 \"" + own + "\"\n";
            }
            blocks.push_back(block + "%1,0,0,0,0,0");
        }
        std::string result[2];
        std::vector<std::string> said[2];
        for (int walk = 0; walk < 2; ++walk) {
            // The first pass runs with false and the second with true, over the same blocks.
            hdr_walk_records_only(walk == 1);
            install(blocks);
            hdr_extract_all();
            result[walk] = dump_all();
            said[walk] = notices();
            TearDown();
            SetUp();
        }
        // The dumps and the notices must be identical in both passes.
        ASSERT_EQ(result[1], result[0]) << "model " << model;
        ASSERT_EQ(said[1], said[0]) << "model " << model;
    }
}

struct MatchCase {
    const char *a;
    const char *b;
    bool match;
};

// Letter case and slash kind are ignored, and runs of slashes count as one. A name matches another
// that ends with it at a slash, but not mid-component. Per these rows, a "./" lets "src/./a.h"
// match "lib/a.h", and two empty names match while an empty name does not match a non-empty one.
const MatchCase MATCH_CASES[] = {
    {"Inc\\A.H", "inc/a.h", true},
    {"src/inc/a.h", "a.h", true},
    {"a.h", "src/inc/a.h", true},
    {"src/./a.h", "lib/a.h", true},
    {"b.h", "ab.h", false},
    {"ab.h", "b.h", false},
    {"src//inc\\\\a.h", "INC/A.h", true},
    {"src/inc/a.h", "lib/inc/a.h", false},
    {"../a.h", "x/a.h", true}, // the second dot of ".." stands before a "/"
    {"a.h", "a.H", true},
    {"a.h", "a.hh", false},
    {"", "", true},
    {"a.h", "", false},
};

TEST(HdrPathMatch, Table)
{
    for (const MatchCase &c : MATCH_CASES) {
        EXPECT_EQ(c.match, hdr_path_match(c.a, c.b)) << c.a << " / " << c.b;
    }
}

TEST(HdrPathMatch, ComparesTheFirst261Characters)
{
    std::string cut = std::string(258, 'p') + "/dir/a.h"; // 266 characters
    // A 266-character name still matches itself, since both copies are cut the same way.
    EXPECT_TRUE(hdr_path_match(cut.c_str(), cut.c_str()));
    // The copies end at "/di" and "ppp": no match, whatever follows.
    std::string other = std::string(261, 'p') + "/a.h";
    EXPECT_FALSE(hdr_path_match(cut.c_str(), other.c_str()));
    // The cut copy ends in "/di", so "di" matches it as a tail at the slash.
    EXPECT_TRUE(hdr_path_match(cut.c_str(), "di"));
}

} // namespace
