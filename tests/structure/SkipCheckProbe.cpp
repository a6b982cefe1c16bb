#include <gtest/gtest.h>

#include <stdexcept>

// Cases that end in each way a skip can come about, for SkipCheckTest to run one at a time.

class SetUpFails : public ::testing::Test {
protected:
    static void SetUpTestSuite() { throw std::runtime_error("the fixture is broken"); }
};

TEST_F(SetUpFails, Case) {}

TEST(Skips, WithoutAReason) { GTEST_SKIP(); }

TEST(Skips, ForAStatedReason) { GTEST_SKIP() << "needs what this machine lacks"; }
