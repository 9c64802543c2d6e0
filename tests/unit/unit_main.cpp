// The unit-test binaries' main: GoogleTest's, and in a shuffled run (--gtest_shuffle or
// GTEST_SHUFFLE=1) the seed of each round's order, which the brief printer leaves out, so that
// a failure that hangs on the order can be run again (--gtest_random_seed=N).
#include <gtest/gtest.h>

#include <cstdio>

namespace {

class SeedNote : public testing::EmptyTestEventListener {
    void OnTestIterationStart(const testing::UnitTest& unit, int) override {
        if (!GTEST_FLAG_GET(shuffle) || !GTEST_FLAG_GET(brief)) return; // the full printer says it
        std::printf("Note: Randomizing tests' orders with a seed of %d .\n", unit.random_seed());
        std::fflush(stdout);
    }
};

} // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new SeedNote);
    return RUN_ALL_TESTS();
}
