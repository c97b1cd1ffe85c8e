// A shuffled run: row r of every file holds the individual the seed's own
// order puts there, with the very codes the unshuffled run gives it, named
// ind<r> with its status, whatever the generator, threads and tiles.
#include <gtest/gtest.h>

#include <filesystem>

#include "DialogRun.h"
#include "EngineScenarios.h"
#include "EveryFormat.h"
#include "ExactEngine.h"
#include "FixedTicks.h"
#include "BiobankReaders.h"
#include "FormatReaders.h"
#include "PhiloxEngine.h"
#include "PreparedRuns.h"
#include "Simulation.h"
#include "TempDir.h"

using namespace tarvex;
using namespace tarvex::testing;

namespace {

// Only the Philox engine is built with the seed; the exact one is constructed without it.
std::unique_ptr<GenotypeEngine> EngineOf(GeneratorKind generator, std::uint32_t seed) {
    if (generator == GeneratorKind::Philox) return std::make_unique<PhiloxEngine>(seed);
    return std::make_unique<ExactEngine>();
}

// The assertion at the end returns from this helper alone, so after a failed run the calling test
// still goes on to read the output files.
void MakeRun(const Scenario& sc, GeneratorKind generator, bool shuffle, const std::string& output,
         const std::vector<FormatKind>& formats, const Schedule& schedule) {
    SimulationState s = StateFor(sc, output);
    s.m_generator = generator;
    // The state gets the same seed as the engine built on the next line, so the two cannot
    // disagree about which draws the run uses.
    s.m_counterSeed = sc.seed;
    const auto engine = EngineOf(generator, sc.seed);
    LineList lines;
    FixedTicks clock(0);
    // The context gets a bare pointer, so the engine must stay alive until the simulation returns.
    RunContext context(lines, clock, engine.get());
    context.schedule = schedule;
    context.formats = formats;
    context.truth = TruthNote{};
    ASSERT_EQ(SimulateDesigned(s, {.shuffle = shuffle}, context), RunOutcome::Saved);
}

// Names count from 1 while rows are indexed from 0: row 0 is ind1, and 41 rows end at ind41.
std::vector<std::string> Anonymous(std::size_t n) {
    std::vector<std::string> names;
    for (std::size_t i = 1; i <= n; ++i) names.push_back("ind" + std::to_string(i));
    return names;
}

}  // namespace

TEST(Shuffle, RowsHoldTheUnshuffledIndividualsInTheSeedsOrder) {
    const Scenario sc{"shuffled", 23, 18, 310, 21, kEveryOrder, kBothModes};
    // 23 cases and 18 controls make 41 individuals. One order serves both generators, so it must
    // depend on the seed and the run, not on the engine.
    const std::vector<std::uint32_t> order = ShuffledOrder(21, 1, 41);
    for (const GeneratorKind generator : {GeneratorKind::Exact, GeneratorKind::Philox}) {
        const std::string kind = GeneratorName(generator);
        TempDir plain;
        MakeRun(sc, generator, false, plain.file("run.txt"), {FormatKind::Text}, {});
        const DataSet unshuffled = ReadTextFile(plain.file("run.txt"), sc.snps);
        // Reset for each generator, since the bytes are compared between schedules of the same
        // generator only.
        std::string first;
        for (const Schedule& schedule : {Schedule{1, 0}, Schedule{2, 3}, Schedule{7, 1, 5}, Schedule{2, 0, 0, 8}}) {
            const std::string where = kind + ", " + std::to_string(schedule.threads) + " threads, tiles of " +
                                      std::to_string(schedule.tileSize);
            TempDir dir;
            MakeRun(sc, generator, true, dir.file("run.txt"), kEveryFormat, schedule);
            const std::string bytes = ReadFile(dir.file("run.txt"));
            if (first.empty()) first = bytes;
            EXPECT_TRUE(bytes == first) << where << ": the order depends on the tiling";
            DataSet text = ReadTextFile(dir.file("run.txt"), sc.snps);
            // The expected names replace those read from the text file, so the samples file and
            // the other formats are held to ind1 to ind41 by row.
            text.ids = Anonymous(41);
            ASSERT_EQ(text.codes.size(), 41u) << where;
            std::string samples = "id\tstatus\tcause\n";
            for (std::size_t r = 0; r < 41; ++r) {
                // order[r] is a 0-based unshuffled row, with cases first: were order[0] 30, row 1
                // would need the codes of unshuffled row 30 and, as 30 is not below 23, control
                // status.
                ASSERT_EQ(text.codes[r], unshuffled.codes[order[r]]) << where << ", row " << r + 1;
                ASSERT_EQ(text.isCase[r], order[r] < 23u) << where << ", row " << r + 1;
                samples += text.ids[r] + (text.isCase[r] ? "\tcase\t.\n" : "\tcontrol\t.\n");
            }
            EXPECT_EQ(ReadFile(dir.file("run.samples.tsv")), samples) << where;
            const std::string prefix = dir.file("run");
            DataSet gametes = ReadGametes(prefix);
            // Overwriting the names leaves only the rest of this data set to be compared with the
            // text file.
            gametes.ids = text.ids;
            const std::pair<const char*, DataSet> decoded[] = {
                {"plink", ReadBed(prefix)}, {"ped", ReadPed(prefix)},   {"vcf", ReadVcf(prefix)},
                {"vcf.gz", ReadVcfGz(prefix)}, {"gametes", gametes}, {"bcf", ReadBcf(prefix)},
                {"bcf-u", ReadUncompressedBcf(prefix)}, {"pgen", ReadPgen(prefix)}, {"bgen", ReadBgen(prefix)}};
            for (const auto& [name, data] : decoded) EXPECT_EQ(FirstDifference(data, text), "") << where << ", " << name;
        }
    }
}

// The order is the seed's and the run's: a permutation, another for another seed or run.
TEST(Shuffle, TheOrderIsAPermutationOfTheSeedAndTheRun) {
    const std::vector<std::uint32_t> order = ShuffledOrder(5, 1, 1000);
    std::vector<std::uint32_t> sorted = order;
    // Sorted, a permutation of 1000 must read 0 to 999, so a repeated or lost individual shows up
    // at the first wrong place.
    std::sort(sorted.begin(), sorted.end());
    for (std::uint32_t i = 0; i < 1000; ++i) ASSERT_EQ(sorted[i], i);
    // The sorted copy is the identity by now, so this rules out an order that moves nobody.
    EXPECT_NE(order, sorted);
    EXPECT_NE(order, ShuffledOrder(6, 1, 1000));
    EXPECT_NE(order, ShuffledOrder(5, 2, 1000));
    EXPECT_EQ(order, ShuffledOrder(5, 1, 1000));
    // The smallest sizes: nobody gives an empty order, and a single individual can only stay at 0.
    EXPECT_TRUE(ShuffledOrder(5, 1, 0).empty());
    EXPECT_EQ(ShuffledOrder(5, 1, 1), std::vector<std::uint32_t>{0});
}
