// Missing calls and genotyping errors: made last, from counter-based draws of
// the gaps between touched calls in cells of 8 x 8, so a block's calls do not
// depend on its shape; their rates are the
// ones asked for; every call that is neither missing nor wrong is the clean
// code the seed makes without them; and every format writes the same calls.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>

#include "DialogRun.h"
#include "EngineScenarios.h"
#include "EveryFormat.h"
#include "FixedTicks.h"
#include "BiobankReaders.h"
#include "FormatReaders.h"
#include "PhiloxEngine.h"
#include "PreparedRuns.h"
#include "Simulation.h"
#include "StudyCalls.h"
#include "TempDir.h"

using namespace tarvex;
using namespace tarvex::testing;

namespace {

// The whole matrix of a run with these rates, by SNP.
CodeBlock Whole(const Scenario& sc, double missing, double error) {
    SimulationState s = StateFor(sc, "unused.txt");
    s.m_generator = GeneratorKind::Philox;
    PhiloxEngine engine(sc.seed);
    PreparedRun p = Prepare(s, engine, {.missingRate = missing, .errorRate = error});
    return Fill(*p.source, true, 1, sc.cases + sc.controls, 1, sc.snps);
}

// A count of n trials within four standard errors of n p; all or none of them at p 1 or 0.
void ExpectBinomial(double count, double n, double p, const std::string& where) {
    if (n == 0) return;
    if (p == 0 || p == 1) {
        EXPECT_EQ(count, n * p) << where;
        return;
    }
    EXPECT_LT(std::abs(count - n * p) / std::sqrt(n * p * (1 - p)), 4) << where << ": " << count << " of " << n;
}

}  // namespace

TEST(StudyCalls, ABlocksCallsDependOnItsIndividualsAndSnpsAlone) {
    const Scenario sc{"calls", 23, 18, 310, 7, kEveryOrder, kBothModes};
    const CodeBlock whole = Whole(sc, 0.2, 0.1);
    SimulationState s = StateFor(sc, "unused.txt");
    PhiloxEngine engine(sc.seed);
    PreparedRun p = Prepare(s, engine, {.missingRate = 0.2, .errorRate = 0.1});
    // rows that start and end inside a group of four, single rows and SNPs, LD partners whose anchor is outside
    for (const bool bySnp : {false, true})
        for (const auto& [firstRow, rows, firstSnp, snps] :
             {std::tuple{1, 41, 1, 310}, {3, 6, 95, 12}, {6, 1, 8, 1}, {2, 39, 150, 3}, {40, 2, 300, 11}}) {
            const CodeBlock block = Fill(*p.source, bySnp, firstRow, rows, firstSnp, snps);
            for (std::int64_t r = 0; r < rows; ++r)
                for (std::int64_t c = 0; c < snps; ++c)
                    ASSERT_EQ(block.at(r, c), whole.at(firstRow - 1 + r, firstSnp - 1 + c))
                        << "individual " << firstRow + r << " SNP " << firstSnp + c << (bySnp ? " by SNP" : " by row");
        }
}

// The portable steps place the same calls as the processor's fastest, on
// blocks of every shape (the vector steps take sixteen cells at a time, the
// last few go the portable way).
TEST(StudyCalls, ThePortableStepsMakeTheCallsOfTheFastest) {
    const Scenario sc{"calls", 60, 57, 310, 11, kEveryOrder, kBothModes};
    SimulationState s = StateFor(sc, "unused.txt");
    s.m_generator = GeneratorKind::Philox;
    PhiloxEngine engine(sc.seed);
    PreparedRun p = Prepare(s, engine);
    CallCells cells;
    for (const auto& [missing, error] : {std::pair{0.02, 0.005}, {0.3, 0.2}, {0.0, 0.6}, {1.0, 0.0}})
        for (const bool bySnp : {false, true})
            for (const auto& [firstRow, rows, firstSnp, snps] :
                 {std::tuple{1, 117, 1, 310}, {5, 9, 13, 130}, {100, 1, 7, 1}, {3, 100, 300, 11}}) {
                const CallCuts cuts = CallCutsOf(missing, error);
                CodeBlock best = Fill(*p.source, bySnp, firstRow, rows, firstSnp, snps);
                CodeBlock portable = best;
                MakeStudyCalls(cuts, sc.seed, 0, best, cells, CallSteps::Best);
                MakeStudyCalls(cuts, sc.seed, 0, portable, cells, CallSteps::Portable);
                ASSERT_EQ(best.codes, portable.codes) << missing << " " << error << " block at " << firstRow << ","
                                                      << firstSnp << (bySnp ? " by SNP" : " by row");
            }
}

