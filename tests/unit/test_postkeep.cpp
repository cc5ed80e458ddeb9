#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <string>

#include "postkeep.h"
#include "refuse_calls.h"
#include "scratch.h"

namespace {

using KeepTest = ScratchTest;

// Runs call with TMPDIR set to tmpdir (unset for null), then as it was.
template <typename Call> auto with_tmpdir(const char *tmpdir, Call call)
{
    const char *saved = std::getenv("TMPDIR");
    std::string old = saved != nullptr ? saved : "";
    if (tmpdir != nullptr) {
        setenv("TMPDIR", tmpdir, 1);
    } else {
        unsetenv("TMPDIR");
    }
    auto result = call();
    if (saved != nullptr) {
        setenv("TMPDIR", old.c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
    return result;
}

} // namespace

// A file that keeps content after the run is whole, private to the run's
// user and named as such, also where the file system has no files without
// a name, and also in a folder held only as a path.
TEST_F(KeepTest, KeptFileIsWholeAndPrivate)
{
    auto keeps = [&](int flags) {
        int dir = open(dir_.c_str(), flags | O_DIRECTORY);
        mode_t saved = umask(0);
        bool flushed = false;
        std::string name = keep_in(dir, "content", 7, ".dat", &flushed);
        umask(saved);
        close(dir);
        struct stat info;
        bool whole = std::regex_match(folder_entries(dir_), std::regex("vivizur-kept-[A-Za-z0-9]{12}\\.dat ")) &&
                     folder_entries(dir_) == name + " " && stat(path(name).c_str(), &info) == 0 &&
                     (info.st_mode & 07777) == 0600 && read_text(name) == "content" && flushed;
        unlink(path(name).c_str());
        return whole;
    };
    EXPECT_TRUE(keeps(O_RDONLY));
    EXPECT_TRUE(keeps(O_PATH));
    if (!in_bounded_copy(refuse_files_without_name)) GTEST_SKIP() << "files without a name cannot be refused here";
    EXPECT_TRUE(in_bounded_copy([&] { return refuse_files_without_name() && keeps(O_RDONLY); }));
}

// The content goes to TMPDIR, else beside the target; where neither takes it,
// it is lost and nothing of it is left.
TEST_F(KeepTest, KeptInTmpdirElseBesideTheTarget)
{
    ASSERT_EQ(mkdir(path("tmp").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(path("box").c_str(), 0755), 0);
    int box = open(path("box").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(box, 0);
    std::string tmp = path("tmp");
    std::string kept = with_tmpdir(tmp.c_str(), [&] { return keep_content("x", 1, ".sym", box, "box"); });
    EXPECT_TRUE(std::regex_match(kept, std::regex(tmp + "/vivizur-kept-[A-Za-z0-9]{12}\\.sym"))) << kept;
    std::string nosuch = path("nosuch");
    kept = with_tmpdir(nosuch.c_str(), [&] { return keep_content("x", 1, ".sym", box, "box"); });
    EXPECT_TRUE(std::regex_match(kept, std::regex("box/vivizur-kept-[A-Za-z0-9]{12}\\.sym"))) << kept;
    close(box);
    // A folder that takes no file.
    int root = open("/proc", O_PATH | O_DIRECTORY);
    if (root >= 0) {
        EXPECT_EQ(with_tmpdir("/proc", [&] { return keep_content("x", 1, ".sym", root, "/proc"); }), "");
        close(root);
    }
}

// A whole, named kept file whose folder cannot be flushed (one that the run
// may write but not read) is not thrown away for that: the next place is
// taken where its folder can be flushed, else the file is kept all the same.
TEST_F(KeepTest, KeptFileWhoseFolderCannotBeFlushedStays)
{
    if (geteuid() != 0) GTEST_SKIP() << "only root can run a copy as another user here";
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(path("tmp").c_str(), 0333), 0);
    ASSERT_EQ(chmod(path("tmp").c_str(), 0333), 0);
    ASSERT_EQ(mkdir(path("box").c_str(), 0755), 0);
    std::string tmp = path("tmp");
    auto kept_as_user = [&](mode_t box_mode, const std::string &pattern) {
        if (chmod(path("box").c_str(), box_mode) != 0) return false;
        return in_bounded_copy([&] {
            int box = open(path("box").c_str(), O_RDONLY | O_DIRECTORY);
            if (box < 0 || setgid(65534) != 0 || setuid(65534) != 0) return false;
            std::string kept = with_tmpdir(tmp.c_str(), [&] { return keep_content("x", 1, ".dat", box, "box"); });
            return std::regex_match(kept, std::regex(pattern));
        });
    };
    // Beside the target, where its folder is flushed.
    EXPECT_TRUE(kept_as_user(0777, "box/vivizur-kept-[A-Za-z0-9]{12}\\.dat"));
    EXPECT_EQ(folder_entries(tmp), "");
    EXPECT_TRUE(std::regex_match(folder_entries(path("box")), std::regex("vivizur-kept-[A-Za-z0-9]{12}\\.dat ")));
    // Nowhere better: in TMPDIR all the same.
    EXPECT_TRUE(kept_as_user(0755, tmp + "/vivizur-kept-[A-Za-z0-9]{12}\\.dat"));
    EXPECT_TRUE(std::regex_match(folder_entries(tmp), std::regex("vivizur-kept-[A-Za-z0-9]{12}\\.dat ")));
}
