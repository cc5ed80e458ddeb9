/*
 * Tests the configuration reader: how raw bytes become logical lines, how assignments and
 * bracketed section lines fill the parameter store, how $(NAME) pulls in environment text, how
 * single assignment items and the TICK value are checked, and how the four-place file search loads
 * files and traces its steps. ConfTest resets the reader, the error state, the trace list and the
 * two search variables before each test. ConfSearchTest adds a scratch directory that is current
 * during the test, so relative names such as zor.ini resolve inside it. Most tests walk a case
 * table and tag each expectation with its input. Fatal failures are checked with death tests on
 * exit code 1 and the exact standard error text.
 */
#include "postconf.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "posterr.h"
#include "postplat.h"

namespace {

using ::testing::ExitedWithCode;
using ::testing::StrEq;

// Collects the trace lines of the search.
std::vector<std::string> traced;
// Trace callback handed to the search; it only appends, so a test must clear traced itself before
// a run it wants to inspect.
void collect(const char *text)
{
    traced.push_back(text);
}

// A read stream over the bytes of content, without any text-mode change.
FILE *memory_stream(const std::string &content)
{
    // Static so the buffer outlives this call while the stream reads it; a second call overwrites
    // it, so only one memory stream may be open at a time.
    static std::string keep;
    keep = content;
    // POSIX lets fmemopen refuse a zero-length buffer, so empty content reads from an empty device
    // instead.
    if (keep.empty()) return std::fopen("/dev/null", "rb");
    return fmemopen(&keep[0], keep.size(), "rb");
}

// Feeds content through conf_read_line until it fails or hands back a null line, which marks the
// end, and returns the lines in order; status holds the last result.
std::vector<std::string> logical_lines(const std::string &content, int32_t *status)
{
    std::vector<std::string> lines;
    FILE *stream = memory_stream(content);
    char *line = nullptr;
    for (;;) {
        *status = conf_read_line(stream, &line);
        if (*status != ERR_NONE || line == nullptr) break;
        lines.push_back(line);
    }
    // Only the pointer conf_read_line last left in line is freed here; after the loop that is null
    // or the buffer of the final call.
    std::free(line);
    std::fclose(stream);
    return lines;
}

// Parses the whole content as one file on a fresh stream and returns the parser's status
// unchanged.
int32_t parse_text(const std::string &content)
{
    FILE *stream = memory_stream(content);
    int32_t status = conf_parse_file(stream);
    std::fclose(stream);
    return status;
}

// Binary mode, so bytes such as carriage returns and Ctrl-Z reach the disk exactly as written.
void write_file(const std::string &name, const std::string &content)
{
    std::ofstream out(name, std::ios::binary);
    out << content;
}

class ConfTest : public ::testing::Test {
protected:
    // Unsets DAVAZAR and ZORINIT because the search tests pass these as the home and list variable
    // names; a value left in the shell would change every trace.
    void SetUp() override
    {
        conf_reset();
        err_reset();
        traced.clear();
        unsetenv("DAVAZAR");
        unsetenv("ZORINIT");
    }
    void TearDown() override { conf_reset(); }
};

// A scratch folder that is the current directory while the test runs.
class ConfSearchTest : public ConfTest {
protected:
    // The chdir must come after getcwd, so TearDown can return to the old directory before
    // removing the scratch one.
    void SetUp() override
    {
        ConfTest::SetUp();
        char pattern[] = "/tmp/conf-test-XXXXXX";
        // mkdtemp replaces the XXXXXX in place, so pattern then holds the real directory name.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        ASSERT_NE(getcwd(old_dir, sizeof old_dir), nullptr);
        ASSERT_EQ(chdir(dir.c_str()), 0);
    }
    void TearDown() override
    {
        // Leaves the scratch directory first, so it is no longer current when it is deleted.
        ASSERT_EQ(chdir(old_dir), 0);
        // The name comes from the mkdtemp pattern and holds no quote, so single quotes keep the
        // shell from splitting it.
        std::string command = "rm -rf '" + dir + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
        ConfTest::TearDown();
    }
    std::string dir;
    char old_dir[4096];
};

// --- Logical lines ---

struct LineCase {
    const char *what;
    std::string content;
    std::vector<std::string> lines;
};

// The cases fix the chunk rule: a line is read in chunks of at most 127 characters, and a
// backslash joins the next line only when its line feed falls in the same chunk. For x125 plus
// backslash plus line feed the chunk is 127 characters and ends in backslash and line feed, so X
// is joined; for x126 plus backslash the chunk ends at the backslash, the line feed comes in the
// next chunk, and the backslash stays. A NUL ends its chunk's text, so in A NUL B line feed only A
// survives and, with no line end seen, C joins it.
TEST_F(ConfTest, ReadsLogicalLines)
{
    const std::string x125(125, 'x');
    const std::string x126(126, 'x');
    const std::string x300(300, 'y');
    const LineCase cases[] = {
        {"two lines", "A=1\nB=2\n", {"A=1", "B=2"}},
        {"no final line end", "A=1\nB=2", {"A=1", "B=2"}},
        {"leading blanks go, trailing stay", " \t\vA=1 \t\n", {"A=1 \t"}},
        {"blank lines", "\n  \n\t\f\n\nA\n\n", {"A"}},
        {"comments", "# one\n   # two\nA\n#", {"A"}},
        {"comment with backslash hides the next line", "# c \\\nA=1\nB=2\n", {"B=2"}},
        {"continuation keeps leading blanks", "A=1\\\n  2\\\n\t3\n", {"A=1  2\t3"}},
        {"blank line ends a continued line", "A=1\\\n\nB=2\n", {"A=1", "B=2"}},
        {"continued last line", "A=1\\\n", {"A=1"}},
        {"raw CRLF", "A=1\r\nB=2\\\r\n3\r\n", {"A=1", "B=23"}},
        {"lone CR stays", "A=1\rB\n", {"A=1\rB"}},
        {"300 characters", x300 + "\n", {x300}},
        {"backslash at 127 joins", x125 + "\\\nX\n", {x125 + "X"}},
        {"backslash as 127th character stays", x126 + "\\\nX\n", {x126 + "\\", "X"}},
        {"long comment", "#" + x300 + "\nA\n", {"A"}},
        {"a chunk of blanks is a blank line", std::string(130, ' ') + "A\n", {"A"}},
        {"NUL byte cuts its chunk", std::string("A\0B\nC\n", 6), {"AC"}},
        {"high bytes", "\xff\xfe=\x80\n", {"\xff\xfe=\x80"}},
        {"empty file", "", {}},
    };
    for (const LineCase &c : cases) {
        // Starts at -1, so the check below proves conf_read_line set the status.
        int32_t status = -1;
        EXPECT_EQ(logical_lines(c.content, &status), c.lines) << c.what;
        EXPECT_EQ(status, ERR_NONE) << c.what;
    }
}

TEST_F(ConfSearchTest, TextModeDropsCarriageReturnsBeforeChunkingAndStopsAtCtrlZ)
{
    // With the carriage return gone, the backslash is the 126th character
    // of its chunk and joins the next line.
    write_file("a.ini", std::string(125, 'x') + "\\\r\nX\r\nB=1\r\n\x1a" "C=2\n");
    // Opened through the platform call in text mode, which, as the expected lines show, drops the
    // carriage returns and stops at the Ctrl-Z byte, so C=2 is never read.
    FILE *stream = plat_fopen("a.ini", "r");
    ASSERT_NE(stream, nullptr);
    std::vector<std::string> lines;
    char *line = nullptr;
    while (conf_read_line(stream, &line) == ERR_NONE && line != nullptr) lines.push_back(line);
    std::fclose(stream);
    EXPECT_EQ(lines, (std::vector<std::string>{std::string(125, 'x') + "X", "B=1"}));
}

TEST_F(ConfSearchTest, StreamThatCannotBeReadIsAReadError)
{
    // Opened for writing only, so any read from it fails.
    FILE *stream = std::fopen("w.ini", "w");
    ASSERT_NE(stream, nullptr);
    char *line = nullptr;
    // A failed read reports ERR_READ and leaves line null, so no buffer needs freeing.
    EXPECT_EQ(conf_read_line(stream, &line), ERR_READ);
    EXPECT_EQ(line, nullptr);
    // conf_parse_file passes the same read failure up rather than treating it as an empty file.
    EXPECT_EQ(conf_parse_file(stream), ERR_READ);
    std::fclose(stream);
}

// --- Assignments and the store ---

struct AssignCase {
    std::string content;
    int32_t status;
    // Empty when NOTE1 is undefined afterwards, since conf_get_param returns an empty string then.
    const char *note1; // NOTE1 afterwards
    const char *subject; // the prepared error subject, for a failure
};

// The cases set the rules: only known uppercase names are assigned, blanks around the name,
// operator and value are trimmed, and an unknown name is ignored with any operator, even with a
// lone quote. With a quote in the value the text between the first quote and the next one is kept,
// or the text after a lone quote when the quote is not the first character; a value that starts
// with an unclosed quote is refused. Appending to an undefined name behaves like a replace and
// strips the quotes, while appending to a defined value keeps them. A format failure stores the
// trimmed line as subject, cut to 128 characters, as the 200-character case shows.
TEST_F(ConfTest, ParsesAssignments)
{
    const AssignCase cases[] = {
        {"NOTE1=abc", ERR_NONE, "abc", ""},
        {"NOTE1 \t= \tabc \t", ERR_NONE, "abc", ""},
        {"NOTE1=", ERR_NONE, "", ""},
        {"NOTE1==x", ERR_NONE, "=x", ""},
        {"NOTE1=1 # not a comment", ERR_NONE, "1 # not a comment", ""},
        {"NOTE1=a\nNOTE1+b", ERR_NONE, "ab", ""},
        {"NOTE1=a\nNOTE1 + \"b\" ", ERR_NONE, "a\"b\"", ""},
        {"NOTE1+\"b\"", ERR_NONE, "b", ""},
        {"NOTE1=a\nNOTE1=b", ERR_NONE, "b", ""},
        {"NOTE1=x\"abc\"y", ERR_NONE, "abc", ""},
        {"NOTE1=\"\"", ERR_NONE, "", ""},
        {"NOTE1=ab\"cd", ERR_NONE, "cd", ""},
        {"NOTE1=ab\"", ERR_NONE, "", ""},
        {"NOTE1=\"a\"b\"c\"", ERR_NONE, "a", ""},
        {"NOTE1=\"abc", ERR_CONF_VALUE, "", "NOTE1"},
        {"NOTE1=\"", ERR_CONF_VALUE, "", "NOTE1"},
        {"NOTE1=a\nNOTE1-a", ERR_CONF_VALUE, "a", "NOTE1"},
        {"OTHER-abc\nNOTE10=1\nNOTE=2\n_X+\"", ERR_NONE, "", ""},
        {"note1=abc", ERR_CONF_FORMAT, "", "note1=abc"},
        {"NOTE1 x = 1", ERR_CONF_FORMAT, "", "NOTE1 x = 1"},
        {"NOTE1", ERR_CONF_FORMAT, "", "NOTE1"},
        {"  NOTE1 : 1  ", ERR_CONF_FORMAT, "", "NOTE1 : 1"},
        {"=1", ERR_CONF_FORMAT, "", "=1"},
        {"[abc", ERR_CONF_FORMAT, "", "[abc"},
        {"abc]", ERR_CONF_FORMAT, "", "abc]"},
        {"NOTE1=a\nbad\nNOTE1=b", ERR_CONF_FORMAT, "a", "bad"},
        {std::string(200, 'a'), ERR_CONF_FORMAT, "", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
                                                     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
    };
    for (const AssignCase &c : cases) {
        // Each case starts from an empty store, so values never carry over between cases.
        conf_reset();
        EXPECT_EQ(parse_text(c.content), c.status) << c.content;
        // In the case of a malformed line between two assignments, parsing stops at that line, so
        // the later NOTE1=b never applies and NOTE1 stays a.
        EXPECT_STREQ(conf_get_param(CONF_NOTE1), c.note1) << c.content;
        EXPECT_STREQ(conf_error_subject(), c.subject) << c.content;
    }
}

// In section s, NOTE1 is defined as empty and hides the default's a, so the lookup gives an empty
// string instead of falling back; undefined names and out-of-range indexes such as -1 and 8 also
// read as empty.
TEST_F(ConfTest, EmptyValueIsDefinedAndDistinctFromUndefined)
{
    ASSERT_EQ(parse_text("NOTE1=a\n[s]\nNOTE1=\n"), ERR_NONE);
    EXPECT_STREQ(conf_get_param(CONF_NOTE1), "");
    EXPECT_STREQ(conf_get_param(CONF_NOTE2), "");
    EXPECT_STREQ(conf_get_param(-1), "");
    EXPECT_STREQ(conf_get_param(8), "");
}

TEST_F(ConfTest, FileOfCommentsAndUnknownNamesDefinesNothing)
{
    ASSERT_EQ(parse_text("# c\n\nFOO=1\nBAR+2\nBAZ-3\n  # d\n"), ERR_NONE);
    // Walks every parameter index up to CONF_EXECUTION_COST_TYPE, so no parameter was set by the
    // unknown names or the comments.
    for (int32_t k = 0; k <= CONF_EXECUTION_COST_TYPE; ++k) EXPECT_STREQ(conf_get_param(k), "");
    // No section line was read, so the list holds only the default section.
    EXPECT_EQ(conf_current_set()->default_section->next, nullptr);
}

TEST_F(ConfTest, StoreValueOperators)
{
    // Calls the store directly with each operator, bypassing line parsing.
    EXPECT_EQ(conf_store_value(CONF_TIMER, "t", CONF_OP_APPEND), ERR_NONE);
    EXPECT_EQ(conf_store_value(CONF_TIMER, "\"u", CONF_OP_APPEND), ERR_NONE);
    EXPECT_STREQ(conf_get_param(CONF_TIMER), "t\"u");
    // Removal is refused for a known parameter and reports ERR_CONF_VALUE.
    EXPECT_EQ(conf_store_value(CONF_TIMER, "x", CONF_OP_REMOVE), ERR_CONF_VALUE);
    EXPECT_EQ(conf_store_value(CONF_TIMER, "\"v", CONF_OP_REPLACE), ERR_CONF_VALUE);
    // A refused replace leaves the earlier value in place.
    EXPECT_STREQ(conf_get_param(CONF_TIMER), "t\"u");
    EXPECT_EQ(conf_store_value(CONF_TIMER, "w\"v", CONF_OP_REPLACE), ERR_NONE);
    // In w"v the text after the quote is kept, so the value becomes v.
    EXPECT_STREQ(conf_get_param(CONF_TIMER), "v");
}

TEST_F(ConfTest, ManyAppendsBuildOneLongValue)
{
    std::string content;
    // 5000 appends of two characters must give one value of 10000 characters, so the stored value
    // has to keep growing past any fixed size.
    for (int k = 0; k < 5000; ++k) content += "NOTE3+ab\n";
    ASSERT_EQ(parse_text(content), ERR_NONE);
    EXPECT_EQ(std::string(conf_get_param(CONF_NOTE3)), [] {
        std::string want;
        for (int k = 0; k < 5000; ++k) want += "ab";
        return want;
    }());
}

// --- Sections ---

struct SectionCase {
    std::vector<std::string> files;
    const char *note1;
};

// A lookup reads the current section and falls back to the default section only when the current
// one lacks the name. Each file starts again in the default section, while sections and their
// values persist across files: after the third file reselects s, x from the first file is found
// again. Names are compared exactly: [S] differs from [s], [] is a section with an empty name, and
// [ s ] keeps its inner blanks, so it is not [s].
TEST_F(ConfTest, SectionsAndTheSectionThatLookupsRead)
{
    const SectionCase cases[] = {
        {{"NOTE1=a\n[s]\nNOTE1=b"}, "b"},
        {{"NOTE1=a\n[s]\nNOTE2=b"}, "a"},
        {{"NOTE1=a\n[s]\nNOTE1+b"}, "b"},
        {{"[s]\nNOTE1=b\n[t]"}, ""},
        {{"NOTE1=a\n[]\nNOTE1=b"}, "b"},
        {{"NOTE1=a\n[s]\nNOTE1=b\n[]"}, "a"},
        {{"[s]\nNOTE1=x", "NOTE1=d"}, "d"},
        {{"[s]\nNOTE1=x", "NOTE1=d", "[s]\nNOTE2=y"}, "x"},
        {{"NOTE1=a\n[s]\nNOTE1=b", "[t]"}, "a"},
        {{"[S]\nNOTE1=b\n[s]"}, ""},
        {{"NOTE1=a\n  [ s ]  \nNOTE1=b\n[s]"}, "a"},
    };
    for (const SectionCase &c : cases) {
        conf_reset();
        // Files are parsed one after another into the same store, as the search does with several
        // files.
        for (const std::string &file : c.files) ASSERT_EQ(parse_text(file), ERR_NONE);
        EXPECT_STREQ(conf_get_param(CONF_NOTE1), c.note1) << c.files.back();
    }
}

// Repeating [ a b ] does not add a second entry, and # inside the brackets is part of a name
// rather than a comment.
TEST_F(ConfTest, SectionsAreKeptInOrderOfFirstUseWithTheirNames)
{
    ASSERT_EQ(parse_text("[ a b ]\n[]\n[c]\n[ a b ]\n[#]\n"), ERR_NONE);
    const ConfParamSet *set = conf_current_set();
    std::vector<std::string> names;
    for (const ConfSection *s = set->default_section->next; s != nullptr; s = s->next) names.push_back(s->name);
    // The default section is the only one with a null name, which is how it differs from the named
    // section [].
    EXPECT_EQ(set->default_section->name, nullptr);
    EXPECT_EQ(names, (std::vector<std::string>{" a b ", "", "c", "#"}));
    EXPECT_STREQ(set->current->name, "#");
}

// The names of the program's sections in list order.
std::vector<std::string> section_names()
{
    // Returns an empty list when there is no parameter set, so it can be called right after a
    // reset.
    std::vector<std::string> names;
    const ConfParamSet *set = conf_current_set();
    if (set == nullptr) return names;
    for (const ConfSection *s = set->default_section->next; s != nullptr; s = s->next) names.push_back(s->name);
    return names;
}

// The section called name as a walk of the list finds it; null for none.
const ConfSection *walk_to(const std::string &name)
{
    // A plain list walk from the first named section, used as the reference that the section
    // lookup must agree with.
    const ConfSection *s = conf_current_set()->default_section->next;
    while (s != nullptr && name != s->name) s = s->next;
    return s;
}

// Checks that reselecting a section by name returns the same list node a walk finds, for awkward
// names (empty, case variants, blank-padded, 300 characters) and 1000 more.
TEST_F(ConfTest, SectionsSelectedAgainAreTheSectionsAWalkFinds)
{
    std::vector<std::string> names = {"", "s", "S", " s", "s ", "#", std::string(300, 'n')};
    for (int k = 0; k < 1000; ++k) names.push_back("sec" + std::to_string(k));
    for (const std::string &name : names) {
        ASSERT_EQ(conf_select_section(name.c_str()), ERR_NONE);
        ASSERT_EQ(conf_store_value(CONF_NOTE1, ("v:" + name).c_str(), CONF_OP_REPLACE), ERR_NONE);
    }
    // Every section once more, in a scattered order.
    for (size_t k = 0; k < names.size(); ++k) {
        // There are 1007 names and 389 shares no factor with 1007 (19 times 53), so k times 389
        // modulo 1007 visits every index exactly once, in a scattered order.
        const std::string &name = names[k * 389 % names.size()];
        ASSERT_EQ(conf_select_section(name.c_str()), ERR_NONE);
        ASSERT_NE(walk_to(name), nullptr) << name;
        // The selected section must be the very node a walk finds, not a copy with the same name.
        EXPECT_EQ(conf_current_set()->current, walk_to(name)) << name;
        EXPECT_EQ(conf_get_param(CONF_NOTE1), "v:" + name);
        ASSERT_EQ(conf_store_value(CONF_NOTE2, "again", CONF_OP_APPEND), ERR_NONE);
    }
    // Selecting existing sections again neither adds entries nor reorders the list.
    EXPECT_EQ(section_names(), names);
    for (const std::string &name : names) {
        ASSERT_NE(walk_to(name)->values[CONF_NOTE2], nullptr) << name;
        EXPECT_STREQ(walk_to(name)->values[CONF_NOTE2]->text, "again") << name;
    }
}

// Gives conf_fail_allocation a growing count until a run of 40 selections completes. After a
// failure the list must hold exactly the sections made so far, and the rest must still be
// selectable with the lookup agreeing with a walk.
TEST_F(ConfTest, AFailedAllocationLeavesTheSectionsMadeSoFar)
{
    // Enough sections for the index to grow three times.
    std::vector<std::string> names;
    for (int k = 0; k < 40; ++k) names.push_back("k" + std::to_string(k));
    int32_t n = 1;
    for (;; ++n) {
        conf_reset();
        conf_fail_allocation(n);
        int32_t status = ERR_NONE;
        size_t made = 0;
        while (made < names.size() && (status = conf_select_section(names[made].c_str())) == ERR_NONE) ++made;
        // Zero turns the failure off, so the checks below can allocate normally.
        conf_fail_allocation(0);
        if (made == names.size()) break;
        EXPECT_EQ(status, ERR_NO_MEMORY) << n;
        EXPECT_EQ(section_names(), std::vector<std::string>(names.begin(), names.begin() + made)) << n;
        for (const std::string &name : names) {
            ASSERT_EQ(conf_select_section(name.c_str()), ERR_NONE) << n;
            EXPECT_EQ(conf_current_set()->current, walk_to(name)) << n;
        }
        EXPECT_EQ(section_names(), names) << n;
    }
    // No run succeeded for any count up to 40, so making the 40 sections takes at least that many
    // allocations.
    EXPECT_GT(n, static_cast<int32_t>(names.size()));
}

TEST_F(ConfTest, NewSetHasOnlyItsDefaultSection)
{
    static const ConfParamDef table[] = {{"A"}, {"B"}};
    // A set built from a two-entry table holds only its default section with both values unset.
    ConfParamSet *set = conf_new_set(table, 2);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->current, set->default_section);
    EXPECT_EQ(set->default_section->next, nullptr);
    EXPECT_EQ(set->default_section->values[0], nullptr);
    EXPECT_EQ(set->default_section->values[1], nullptr);
    // The test frees the values array, the section and the set itself by hand, in that order,
    // since this set is not the reader's current one.
    std::free(set->default_section->values);
    std::free(set->default_section);
    std::free(set);
}

// --- Environment substitution ---

TEST_F(ConfTest, SubstitutesEnvironmentVariables)
{
    // Each case puts one substitution pattern into a line: an unset variable or an empty name adds
    // nothing, an unclosed $( stays literal, and substituted text is not expanded again. In
    // $(A$(CONF_T_VAR)) the name runs up to the first closing bracket, so the unset variable
    // A$(CONF_T_VAR gives nothing and the last bracket remains as the value. Line feeds in
    // substituted text split the result into further logical lines.
    setenv("CONF_T_VAR", "val", 1);
    setenv("CONF_T_NESTED", "$(CONF_T_VAR)", 1);
    setenv("CONF_T_LINES", " x \n NOTE2 = y \n[s]", 1);
    setenv("CONF_T_JOIN", "a\\\nNOTE2=b\\", 1);
    setenv("CONF_T_NAME", "NOTE1", 1);
    setenv("CONF_T_BAD", "1\nbad", 1);
    unsetenv("CONF_T_UNSET");
    struct {
        const char *line;
        int32_t status;
        const char *note1;
        const char *note2;
    } const cases[] = {
        {"NOTE1=$(CONF_T_VAR)", ERR_NONE, "val", ""},
        {"NOTE1=a$(CONF_T_UNSET)b$()c", ERR_NONE, "abc", ""},
        {"NOTE1=$(CONF_T_VAR", ERR_NONE, "$(CONF_T_VAR", ""},
        {"NOTE1=$(CONF_T_VAR)$(CONF_T_VAR", ERR_NONE, "val$(CONF_T_VAR", ""},
        {"NOTE1=$(CONF_T_NESTED)", ERR_NONE, "$(CONF_T_VAR)", ""},
        {"NOTE1=$(A$(CONF_T_VAR))", ERR_NONE, ")", ""},
        {"NOTE1=$ (CONF_T_VAR)", ERR_NONE, "$ (CONF_T_VAR)", ""},
        {"NOTE1=$(CONF_T_LINES)", ERR_NONE, "x", "y"},
        // The backslash goes, its line feed still cuts; a backslash without
        // a line feed after it stays.
        {"NOTE1=$(CONF_T_JOIN)", ERR_NONE, "a", "b\\"},
        {"$(CONF_T_NAME)=5", ERR_NONE, "5", ""},
        {"NOTE1=$(CONF_T_BAD)", ERR_CONF_FORMAT, "1", ""},
    };
    // Each case starts from an empty store; a case's status, NOTE1 and NOTE2 are read after the
    // whole line, including any lines the substitution added.
    for (const auto &c : cases) {
        conf_reset();
        EXPECT_EQ(parse_text(c.line), c.status) << c.line;
        EXPECT_STREQ(conf_get_param(CONF_NOTE1), c.note1) << c.line;
        EXPECT_STREQ(conf_get_param(CONF_NOTE2), c.note2) << c.line;
    }
}

// --- -C items ---

TEST_F(ConfTest, AssignmentItemsWriteIntoTheCurrentSection)
{
    setenv("CONF_T_VAR", "val", 1);
    ASSERT_EQ(parse_text("NOTE1=a\nNOTE2=d\n[s]\nNOTE1=b\n"), ERR_NONE);
    conf_apply_assignment("NOTE1+c");
    conf_apply_assignment("NOTE2+e");
    // Items get no environment substitution, so the text stays literal.
    conf_apply_assignment("NOTE3=$(CONF_T_VAR)");
    // An unknown name is ignored by an item too, with any operator.
    conf_apply_assignment("UNKNOWN-x");
    const char item[] = "NOTE4 = \"q\" ";
    conf_apply_assignment(item);
    // The item buffer is read only; the trimming and unquoting do not write into it.
    EXPECT_STREQ(item, "NOTE4 = \"q\" ");
    EXPECT_STREQ(conf_get_param(CONF_NOTE1), "bc");
    EXPECT_STREQ(conf_get_param(CONF_NOTE2), "e");
    EXPECT_STREQ(conf_get_param(CONF_NOTE3), "$(CONF_T_VAR)");
    EXPECT_STREQ(conf_get_param(CONF_NOTE4), "q");
    EXPECT_STREQ(conf_current_set()->default_section->values[CONF_NOTE2]->text, "d");
}

// A rejected item ends the process with code 1 and one line on standard error that names the whole
// item, cut to 128 characters, and always shows an empty value. Items that open a section, start
// as a comment, start with a blank or use a lowercase name are all refused.
TEST_F(ConfTest, RejectedAssignmentItemsEndTheRun)
{
    const std::string long_item = "x" + std::string(200, 'y');
    struct {
        std::string item;
        std::string message;
    } const cases[] = {
        {"NOTE1-x", "VIVIzur error 0: Configuration parameter NOTE1 has illegal value \"\"\n"},
        {"TIMER=\"x", "VIVIzur error 0: Configuration parameter TIMER has illegal value \"\"\n"},
        {"[s]", "VIVIzur error 0: Configuration parameter [s] has illegal value \"\"\n"},
        {"#NOTE1=1", "VIVIzur error 0: Configuration parameter #NOTE1=1 has illegal value \"\"\n"},
        {" NOTE1=1", "VIVIzur error 0: Configuration parameter  NOTE1=1 has illegal value \"\"\n"},
        {"tick=1", "VIVIzur error 0: Configuration parameter tick=1 has illegal value \"\"\n"},
        {long_item,
         "VIVIzur error 0: Configuration parameter " + long_item.substr(0, 128) + " has illegal value \"\"\n"},
    };
    for (const auto &c : cases) {
        EXPECT_EXIT(conf_apply_assignment(c.item.c_str()), ExitedWithCode(1), StrEq(c.message)) << c.item;
    }
}

// --- TICK ---

TEST_F(ConfTest, TickValuesThatPass)
{
    // The cases show a hexadecimal prefix in either case, octal for a leading zero, and a leading
    // plus or blank accepted; anything above 2147483647, such as 2147483648, is clamped to that
    // value.
    struct {
        const char *value;
        int32_t tick;
    } const cases[] = {
        {"1", 1}, {"0x10", 16}, {"0X1f", 31}, {"010", 8}, {"+5", 5}, {" 7", 7},
        {"2147483647", 2147483647}, {"2147483648", 2147483647}, {"99999999999999999999999", 2147483647},
        {"0x7fffffffffffffffff", 2147483647},
    };
    for (const auto &c : cases) {
        conf_reset();
        conf_apply_assignment((std::string("TICK=") + c.value).c_str());
        // conf_check_params is what turns the stored TICK text into the value conf_tick returns.
        conf_check_params();
        EXPECT_EQ(conf_tick(), c.tick) << c.value;
    }
}

TEST_F(ConfTest, TickValuesThatFail)
{
    // The empty string, zero, negative numbers, a bad octal digit such as 08, trailing text and
    // bare prefixes are all refused.
    const char *const values[] = {"",   "0",  "-5",          "08",   "5 # c", "abc", "0x",
                                  "+",  "5x", "-2147483649", "0x-1", "0b1",   "+0B1"};
    for (const char *value : values) {
        conf_reset();
        // Parsing stores any TICK text; only conf_check_params judges it.
        ASSERT_EQ(parse_text(std::string("TICK=") + value), ERR_NONE);
        std::string message = std::string("VIVIzur error 0: Configuration parameter TICK has illegal value \"") +
                              value + "\"\n";
        // The message quotes the raw value exactly as written.
        EXPECT_EXIT(conf_check_params(), ExitedWithCode(1), StrEq(message)) << value;
    }
}

// TICK is set only in section s, while the current section is t and the default has none, so it
// counts as missing; the item then writes TICK into t, which satisfies the check.
TEST_F(ConfTest, TickUndefinedIsMissingUntilAnItemAssignsIt)
{
    ASSERT_EQ(parse_text("NOTE1=1\n[s]\nTICK=3\n[t]\n"), ERR_NONE);
    EXPECT_EXIT(conf_check_params(), ExitedWithCode(1),
                StrEq("VIVIzur error 12: Missing definition \"TICK\" in configuration file\n"));
    conf_apply_assignment("TICK=4");
    conf_check_params();
    EXPECT_EQ(conf_tick(), 4);
}

// The current section's 0 is checked even though the default section holds a valid 1.
TEST_F(ConfTest, TickOfTheCurrentSectionWins)
{
    ASSERT_EQ(parse_text("TICK=1\n[s]\nTICK=0\n"), ERR_NONE);
    EXPECT_EXIT(conf_check_params(), ExitedWithCode(1),
                StrEq("VIVIzur error 0: Configuration parameter TICK has illegal value \"0\"\n"));
}

// --- Helpers of the search ---

TEST_F(ConfTest, PathJoinAddsOneBackslash)
{
    // Parts are joined with one backslash between them, skipped only when the left part already
    // ends in a backslash: home/ still gets one, an empty first part gives a leading backslash,
    // and a leading backslash in the right part gives two in a row.
    struct {
        std::vector<const char *> parts;
        const char *joined;
    } const cases[] = {
        {{".", "zor.ini"}, ".\\zor.ini"},
        {{"home\\", "zor.ini"}, "home\\zor.ini"},
        {{"home/", "zor.ini"}, "home/\\zor.ini"},
        {{"", "zor.ini"}, "\\zor.ini"},
        {{"a", "\\b"}, "a\\\\b"},
        {{"a", "b", "c"}, "a\\b\\c"},
        {{"a"}, "a"},
    };
    for (const auto &c : cases) {
        // The joined path is newly allocated, so the caller frees it.
        char *joined = conf_path_join(static_cast<int32_t>(c.parts.size()), c.parts.data());
        EXPECT_STREQ(joined, c.joined);
        std::free(joined);
    }
}

TEST_F(ConfTest, SmallTextHelpers)
{
    // Suffix matching is case-sensitive, and an empty suffix matches any text.
    EXPECT_TRUE(conf_ends_with("zor.ini", ".ini"));
    EXPECT_TRUE(conf_ends_with("x", ""));
    EXPECT_FALSE(conf_ends_with("zor.INI", ".ini"));
    EXPECT_FALSE(conf_ends_with("ini", ".ini"));
    // Every double quote is dropped, so two quoted pieces join into one.
    char *unquoted = conf_strdup_unquoted("\"a b\"\"c\"");
    EXPECT_STREQ(unquoted, "a bc");
    std::free(unquoted);
    EXPECT_EQ(conf_strdup_unquoted(nullptr), nullptr);
    EXPECT_EQ(conf_strdup(nullptr), nullptr);
    // The test frees only the returned pointer, so conf_strcat_realloc consumes the buffer passed
    // in.
    char *grown = conf_strcat_realloc(conf_strdup("ab"), "cd");
    EXPECT_STREQ(grown, "abcd");
    std::free(grown);
}

// Before a callback is stored nothing is traced, not even by a search. A null first piece drops
// the whole line, a null middle piece is skipped. conf_tracef cuts its line at 400 characters (2
// plus 398) and conf_trace at 1024 (1000 plus 24).
TEST_F(ConfTest, TraceLinesAreCutAndNeedACallback)
{
    conf_trace("no callback", "", "");
    int32_t status = ERR_NONE;
    conf_search("zor", "CONF_T_HOME_UNSET", "CONF_T_LIST_UNSET", nullptr, nullptr, &status);
    EXPECT_TRUE(traced.empty());
    conf_load_list("", collect, &status); // stores the callback
    conf_trace(nullptr, "b", "c");
    conf_trace("a", nullptr, "c");
    conf_tracef("%d-%s", 5, std::string(600, 'f').c_str());
    conf_trace(std::string(1000, 'a').c_str(), std::string(30, 'b').c_str(), "c");
    ASSERT_EQ(traced.size(), 3u);
    EXPECT_EQ(traced[0], "ac");
    EXPECT_EQ(traced[1], "5-" + std::string(398, 'f'));
    EXPECT_EQ(traced[2], std::string(1000, 'a') + std::string(24, 'b'));
}

// --- The search ---

TEST_F(ConfSearchTest, OnlyTheCurrentDirectoryFile)
{
    write_file("zor.ini", "TICK = 1\n");
    int32_t status = -1;
    // Returns the number of files loaded; here only the current directory file is found, and each
    // of the four places is traced in a fixed order.
    EXPECT_EQ(conf_search("zor", "DAVAZAR", "ZORINIT", nullptr, collect, &status), 1);
    EXPECT_EQ(status, ERR_NONE);
    EXPECT_EQ(traced, (std::vector<std::string>{
                          "Searching for configuration files:",
                          "1. Orvanite ZOR++ home directory (%DAVAZAR%\\zor.ini)",
                          "   - Not used : Environment variable DAVAZAR not set",
                          "2. Environment Variable %ZORINIT% : Not used",
                          "3. Current Directory (.\\zor.ini)",
                          "   .\\zor.ini ... Loaded",
                          "4. By Command Line Option \"-c\" : Not used",
                          "",
                      }));
    EXPECT_STREQ(conf_get_param(CONF_TICK), "1");
}

// Quotes around the home variable are stripped and the backslash is not doubled, so the file
// written as home/zor.ini is found under the traced name home\zor.ini. Empty list entries are
// skipped while repeated names load again, giving 6 files: 1 home, 2 from the list, 1 current, 2
// from the option.
TEST_F(ConfSearchTest, AllFourPlacesInTheirOrder)
{
    ASSERT_EQ(mkdir("home", 0755), 0);
    write_file("home/zor.ini", "NOTE1=h\nNOTE2+h\n");
    write_file("z1.ini", "NOTE1+z1\nNOTE2+z1\n");
    write_file("zor.ini", "NOTE2+cur\n");
    write_file("c 1.ini", "NOTE2+c1\n[s]\nNOTE1=s\n");
    setenv("DAVAZAR", "\"home\\\"", 1);
    setenv("ZORINIT", ";z1.ini;;z1.ini;", 1);
    int32_t status = -1;
    EXPECT_EQ(conf_search("zor", "DAVAZAR", "ZORINIT", "\"c 1.ini\";\"c 1.ini\"", collect, &status), 6);
    EXPECT_EQ(status, ERR_NONE);
    EXPECT_EQ(traced, (std::vector<std::string>{
                          "Searching for configuration files:",
                          "1. Orvanite ZOR++ home directory (%DAVAZAR%\\zor.ini)",
                          "   home\\zor.ini ... Loaded",
                          "2. Environment Variable %ZORINIT%",
                          "   z1.ini ... Loaded",
                          "   z1.ini ... Loaded",
                          "3. Current Directory (.\\zor.ini)",
                          "   .\\zor.ini ... Loaded",
                          "4. By Command Line Option \"-c\"",
                          "   c 1.ini ... Loaded",
                          "   c 1.ini ... Loaded",
                          "",
                      }));
    // Each file starts in the default section; the last one ends in [s].
    EXPECT_STREQ(conf_get_param(CONF_NOTE1), "s");
    // The appended pieces record the load order: home, list, current directory, then the option
    // files.
    EXPECT_STREQ(conf_get_param(CONF_NOTE2), "hz1z1curc1c1");
}

TEST_F(ConfSearchTest, MissingOptionalFilesAndEmptyLists)
{
    // A directory named zor.ini cannot be opened as a file, and in the home and current places
    // this only gives Not provided, not a failure.
    ASSERT_EQ(mkdir("zor.ini", 0755), 0); // a directory cannot be opened
    write_file("my.ini", "TICK=1\n");
    setenv("DAVAZAR", ".", 1);
    // A list of only separators is still used, but names no file.
    setenv("ZORINIT", ";", 1);
    int32_t status = -1;
    EXPECT_EQ(conf_search("zor", "DAVAZAR", "ZORINIT", "my.ini", collect, &status), 1);
    EXPECT_EQ(status, ERR_NONE);
    EXPECT_EQ(traced, (std::vector<std::string>{
                          "Searching for configuration files:",
                          "1. Orvanite ZOR++ home directory (%DAVAZAR%\\zor.ini)",
                          "   .\\zor.ini ... Not provided",
                          "2. Environment Variable %ZORINIT%",
                          "3. Current Directory (.\\zor.ini)",
                          "   .\\zor.ini ... Not provided",
                          "4. By Command Line Option \"-c\"",
                          "   my.ini ... Loaded",
                          "",
                      }));
}

// The second search, with no conf_reset between, skips the header line, so step 1 comes first; an
// empty option string counts as not given.
TEST_F(ConfSearchTest, TheHeaderIsTracedOncePerRun)
{
    write_file("zor.ini", "TICK=1\n");
    int32_t status = -1;
    conf_search("zor", "DAVAZAR", "ZORINIT", "", collect, &status);
    traced.clear();
    conf_search("zor", "DAVAZAR", "ZORINIT", "", collect, &status);
    ASSERT_FALSE(traced.empty());
    EXPECT_EQ(traced[0], "1. Orvanite ZOR++ home directory (%DAVAZAR%\\zor.ini)");
    EXPECT_EQ(traced[5], "4. By Command Line Option \"-c\" : Not used");
}

struct FailCase {
    const char *what;
    // Null means the variable is unset for that case.
    const char *home;    // DAVAZAR, or null
    const char *list;    // ZORINIT, or null
    const char *option;  // -c, or null
    int32_t status;
    const char *subject;
    // The subject is the failing file or parameter name; the detail holds the reason text.
    const char *detail;  // null when not reported
    std::vector<std::string> trace_tail; // the trace from step 2 on
};

// A failure stops the search at once, and the trace ends with its blank line. When no file at all
// is found the subject is the current directory file name; a failing list or option file names
// itself, quotes included, with a system reason. A refused value names the parameter and leaves
// its file's trace line without Loaded; a malformed home file line sets subject, file and line
// number.
TEST_F(ConfSearchTest, FailuresOfTheSearch)
{
    ASSERT_EQ(mkdir("home", 0755), 0);
    ASSERT_EQ(mkdir("dir", 0755), 0);
    write_file("home/zor.ini", "NOTE1=1\n# c\n\nlower = 1\n");
    write_file("good.ini", "NOTE1=1\n");
    write_file("minus.ini", "TIMER - x\n");
    const FailCase cases[] = {
        {"no file at all", nullptr, nullptr, nullptr, ERR_OPEN, "zor.ini", "No such file could be found",
         {"2. Environment Variable %ZORINIT% : Not used", "3. Current Directory (.\\zor.ini)",
          "   .\\zor.ini ... Not provided", "4. By Command Line Option \"-c\" : Not used", ""}},
        {"empty lists load nothing", nullptr, "", ";;", ERR_OPEN, "zor.ini", "No such file could be found",
         {"2. Environment Variable %ZORINIT%", "3. Current Directory (.\\zor.ini)",
          "   .\\zor.ini ... Not provided", "4. By Command Line Option \"-c\"", ""}},
        {"second list file missing", nullptr, "good.ini;missing.ini;good.ini", nullptr, ERR_OPEN, "missing.ini",
         "No such file or directory",
         {"2. Environment Variable %ZORINIT%", "   good.ini ... Loaded", "   missing.ini ... Not found", ""}},
        {"list names keep their quotes", nullptr, "\"good.ini\"", nullptr, ERR_OPEN, "\"good.ini\"",
         "No such file or directory",
         {"2. Environment Variable %ZORINIT%", "   \"good.ini\" ... Not found", ""}},
        {"directory in -c", nullptr, nullptr, "dir", ERR_OPEN, "dir", "Is a directory",
         {"2. Environment Variable %ZORINIT% : Not used", "3. Current Directory (.\\zor.ini)",
          "   .\\zor.ini ... Not provided", "4. By Command Line Option \"-c\"", "   dir ... Not found", ""}},
        {"refused value", nullptr, nullptr, "good.ini;minus.ini", ERR_CONF_VALUE, "TIMER", nullptr,
         {"2. Environment Variable %ZORINIT% : Not used", "3. Current Directory (.\\zor.ini)",
          "   .\\zor.ini ... Not provided", "4. By Command Line Option \"-c\"", "   good.ini ... Loaded",
          "   minus.ini ...", ""}},
        {"malformed line in the home file", "home", nullptr, "good.ini", ERR_CONF_FORMAT, "lower = 1",
         "home\\zor.ini", {""}},
    };
    for (const FailCase &c : cases) {
        conf_reset();
        traced.clear();
        // The conditional is used only for its effect of setting or unsetting the variable.
        c.home != nullptr ? setenv("DAVAZAR", c.home, 1) : unsetenv("DAVAZAR");
        c.list != nullptr ? setenv("ZORINIT", c.list, 1) : unsetenv("ZORINIT");
        int32_t status = -1;
        conf_search("zor", "DAVAZAR", "ZORINIT", c.option, collect, &status);
        EXPECT_EQ(status, c.status) << c.what;
        EXPECT_STREQ(conf_error_subject(), c.subject) << c.what;
        if (c.detail != nullptr) {
            EXPECT_STREQ(conf_error_detail(), c.detail) << c.what;
        }
        // The first three lines are the header and the two lines of step 1, so the tail compared
        // below starts at step 2.
        ASSERT_GE(traced.size(), 3u) << c.what;
        if (c.home != nullptr) {
            EXPECT_EQ(traced[2], "   home\\zor.ini ...") << c.what;
            // Only the home case sets a home, and its malformed line is the fourth line of that
            // file.
            EXPECT_EQ(conf_error_line(), 4u) << c.what;
        }
        EXPECT_EQ(std::vector<std::string>(traced.begin() + 3, traced.end()), c.trace_tail) << c.what;
    }
}

// The second conf_read starts from a cleared store, so the sections appear once and the append
// gives xy, not xyxy.
TEST_F(ConfSearchTest, EachReadStartsWithoutTheSectionsOfTheLast)
{
    write_file("zor.ini", "TICK=1\n[a]\nNOTE1=x\n[b]\n[a]\nNOTE1+y\n");
    conf_read(nullptr, false);
    conf_read(nullptr, false);
    EXPECT_EQ(section_names(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(conf_current_set()->current, walk_to("a"));
    EXPECT_STREQ(conf_get_param(CONF_NOTE1), "xy");
}

TEST_F(ConfSearchTest, LineNumberOfAMalformedLineCountsPhysicalLines)
{
    write_file("a.ini", "# one \\\ntwo\r\n\nNOTE1=a\\\nb\\\nc\n" + std::string(200, 'n') + "=x\\\nbad\\\nline\nX=1\n");
    EXPECT_EQ(conf_load_file("a.ini"), ERR_CONF_FORMAT);
    EXPECT_EQ(conf_error_line(), 9u);
    EXPECT_EQ(std::string(conf_error_subject()), std::string(128, 'n'));
    EXPECT_STREQ(conf_error_detail(), "a.ini");
    // Lines before the malformed one are already applied when loading stops.
    EXPECT_STREQ(conf_get_param(CONF_NOTE1), "abc");
}

TEST_F(ConfSearchTest, MalformedLastLineWithoutALineEndHasItsOwnNumber)
{
    const std::string x127(127, 'x');
    struct {
        std::string content;
        uint32_t line;
    } const cases[] = {
        {"TICK=1\nbad", 2},
        {"TICK=1\nbad\n", 2},
        {"TICK=1\nbad\\\n", 2},
        {"a\\\n=1", 2},
        {x127 + "yy", 1},
        {"TICK=1\n" + x127 + "\n", 2},
    };
    for (const auto &c : cases) {
        conf_reset();
        write_file("a.ini", c.content);
        EXPECT_EQ(conf_load_file("a.ini"), ERR_CONF_FORMAT) << c.content;
        EXPECT_EQ(conf_error_line(), c.line) << c.content;
    }
}

// conf_read ends the process on each failure: a malformed line, a refused value, no file found, a
// missing or unreadable option file, and an option name longer than 128 characters, which is cut
// in the message.
TEST_F(ConfSearchTest, ConfReadReportsEachFailure)
{
    write_file("bad.ini", "NOTE1=1\n\nlower case\n");
    write_file("minus.ini", "NOTE2-1\n");
    setenv("ZORINIT", "bad.ini", 1);
    EXPECT_EXIT(conf_read(nullptr, false), ExitedWithCode(1),
                StrEq("VIVIzur error 1: Bad configuration format \"lower case\" in file bad.ini at line 3\n"));
    setenv("ZORINIT", "minus.ini", 1);
    EXPECT_EXIT(conf_read(nullptr, false), ExitedWithCode(1),
                StrEq("VIVIzur error 0: Configuration parameter NOTE2 has illegal value \"\"\n"));
    unsetenv("ZORINIT");
    EXPECT_EXIT(conf_read(nullptr, false), ExitedWithCode(1),
                StrEq("VIVIzur error 14: Cannot open file zor.ini: No such file could be found\n"));
    EXPECT_EXIT(conf_read("nope.ini", false), ExitedWithCode(1),
                StrEq("VIVIzur error 14: Cannot open file nope.ini: No such file or directory\n"));
    // This file opens but its first read fails, so the message reports a read failure instead of
    // an open failure.
    EXPECT_EXIT(conf_read("/proc/self/mem", false), ExitedWithCode(1),
                StrEq("VIVIzur error 16: Cannot read file /proc/self/mem: Input/output error\n"));
    const std::string long_name = std::string(150, 'n') + ".ini";
    EXPECT_EXIT(conf_read(long_name.c_str(), false), ExitedWithCode(1),
                StrEq("VIVIzur error 14: Cannot open file " + long_name.substr(0, 128) +
                      ": No such file or directory\n"));
}

TEST_F(ConfSearchTest, ConfReadTracesThroughTheStandardErrorUnderVerbose)
{
    write_file("zor.ini", "TICK=1\n");
    // Under verbose the trace goes to standard error line by line; std::exit(0) is needed because
    // a death test expects its statement to end the process.
    EXPECT_EXIT((conf_read("", true), std::exit(0)), ExitedWithCode(0),
                StrEq("Searching for configuration files:\n"
                      "1. Orvanite ZOR++ home directory (%DAVAZAR%\\zor.ini)\n"
                      "   - Not used : Environment variable DAVAZAR not set\n"
                      "2. Environment Variable %ZORINIT% : Not used\n"
                      "3. Current Directory (.\\zor.ini)\n"
                      "   .\\zor.ini ... Loaded\n"
                      "4. By Command Line Option \"-c\" : Not used\n"
                      "\n"));
}

// --- Exhausted memory and hostile input ---

TEST_F(ConfSearchTest, EveryAllocationFailureGivesOutOfMemory)
{
    setenv("CONF_T_VAR", "val", 1);
    // The file exercises a substitution, a section, an append and a 300-character unknown name, so
    // the runs reach allocations in each of those paths.
    write_file("zor.ini", "NOTE1=a$(CONF_T_VAR)\n[s]\nNOTE1+b\n" + std::string(300, 'X') + "=1\n");
    bool finished = false;
    // Raises the failing allocation count by one per run until a run completes; the bound of 200
    // stops the loop if none does.
    for (int32_t n = 1; n < 200 && !finished; ++n) {
        conf_reset();
        conf_fail_allocation(n);
        int32_t status = -1;
        // No callback is passed, so the search runs without tracing.
        int32_t count = conf_search("zor", "DAVAZAR", "ZORINIT", nullptr, nullptr, &status);
        if (status == ERR_NONE) {
            finished = true;
            EXPECT_EQ(count, 1);
            // The file ends in section s, where NOTE1 was appended from nothing, so the lookup
            // gives b, not the default's a.
            EXPECT_STREQ(conf_get_param(CONF_NOTE1), "b");
        } else {
            // Any run that does not finish must report only ERR_NO_MEMORY, never another status.
            EXPECT_EQ(status, ERR_NO_MEMORY) << n;
        }
        conf_fail_allocation(0);
    }
    EXPECT_TRUE(finished);
    // With the first allocation failing, both entry points must end the process with the
    // out-of-memory message.
    conf_fail_allocation(1);
    EXPECT_EXIT(conf_apply_assignment("NOTE1=x"), ExitedWithCode(1), StrEq("VIVIzur error 15: Out of memory\n"));
    EXPECT_EXIT(conf_read(nullptr, false), ExitedWithCode(1), StrEq("VIVIzur error 15: Out of memory\n"));
}

TEST_F(ConfTest, ArbitraryBytesNeverCrash)
{
    uint32_t seed = 12345;
    // A small linear congruential generator with a fixed seed, so each run sees the same 300
    // inputs; each call gives bits 16 to 23 of the new state.
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return static_cast<unsigned char>(seed >> 16);
    };
    const char alphabet[] = "NOTE1TICK=+-\"$()[]#\\\n\r \t_x";
    for (int round = 0; round < 300; ++round) {
        std::string content;
        // A length from 0 to 1020 bytes in steps of 4.
        size_t length = next() * 4u;
        for (size_t k = 0; k < length; ++k) {
            unsigned char c = next();
            // About 200 in 256 bytes come from the alphabet of characters the reader treats
            // specially, the rest are arbitrary; the size minus one leaves out the array's
            // terminating NUL.
            content += c < 200 ? alphabet[c % (sizeof alphabet - 1)] : static_cast<char>(next());
        }
        conf_reset();
        int32_t status = parse_text(content);
        EXPECT_TRUE(status == ERR_NONE || status == ERR_CONF_VALUE || status == ERR_CONF_FORMAT) << status;
        // Whatever the status, every lookup must still return a string, never null.
        for (int32_t k = 0; k <= CONF_EXECUTION_COST_TYPE; ++k) EXPECT_NE(conf_get_param(k), nullptr);
    }
}

} // namespace