// 240000 calls at each pair of rates against the same run without them.
TEST(StudyCallsStatistics, RatesAreAsAskedAndTheOtherCallsAreClean) {
    const Scenario sc{"rates", 1000, 1000, 120, 2028, {{{5, 9}, {0.3, 0.2}, Penetrances(9, 5)}}, {{20, 21, 0.3, 0.3, 0.5}}};
    const CodeBlock clean = Whole(sc, 0, 0);
    const double n = 2000.0 * 120;
    for (const auto& [missing, error] : {std::pair{0.1, 0.05}, {0.003, 0.0}, {0.0, 0.2}, {1.0, 0.3}, {0.25, 1.0}}) {
        const std::string where = "missing " + std::to_string(missing) + ", error " + std::to_string(error);
        const CodeBlock calls = Whole(sc, missing, error);
        double absent = 0, wrong = 0, up = 0;
        for (std::int64_t r = 0; r < 2000; ++r)
            for (std::int64_t c = 0; c < 120; ++c) {
                const int made = calls.at(r, c), was = clean.at(r, c);
                if (made == 0) ++absent;
                else if (made != was) ++wrong, up += made == was % 3 + 1;
            }
        ExpectBinomial(absent, n, missing, where + ", missing");
        ExpectBinomial(wrong, n - absent, error, where + ", wrong");
        if (wrong > 0) ExpectBinomial(up, wrong, 0.5, where + ", the wrong ones one code up");
    }
}

// The calls are drawn as gaps within cells of 8 individuals by 8 SNPs: every
// place in a cell is missing at the rate, and the call after a missing one in
// its cell (down the cell's eight individuals, then its next SNP) is missing
// as often as any, so the gaps neither skip nor repeat a call.
TEST(StudyCallsStatistics, EveryPlaceOfACellAndEveryNextCallAtTheRate) {
    const Scenario sc{"places", 1000, 1000, 120, 2031, {}, {}};
    const double rate = 0.1;
    const CodeBlock calls = Whole(sc, rate, 0);
    std::array<double, kCellCalls> absent{}, cells{};
    double followed = 0, next = 0;
    for (std::int64_t r = 0; r < 2000; ++r)
        for (std::int64_t c = 0; c < 120; ++c) {
            const auto place = static_cast<std::size_t>(kCellSide * (c % kCellSide) + r % kCellSide);
            const bool missing = calls.at(r, c) == 0;
            cells[place] += 1;
            absent[place] += missing;
            if (!missing || place + 1 == kCellCalls) continue;
            const bool down = r % kCellSide < kCellSide - 1;
            ++followed;
            next += calls.at(down ? r + 1 : r - (kCellSide - 1), down ? c : c + 1) == 0;
        }
    for (std::size_t k = 0; k < absent.size(); ++k) ExpectBinomial(absent[k], cells[k], rate, "place " + std::to_string(k));
    ExpectBinomial(next, followed, rate, "the call after a missing one");
}

// Every format of a run with missing calls and errors decodes to the text
// file's calls, the same for any threads and tiles.
TEST(StudyCalls, EveryFormatWritesTheSameCallsWhateverTheTiling) {
    const Scenario sc{"formats", 21, 16, 310, 9, kEveryOrder, kBothModes};
    std::string first;
    for (const Schedule& schedule : {Schedule{1, 0}, Schedule{2, 3}, Schedule{7, 1, 5}, Schedule{2, 0, 0, 8}}) {
        const std::string where = std::to_string(schedule.threads) + " threads, tiles of " + std::to_string(schedule.tileSize);
        TempDir dir;
        SimulationState s = StateFor(sc, dir.file("run.txt"));
        s.m_generator = GeneratorKind::Philox;
        PhiloxEngine engine(sc.seed);
        LineList lines;
        FixedTicks clock(0);
        RunContext context(lines, clock, &engine);
        context.schedule = schedule;
        context.formats = kEveryFormat;
        ASSERT_EQ(SimulateDesigned(s, {.missingRate = 0.15, .errorRate = 0.05, .missingCode = 'N'}, context),
                  RunOutcome::Saved)
            << where;
        const DataSet text = ReadTextFile(dir.file("run.txt"), sc.snps, 'N');
        if (first.empty()) first = ReadFile(dir.file("run.txt"));
        EXPECT_TRUE(ReadFile(dir.file("run.txt")) == first) << where;
        std::int64_t absent = 0;
        for (const auto& row : text.codes) absent += std::count(row.begin(), row.end(), 0);
        EXPECT_GT(absent, 0) << where;
        const std::string prefix = dir.file("run");
        const std::pair<const char*, DataSet> decoded[] = {
            {"plink", ReadBed(prefix)}, {"ped", ReadPed(prefix)}, {"vcf", ReadVcf(prefix)},
            {"vcf.gz", ReadVcfGz(prefix)}, {"gametes", ReadGametes(prefix, 'N')}, {"bcf", ReadBcf(prefix)},
            {"bcf-u", ReadUncompressedBcf(prefix)}, {"pgen", ReadPgen(prefix)}, {"bgen", ReadBgen(prefix)}};
        for (const auto& [name, data] : decoded) EXPECT_EQ(FirstDifference(data, text), "") << where << ", " << name;
    }
}
