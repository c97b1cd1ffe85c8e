// Models entered through the entry commands, then a run of the engine with a
// fixed tick: the cases' codes follow the models.
#include <gtest/gtest.h>

#include <algorithm>

#include "DialogRun.h"
#include "FixedTicks.h"
#include "ModelTestSupport.h"
#include "ResultLines.h"
#include "Simulation.h"
#include "TempDir.h"

using namespace tarvex;
using namespace tarvex::testing;

namespace {

constexpr int kCases = 300;
constexpr int kControls = 300;

struct Session {
    SimulationState state = DialogStartState();
    LineList entryLines;
    LineList runLines;
    std::string file;
    std::int32_t randomMdPosition = 0;   // the 1-way model's drawn position
    std::int32_t ldA = 0, ldB = 0;       // the random Lonely pair
};

// Everything through the commands, seeded by one fixed tick, then one run.
Session EnterAndRun(const TempDir& dir, std::uint32_t tick) {
    Session session;
    SimulationState& s = session.state;
    s.m_caseCount = kCases;
    s.m_controlCount = kControls;
    s.m_snpCount = 40;
    s.m_fileName = dir.file("Simulation.txt");
    FixedTicks ticks(tick);
    LineList& out = session.entryLines;

    // A 4-way model whose table is 1 only at cell 18 = (1, 2, 3, 3), positions out of order.
    s.m_kWaySel = 3;
    EXPECT_EQ(CheckPenetranceText(s, out, TableText(HotCell(4, 18))), PenetranceVerdict::Passed);
    s.m_mdPosMode = 1;
    s.m_mdPos = {9, 3, 20, 15};
    s.m_mdMaf = {0.3, 0.2, 0.4, 0.25};
    EXPECT_EQ(AddMdModel(s, out, &ticks), EntryOutcome::Added);

    // A 1-way model at a random position, 1 only for code 3.
    s.m_kWaySel = 0;
    EXPECT_EQ(CheckPenetranceText(s, out, "0\n0\n1\n"), PenetranceVerdict::Passed);
    s.m_mdPosMode = 0;
    s.m_mdMaf[0] = 0.35;
    EXPECT_EQ(AddMdModel(s, out, &ticks), EntryOutcome::Added);
    session.randomMdPosition = s.m_mdPosList.at(5);

    // A Jointly pair anchored on the 4-way model's SNP 1 (code 1 in every case),
    // with the anchor's MAF and the largest r^2: the partner copies code 1.
    s.m_ldMode = 1, s.m_ldPosMode = 1, s.m_ldPos1 = 9, s.m_ldPos2 = 33, s.m_ldMaf2 = 0.3, s.m_ldR2 = 1;
    EXPECT_EQ(AddLdModel(s, out, &ticks), EntryOutcome::Added);

    // A Lonely pair at random positions.
    s.m_ldMode = 0, s.m_ldPosMode = 0, s.m_ldMaf1 = 0.4, s.m_ldMaf2 = 0.3, s.m_ldR2 = 0.5;
    EXPECT_EQ(AddLdModel(s, out, &ticks), EntryOutcome::Added);
    session.ldA = s.m_ldPosList.at(3);
    session.ldB = s.m_ldPosList.at(4);

    FixedTicks clock(5000);
    EXPECT_EQ(SimulateMembers(s, RunContext(session.runLines, clock)), RunOutcome::Saved);
    session.file = ReadFile(s.m_fileName);
    return session;
}

TEST(EndToEndTest, CasesFollowTheEnteredModels) {
    TempDir dir;
    const Session session = EnterAndRun(dir, 31415);
    const auto lines = ResultLines(session.file);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kCases + kControls));

    const std::int32_t r = session.randomMdPosition;
    for (std::int32_t taken : {9, 3, 20, 15, 33, 40}) EXPECT_NE(r, taken);
    for (int i = 1; i <= kCases; ++i) {
        EXPECT_EQ(CodeAt(lines, i, 9), 1) << i;
        EXPECT_EQ(CodeAt(lines, i, 3), 2) << i;
        EXPECT_EQ(CodeAt(lines, i, 20), 3) << i;
        EXPECT_EQ(CodeAt(lines, i, 15), 3) << i;
        EXPECT_EQ(CodeAt(lines, i, r), 3) << i;
        EXPECT_EQ(CodeAt(lines, i, 33), 1) << i;   // the Jointly partner copies its anchor
    }
    // Controls keep their background codes at the model SNPs; the partner still
    // follows an anchor of code 1.
    int controlsWithCode1At9 = 0;
    for (int i = kCases + 1; i <= kCases + kControls; ++i) {
        if (CodeAt(lines, i, 9) != 1) continue;
        ++controlsWithCode1At9;
        EXPECT_EQ(CodeAt(lines, i, 33), 1) << i;
    }
    EXPECT_GT(controlsWithCode1At9, 100);
    EXPECT_LT(controlsWithCode1At9, kControls);

    // The summary lists the models as entered.
    const auto& run = session.runLines.lines;
    const auto md = std::find(run.begin(), run.end(), "========== MD Parameters =========");
    ASSERT_NE(md, run.end());
    const std::vector<std::string> firstModel = {"----------",        "Number of MD model: 1 ",
                                                 "Position : 9 ",     "MAF : 0.300000 ",
                                                 "Position : 3 ",     "MAF : 0.200000 ",
                                                 "Position : 20 ",    "MAF : 0.400000 ",
                                                 "Position : 15 ",    "MAF : 0.250000 ",
                                                 "1 prevalence: 0.000000  "};
    EXPECT_TRUE(std::equal(firstModel.begin(), firstModel.end(), md + 1));
    EXPECT_NE(std::find(run.begin(), run.end(), "1 prevalence: 1.000000  "), run.end());
    EXPECT_NE(std::find(run.begin(), run.end(), "Position 2: 33 "), run.end());
    EXPECT_EQ(run.back(), "Time : 0 ms");
}

TEST(EndToEndTest, TheSameTickMakesTheSameDataSet) {
    TempDir first, second;
    const Session a = EnterAndRun(first, 27182);
    const Session b = EnterAndRun(second, 27182);
    EXPECT_EQ(a.entryLines.lines, b.entryLines.lines);
    EXPECT_EQ(a.file, b.file);
    EXPECT_EQ(a.randomMdPosition, b.randomMdPosition);
    EXPECT_EQ(std::make_pair(a.ldA, a.ldB), std::make_pair(b.ldA, b.ldB));
}

}  // namespace
