/*
 * Pins the exact output of the generator and of the draw built on it. The generator tests fix its
 * sequence, its seeding and its jump-ahead. The UniformDraw tests then rely on that sequence: a
 * fresh CRandom starts from a known state, so expected values can be worked out by hand and the
 * number of calls consumed can be checked.
 */
#include <gtest/gtest.h>

#include <set>

#include "Random.h"

using namespace tarvex;

TEST(Generator, FirstValuesFromTheInitialState) {
    CRandom random;
    const int expected[] = {41, 18467, 6334, 26500, 19169, 15724};
    for (int value : expected) EXPECT_EQ(random.rand(), value);
}

TEST(Generator, SrandSetsTheState) {
    CRandom a, b;
    a.srand(12345);
    b.srand(12345);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(a.rand(), b.rand());
    // Reseeding after 100 calls must drop all earlier progress; 41 is also what a fresh generator
    // returns first, so seed 1 matches the initial state.
    a.srand(1);
    EXPECT_EQ(a.rand(), 41);
}

TEST(Generator, JumpAheadEqualsStepping) {
    for (std::uint64_t k : {0ull, 1ull, 2ull, 7ull, 1000ull, 65537ull, (1ull << 32) + 3}) {
        CRandom stepped, jumped;
        stepped.srand(987654321u);
        jumped.srand(987654321u);
        // The smaller k are stepped in full; for 2^32 + 3 the steps made here are discarded by the
        // reseeding below.
        for (std::uint64_t i = 0; i < k % 100000; ++i) stepped.rand();
        if (k >= 100000) {
            // the period is 2^32: 2^32 + 3 steps land where 3 steps do
            stepped.srand(987654321u);
            for (int i = 0; i < 3; ++i) stepped.rand();
        }
        jumped.discard(k);
        EXPECT_EQ(jumped.state(), stepped.state()) << k;
    }
}

TEST(UniformDraw, ValuesLieOnTheGridFromTruncatedLowBound) {
    // 0.102 * 10000 is 1019.99..., truncated to 1019: the smallest value is 0.1019
    CRandom random;
    std::set<double> seen;
    double smallest = 1;
    for (int i = 0; i < 200000; ++i) {
        const double v = UniformDraw(random, 0.102, 0.1025);
        smallest = std::min(smallest, v);
        seen.insert(v);
    }
    EXPECT_DOUBLE_EQ(smallest, 0.1019);
    EXPECT_EQ(seen.size(), 6u);   // 1019 .. 1024: hi itself never comes
    EXPECT_EQ(*seen.rbegin(), 1024 / 10000.0);
}

TEST(UniformDraw, UsesTheProductOfTwoCallsModuloTheWidth) {
    CRandom random;   // 41 * 18467 = 757147; 757147 mod 4500 = 1147
    EXPECT_EQ(UniformDraw(random, 0.05, 0.5), 1647 / 10000.0);
    EXPECT_EQ(random.state(), [] { CRandom r; r.rand(); r.rand(); return r.state(); }());
}

TEST(UniformDraw, ZeroWidthGivesTheGridValueAndStillDrawsTwice) {
    CRandom random;
    EXPECT_EQ(UniformDraw(random, 0.3, 0.3), 3000 / 10000.0);
    EXPECT_EQ(random.rand(), 6334);   // the third value of the sequence
}

TEST(UniformDraw, ReversedBoundsRunUpwardFromLow) {
    // width L - H: lo = 0.4, hi = 0.2 gives 0.4000 .. 0.5999
    CRandom random;
    double lowest = 1, highest = 0;
    // The grid holds 2000 values, so 100000 draws average 50 per value, enough for both ends to
    // turn up.
    for (int i = 0; i < 100000; ++i) {
        const double v = UniformDraw(random, 0.4, 0.2);
        lowest = std::min(lowest, v);
        highest = std::max(highest, v);
    }
    EXPECT_EQ(lowest, 0.4);
    EXPECT_EQ(highest, 0.5999);
}

TEST(UniformDraw, PositionsNeverReachHigh) {
    CRandom random;
    random.srand(7);
    for (int i = 0; i < 10000; ++i) {
        // The largest draw is 19999 / 10000 = 1.9999, which the cast truncates to 1.
        const auto position = static_cast<int>(UniformDraw(random, 1, 2));
        ASSERT_EQ(position, 1);
    }
}
