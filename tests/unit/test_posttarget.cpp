#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "no_memory.h"
#include "postsig.h"
#include "posttarget.h"
#include "refuse_calls.h"
#include "posttemp.h"
#include "scratch.h"

namespace {

using TargetTest = ScratchTest;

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

// In a copy of the process: run as the unprivileged user 65534 where it runs
// as root, so that a replacement could not keep a root-owned target's owner.
// False where it cannot.
bool run_unprivileged()
{
    return geteuid() != 0 || (setgroups(0, nullptr) == 0 && setresgid(65534, 65534, 65534) == 0 &&
                              setresuid(65534, 65534, 65534) == 0);
}

} // namespace

TEST_F(TargetTest, TargetReplacesTheFileItsLinkNames)
{
    ASSERT_EQ(mkdir(path("sub").c_str(), 0755), 0);
    write("sub/real.dat", "old");
    ASSERT_EQ(chmod(path("sub/real.dat").c_str(), 0640), 0);
    ASSERT_EQ(symlink("sub/real.dat", path("t.dat").c_str()), 0);
    std::string name = dir_ + "\\t.dat"; // backslashes as the file search builds names
    FILE *out = target_open(name.c_str());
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
    EXPECT_EQ(target_commit(out, &err), TARGET_DONE);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(read_text("t.dat"), "new");
    struct stat info;
    ASSERT_EQ(lstat(path("t.dat").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    ASSERT_EQ(stat(path("sub/real.dat").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(folder_entries(path("sub")), "real.dat ");
    target_reset();
}

// An unfinished target leaves nothing behind: where the temporary has a
// name (here files without a name are refused, as some file systems do), the
// cleanup on the run's end removes it, and the target is as it was.
TEST_F(TargetTest, UnfinishedTargetLeavesNothingBehind)
{
    write("t.dat", "old");
    if (!in_bounded_copy(refuse_files_without_name)) GTEST_SKIP() << "files without a name cannot be refused here";
    EXPECT_TRUE(in_bounded_copy([&] {
        if (!refuse_files_without_name()) return false;
        FILE *out = target_open(path("t.dat").c_str());
        if (out == nullptr) return false;
        bool named = folder_entries(dir_).size() == std::string(".vivizur-123456789012.tmp t.dat ").size();
        std::fputs("half", out);
        std::fflush(out);
        temp_cleanup();
        temp_cleanup();
        std::fclose(out);
        return named && folder_entries(dir_) == "t.dat " && read_text("t.dat") == "old";
    }));
    EXPECT_EQ(folder_entries(dir_), "t.dat ");
}

TEST_F(TargetTest, NewTargetHasTheModeCreatingGives)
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
        FILE *out = target_open(path(c.name).c_str());
        ASSERT_NE(out, nullptr);
        int err = -1;
        EXPECT_EQ(target_commit(out, &err), TARGET_DONE);
        umask(saved);
        struct stat info;
        ASSERT_EQ(stat(path(c.name).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, c.mode);
        target_reset();
    }
}

TEST_F(TargetTest, ReplacementKeepsTheAclAndAttributes)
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
        FILE *out = target_open(path(c.name).c_str());
        ASSERT_NE(out, nullptr);
        std::fputs("new", out);
        int err = -1;
        EXPECT_EQ(target_commit(out, &err), TARGET_DONE);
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
        target_reset();
    }
    EXPECT_EQ(folder_entries(dir_), "acl.dat both.dat user.sym wide ");
}

// A target in a folder where the process may create no file is written in
// place: only when the file-size limit allows the whole new content, and
// then cut to its length (an empty content too); else the old bytes stay. The content is kept aside
// in a scratch file, or in memory where TMPDIR has no room for one or the
// scratch file takes no more (the limit counts for it too). Each
// case runs in a child process that is not privileged (as user 65534 when
// the test runs as root), so that the folder's permissions count.
TEST_F(TargetTest, InPlaceTargetIsWrittenOnlyWhenAllOfItFits)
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
        {"/tmp", RLIM_INFINITY, 100, 0, 0},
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
            if (!run_unprivileged()) _exit(90);
            setenv("TMPDIR", c.tmpdir, 1);
            std::signal(SIGXFSZ, SIG_IGN);
            struct rlimit limit = {c.limit, c.limit};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(91);
            FILE *out = target_open(path("ro/t.dat").c_str());
            if (out == nullptr) _exit(92);
            std::string text(c.new_size, 'n');
            // All of it is kept aside, beyond the limit too: a failure can
            // come only from the check of the limit at commit.
            if (std::fwrite(text.data(), 1, text.size(), out) != text.size() || std::fflush(out) != 0)
                _exit(94);
            int err = 0;
            int32_t step = target_commit(out, &err);
            // A success keeps nothing aside.
            if (step == TARGET_DONE && target_kept() != nullptr) _exit(95);
            _exit(step == TARGET_DONE ? 0 : step == TARGET_WRITE && err == EFBIG ? 1 : 93);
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

// Where memory runs out for the content of a target written in place, kept
// aside in a scratch file and, beyond what that takes, in memory, the commit
// says so before any byte of the target changes.
TEST_F(TargetTest, InPlaceTargetStaysAsItWasWhereMemoryRunsOut)
{
    if (!memory_can_run_out()) GTEST_SKIP() << "memory cannot be taken away under AddressSanitizer";
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(path("ro").c_str(), 0755), 0);
    std::string old(100, 'o');
    write("ro/t.dat", old);
    ASSERT_EQ(chmod(path("ro/t.dat").c_str(), 0666), 0);
    ASSERT_EQ(chmod(path("ro").c_str(), 0555), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (!run_unprivileged()) _exit(90);
        setenv("TMPDIR", "/tmp", 1);
        // The scratch file takes the first KiB; memory the rest.
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {1024, 1024};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(91);
        FILE *out = target_open(path("ro/t.dat").c_str());
        if (out == nullptr) _exit(92);
        std::string text(size_t{1} << 20, 'n');
        if (std::fwrite(text.data(), 1, text.size(), out) != text.size() || std::fflush(out) != 0) _exit(94);
        // Joining the two takes more memory than is left.
        exhaust_memory();
        int err = 0;
        _exit(target_commit(out, &err) == TARGET_MEMORY ? 0 : 93);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_EQ(chmod(path("ro").c_str(), 0755), 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_text("ro/t.dat"), old);
    EXPECT_EQ(folder_entries(path("ro")), "t.dat ");
}

TEST_F(TargetTest, SignalsAreHandedBackOnceTheTargetIsInPlace)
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
        sig_init();
        write("t.dat", "old");
        FILE *out = target_open(path("t.dat").c_str());
        ASSERT_NE(out, nullptr);
        std::fputs("new", out);
        int err = -1;
        EXPECT_EQ(target_commit(out, &err), TARGET_DONE);
        EXPECT_EQ(read_text("t.dat"), "new");
        for (int sig : signals) {
            struct sigaction now;
            sigaction(sig, nullptr, &now);
            EXPECT_EQ(now.sa_handler, sig == SIGHUP ? c.hup : SIG_DFL) << sig;
        }
        target_reset();
    }
    for (int k = 0; k < 3; ++k) sigaction(signals[k], &saved[k], nullptr);
}

