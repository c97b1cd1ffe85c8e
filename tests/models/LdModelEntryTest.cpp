// "Add" of the LD area: MaxR2, the three branches, every rejection
// in its order, the random draw and the seeding.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <set>

#include "FixedTicks.h"
#include "ModelTestSupport.h"

using namespace tarvex;
using namespace tarvex::testing;

namespace {

// Drives AddLdModel on prepared simulation states and compares its outcome, its listed lines, the
// slot registries and the generator state with hand-worked values. MaxR2 is pinned first, because
// the r^2 bound in the rejection cases rests on it. A table of broken states then fixes the order
// of the checks, and the accepted entries fix the layout of the registries. The random draws are
// compared with a second generator given the same seed. The tick serves twice: it is the seed, and
// also the state the generator must still show when nothing has been drawn.
constexpr std::uint32_t kTick = 123456;

TEST(MaxR2Test, FollowsTheTwoForms) {
    // The smaller MAF times one minus the larger, over the larger times one minus the smaller:
    // 0.18 / 0.28 = 0.642857, the bound that the rejection texts below quote.
    EXPECT_DOUBLE_EQ(MaxR2(0.4, 0.3), 0.3 * 0.6 / (0.4 * 0.7));
    EXPECT_EQ(Line("%f", MaxR2(0.4, 0.3)), "0.642857");
    EXPECT_DOUBLE_EQ(MaxR2(0.3, 0.4), 0.3 * 0.6 / (0.4 * 0.7));   // maf1 < maf2: the first form
    // Compared exactly, not nearly: entries below with equal MAFs and r^2 = 1 must be accepted,
    // and a bound a hair under 1 would refuse them.
    EXPECT_EQ(MaxR2(0.2, 0.2), 1.0);
    EXPECT_EQ(MaxR2(0.5, 0.5), 1.0);
    EXPECT_DOUBLE_EQ(MaxR2(0.1, 0.5), 0.1 * 0.5 / (0.5 * 0.9));
}

// ---------------------------------------------------------------------------
// Every rejection, in the order the checks are made: each case breaks its own
// check and, where there is one, a later check too, so that only the first is
// reported. Modes: {m_ldMode, m_ldPosMode}.

void LonelyRandom(SimulationState& s) { s.m_ldMode = 0, s.m_ldPosMode = 0; }
// Only the modes and two free positions are set; MAFs and r^2 stay at the start state's values. A
// case calls this first and breaks a field afterwards, otherwise the assignments here would mend
// the broken position.
void LonelySpecify(SimulationState& s) { s.m_ldMode = 0, s.m_ldPosMode = 1, s.m_ldPos1 = 10, s.m_ldPos2 = 20; }
// An MD model at 5 and 6 (MAFs 0.2, 0.1) and an LD pair at 30, 31 for the Jointly cases.
void JointlySpecify(SimulationState& s) {
    // Position 5 gets MAF 0.2, which a Jointly entry takes as its first MAF in place of m_ldMaf1.
    AddMdAt(s, {5, 6}, {0.2, 0.1});
    // Positions 30 and 31 are in use but belong to no MD model, so they can test both an anchor
    // that is only in an LD pair and a partner already taken.
    AddLdAt(s, 30, 31);
    // MAF2 equals the anchor's 0.2, so the r^2 bound is 1 and 0.5 passes. Without a further change
    // this entry is accepted.
    s.m_ldMode = 1, s.m_ldPosMode = 1, s.m_ldPos1 = 5, s.m_ldPos2 = 20, s.m_ldMaf2 = 0.2, s.m_ldR2 = 0.5;
}

// Each row holds a test name, a change to the start state and the one line expected. LR_R2AboveMax
// shows the ordering: r^2 0.7 exceeds 0.642857, and 2 SNPs also leave too few free positions, yet
// only the r^2 line may appear. The NaN rows need checks that ask whether a value is in range,
// because a NaN fails every ordered comparison and would slip past a test for being out of range.
// The texts differ between branches in spacing and exclamation marks and are matched as they
// stand.
const Rejection kRejections[] = {
    // Branch 1: Lonely + Random
    {"LR_Maf1Zero", [](auto& s) { LonelyRandom(s), s.m_ldMaf1 = 0, s.m_ldMaf2 = 0; }, "LD setting error!  MAF1= 0.000000 "},
    {"LR_Maf1AboveHalf", [](auto& s) { LonelyRandom(s), s.m_ldMaf1 = 0.5000001; }, "LD setting error!  MAF1= 0.500000 "},
    {"LR_Maf1NaN", [](auto& s) { LonelyRandom(s), s.m_ldMaf1 = std::nan(""); }, "LD setting error!  MAF1= nan "},
    {"LR_Maf2Negative", [](auto& s) { LonelyRandom(s), s.m_ldMaf2 = -0.1, s.m_ldR2 = 5; }, "LD setting error!  MAF2= -0.100000 "},
    {"LR_R2AboveMax", [](auto& s) { LonelyRandom(s), s.m_ldR2 = 0.7, s.m_snpCount = 2; }, "LD setting error!  LD should <= 0.642857"},
    {"LR_R2Zero", [](auto& s) { LonelyRandom(s), s.m_ldR2 = 0; }, "LD setting error!  LD should <= 0.642857"},
    {"LR_R2NaN", [](auto& s) { LonelyRandom(s), s.m_ldR2 = std::nan(""); }, "LD setting error!  LD should <= 0.642857"},
    {"LR_TwoSnps", [](auto& s) { LonelyRandom(s), s.m_snpCount = 2; },
     "LD setting error!  Fewer than 2 free positions among 1 .. 1 for a random pair."},
    {"LR_NoSnps", [](auto& s) { LonelyRandom(s), s.m_snpCount = 0; },
     "LD setting error!  Fewer than 2 free positions among 1 .. 0 for a random pair."},
    // Positions 1 .. 3 in use; 4 is the only free one below 5, and 5 is never drawn.
    {"LR_OneFreeBelowLast", [](auto& s) { AddMdAt(s, {1, 3}, {0.2, 0.2}), AddLdAt(s, 2, 5), LonelyRandom(s), s.m_snpCount = 5; },
     "LD setting error!  Fewer than 2 free positions among 1 .. 4 for a random pair."},

    // Branch 2: Lonely + specify
    {"LS_Maf1", [](auto& s) { LonelySpecify(s), s.m_ldMaf1 = 0.6, s.m_ldMaf2 = 0.6; }, "LD setting error !! MAF1= 0.600000 "},
    {"LS_Maf2", [](auto& s) { LonelySpecify(s), s.m_ldMaf2 = 0, s.m_ldPos1 = 0; }, "LD setting error !! MAF2= 0.000000 "},
    {"LS_R2", [](auto& s) { LonelySpecify(s), s.m_ldR2 = 0.643, s.m_ldPos1 = 0; }, "LD setting error!  LD should <= 0.642857"},
    {"LS_Pos1Zero", [](auto& s) { LonelySpecify(s), s.m_ldPos1 = 0, s.m_ldPos2 = 0; }, "LD setting error !! Position 1= 0 "},
    {"LS_Pos1PastLast", [](auto& s) { LonelySpecify(s), s.m_ldPos1 = 101; }, "LD setting error !! Position 1= 101 "},
    {"LS_Pos2PastLast", [](auto& s) { LonelySpecify(s), s.m_ldPos2 = 101; }, "LD setting error !! Position 2= 101 "},
    {"LS_Pos2Negative", [](auto& s) { LonelySpecify(s), s.m_ldPos2 = -3; }, "LD setting error !! Position 2= -3 "},
    {"LS_Equal", [](auto& s) { AddMdAt(s, {10}, {0.2}), LonelySpecify(s), s.m_ldPos2 = 10; },
     "LD setting error !! Position 2= Position 1 "},
    {"LS_BothUsed", [](auto& s) { AddMdAt(s, {10}, {0.2}), AddLdAt(s, 20, 21), LonelySpecify(s); },
     "Position 1 have used before !"},
    {"LS_Pos1LdPartner", [](auto& s) { AddLdAt(s, 9, 10), LonelySpecify(s); }, "Position 1 have used before !"},
    {"LS_Pos2Md", [](auto& s) { AddMdAt(s, {3, 20}, {0.2, 0.2}), LonelySpecify(s); }, "Position 2 have used before !"},
    {"LS_Pos2LdAnchor", [](auto& s) { AddLdAt(s, 20, 40), LonelySpecify(s); }, "Position 2 have used before !"},

    // Branch 3: Jointly + specify (MAF1 is not looked at)
    {"JS_Maf2", [](auto& s) { JointlySpecify(s), s.m_ldMaf2 = 0.51, s.m_ldPos1 = 0; }, "LD setting error !! MAF2= 0.510000 "},
    {"JS_Pos1", [](auto& s) { JointlySpecify(s), s.m_ldPos1 = 0, s.m_ldMaf1 = 0; }, "LD setting error !! Position 1= 0 "},
    {"JS_Pos2", [](auto& s) { JointlySpecify(s), s.m_ldPos2 = 101; }, "LD setting error !! Position 2= 101 "},
    {"JS_Equal", [](auto& s) { JointlySpecify(s), s.m_ldPos2 = 5; }, "LD setting error !! Position 2= Position 1 "},
    {"JS_AnchorNotMd", [](auto& s) { JointlySpecify(s), s.m_ldPos1 = 7, s.m_ldR2 = 0.99; },
     "Position 2 have not set in Module parameter! "},
    {"JS_AnchorOnlyLd", [](auto& s) { JointlySpecify(s), s.m_ldPos1 = 30; }, "Position 2 have not set in Module parameter! "},
    // MaxR2(0.2, 0.5) = 0.2 * 0.5 / (0.5 * 0.8) = 0.25, from the MD model's MAF at 5
    {"JS_R2", [](auto& s) { JointlySpecify(s), s.m_ldMaf2 = 0.5, s.m_ldR2 = 0.26, s.m_ldPos2 = 6; },
     "LD setting error!  LD should <= 0.250000"},
    {"JS_AnchorAlreadyAnchors",
     [](auto& s) {
         // Must come before the entry below, which needs the MD model at 5 to anchor on.
         JointlySpecify(s);
         LineList scratch;
         // The first pair has to be accepted, or the refusal under test would have another cause.
         // Its report goes to the scratch list, apart from the line the case expects.
         ASSERT_EQ(AddLdModel(s, scratch, nullptr), EntryOutcome::Added);   // 5 anchors 20
         // 21 is free, so the only thing left to refuse is the anchor 5, which now stands in an LD
         // slot as well as an MD slot.
         s.m_ldPos2 = 21;
     },
     "Position 1 have used before !"},
    {"JS_PartnerMd", [](auto& s) { JointlySpecify(s), s.m_ldPos2 = 6; }, "Position 2 have used before !"},
    {"JS_PartnerLd", [](auto& s) { JointlySpecify(s), s.m_ldPos2 = 31; }, "Position 2 have used before !"},
};

class LdRejectionTest : public ::testing::TestWithParam<Rejection> {};

// The command is handed over as an argument, so the same helper serves the rejection tables of
// both the LD and the MD entry.
TEST_P(LdRejectionTest, ListsOneLineAndChangesNothing) { ExpectRefused(AddLdModel, GetParam(), kTick); }

// The row's name becomes the test's suffix. GoogleTest wants these unique within the suite and
// made of letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(EveryCheck, LdRejectionTest, ::testing::ValuesIn(kRejections),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Accepted entries

std::vector<std::string> Report(int n, double maf1, double maf2, double r2, int p1, int p2) {
    // The order matters as well as the text: the count comes first and the positions last, which
    // puts Position 1 at index 4. The trailing spaces are part of the lines.
    return {Line("Number of LD model: %d ", n), Line("MAF1: %f ", maf1), Line("MAF2: %f ", maf2),
            Line("LD (r^2): %f ", r2), Line("Position 1: %d ", p1), Line("Position 2: %d ", p2)};
}

TEST(LdEntryTest, LonelySpecifyRegistersAndReports) {
    SimulationState s = DialogStartState();
    s.m_ldPosMode = 1;
    s.m_ldPos1 = 100;   // m_snpCount itself may be typed
    s.m_ldPos2 = 1;
    // Passing at exact equality means the check may refuse only values above the bound. The same
    // call yields the value on both sides, so rounding cannot part them.
    s.m_ldR2 = MaxR2(0.4, 0.3);   // the bound itself passes
    LineList out;
    FixedTicks ticks(kTick);
    ASSERT_EQ(AddLdModel(s, out, &ticks), EntryOutcome::Added);
    EXPECT_EQ(out.lines, Report(1, 0.4, 0.3, MaxR2(0.4, 0.3), 100, 1));
    EXPECT_EQ(s.m_ldModelCount, 1);
    // Element 0 is filler and slots count from 1. Model n holds slots 2n - 1 and 2n, the first for
    // Position 1 and the second for Position 2.
    EXPECT_EQ(Values(s.m_ldPosList), (std::vector<std::int32_t>{0, 100, 1}));
    EXPECT_EQ(Values(s.m_ldSlotModel), (std::vector<std::int32_t>{0, 1, 1}));
    // One value per model rather than per slot, again starting at index 1.
    EXPECT_EQ(Values(s.m_ldR2List), (std::vector<double>{0, MaxR2(0.4, 0.3)}));
    EXPECT_EQ(s.m_snpMaf.at(100), 0.4);
    EXPECT_EQ(s.m_snpMaf.at(1), 0.3);
    // Indexed by position from 0 to 100, so the last SNP, 100, has an element of its own.
    EXPECT_EQ(s.m_snpMaf.size(), 101);
    EXPECT_EQ(s.m_random.state(), kTick);   // typed positions draw nothing
}

// 0.5 is the inclusive upper end for a MAF; 0.5000001 is refused in the table above. Equal MAFs
// allow r^2 up to 1, so this entry sits on three limits at once.
TEST(LdEntryTest, MafOfOneHalfPasses) {
    SimulationState s = DialogStartState();
    s.m_ldPosMode = 1, s.m_ldPos1 = 1, s.m_ldPos2 = 2, s.m_ldMaf1 = 0.5, s.m_ldMaf2 = 0.5, s.m_ldR2 = 1;
    LineList out;
    EXPECT_EQ(AddLdModel(s, out, nullptr), EntryOutcome::Added);
}

TEST(LdEntryTest, JointlyTakesTheMdMafAndLeavesIt) {
    SimulationState s = DialogStartState();
    AddMdAt(s, {5, 6}, {0.2, 0.1});
    s.m_ldMode = 1, s.m_ldPosMode = 1, s.m_ldPos1 = 6, s.m_ldPos2 = 50;
    s.m_ldMaf1 = 0;   // not looked at
    // Equal to the MAF of the MD model at 6, which lifts the bound to 1. Had the typed MAF1 of 0
    // been used, the entry could not pass.
    s.m_ldMaf2 = 0.1, s.m_ldR2 = 1;
    LineList out;
    ASSERT_EQ(AddLdModel(s, out, nullptr), EntryOutcome::Added);
    EXPECT_EQ(out.lines, Report(1, 0.1, 0.1, 1, 6, 50));
    EXPECT_EQ(s.m_snpMaf.at(6), 0.1);
    EXPECT_EQ(s.m_snpMaf.at(50), 0.1);
    // The anchor 6 is listed here although it already stands in an MD slot: for a Jointly pair
    // that is required, not a clash.
    EXPECT_EQ(Values(s.m_ldPosList), (std::vector<std::int32_t>{0, 6, 50}));
}

TEST(LdEntryTest, JointlyWithRandomDoesNothingButSeed) {
    SimulationState s = DialogStartState();
    // A MAF of -1 would be refused by the Lonely branches, so the outcome NothingDone shows that
    // this pair of modes reaches no MAF check.
    s.m_ldMode = 1, s.m_ldPosMode = 0, s.m_ldMaf1 = -1;
    const Snapshot before = SnapshotOf(s);
    LineList out;
    FixedTicks ticks(kTick);
    EXPECT_EQ(AddLdModel(s, out, &ticks), EntryOutcome::NothingDone);
    EXPECT_TRUE(out.lines.empty());
    EXPECT_TRUE(SnapshotOf(s) == before);
    // Seeding comes before the modes are looked at, so the generator changes even when nothing is
    // entered.
    EXPECT_EQ(s.m_random.state(), kTick);
}

TEST(LdEntryTest, NullTicksLeavesTheGeneratorAlone) {
    SimulationState s = DialogStartState();
    s.m_random.setState(777);
    // The start state asks for a random pair, so an accepted entry would draw and move the state
    // away from 777 even without seeding.
    s.m_ldMaf1 = 0;   // rejected before any draw
    LineList out;
    EXPECT_EQ(AddLdModel(s, out, nullptr), EntryOutcome::Rejected);
    EXPECT_EQ(s.m_random.state(), 777u);
}

// ---------------------------------------------------------------------------
// The random draw of branch 1

// The positions the draw must give: two integer parts of UniformDraw(1, S),
// redrawn together while equal or used.
std::pair<std::int32_t, std::int32_t> ExpectedDraw(std::uint32_t seed, std::int32_t snps,
                                                   const std::set<std::int32_t>& used) {
    CRandom random;
    random.srand(seed);
    for (;;) {
        const auto a = static_cast<std::int32_t>(UniformDraw(random, 1, snps));
        // Both values are drawn before either is judged. With 2 in use, a draw of 5 and 2 discards
        // the 5 too; keeping it would shift all later draws and give other positions.
        const auto b = static_cast<std::int32_t>(UniformDraw(random, 1, snps));
        // Ends only if two different free positions lie below snps, so callers must leave at least
        // two.
        if (a != b && !used.count(a) && !used.count(b)) return {a, b};
    }
}

TEST(LdRandomDrawTest, IsTheIntegerPartOfTwoDrawsRedrawnTogether) {
    // The last seed is above the largest signed 32-bit value, so it also covers seeds that do not
    // fit in an int.
    for (std::uint32_t seed : {1u, 2u, 99u, 4000000000u}) {
        SimulationState s = DialogStartState();
        s.m_snpCount = 6;
        AddMdAt(s, {2}, {0.3});
        AddLdAt(s, 3, 4);
        s.m_ldPosMode = 0;
        LineList out;
        FixedTicks ticks(seed);
        ASSERT_EQ(AddLdModel(s, out, &ticks), EntryOutcome::Added);
        // With 6 SNPs the draw covers 1 to 5, and 2, 3 and 4 are taken. Only 1 and 5 remain, and
        // the seed decides their order.
        const auto [a, b] = ExpectedDraw(seed, 6, {2, 3, 4});
        // Slots 1 and 2 belong to the pair at 3 and 4, so the drawn pair starts at slot 3.
        EXPECT_EQ(s.m_ldPosList.at(3), a) << seed;
        EXPECT_EQ(s.m_ldPosList.at(4), b) << seed;
        EXPECT_EQ(std::set<std::int32_t>({a, b}), std::set<std::int32_t>({1, 5}));   // 6 is never drawn
        EXPECT_EQ(out.lines[4], Line("Position 1: %d ", a));
        EXPECT_EQ(s.m_snpMaf.at(a), 0.4);
        EXPECT_EQ(s.m_snpMaf.at(b), 0.3);
    }
}

TEST(LdRandomDrawTest, ThreeSnpsGiveOneAndTwo) {
    for (std::uint32_t seed = 0; seed < 50; ++seed) {
        SimulationState s = DialogStartState();
        s.m_snpCount = 3;
        LineList out;
        FixedTicks ticks(seed);
        ASSERT_EQ(AddLdModel(s, out, &ticks), EntryOutcome::Added);
        // Compared as a set because either order is right. Fifty seeds give a stray 3 many chances
        // to show up.
        EXPECT_EQ(std::set<std::int32_t>({s.m_ldPosList.at(1), s.m_ldPosList.at(2)}), std::set<std::int32_t>({1, 2}));
    }
}

TEST(LdRandomDrawTest, ConsecutiveEntriesNeverShareAPositionNorTakeTheLast) {
    SimulationState s = DialogStartState();
    s.m_snpCount = 12;
    std::set<std::int32_t> taken;
    for (int n = 1; n <= 5; ++n) {   // 10 of the 11 positions 1 .. 11
        LineList out;
        FixedTicks ticks(1000u + static_cast<std::uint32_t>(n));
        ASSERT_EQ(AddLdModel(s, out, &ticks), EntryOutcome::Added);
        // For n = 3 these are slots 5 and 6, the two that this entry has just added.
        for (std::int64_t slot : {2 * n - 1, 2 * n}) {
            const std::int32_t p = s.m_ldPosList.at(slot);
            EXPECT_GE(p, 1);
            EXPECT_LE(p, 11);
            EXPECT_TRUE(taken.insert(p).second) << p;
        }
    }
    LineList out;
    FixedTicks ticks(7);
    EXPECT_EQ(AddLdModel(s, out, &ticks), EntryOutcome::Rejected);   // one free position is not a pair
    EXPECT_EQ(out.lines, std::vector<std::string>{"LD setting error!  Fewer than 2 free positions among 1 .. 11 for a random pair."});
    // The refused sixth entry must not raise the count.
    EXPECT_EQ(s.m_ldModelCount, 5);
}

TEST(LdRandomDrawTest, SameTickSamePair) {
    SimulationState a = DialogStartState();
    SimulationState b = DialogStartState();
    b.m_random.setState(31337);   // whatever came before, the seed decides
    LineList out;
    FixedTicks ticks(kTick);
    ASSERT_EQ(AddLdModel(a, out, &ticks), EntryOutcome::Added);
    ASSERT_EQ(AddLdModel(b, out, &ticks), EntryOutcome::Added);
    EXPECT_EQ(Values(a.m_ldPosList), Values(b.m_ldPosList));
    // Equal end states show that both entries used the same number of draws, not merely that they
    // landed on the same pair.
    EXPECT_EQ(a.m_random.state(), b.m_random.state());
}

// The positions in use are gathered as slots are added: slots written straight
// into the registries between two entries count, and registries begun anew
// (shorter than before) free what they no longer hold.
TEST(LdEntryTest, SeesEverySlotThereIsNowhereElse) {
    SimulationState s = DialogStartState();
    AddLdAt(s, 3, 4);
    // Puts 5 and 6 into the MD slots without going through an entry command, so the next entry has
    // to notice them by itself.
    OccupyDirectly(s, 5, 6);
    // 4 was registered by a command and 6 written directly; both must count as used.
    for (const std::int32_t taken : {4, 6}) {
        s.m_ldPos1 = 10;
        s.m_ldPos2 = taken;
        LineList out;
        EXPECT_EQ(AddLdModel(s, out, nullptr), EntryOutcome::Rejected) << taken;
        EXPECT_EQ(out.lines, std::vector<std::string>{"Position 2 have used before !"});
    }
    // Size 1 keeps only the filler at index 0. Both slot lists and the model count go back
    // together, so that the next pair is model 1 in slots 1 and 2.
    s.m_ldSlotModel.setSize(1);
    s.m_ldPosList.setSize(1);
    s.m_ldModelCount = 0;
    AddLdAt(s, 4, 3);   // free again
    s.m_ldPos1 = 20;
    // 5 stands in the MD slots, which the reset of the LD lists does not touch, so it must still
    // be refused.
    s.m_ldPos2 = 5;
    LineList out;
    EXPECT_EQ(AddLdModel(s, out, nullptr), EntryOutcome::Rejected);   // the MD slots stay
    const SimulationState copy = s;   // a copy knows what its registries hold
    SimulationState again = copy;
    again.m_ldPos1 = 9;
    // 4 was entered again before the copying. A copy that lost track of the used positions would
    // accept 9 and 4.
    again.m_ldPos2 = 4;
    EXPECT_EQ(AddLdModel(again, out, nullptr), EntryOutcome::Rejected);
}

}  // namespace
