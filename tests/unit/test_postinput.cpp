#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "postinput.h"
#include "scratch.h"

namespace {

using InputTest = ScratchTest;

} // namespace

TEST_F(InputTest, InputsAreRememberedUnderEveryNameOfTheirFile)
{
    input_reset();
    write("in.sym", "x");
    write("other", "y");
    ASSERT_EQ(symlink("in.sym", path("link").c_str()), 0);
    ASSERT_EQ(link(path("in.sym").c_str(), path("hard").c_str()), 0);
    std::string in = path("in.sym");
    FILE *f = input_open(in.c_str(), "r");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    for (const char *name : {"in.sym", "link", "hard"}) {
        const char *input = input_named_by(path(name).c_str());
        ASSERT_NE(input, nullptr) << name;
        EXPECT_EQ(std::string(input), in);
    }
    EXPECT_EQ(input_named_by(path("other").c_str()), nullptr);
    EXPECT_EQ(input_named_by(path("missing").c_str()), nullptr);

    input_reset();
}
