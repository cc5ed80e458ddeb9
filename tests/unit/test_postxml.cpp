/*
 * Checks the XML writer's text helpers against fixed tables: xml_escape turns markup characters
 * into entities and control bytes into '?', and xml_format_descr fills a listing template chosen
 * by item type. The death tests run writers in a child process and expect exit code 1 with a
 * message naming where they stopped or the report they could not create.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "postutil.h"
#include "postxml.h"

namespace {

// Frees the copy xml_escape returns with mem_free, so each case compares plain strings and leaks
// nothing.
std::string escaped(const char *text)
{
    char *copy = xml_escape(text);
    std::string result = copy;
    mem_free(copy);
    return result;
}

struct EscapeCase {
    const char *text;
    const char *expected;
};

TEST(XmlEscape, ReplacesMarkupCharactersAndControlBytes)
{
    // Tab, newline and carriage return count as control bytes, while 0x7f and bytes of 0x80 and
    // above pass unchanged.
    const EscapeCase cases[] = {
        {"", ""},
        {"plain text 123", "plain text 123"},
        {"R&D < 5", "R&amp;D &lt; 5"},
        {"a>b", "a&gt;b"},
        {"it's", "it&apos;s"},
        {"say \"hi\"", "say &quot;hi&quot;"},
        // An existing entity is escaped again: the ampersand goes first.
        {"&amp;", "&amp;amp;"},
        {"&lt;&", "&amp;lt;&amp;"},
        {"a\tb\nc\rd", "a?b?c?d"},
        {"\x01\x1f\x20", "?? "},
        {"\x7f", "\x7f"},
        {"caf\xe9 \x80\xff", "caf\xe9 \x80\xff"},
        {"<'&\">", "&lt;&apos;&amp;&quot;&gt;"},
    };
    for (const EscapeCase &c : cases) {
        EXPECT_EQ(escaped(c.text), c.expected) << "text: " << c.text;
    }
}

// The escaping as it was written before the table: the rules the table keeps.
std::string escaped_by_rules(const std::string &text)
{
    std::string result;
    // Taking each byte as unsigned char keeps bytes of 0x80 and above out of the '?' case; as
    // signed char they would be negative, below 32.
    for (unsigned char c : text) {
        switch (c) {
        case '&': result += "&amp;"; break;
        case '<': result += "&lt;"; break;
        case '>': result += "&gt;"; break;
        case '\'': result += "&apos;"; break;
        case '"': result += "&quot;"; break;
        default: result += c < 32 ? '?' : static_cast<char>(c); break;
        }
    }
    return result;
}

TEST(XmlEscape, EveryByteFollowsTheRules)
{
    std::string all;
    // Byte 0 is left out because it would end the C string. Each byte is tried alone, doubled
    // between letters, and once with all 255 together.
    for (int byte = 1; byte < 256; ++byte) {
        std::string alone(1, static_cast<char>(byte));
        EXPECT_EQ(escaped(alone.c_str()), escaped_by_rules(alone)) << "byte " << byte;
        std::string within = "a" + alone + alone + "b";
        EXPECT_EQ(escaped(within.c_str()), escaped_by_rules(within)) << "byte " << byte;
        all += alone;
    }
    EXPECT_EQ(escaped(all.c_str()), escaped_by_rules(all));
}

TEST(XmlEscape, NullTextGivesEmptyCopy)
{
    EXPECT_EQ(escaped(nullptr), "");
}

TEST(XmlEscape, LongTextIsEscapedWhole)
{
    // 5000 ampersands grow to 25000 characters, five each, so the result must not be cut at a
    // fixed size.
    std::string text(5000, '&');
    std::string expected;
    for (int k = 0; k < 5000; ++k) expected += "&amp;";
    EXPECT_EQ(escaped(text.c_str()), expected);
}

struct DescrCase {
    int32_t type;
    const char *text;
    const char *expected;
};

TEST(XmlFormatDescr, UsesTheListingTemplateWithoutMarksOrTrailingBlanks)
{
    // Trailing spaces are dropped ("x " gives "return x"), but the tab after "F" stays.
    const DescrCase cases[] = {
        {0, "main", "FUNCTION main()"},
        {1, "", "}"},
        {3, "ignored", "}"},
        {10, "end", "goto end"},
        {12, "", "break"},
        {13, "x ", "return x"},
        {14, "1", "case 1:"},
        {15, "", "default:"},
        {20, "x > 0", "if (x > 0)"},
        {25, "a ", "ternary-?: a"},
        {35, "b", "const-ternary-?: b"},
        {43, "", "try"},
        {45, "out", "out:"},
        {55, "u", "User counter: u"},
        {77, "a && b", "COND (a && b)"},
        {85, "a || b", "expr-andor: a || b"},
        {104, "x in y", "foreach (x in y) {"},
        // Conditions give their text alone; the number goes to eval_no.
        {75, "TF_  ", "TF_"},
        {76, "F\t", "F\t"},
        // Line directives carry their text in the element itself.
        {50, "#line 3", ""},
        {51, "#line 4", ""},
        // Types outside the table have no description.
        {7, "x", ""},
        {-1, "x", ""},
        {90, "int a", ""},
    };
    for (const DescrCase &c : cases) {
        EXPECT_STREQ(xml_format_descr(c.type, c.text), c.expected) << "type " << c.type;
    }
}

TEST(XmlFormatDescr, AbsentTextIsEmpty)
{
    // A missing text is filled in as empty: type 20 still gives its template, types without one
    // give "".
    EXPECT_STREQ(xml_format_descr(20, nullptr), "if ()");
    EXPECT_STREQ(xml_format_descr(4, nullptr), "");
    EXPECT_STREQ(xml_format_descr(75, nullptr), "");
}

TEST(XmlFormatDescr, KeepsTheWholeTextOfALongItem)
{
    std::string text(4095, 'c');
    std::string result = xml_format_descr(33, text.c_str());
    EXPECT_EQ(result, "const-for (;" + text + ";)");
    // More than an item can hold is cut to the item's 4095 characters.
    std::string longer(5000, 'd');
    result = xml_format_descr(4, longer.c_str());
    EXPECT_EQ(result, std::string(4095, 'd'));
}

using XmlDeathTest = ::testing::Test;

// ProbeItem{} is zeroed, so only the type differs; each writer gets a type it has no case for.
TEST(XmlDeathTest, WritersStopOnATypeOutsideTheirList)
{
    ProbeItem item{};
    item.type = 20;
    EXPECT_EXIT(xml_write_counted_probe(item), ::testing::ExitedWithCode(1),
                "line 2118, module postxml");
    item.type = 4;
    EXPECT_EXIT(xml_write_plain_probe(item), ::testing::ExitedWithCode(1),
                "line 1951, module postxml");
    item.type = 40;
    EXPECT_EXIT(xml_count_decision(item), ::testing::ExitedWithCode(1),
                "line 2241, module postxml");
}

// The folder does not exist, so the run ends with error 8 naming the file and the system's reason.
TEST(XmlDeathTest, ReportThatCannotBeCreatedIsError8)
{
    EXPECT_EXIT(xml_write_report("/nonexistent-dir/report.xml"), ::testing::ExitedWithCode(1),
                "VIVIzur error 8: Cannot create file /nonexistent-dir/report.xml: No such file "
                "or directory");
}

} // namespace
