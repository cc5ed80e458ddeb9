// For unit cases that work with files: a scratch folder of the case's own,
// removed afterwards, and small helpers to fill and read it.
#ifndef SCRATCH_H
#define SCRATCH_H

#include <gtest/gtest.h>

#include <dirent.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "postplat.h"

class ScratchTest : public testing::Test {
protected:
    void SetUp() override
    {
        char templ[] = "/tmp/vivizur-unit-XXXXXX";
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

    // The file's text as a text-mode stream reads it.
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

// The names in folder dir, "." and ".." left out, sorted, each followed by a
// blank.
inline std::string folder_entries(const std::string &dir)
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

#endif
