// "Add" of the Model area: the short cuts, every rejection in its
// order, typed and random positions, registration and report.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>

#include "FixedTicks.h"
#include "ModelTestSupport.h"

using namespace tarvex;
using namespace tarvex::testing;

namespace {

// Drives AddMdModel on states that already hold a checked penetrance table, and compares the
// outcome, the listed lines, the registries and the generator with worked values. Ready builds an
// entry that would be accepted, and the rejection cases each break it. The accepted entries show
// how slots and table values of successive models follow one another. The random positions are
// replayed with a second generator given the same seed. A table must be checked before an entry,
// since the command takes its values from m_filePenetrance, and there must be 3^k of them for a
// k-way model.
constexpr std::uint32_t kTick = 987654;

// A state ready for a k-way "Add" in "Direct" mode with typed positions 11 .. 10 + k
// and a checked table of the right size.
void Ready(SimulationState& s, int k) {
    // Leaves 3^k values in m_filePenetrance and selects order k, which m_kWaySel stores as k - 1.
    // Cases that want a mismatch change the selection after this call.
    Checked(s, k, Ramp(k));
    // 0 goes on to the checks and the entry; 1 only lists the "Calculate hard" line and stops.
    s.m_penetranceMode = 0;
    s.m_mdPosMode = 1;
    // Four different valid MAFs, so a value stored at the wrong position would show. Those beyond
    // k are ignored.
    s.m_mdMaf = {0.4, 0.3, 0.5, 0.2};
    s.m_mdPos = {11, 12, 13, 14};
}

// ---------------------------------------------------------------------------
// Every rejection, in the order the checks are made.

const Rejection kRejections[] = {
    {"SelectKWay", [](auto& s) { Ready(s, 2), s.m_kWaySel = 4, s.m_mdMaf[0] = 0; }, "Select k-way combo!"},
    {"NoKWaySelection", [](auto& s) { Ready(s, 2), s.m_kWaySel = -1; }, "Select k-way combo!"},

    {"Maf1Zero", [](auto& s) { Ready(s, 1), s.m_mdMaf[0] = 0, s.m_filePenetrance.setSize(0); }, "MD setting error!  MAF1= 0.000000 "},
    {"Maf2JustAboveHalf", [](auto& s) { Ready(s, 2), s.m_mdMaf[1] = 0.5000001, s.m_mdMaf[2] = 0; }, "MD setting error!  MAF2= 0.500000 "},
    {"Maf3Negative", [](auto& s) { Ready(s, 3), s.m_mdMaf[2] = -0.2, s.m_mdPos[0] = 0; }, "MD setting error!  MAF3= -0.200000 "},
    {"Maf4NaN", [](auto& s) { Ready(s, 4), s.m_mdMaf[3] = std::nan(""); }, "MD setting error!  MAF4= nan "},
    {"MafBeforeTable", [](auto& s) { Ready(s, 2), s.m_mdMaf[0] = 0.7, s.m_kWaySel = 0; }, "MD setting error!  MAF1= 0.700000 "},

    {"NoCheckYet", [](auto& s) { Ready(s, 1), s.m_filePenetrance.setSize(0), s.m_mdPos[0] = 0; }, "Error! Model line in txt error."},
    {"NineValuesForOneWay", [](auto& s) { Ready(s, 2), s.m_kWaySel = 0; }, "Error! Model line in txt error."},
    {"ThreeValuesForFourWay", [](auto& s) { Ready(s, 1), s.m_kWaySel = 3; }, "Error! Model line in txt error."},

    {"Pos1Zero", [](auto& s) { Ready(s, 2), s.m_mdPos = {0, 0, 0, 0}; }, "MD setting error !! Position 1= 0 "},
    {"Pos1PastLast", [](auto& s) { Ready(s, 1), s.m_mdPos[0] = 101; }, "MD setting error !! Position 1= 101 "},
    {"Pos2PastLast", [](auto& s) { Ready(s, 2), s.m_mdPos[1] = 101, s.m_mdPos[0] = 101 - 1; }, "MD setting error !! Position 2= 101 "},
    {"Pos3Negative", [](auto& s) { Ready(s, 3), s.m_mdPos[2] = -5, s.m_mdPos[1] = 11; }, "MD setting error !! Position 3= -5 "},
    {"Pos4PastLast", [](auto& s) { Ready(s, 4), s.m_mdPos[3] = 101; }, "MD setting error !! Position 4= 101 "},
    {"TwoWayEqual", [](auto& s) { AddLdAt(s, 11, 50), Ready(s, 2), s.m_mdPos[1] = 11; }, "MD setting error !! Position 2= Position 1 "},
    {"ThreeWayFirstEqualsThird", [](auto& s) { Ready(s, 3), s.m_mdPos[2] = 11; }, "MD setting error !! One Position =Another Position "},
    {"FourWaySecondEqualsFourth", [](auto& s) { AddMdAt(s, {11}, {0.1}), Ready(s, 4), s.m_mdPos[3] = 12; },
     "MD setting error !! One Position =Another Position "},
    {"Pos1AnLdPosition", [](auto& s) { AddLdAt(s, 50, 11), Ready(s, 1); }, "Position 1 have used before !"},
    {"Pos2AndPos3InUse", [](auto& s) { AddMdAt(s, {13}, {0.1}), AddLdAt(s, 12, 60), Ready(s, 3); }, "Position 2 have used before !"},
    {"Pos4AnMdPosition", [](auto& s) { AddMdAt(s, {70, 14}, {0.1, 0.1}), Ready(s, 4); }, "Position 4 have used before !"},

    {"RandomNoFreePosition", [](auto& s) { s.m_snpCount = 2, AddMdAt(s, {1}, {0.1}), Ready(s, 1), s.m_mdPosMode = 0; },
     "MD setting error!  No free position among 1 .. 1 for a random position."},
    {"RandomOneSnp", [](auto& s) { Ready(s, 1), s.m_snpCount = 1, s.m_mdPosMode = 0; },
     "MD setting error!  No free position among 1 .. 0 for a random position."},
    {"RandomThreeWayTwoFree", [](auto& s) { Ready(s, 3), s.m_snpCount = 3, s.m_mdPosMode = 0; },
     "MD setting error!  Fewer than 3 free positions among 1 .. 2 for random positions."},
    {"RandomFourWayLastIsNeverDrawn",
     [](auto& s) { s.m_snpCount = 6, AddLdAt(s, 1, 2), Ready(s, 4), s.m_mdPosMode = 0; },
     "MD setting error!  Fewer than 4 free positions among 1 .. 5 for random positions."},
};

class MdRejectionTest : public ::testing::TestWithParam<Rejection> {};

// The table sizes carry several cases: NineValuesForOneWay has the 9 values of a 2-way model where
// 3^1 = 3 are needed. For the random cases the last SNP does not count: in
// RandomFourWayLastIsNeverDrawn there are 6 SNPs with 1 and 2 taken, which leaves 3, 4 and 5, one
// fewer than the four needed.
TEST_P(MdRejectionTest, ListsOneLineAndChangesNothing) { ExpectRefused(AddMdModel, GetParam(), kTick); }

// Tests are named after the rows, so a failure tells which check broke. GoogleTest refuses
// duplicate names within the suite.
INSTANTIATE_TEST_SUITE_P(EveryCheck, MdRejectionTest, ::testing::ValuesIn(kRejections),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MdEntryTest, CalculateOnlyListsItsLine) {
    // Selection 4 and the MAFs set below would each be refused in Direct mode. Getting the same
    // answer for all three selections shows that the mode is looked at before any of those checks.
    for (int kWaySel : {0, 3, 4}) {
        SimulationState s = DialogStartState();
        Ready(s, 2);
        s.m_kWaySel = kWaySel;
        s.m_mdMaf = {0, -1, 7, 0};
        // Has to follow Ready, which sets the mode back to 0.
        s.m_penetranceMode = 1;
        const Snapshot before = SnapshotOf(s);
        LineList out;
        FixedTicks ticks(kTick);
        EXPECT_EQ(AddMdModel(s, out, &ticks), EntryOutcome::NothingDone);
        EXPECT_EQ(out.lines, std::vector<std::string>{"Calculate hard, waiting......"});
        EXPECT_TRUE(SnapshotOf(s) == before);
        // Seeding happens even on this short cut, ahead of the mode test.
        EXPECT_EQ(s.m_random.state(), kTick);
    }
}

TEST(MdEntryTest, NullTicksLeavesTheGeneratorAlone) {
    SimulationState s = DialogStartState();
    s.m_random.setState(4242);
    LineList out;
    // The start state has no k-way selection that could be entered, so the command stops before it
    // would draw.
    EXPECT_EQ(AddMdModel(s, out, nullptr), EntryOutcome::Rejected);   // "select..."
    EXPECT_EQ(s.m_random.state(), 4242u);
}

// ---------------------------------------------------------------------------
// Accepted entries

std::vector<std::string> Report(int m, const std::vector<double>& mafs, const std::vector<std::int32_t>& positions,
                                const std::vector<double>& table) {
    // The list runs count, k MAFs, k positions, 3^k table values, so its length is 1 + 2k + 3^k.
    std::vector<std::string> lines{Line("Number of MD model: %d ", m)};
    for (std::size_t t = 0; t < mafs.size(); ++t) lines.push_back(Line("MAF%d: %f ", static_cast<int>(t + 1), mafs[t]));
    for (std::size_t t = 0; t < positions.size(); ++t)
        lines.push_back(Line("Position %d: %d ", static_cast<int>(t + 1), positions[t]));
    // Table cells are numbered from 1 in the report, one above their index in the vector.
    for (std::size_t j = 0; j < table.size(); ++j)
        lines.push_back(Line("%d prevalence: %f ", static_cast<int>(j + 1), table[j]));
    return lines;
}

TEST(MdEntryTest, TwoWayTypedPositionsRegisterAndReport) {
    SimulationState s = DialogStartState();
    Ready(s, 2);
    s.m_mdPos = {7, 3, 0, 0};   // beyond k nothing is looked at
    // 0 and 9 are outside the range for a MAF but belong to the third and fourth SNP, which a
    // 2-way model does not have.
    s.m_mdMaf = {0.4, 0.3, 0, 9};
    LineList out;
    FixedTicks ticks(kTick);
    ASSERT_EQ(AddMdModel(s, out, &ticks), EntryOutcome::Added);
    EXPECT_EQ(out.lines, Report(1, {0.4, 0.3}, {7, 3}, Ramp(2)));
    EXPECT_EQ(out.lines.size(), 14u);
    // Index 5 follows the count, two MAFs and two positions, and 1 + 2 + 2 + 9 makes the 14 lines.
    EXPECT_EQ(out.lines[5], "1 prevalence: 0.010000 ");
    EXPECT_EQ(s.m_mdModelCount, 1);
    // Slots and penetrance values both count from 1, with a filler at index 0. These two fields
    // give the places where the newest model begins.
    EXPECT_EQ(s.m_mdFirstSlot, 1);
    EXPECT_EQ(s.m_mdFirstPenetrance, 1);
    EXPECT_EQ(Values(s.m_mdSlotModel), (std::vector<std::int32_t>{0, 1, 1}));
    // Positions stay in the order typed, 7 before 3; sorting them would tie the table's cells to
    // the wrong SNPs.
    EXPECT_EQ(Values(s.m_mdPosList), (std::vector<std::int32_t>{0, 7, 3}));
    EXPECT_EQ(s.m_snpMaf.at(7), 0.4);
    EXPECT_EQ(s.m_snpMaf.at(3), 0.3);
    // Stands for the filler at index 0, so the nine checked values are expected from index 1 on.
    std::vector<double> table{0};
    for (double v : Ramp(2)) table.push_back(v);
    EXPECT_EQ(Values(s.m_penetranceTable), table);
    EXPECT_EQ(s.m_random.state(), kTick);   // typed positions draw nothing
}

TEST(MdEntryTest, EdgesOfTheChecksPass) {
    SimulationState s = DialogStartState();
    Ready(s, 4);
    // 0.5 is still allowed for each of the four MAFs, and they may be equal, unlike the positions.
    s.m_mdMaf = {0.5, 0.5, 0.5, 0.5};
    s.m_mdPos = {100, 1, 2, 99};   // m_snpCount itself may be typed
    LineList out;
    ASSERT_EQ(AddMdModel(s, out, nullptr), EntryOutcome::Added);
    EXPECT_EQ(out.lines.size(), 90u);   // 1 + 4 + 4 + 81
    EXPECT_EQ(out.lines.back(), "81 prevalence: 0.810000 ");
    // The 81 values of a 4-way table plus the filler.
    EXPECT_EQ(s.m_penetranceTable.size(), 82);
}

TEST(MdEntryTest, OneCheckServesSeveralModels) {
    SimulationState s = DialogStartState();
    Ready(s, 2);
    // Kept for comparison: an entry must copy the checked values out and leave them in place, or
    // the second model would find no table.
    const ValueList checked = s.m_filePenetrance;
    LineList out;
    ASSERT_EQ(AddMdModel(s, out, nullptr), EntryOutcome::Added);
    s.m_mdPos = {21, 22, 0, 0};
    ASSERT_EQ(AddMdModel(s, out, nullptr), EntryOutcome::Added);
    EXPECT_EQ(s.m_filePenetrance, checked);
    // The first model fills slots 1 and 2, so the second begins at 3.
    EXPECT_EQ(s.m_mdFirstSlot, 3);
    // Nine values at 1 to 9 come before it, and both tables with the filler make the 19 elements
    // below.
    EXPECT_EQ(s.m_mdFirstPenetrance, 10);
    EXPECT_EQ(s.m_penetranceTable.size(), 19);
    s.m_kWaySel = 0;   // the same nine values do not make a 1-way model
    EXPECT_EQ(AddMdModel(s, out, nullptr), EntryOutcome::Rejected);
    EXPECT_EQ(out.lines.back(), "Error! Model line in txt error.");
}

// A check that failed its count for the selection still serves the order it fits.
TEST(MdEntryTest, TheTableSizeIsAllThatCounts) {
    SimulationState s = DialogStartState();
    // Supplies the MAFs, typed positions and Direct mode; its 3-value table is replaced by the
    // check that follows.
    Ready(s, 1);
    s.m_kWaySel = 0;
    LineList out;
    // Nine values fail the 1-way selection, but they stay in m_filePenetrance all the same.
    ASSERT_EQ(CheckPenetranceText(s, out, TableText(Ramp(2))), PenetranceVerdict::WrongCount);
    // A 2-way model needs just these nine values, so the entry goes by their number and not by the
    // earlier verdict.
    s.m_kWaySel = 1;
    EXPECT_EQ(AddMdModel(s, out, nullptr), EntryOutcome::Added);
    EXPECT_EQ(s.m_penetranceTable.size(), 10);
}

// ---------------------------------------------------------------------------
// Random positions

// The positions the draw must give: k integer parts of UniformDraw(1, S), all
// drawn anew while one is used or two are equal.
std::vector<std::int32_t> ExpectedDraw(std::uint32_t seed, int k, std::int32_t snps, const std::set<std::int32_t>& used) {
    // A separate generator with the seed the command gets from its tick, so agreement depends on
    // making the same draws in the same order.
    CRandom random;
    random.srand(seed);
    for (;;) {
        std::vector<std::int32_t> drawn;
        // All k values are drawn even when the first is already unusable. Stopping early would use
        // fewer draws and bring the replay out of step.
        for (int t = 0; t < k; ++t) drawn.push_back(static_cast<std::int32_t>(UniformDraw(random, 1, snps)));
        // A set drops repeats, so drawing 4, 7, 4 leaves two elements against three drawn and the
        // whole group is rejected.
        bool fits = std::set<std::int32_t>(drawn.begin(), drawn.end()).size() == drawn.size();
        for (std::int32_t p : drawn) fits = fits && !used.count(p);
        if (fits) return drawn;
    }
}

TEST(MdRandomDrawTest, FollowsTheDrawInOrder) {
    for (int k = 1; k <= 4; ++k)
        for (std::uint32_t seed : {5u, 77u, 123456789u}) {
            SimulationState s = DialogStartState();
            // The draw covers 1 to 8, and the LD pair takes 2 and 5. The six left are enough for
            // the largest order, 4.
            s.m_snpCount = 9;
            AddLdAt(s, 2, 5);
            Ready(s, k);
            // Must come after Ready, which selects typed positions.
            s.m_mdPosMode = 0;
            LineList out;
            FixedTicks ticks(seed);
            ASSERT_EQ(AddMdModel(s, out, &ticks), EntryOutcome::Added);
            const std::vector<std::int32_t> expected = ExpectedDraw(seed, k, 9, {2, 5});
            std::vector<std::int32_t> positions;
            // The LD pair lives in its own registry, so this first MD model holds MD slots 1 to k.
            for (int t = 1; t <= k; ++t) positions.push_back(s.m_mdPosList.at(t));
            EXPECT_EQ(positions, expected) << "k " << k << " seed " << seed;
            for (std::size_t t = 0; t < positions.size(); ++t) {
                EXPECT_NE(positions[t], 9);
                // The MAF belongs to the SNP's place in the model, so the first drawn position
                // gets the first MAF even if it is the highest.
                EXPECT_EQ(s.m_snpMaf.at(positions[t]), s.m_mdMaf[t]);
            }
            // The count and k MAF lines come first, so for k = 2 the first position is at index 3.
            EXPECT_EQ(out.lines[static_cast<std::size_t>(1 + k)], Line("Position 1: %d ", expected[0]));
        }
}

TEST(MdRandomDrawTest, TwoSnpsWithPositionOneFreeGivePositionOne) {
    for (std::uint32_t seed = 0; seed < 50; ++seed) {
        SimulationState s = DialogStartState();
        s.m_snpCount = 2;
        Ready(s, 1);
        s.m_mdPosMode = 0;
        LineList out;
        FixedTicks ticks(seed);
        ASSERT_EQ(AddMdModel(s, out, &ticks), EntryOutcome::Added);
        // Only 1 lies below the last SNP, so each seed must end here.
        EXPECT_EQ(s.m_mdPosList.at(1), 1);
    }
}

TEST(MdRandomDrawTest, FillsEveryPositionButTheLastAndThenRefuses) {
    SimulationState s = DialogStartState();
    s.m_snpCount = 10;
    Ready(s, 3);
    s.m_mdPosMode = 0;
    std::set<std::int32_t> taken;
    for (int m = 1; m <= 3; ++m) {   // 9 positions: all of 1 .. 9
        LineList out;
        FixedTicks ticks(static_cast<std::uint32_t>(m));
        ASSERT_EQ(AddMdModel(s, out, &ticks), EntryOutcome::Added);
        // m_mdFirstSlot moves to 1, 4 and 7 in turn, so each pass reads the three positions just
        // added. The third model must hit the last three free ones in any order, 6 of 729 equally
        // likely groups, so redrawing is well exercised.
        for (int t = 0; t < 3; ++t) EXPECT_TRUE(taken.insert(s.m_mdPosList.at(s.m_mdFirstSlot + t)).second);
    }
    EXPECT_EQ(taken, (std::set<std::int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    s.m_kWaySel = 0;
    // Three matching values let the entry pass the table check; with the 27 from before it would
    // be refused for the table and not for lack of positions.
    Checked(s, 1, Ramp(1));
    LineList out;
    EXPECT_EQ(AddMdModel(s, out, nullptr), EntryOutcome::Rejected);
    EXPECT_EQ(out.lines, std::vector<std::string>{"MD setting error!  No free position among 1 .. 9 for a random position."});
}

// Free positions exist, but with this seed the draw never gives the two of them
// together: the drawing ends once the generator is back where it started
// instead of looping for ever. Slow (a whole generator period, about ten seconds
// in a release build): run it with --gtest_also_run_disabled_tests.
TEST(MdRandomDrawTest, DISABLED_EndsWhenTheGeneratorComesBack) {
    SimulationState s = DialogStartState();
    // The draw covers 1 to 59999, about 3.6 billion ordered pairs, of which only two would fit.
    s.m_snpCount = 60000;
    OccupyDirectly(s, 1, 59996);
    OccupyDirectly(s, 59998, 59998);   // free: 59997 and 59999 (60000 is never drawn)
    Ready(s, 2);
    s.m_mdPosMode = 0;
    // Taken once the slots are filled, so the comparison shows only what the refused entry
    // changed.
    const Snapshot before = SnapshotOf(s);
    LineList out;
    FixedTicks ticks(kTick);
    EXPECT_EQ(AddMdModel(s, out, &ticks), EntryOutcome::Rejected);
    // Differs from the text for too few free positions, since here two exist and only the draw
    // fails to reach them.
    EXPECT_EQ(out.lines, std::vector<std::string>{"MD setting error!  No random draw gives 2 free positions among 1 .. 59999; type the positions instead."});
    EXPECT_TRUE(SnapshotOf(s) == before);
    EXPECT_EQ(s.m_random.state(), kTick);   // a whole period later
}

}  // namespace
