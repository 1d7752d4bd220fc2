/*
 * Checks the hex fixture parser and a program run without arguments.
 */
#include "testutil.h"

#include <gtest/gtest.h>

using namespace testutil;

TEST(Testutil, HexbytesDropsComments)
{
    // The newline ends the comment, so 72 6b still yields bytes.
    EXPECT_EQ(hexbytes("4D 54  # tag\n72 6b"), (Bytes{0x4D, 0x54, 0x72, 0x6B}));
}

TEST(Testutil, RunsTheProgram)
{
    RunResult r = lirotex({});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, usagetext());
}
