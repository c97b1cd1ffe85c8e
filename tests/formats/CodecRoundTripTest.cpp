// Each format written by its writer and read back by its own reader
// (DataSetTally.h) gives the codes and statuses of the run, as the tests'
// independent decoders read them from the text file: missing calls, a
// shuffled run's anonymous names, a last .bed byte not full, no SNPs.
#include <gtest/gtest.h>

#include <functional>
#include <numeric>

#include "DataSetTally.h"
#include "EngineScenarios.h"
#include "EveryFormat.h"
#include "FixedTicks.h"
#include "FormatReaders.h"
#include "PhiloxEngine.h"
#include "PreparedRuns.h"
#include "Simulation.h"
#include "TempDir.h"

using namespace tarvex;
using namespace tarvex::testing;

namespace {

// One run to make and read back. `missingCode` is the character that stands for a missing call,
// used both when the run is made and when its files are read; it is 0 in the trips whose
// `missingRate` is 0, since they have no call to mark.
struct RoundTrip {
    Scenario scenario;
    double missingRate;
    char missingCode;
    bool shuffle;
};

// Writes every format from a single run, so the files share the same random draws, missing calls
// and order of individuals, and one expected data set serves all readers. It returns void because
// ASSERT_EQ may only be used in such a function.
void MakeRun(const RoundTrip& trip, const std::string& output) {
    SimulationState s = StateFor(trip.scenario, output);
    s.m_generator = GeneratorKind::Philox;
    PhiloxEngine engine(trip.scenario.seed);
    LineList lines;
    FixedTicks clock(0);
    RunContext context(lines, clock, &engine);
    context.formats = kEveryFormat;
    const StudyDesign design{.missingRate = trip.missingRate, .missingCode = trip.missingCode, .shuffle = trip.shuffle};
    ASSERT_EQ(SimulateDesigned(s, design, context), RunOutcome::Saved) << trip.scenario.name;
}

// The tally holds every code of `expected` at its SNP, the statuses, and each SNP's counts by status.
void ExpectTallyHolds(const DataSetTally& tally, const DataSet& expected, const std::string& where) {
    const auto n = static_cast<std::int64_t>(expected.isCase.size());
    // The sizes are checked with ASSERT, which leaves the function on a mismatch, because the
    // loops below index the tally by the expected counts.
    ASSERT_EQ(tally.individuals(), n) << where;
    ASSERT_EQ(static_cast<std::int64_t>(tally.snps.size()), expected.snps) << where;
    EXPECT_TRUE(tally.turnedAround.empty()) << where;
    EXPECT_FALSE(tally.quantitative) << where;
    const auto cases = std::count(expected.isCase.begin(), expected.isCase.end(), true);
    EXPECT_EQ(tally.cases, cases) << where;
    EXPECT_EQ(tally.controls, n - cases) << where;
    for (std::int64_t i = 0; i < n; ++i)
        ASSERT_EQ(tally.status[i], expected.isCase[i] ? Status::Case : Status::Control) << where << ", individual " << i + 1;
    // SNPs count from 1 here, as the keys of `columns` and the names do; `snpNames`, `snps` and
    // the expected codes are indexed from 0, hence the `j - 1`.
    for (std::int64_t j = 1; j <= expected.snps; ++j) {
        const std::string at = where + ", SNP " + std::to_string(j);
        EXPECT_EQ(tally.snpNames[j - 1], "snp" + std::to_string(j)) << at;
        // Checked before `at(j)`, which would otherwise throw std::out_of_range for an absent
        // column instead of failing with the SNP's number.
        ASSERT_EQ(tally.columns.count(j), 1u) << at;
        const std::vector<std::uint8_t>& column = tally.columns.at(j);
        SnpTally counted;
        for (std::int64_t i = 0; i < n; ++i) {
            const std::uint8_t code = expected.codes[i][j - 1];
            ASSERT_EQ(column[i], code) << at << ", individual " << i + 1;
            // Codes 1 to 3 go to slots 0 to 2 of their status, and a missing call (0) is counted
            // nowhere: cases with codes 1, 3, 0, 3 give 1, 0, 2.
            if (code != 0) ++(expected.isCase[i] ? counted.cases : counted.controls)[code - 1];
        }
        ASSERT_EQ(tally.snps[j - 1].cases, counted.cases) << at;
        ASSERT_EQ(tally.snps[j - 1].controls, counted.controls) << at;
    }
}

}  // namespace

TEST(CodecRoundTrip, EachFormatsReaderGivesBackWhatItsWriterWrote) {
    // Individuals are cases plus controls: 37, 22, 1 and 9. None is a multiple of four, so each
    // trip with SNPs ends its .bed columns in a byte not full.
    const RoundTrip trips[] = {
        {{"models, missing calls", 21, 16, 310, 9, kEveryOrder, kBothModes}, 0.15, 'N', false},
        {{"shuffled", 13, 9, 40, 5, {}, {}}, 0, 0, true},
        {{"one individual", 0, 1, 12, 33, {}, {}}, 0.3, '-', false},
        {{"no SNPs", 5, 4, 0, 35, {}, {}}, 0, 0, false},
    };
    for (const RoundTrip& trip : trips) {
        const Scenario& sc = trip.scenario;
        TempDir dir;
        MakeRun(trip, dir.file("run.txt"));
        const DataSet expected = ReadTextFile(dir.file("run.txt"), sc.snps, trip.missingCode);
        // SNP numbers 1 to `snps`; with no SNPs the list is empty, and the tally must then hold no
        // SNPs either.
        std::vector<std::int32_t> every(static_cast<std::size_t>(sc.snps));
        std::iota(every.begin(), every.end(), 1);
        const ChooseSnps all = [&] { return every; };
        const MissingCode missing = [&] { return trip.missingCode; };
        const std::string run = dir.file("run");
        // Each reader is wrapped in a function so that it runs inside the try below: a
        // DataSetError fails its own format and the rest are still read. The lambdas hold
        // references to this trip's locals, so they must be called before the iteration ends.
        const std::pair<std::string, std::function<DataSetTally()>> readers[] = {
            {"text file", [&] { return TallyTextFile(run + ".txt", all, 2, missing); }},
            {"GAMETES file", [&] { return TallyGametesFile(run + ".gametes.tsv", all, missing); }},
            {"PLINK fileset", [&] { return TallyBedFileset(run, all, 2); }},
            {"VCF", [&] { return TallyVcfFile(run + ".vcf", all, 1); }},
            {"VCF", [&] { return TallyVcfFile(run + ".vcf.gz", all, 2); }},
            {"BCF", [&] { return TallyVcfFile(run + ".bcf", all, 2); }},
            {"BCF", [&] { return TallyVcfFile(run + ".u.bcf", all, 1); }},
            {"PLINK 2 fileset", [&] { return TallyPgenFileset(run + ".pgen", all, 2); }},
            {"BGEN file", [&] { return TallyBgenFile(run + ".bgen", all, 3); }},
        };
        for (const auto& [kind, read] : readers) {
            const std::string where = sc.name + ", " + kind;
            try {
                const DataSetTally tally = read();
                EXPECT_EQ(tally.kind, kind) << where;
                ExpectTallyHolds(tally, expected, where);
            } catch (const DataSetError& e) {
                ADD_FAILURE() << where << ": " << e.what();
            }
        }
    }
}
