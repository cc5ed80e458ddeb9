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
        std::string name = keep_in(dir, "content", 7, ".dat");
        umask(saved);
        close(dir);
        struct stat info;
        bool whole = std::regex_match(folder_entries(dir_), std::regex("vivizur-kept-[A-Za-z0-9]{12}\\.dat ")) &&
                     folder_entries(dir_) == name + " " && stat(path(name).c_str(), &info) == 0 &&
                     (info.st_mode & 07777) == 0600 && read_text(name) == "content";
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
