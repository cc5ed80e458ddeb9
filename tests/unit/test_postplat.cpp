#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <signal.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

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

// Random texts of carriage returns, line feeds and Ctrl-Z bytes, read in
// pieces of every size, read as a byte-by-byte reading of the rule would.
TEST_F(PlatTest, TextModeReadingInPiecesOfAnySize)
{
    auto expected = [](const std::string &bytes) {
        std::string text;
        bool held = false;
        for (char c : bytes) {
            if (c == '\x1a') break;
            if (held) {
                held = false;
                if (c != '\n') text += '\r';
            }
            if (c == '\r') {
                held = true;
            } else {
                text += c;
            }
        }
        if (held) text += '\r';
        return text;
    };
    const char alphabet[] = {'a', 'b', '\r', '\r', '\n', '\x1a'};
    uint32_t seed = 7;
    auto next = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    for (int round = 0; round < 300; ++round) {
        std::string bytes;
        size_t length = round < 280 ? next() % 40 : 65536 + next() % 300;
        for (size_t k = 0; k < length; ++k) {
            bytes += round % 7 == 0 && next() % 50 != 0 ? 'x' : alphabet[next() % (round % 3 == 0 ? 5 : 6)];
        }
        write("t.txt", bytes);
        FILE *f = plat_fopen(path("t.txt").c_str(), "r");
        ASSERT_NE(f, nullptr);
        std::setvbuf(f, nullptr, _IONBF, 0); // every read reaches the reader with its own size
        std::string text;
        char piece[100];
        for (;;) {
            size_t want = 1 + next() % sizeof piece;
            size_t got = std::fread(piece, 1, want, f);
            text.append(piece, got);
            if (got < want) break;
        }
        std::fclose(f);
        ASSERT_EQ(text, expected(bytes)) << "round " << round;
    }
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

std::string folder_entries(const std::string &dir)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (struct dirent *entry = readdir(d)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    std::string joined;
    for (const std::string &name : names) joined += name + " ";
    return joined;
}

TEST_F(PlatTest, TargetReplacesTheFileItsLinkNames)
{
    ASSERT_EQ(mkdir(path("sub").c_str(), 0755), 0);
    write("sub/real.dat", "old");
    ASSERT_EQ(chmod(path("sub/real.dat").c_str(), 0640), 0);
    ASSERT_EQ(symlink("sub/real.dat", path("t.dat").c_str()), 0);
    std::string name = dir_ + "\\t.dat"; // backslashes as the file search builds names
    FILE *out = plat_target_open(name.c_str());
    ASSERT_NE(out, nullptr);
    // The temporary lies beside the file that the link names: without a name
    // there, or under a temporary's name where the file system needs one.
    char where[PATH_MAX + 1] = {};
    std::string self = "/proc/self/fd/" + std::to_string(fileno(out));
    ASSERT_GT(readlink(self.c_str(), where, PATH_MAX), 0);
    char *sub = realpath(path("sub").c_str(), nullptr);
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(std::string(where).rfind(std::string(sub) + "/", 0), 0u) << where;
    std::free(sub);
    std::string entries = folder_entries(path("sub"));
    EXPECT_TRUE(entries == "real.dat " ||
                entries.size() == std::string("real.dat .vivizur-123456789012.tmp ").size())
        << entries;
    std::fputs("new", out);
    int err = -1;
    EXPECT_EQ(plat_target_commit(out, &err), PLAT_TARGET_DONE);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(read_text("t.dat"), "new");
    struct stat info;
    ASSERT_EQ(lstat(path("t.dat").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    ASSERT_EQ(stat(path("sub/real.dat").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(folder_entries(path("sub")), "real.dat ");
    plat_reset();
}

TEST_F(PlatTest, UnfinishedTargetLeavesNothingBehind)
{
    write("t.dat", "old");
    FILE *out = plat_target_open(path("t.dat").c_str());
    ASSERT_NE(out, nullptr);
    std::fputs("half", out);
    std::fflush(out);
    plat_run_cleanup();
    plat_run_cleanup();
    std::fclose(out);
    EXPECT_EQ(folder_entries(dir_), "t.dat ");
    EXPECT_EQ(read_text("t.dat"), "old");
    plat_reset();
}

TEST_F(PlatTest, NewTargetHasTheModeCreatingGives)
{
    // A default ACL (owner rw, group rw, others r) decides instead of the umask.
    const unsigned char acl[] = {2, 0, 0, 0,                                  // version
                                 0x01, 0, 6, 0, 0xff, 0xff, 0xff, 0xff,       // owner
                                 0x04, 0, 6, 0, 0xff, 0xff, 0xff, 0xff,       // group
                                 0x20, 0, 4, 0, 0xff, 0xff, 0xff, 0xff};      // others
    ASSERT_EQ(mkdir(path("plain").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(path("acl").c_str(), 0755), 0);
    bool acls = setxattr(path("acl").c_str(), "system.posix_acl_default", acl, sizeof acl, 0) == 0;
    struct Case {
        const char *name;
        mode_t mask;
        mode_t mode;
    } cases[] = {
        {"plain/a.dat", 022, 0644},
        {"plain/b.dat", 077, 0600},
        {"acl/c.dat", 077, 0664}, // rows in a folder with a default ACL come last
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (!acls && std::string(c.name).rfind("acl/", 0) == 0) GTEST_SKIP() << "this file system takes no ACL";
        mode_t saved = umask(c.mask);
        FILE *out = plat_target_open(path(c.name).c_str());
        ASSERT_NE(out, nullptr);
        int err = -1;
        EXPECT_EQ(plat_target_commit(out, &err), PLAT_TARGET_DONE);
        umask(saved);
        struct stat info;
        ASSERT_EQ(stat(path(c.name).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, c.mode);
        plat_reset();
    }
}

TEST_F(PlatTest, ReplacementKeepsTheAclAndAttributes)
{
    // An access ACL in which a named user (65534) may read and the owning
    // group may not: owner rw, user 65534 r, group none, mask r, others none.
    const unsigned char acl[] = {2, 0, 0, 0,                                  // version
                                 0x01, 0, 6, 0, 0xff, 0xff, 0xff, 0xff,       // owner
                                 0x02, 0, 4, 0, 0xfe, 0xff, 0, 0,             // user 65534
                                 0x04, 0, 0, 0, 0xff, 0xff, 0xff, 0xff,       // group
                                 0x10, 0, 4, 0, 0xff, 0xff, 0xff, 0xff,       // mask
                                 0x20, 0, 0, 0, 0xff, 0xff, 0xff, 0xff};      // others
    const std::string acl_text(reinterpret_cast<const char *>(acl), sizeof acl);
    // A default ACL by which user 65534 may read and write what is created in
    // the folder: owner rw, user 65534 rw, group r, mask rw, others none.
    const unsigned char wide[] = {2, 0, 0, 0,                                  // version
                                  0x01, 0, 6, 0, 0xff, 0xff, 0xff, 0xff,       // owner
                                  0x02, 0, 6, 0, 0xfe, 0xff, 0, 0,             // user 65534
                                  0x04, 0, 4, 0, 0xff, 0xff, 0xff, 0xff,       // group
                                  0x10, 0, 6, 0, 0xff, 0xff, 0xff, 0xff,       // mask
                                  0x20, 0, 0, 0, 0xff, 0xff, 0xff, 0xff};      // others
    write("probe", "");
    if (setxattr(path("probe").c_str(), "system.posix_acl_access", acl, sizeof acl, 0) != 0 ||
        setxattr(path("probe").c_str(), "user.probe", "x", 1, 0) != 0)
        GTEST_SKIP() << "this file system takes no ACL or user attribute";
    ASSERT_EQ(unlink(path("probe").c_str()), 0);
    // A target without an ACL, in a folder whose default ACL would give a
    // new file one: the replacement has none either.
    ASSERT_EQ(mkdir(path("wide").c_str(), 0755), 0);
    write("wide/plain.dat", "old");
    ASSERT_EQ(setxattr(path("wide").c_str(), "system.posix_acl_default", wide, sizeof wide, 0), 0);
    struct Case {
        const char *name;
        std::vector<std::pair<std::string, std::string>> attributes;
    } cases[] = {
        {"acl.dat", {{"system.posix_acl_access", acl_text}}},
        {"user.sym", {{"user.origin", "kept"}, {"user.empty", ""}}},
        {"both.dat", {{"user.origin", "kept"}, {"system.posix_acl_access", acl_text}}},
        {"wide/plain.dat", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.attributes.size() > 0) write(c.name, "old");
        ASSERT_EQ(chmod(path(c.name).c_str(), 0640), 0);
        for (const auto &a : c.attributes) {
            ASSERT_EQ(setxattr(path(c.name).c_str(), a.first.c_str(), a.second.data(), a.second.size(), 0), 0)
                << a.first;
        }
        struct stat before, after;
        ASSERT_EQ(stat(path(c.name).c_str(), &before), 0);
        FILE *out = plat_target_open(path(c.name).c_str());
        ASSERT_NE(out, nullptr);
        std::fputs("new", out);
        int err = -1;
        EXPECT_EQ(plat_target_commit(out, &err), PLAT_TARGET_DONE);
        EXPECT_EQ(read_text(c.name), "new");
        ASSERT_EQ(stat(path(c.name).c_str(), &after), 0);
        EXPECT_NE(after.st_ino, before.st_ino); // replaced, not written in place
        EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
        for (const auto &a : c.attributes) {
            char value[256];
            ssize_t size = getxattr(path(c.name).c_str(), a.first.c_str(), value, sizeof value);
            ASSERT_GE(size, 0) << a.first;
            EXPECT_EQ(std::string(value, static_cast<size_t>(size)), a.second) << a.first;
        }
        if (c.attributes.empty()) {
            EXPECT_LT(getxattr(path(c.name).c_str(), "system.posix_acl_access", nullptr, 0), 0);
            EXPECT_EQ(errno, ENODATA);
        }
        plat_reset();
    }
    EXPECT_EQ(folder_entries(dir_), "acl.dat both.dat user.sym wide ");
}

// A target in a folder where the process may create no file is written in
// place: only when the file-size limit allows the whole new content, and
// then cut to its length; else the old bytes stay. The content is kept aside
// in a scratch file, or in memory where TMPDIR has no room for one or the
// scratch file takes no more (the limit counts for it too). Each
// case runs in a child process that is not privileged (as user 65534 when
// the test runs as root), so that the folder's permissions count.
TEST_F(PlatTest, InPlaceTargetIsWrittenOnlyWhenAllOfItFits)
{
    struct Case {
        const char *tmpdir;
        rlim_t limit; // RLIM_INFINITY for none
        size_t old_size;
        size_t new_size;
        int result; // 0 done, 1 failed with EFBIG
    } cases[] = {
        {"/tmp", RLIM_INFINITY, 5000, 3000, 0},
        {"/nonexistent", RLIM_INFINITY, 100, 3000, 0},
        {"/tmp", 1024, 100, 3000, 1},
        {"/nonexistent", 1024, 100, 3000, 1},
    };
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(path("ro").c_str(), 0755), 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.tmpdir) + " " + std::to_string(c.limit));
        std::string old(c.old_size, 'o');
        write("ro/t.dat", old);
        ASSERT_EQ(chmod(path("ro/t.dat").c_str(), 0666), 0);
        ASSERT_EQ(chmod(path("ro").c_str(), 0555), 0);
        struct stat before, after;
        ASSERT_EQ(stat(path("ro/t.dat").c_str(), &before), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
                                   setresuid(65534, 65534, 65534) != 0))
                _exit(90);
            setenv("TMPDIR", c.tmpdir, 1);
            std::signal(SIGXFSZ, SIG_IGN);
            struct rlimit limit = {c.limit, c.limit};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(91);
            FILE *out = plat_target_open(path("ro/t.dat").c_str());
            if (out == nullptr) _exit(92);
            std::string text(c.new_size, 'n');
            // All of it is kept aside, beyond the limit too: a failure can
            // come only from the check of the limit at commit.
            if (std::fwrite(text.data(), 1, text.size(), out) != text.size() || std::fflush(out) != 0)
                _exit(94);
            int err = 0;
            int32_t step = plat_target_commit(out, &err);
            _exit(step == PLAT_TARGET_DONE ? 0 : step == PLAT_TARGET_WRITE && err == EFBIG ? 1 : 93);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_EQ(chmod(path("ro").c_str(), 0755), 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.result);
        ASSERT_EQ(stat(path("ro/t.dat").c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        FILE *f = std::fopen(path("ro/t.dat").c_str(), "rb");
        ASSERT_NE(f, nullptr);
        std::string got;
        int ch;
        while ((ch = std::fgetc(f)) != EOF) got += static_cast<char>(ch);
        std::fclose(f);
        std::string want = c.result == 0 ? std::string(c.new_size, 'n') : old;
        EXPECT_EQ(got.size(), want.size());
        EXPECT_TRUE(got == want) << "the target holds other bytes";
        EXPECT_EQ(folder_entries(path("ro")), "t.dat ");
    }
}

TEST_F(PlatTest, WhatStandsWhereATargetShould)
{
    ASSERT_EQ(mkdir(path("d").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo(path("f").c_str(), 0644), 0);
    write("r", "x");
    ASSERT_EQ(symlink("f", path("link").c_str()), 0);
    struct Case {
        std::string name;
        const char *text;
    } cases[] = {
        {path("d"), "Is a directory"},       {path("f"), "Is a FIFO"},
        {path("link"), "Is a FIFO"},         {"/dev/null", "Is a character device"},
        {path("r"), nullptr},                {path("missing"), nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const char *text = plat_not_regular_text(c.name.c_str());
        EXPECT_EQ(text == nullptr ? std::string("null") : std::string(text),
                  c.text == nullptr ? std::string("null") : std::string(c.text));
    }
}

TEST_F(PlatTest, OutputsAreComparedWithInputsAndEachOther)
{
    plat_reset();
    write("in.sym", "x");
    write("other", "y");
    ASSERT_EQ(symlink("in.sym", path("link").c_str()), 0);
    ASSERT_EQ(link(path("in.sym").c_str(), path("hard").c_str()), 0);
    std::string in = path("in.sym");
    FILE *f = plat_fopen(in.c_str(), "r");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    for (const char *name : {"in.sym", "link", "hard"}) {
        const char *input = plat_input_named_by(path(name).c_str());
        ASSERT_NE(input, nullptr) << name;
        EXPECT_EQ(std::string(input), in);
    }
    EXPECT_EQ(plat_input_named_by(path("other").c_str()), nullptr);
    EXPECT_EQ(plat_input_named_by(path("missing").c_str()), nullptr);

    EXPECT_TRUE(plat_same_output(path("new.txt").c_str(), (dir_ + "/./new.txt").c_str()));
    EXPECT_TRUE(plat_same_output(path("new.txt").c_str(), (dir_ + "\\new.txt").c_str()));
    EXPECT_FALSE(plat_same_output(path("new.txt").c_str(), path("New.txt").c_str()));
    EXPECT_TRUE(plat_same_output(path("link").c_str(), path("hard").c_str()));
    EXPECT_FALSE(plat_same_output(path("other").c_str(), path("in.sym").c_str()));
    EXPECT_FALSE(plat_same_output("/dev/null", "/dev/null")); // no file is overwritten there
    plat_reset();
}


// Runs call in a copy of the process that a stuck call cannot hold longer than
// ten seconds; true when it returned true.
template <typename Call> bool in_bounded_copy(Call call)
{
    pid_t pid = fork();
    if (pid == 0) {
        alarm(10);
        _exit(call() ? 0 : 1);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(PlatTest, TargetNamedThroughADescriptorLink)
{
    // A file that keeps its name is the target, under that name.
    write("named.dat", "x");
    int named = open(path("named.dat").c_str(), O_RDONLY);
    ASSERT_GE(named, 0);
    ASSERT_EQ(symlink(("/proc/self/fd/" + std::to_string(named)).c_str(), path("a.dat").c_str()), 0);
    EXPECT_EQ(plat_target_prepare(path("a.dat").c_str()), 0);
    plat_reset();
    close(named);

    // One without a name is refused, though a file stands under the link's text.
    write("gone.dat", "x");
    write("gone.dat (deleted)", "unrelated");
    int gone = open(path("gone.dat").c_str(), O_RDONLY);
    ASSERT_GE(gone, 0);
    ASSERT_EQ(unlink(path("gone.dat").c_str()), 0);
    ASSERT_EQ(symlink(("/proc/self/fd/" + std::to_string(gone)).c_str(), path("b.dat").c_str()), 0);
    EXPECT_EQ(plat_target_prepare(path("b.dat").c_str()), ENOENT);
    plat_reset();
    close(gone);

    // The lowest free descriptor is the one the lock's folder is opened as.
    int free_fd = open("/dev/null", O_RDONLY);
    ASSERT_GE(free_fd, 0);
    close(free_fd);
    for (const char *prefix : {"/proc/self/fd/", "/dev/fd/"}) {
        SCOPED_TRACE(prefix);
        std::string link = path("own.dat");
        unlink(link.c_str());
        ASSERT_EQ(symlink((prefix + std::to_string(free_fd)).c_str(), link.c_str()), 0);
        EXPECT_TRUE(in_bounded_copy([&] { return plat_target_prepare(link.c_str()) == ELOOP; }));
    }
}

TEST_F(PlatTest, TargetThatIsNoRegularFileIsNeverOpened)
{
    ASSERT_EQ(mkdir(path("d").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo(path("f").c_str(), 0644), 0);
    ASSERT_EQ(symlink("/dev/null", path("null").c_str()), 0);
    struct Case {
        const char *name;
        int failure;
        const char *kind;
    } cases[] = {
        {"d", EISDIR, "Is a directory"},
        {"f", EINVAL, "Is a FIFO"},
        {"null", EINVAL, "Is a character device"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(plat_target_prepare(path(c.name).c_str()), c.failure);
        ASSERT_NE(plat_target_kind(), nullptr);
        EXPECT_STREQ(plat_target_kind(), c.kind);
        plat_reset();
    }
}

TEST_F(PlatTest, SignalsAreHandedBackOnceTheTargetIsInPlace)
{
    const int signals[] = {SIGINT, SIGTERM, SIGHUP};
    struct sigaction saved[3];
    for (int k = 0; k < 3; ++k) sigaction(signals[k], nullptr, &saved[k]);
    struct Case {
        const char *title;
        void (*hup)(int); // what SIGHUP does at the start; SIGINT and SIGTERM do the default
    } cases[] = {{"hup ignored", SIG_IGN}, {"none ignored", SIG_DFL}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
        std::signal(SIGHUP, c.hup);
        plat_init_signals();
        write("t.dat", "old");
        FILE *out = plat_target_open(path("t.dat").c_str());
        ASSERT_NE(out, nullptr);
        std::fputs("new", out);
        int err = -1;
        EXPECT_EQ(plat_target_commit(out, &err), PLAT_TARGET_DONE);
        EXPECT_EQ(read_text("t.dat"), "new");
        for (int sig : signals) {
            struct sigaction now;
            sigaction(sig, nullptr, &now);
            EXPECT_EQ(now.sa_handler, sig == SIGHUP ? c.hup : SIG_DFL) << sig;
        }
        plat_reset();
    }
    for (int k = 0; k < 3; ++k) sigaction(signals[k], &saved[k], nullptr);
}

// A link to a descriptor gives the name of the file open there, whatever its
// length: its text is read whole, not only as far as lstat says (64 for a
// link under /proc).
TEST_F(PlatTest, TargetThroughADescriptorLinkOfALongName)
{
    std::string name = std::string(200, 'x') + ".dat";
    write(name, "old");
    int held = open(path(name).c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(symlink(("/dev/fd/" + std::to_string(held)).c_str(), path("l.dat").c_str()), 0);
    FILE *out = plat_target_open(path("l.dat").c_str());
    ASSERT_NE(out, nullptr) << std::strerror(errno);
    std::fputs("new", out);
    int err = -1;
    EXPECT_EQ(plat_target_commit(out, &err), PLAT_TARGET_DONE);
    EXPECT_EQ(read_text(name), "new");
    close(held);
    plat_reset();
}

// The descriptors of the process whose file lies in folder.
int descriptors_in(const std::string &folder)
{
    char *real = realpath(folder.c_str(), nullptr);
    if (real == nullptr) return -1;
    std::string prefix = std::string(real) + "/";
    std::free(real);
    int count = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (struct dirent *entry = readdir(d)) {
            char where[PATH_MAX + 1] = {};
            std::string link = std::string("/proc/self/fd/") + entry->d_name;
            if (readlink(link.c_str(), where, PATH_MAX) > 0 && std::string(where).rfind(prefix, 0) == 0) ++count;
        }
        closedir(d);
    }
    return count;
}

// Preparing another target lets go of all that the first one held: its
// temporary, its files and its lock.
TEST_F(PlatTest, PreparingAnotherTargetLetsGoOfTheFirst)
{
    ASSERT_EQ(mkdir(path("a").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(path("b").c_str(), 0755), 0);
    write("a/t.dat", "a");
    write("b/t.dat", "b");
    ASSERT_EQ(plat_target_prepare(path("a/t.dat").c_str()), 0);
    EXPECT_GT(descriptors_in(path("a")), 0);
    ASSERT_EQ(plat_target_prepare(path("b/t.dat").c_str()), 0);
    EXPECT_EQ(descriptors_in(path("a")), 0);
    EXPECT_EQ(folder_entries(path("a")), "t.dat ");
    int fd = open(path("a/t.dat").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0) << "the first target is still locked";
    close(fd);
    plat_reset();
    EXPECT_EQ(descriptors_in(path("b")), 0);
}

TEST_F(PlatTest, ResetWaitsForRoomAgain)
{
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    plat_never_wait_for_room();
    EXPECT_FALSE(plat_wait_for_room(ends[1], 0));
    plat_reset();
    EXPECT_TRUE(plat_wait_for_room(ends[1], 0));
    close(ends[0]);
    close(ends[1]);
}

// A descriptor that poll finds ready but that takes nothing (an event
// counter with room for less than the value written) is not asked again at
// once, over and over: the writer pauses, and is found asleep there.
TEST(PlatRoom, AWriteThatPollFindsReadyButTakesNothingIsNotAskedAgainAtOnce)
{
    int counter = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    ASSERT_GE(counter, 0);
    const uint64_t nearly_full = UINT64_MAX - 2; // room for 1 more
    ASSERT_EQ(write(counter, &nearly_full, sizeof nearly_full), 8);
    const uint64_t five = 5;
    ASSERT_EQ(write(counter, &five, sizeof five), -1);
    ASSERT_EQ(errno, EAGAIN);
    struct pollfd ready = {counter, POLLOUT, 0};
    ASSERT_EQ(poll(&ready, 1, 0), 1) << "poll does not find the counter ready here";

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        plat_write_all(counter, &five, sizeof five);
        _exit(1);
    }
    // A writer that asks again at once never sleeps; one that pauses is
    // found asleep (state S) sooner or later.
    bool asleep = false;
    for (int look = 0; look < 2000 && !asleep; ++look) {
        FILE *stat = std::fopen(("/proc/" + std::to_string(child) + "/stat").c_str(), "r");
        ASSERT_NE(stat, nullptr);
        char line[512] = {};
        std::fgets(line, sizeof line, stat);
        std::fclose(stat);
        const char *after = std::strrchr(line, ')');
        asleep = after != nullptr && after[1] == ' ' && after[2] == 'S';
        if (!asleep) usleep(5000);
    }
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    close(counter);
    EXPECT_TRUE(asleep) << "the writer never paused";
}