// A link to a descriptor gives the name of the file open there, whatever its
// length: its text is read whole, not only as far as lstat says (64 for a
// link under /proc).
TEST_F(TargetTest, TargetThroughADescriptorLinkOfALongName)
{
    std::string name = std::string(200, 'x') + ".dat";
    write(name, "old");
    int held = open(path(name).c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(symlink(("/dev/fd/" + std::to_string(held)).c_str(), path("l.dat").c_str()), 0);
    FILE *out = target_open(path("l.dat").c_str());
    ASSERT_NE(out, nullptr) << std::strerror(errno);
    std::fputs("new", out);
    int err = -1;
    EXPECT_EQ(target_commit(out, &err), TARGET_DONE);
    EXPECT_EQ(read_text(name), "new");
    close(held);
    target_reset();
}

// Preparing another target lets go of all that the first one held: its
// temporary, its files and its lock.
TEST_F(TargetTest, PreparingAnotherTargetLetsGoOfTheFirst)
{
    ASSERT_EQ(mkdir(path("a").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(path("b").c_str(), 0755), 0);
    write("a/t.dat", "a");
    write("b/t.dat", "b");
    ASSERT_EQ(target_prepare(path("a/t.dat").c_str(), {}), 0);
    EXPECT_GT(descriptors_in(path("a")), 0);
    ASSERT_EQ(target_prepare(path("b/t.dat").c_str(), {}), 0);
    EXPECT_EQ(descriptors_in(path("a")), 0);
    EXPECT_EQ(folder_entries(path("a")), "t.dat ");
    int fd = open(path("a/t.dat").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0) << "the first target is still locked";
    close(fd);
    target_reset();
    EXPECT_EQ(descriptors_in(path("b")), 0);
}
