// Every corpus file converted by the built program and checked with mido
// (tests/interop.py); skipped when python3 or its mido module is missing.
#include "testutil.h"

#include <gtest/gtest.h>

#include <iostream>

using namespace testutil;

TEST(Interop, CorpusConvertsAndMidoAgrees)
{
    const char python[] = "/usr/bin/python3";
    if (!exists(python))
        GTEST_SKIP() << python << " is not installed";
    LIROTEX_REQUIRE_CORPUS(corpus);
    const RunResult r = run({python, SOURCE_DIR "/tests/interop.py", LIROTEX_BIN, corpus});
    if (r.code == 77)
        GTEST_SKIP() << r.out;
    std::cout << r.out << r.err;
    EXPECT_EQ(r.code, 0) << r.out << r.err;
}
