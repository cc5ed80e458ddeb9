#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>

#include "postplat.h"

namespace {

// A scratch folder that the test works in.
class PlatTest : public testing::Test {
protected:
    void SetUp() override
    {
        char templ[] = "/tmp/vivizur-plat-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir_ = templ;
    }
    void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }

    std::string path(const std::string &name) const { return dir_ + "/" + name; }

    void write(const std::string &name, const std::string &bytes) const
    {
        FILE *f = std::fopen(path(name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }

    std::string read_text(const std::string &name) const
    {
        FILE *f = plat_fopen(path(name).c_str(), "r");
        EXPECT_NE(f, nullptr);
        if (f == nullptr) return "<none>";
        std::string text;
        int c;
        while ((c = std::fgetc(f)) != EOF) text += static_cast<char>(c);
        EXPECT_EQ(std::fclose(f), 0);
        return text;
    }

    std::string dir_;
};

} // namespace

TEST_F(PlatTest, TextModeReading)
{
    struct Case {
        std::string bytes;
        std::string text;
    } cases[] = {
        {"a\r\nb\r\n", "a\nb\n"},
        {"a\rb\r", "a\rb\r"},
        {"a\r\r\nb", "a\r\nb"},
        {"ab\x1a" "cd\r\n", "ab"},
        {"\r", "\r"},
        {"", ""},
        {std::string("x\0y", 3), std::string("x\0y", 3)},
    };
    for (const Case &c : cases) {
        write("t.txt", c.bytes);
        EXPECT_EQ(read_text("t.txt"), c.text);
    }
}

TEST_F(PlatTest, CarriageReturnAcrossBlockBoundary)
{
    std::string bytes(65534, 'x');
    bytes += "\r\n";
    bytes += std::string(70000, 'y');
    bytes += "\r";
    write("big.txt", bytes);
    std::string text = read_text("big.txt");
    EXPECT_EQ(text.size(), bytes.size() - 1);
    EXPECT_EQ(text.substr(65532, 4), "xx\ny");
    EXPECT_EQ(text.back(), '\r');
}

TEST_F(PlatTest, BackslashesAndDirectories)
{
    ASSERT_EQ(mkdir(path("sub").c_str(), 0755), 0);
    write("sub/a.sym", "z");
    std::string name = dir_ + "/sub\\a.sym";
    FILE *f = plat_fopen(name.c_str(), "r");
    ASSERT_NE(f, nullptr);
    std::fclose(f);

    errno = 0;
    EXPECT_EQ(plat_fopen(path("sub").c_str(), "r"), nullptr);
    EXPECT_EQ(errno, EISDIR);
    EXPECT_EQ(plat_fopen(path("sub").c_str(), "rb"), nullptr);
    EXPECT_EQ(errno, EISDIR);
    EXPECT_EQ(plat_fopen(path("missing").c_str(), "r"), nullptr);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(PlatTest, FileSearch)
{
    for (const char *name : {"b.sym", "a.sym", "B.sym", "a.dat", "ab.sym", "a.symx"}) write(name, "");
    ASSERT_EQ(mkdir(path("d.sym").c_str(), 0755), 0);

    using Names = std::vector<std::string>;
    EXPECT_EQ(plat_find_files(path("*.sym").c_str()), (Names{"B.sym", "a.sym", "ab.sym", "b.sym", "d.sym"}));
    EXPECT_EQ(plat_find_files(path("?.sym").c_str()), (Names{"B.sym", "a.sym", "b.sym", "d.sym"}));
    EXPECT_EQ(plat_find_files(path("a*").c_str()), (Names{"a.dat", "a.sym", "a.symx", "ab.sym"}));
    EXPECT_EQ(plat_find_files(path("A.SYM").c_str()), Names{});
    EXPECT_EQ(plat_find_files(path("a.sym").c_str()), Names{"a.sym"});
    EXPECT_EQ(plat_find_files(path("d.sym").c_str()), Names{"d.sym"});
    EXPECT_EQ(plat_find_files(path("none*").c_str()), Names{});
    EXPECT_EQ(plat_find_files((dir_ + "\\*.dat").c_str()), Names{"a.dat"});
    EXPECT_EQ(plat_find_files(path("[a].sym").c_str()), Names{});
}

TEST(PlatDirPart, Table)
{
    struct Case {
        const char *arg;
        const char *dir;
    } cases[] = {
        {"a.sym", ""}, {"sub/a.sym", "sub"}, {"sub\\a.sym", "sub"}, {"/x", "/"},
        {"\\x", "\\"}, {"a/b\\c/d", "a/b\\c"}, {"C:\\x", "C:"}, {"", ""},
    };
    for (const Case &c : cases) EXPECT_EQ(plat_dir_part(c.arg), c.dir) << c.arg;
}

TEST(PlatTime, AsctimeForm)
{
    setenv("TZ", "UTC", 1);
    tzset();
    char text[25];
    plat_asctime(0, text);
    EXPECT_STREQ(text, "Thu Jan  1 00:00:00 1970");
    plat_asctime(1649427467, text);
    EXPECT_STREQ(text, "Fri Apr  8 14:17:47 2022");
    plat_asctime(4102444800LL, text); // beyond 2038
    EXPECT_STREQ(text, "Fri Jan  1 00:00:00 2100");
    plat_asctime(-1, text);
    EXPECT_STREQ(text, "Wed Dec 31 23:59:59 1969");
    for (int64_t t : {INT64_MAX, INT64_MIN, static_cast<int64_t>(253402300800LL)}) {
        plat_asctime(t, text);
        EXPECT_STREQ(text, "??? ??? ?? ??:??:?? ????");
    }
    plat_now_text(text);
    EXPECT_EQ(std::string(text).size(), 24u);
}

TEST_F(PlatTest, CleanupFileIsRemovedOnce)
{
    write("tmp", "x");
    plat_set_cleanup_file(path("tmp").c_str());
    plat_run_cleanup();
    EXPECT_NE(access(path("tmp").c_str(), F_OK), 0);
    write("tmp", "x");
    plat_run_cleanup();
    EXPECT_EQ(access(path("tmp").c_str(), F_OK), 0);
    plat_set_cleanup_file(path("tmp").c_str());
    plat_set_cleanup_file(nullptr);
    plat_run_cleanup();
    EXPECT_EQ(access(path("tmp").c_str(), F_OK), 0);
}
