#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "poststage.h"
#include "scratch.h"

namespace {

using StageTest = ScratchTest;

// The content kept, as it comes back whole.
std::string taken()
{
    const char *data = nullptr;
    int err = 0;
    uint64_t size = stage_size();
    if (stage_take(&data, &err) != STAGE_TAKEN || stage_size() != size) return "<failed>";
    return std::string(data, static_cast<size_t>(size));
}

std::string some_text()
{
    std::string text;
    for (int k = 0; text.size() < 300000; ++k) text += "line " + std::to_string(k) + "\n";
    return text;
}

} // namespace

// Where the scratch file takes no more (here the file-size limit stops it
// after 1000 bytes) or none can be made (TMPDIR missing), the rest is kept in
// memory, and the content comes back whole and in order. Each row runs in a
// copy of the process, which may set its own limit.
TEST_F(StageTest, ContentComesBackWholeFromScratchAndMemory)
{
    struct Case {
        const char *tmpdir;
        rlim_t limit;
    } cases[] = {{"", RLIM_INFINITY}, {"", 1000}, {"/nonexistent", RLIM_INFINITY}};
    const std::string text = some_text();
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.tmpdir) + " " + std::to_string(c.limit));
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            setenv("TMPDIR", c.tmpdir[0] != '\0' ? c.tmpdir : dir_.c_str(), 1);
            std::signal(SIGXFSZ, SIG_IGN);
            struct rlimit limit = {c.limit, RLIM_INFINITY};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(90);
            FILE *out = stage_open();
            if (out == nullptr) _exit(91);
            if (std::fwrite(text.data(), 1, text.size(), out) != text.size() || std::fclose(out) != 0) _exit(92);
            // The limit counts for the copy too: lifted again.
            limit.rlim_cur = RLIM_INFINITY;
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(93);
            if (stage_size() != text.size()) _exit(94);
            bool whole = taken() == text;
            stage_drop();
            _exit(whole ? 0 : 95);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(folder_entries(dir_), "");
    }
}
