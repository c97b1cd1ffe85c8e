// The counter-based generator: its kernels agree with Random123's Philox draw
// by draw (ties with a bound too), any tiling, thread count and format gives
// the same bytes, and its genotypes follow Hardy-Weinberg, the disease models
// and the LD targets within sampling error, where the exact generator's grid
// does not.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "DialogRun.h"
#include "ChiSquare.h"
#include "EngineScenarios.h"
#include "FixedTicks.h"
#include "Penetrance.h"
#include "Philox.h"
#include "PhiloxEngine.h"
#include "PreparedRuns.h"
#include "ExactEngine.h"
#include "Simulation.h"
#include "TempDir.h"

using namespace tarvex;
using namespace tarvex::testing;

namespace {

std::string Bytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

TEST(Philox, KnownAnswerOfRandom123) {
    // Random123's known-answer vector for Philox4x32-10 at counter 0, key 0.
    EXPECT_EQ(Philox(0, {0, 0, 0, 0}), (PhiloxWords{0x6627e8d5u, 0xe169c58du, 0xbc57ac4cu, 0x9b00dbd8u}));
}

// Many counters at once (sixteen lanes at a time where the processor has
// them, the rest one by one) give each counter's own words.
TEST(Philox, ManyCountersAtOnceAreEachCountersWords) {
    for (const std::size_t count : {std::size_t{1}, std::size_t{15}, std::size_t{64}, std::size_t{131}}) {
        std::array<std::vector<std::uint32_t>, 4> x;
        for (std::uint32_t l = 0; l < count; ++l) {
            x[0].push_back(l * 2654435761u);
            x[1].push_back(l);
            x[2].push_back(7);
            x[3].push_back(0x300u | l << 8);
        }
        const auto counters = x;
        PhiloxMany(12345, count, x[0].data(), x[1].data(), x[2].data(), x[3].data());
        for (std::size_t l = 0; l < count; ++l)
            ASSERT_EQ((PhiloxWords{x[0][l], x[1][l], x[2][l], x[3][l]}),
                      Philox(12345, {counters[0][l], counters[1][l], counters[2][l], counters[3][l]}))
                << "counter " << l << " of " << count;
    }
}

TEST(Philox, SplitBoundsCompareAsTheDrawsDo) {
    const std::uint64_t lastTail = (std::uint64_t{1} << kTailBits) - 1;
    for (const double c : {0.0, 1.0, 0.25, 0.9025, 0.9975, 0.0001, std::nextafter(0.5, 1.0), 1.0 / 3.0}) {
        const SplitBound b(c);
        for (const std::uint32_t head : {b.high - 1u, std::uint32_t{b.high}, b.high + 1u, 0u, 0xffffu})
            for (const std::uint64_t tail : {std::uint64_t{0}, b.low, b.low + 1, lastTail}) {
                if (head > 0xffffu || tail > lastTail) continue;
                const double u = static_cast<double>((std::uint64_t{head} << kTailBits) | tail) * 0x1p-53;
                EXPECT_EQ(b.below(head, tail), u > c) << c << " " << head << " " << tail;
            }
    }
}

// Every code of any block is the draw of its own counter, cut by its SNP's
// bounds: rows or SNPs first, groups of eight cut at either end of the block,
// rows of fewer SNPs than the row kernel's vectors hold and of more.
TEST(Philox, BlocksHoldTheDrawsOfTheirCounters) {
    SimulationState s = StateFor({"background", 9, 14, 110, 5, {}, {}, 0.01, 0.5}, "unused.txt");
    s.m_snpMaf.setGrow(110, 0.0);
    // SNP 5: a MAF whose first bound ties with the head of individual 7's draw
    // (group 0, slot 6: the high half of word 2).
    const std::uint32_t run = 1;
    const CounterDraws draws(5);
    const std::uint32_t head = Philox(5, {0, 4, run, static_cast<std::uint32_t>(DrawPhase::Background)})[2] >> 16;
    double maf = 1 - std::sqrt((head + 0.5) * 0x1p-16);
    while (SplitBound(HardyWeinbergBounds(maf).c1).high > head) maf = std::nextafter(maf, 1.0);
    while (SplitBound(HardyWeinbergBounds(maf).c1).high < head) maf = std::nextafter(maf, 0.0);
    ASSERT_EQ(SplitBound(HardyWeinbergBounds(maf).c1).high, head);
    s.m_snpMaf.setGrow(5, maf);

    PhiloxEngine engine(5);
    PreparedRun p = Prepare(s, engine);
    for (const std::int64_t snps : {35, 99})
        for (const bool bySnp : {false, true})
            for (const auto& [firstRow, rows] : {std::pair{1, 23}, {3, 13}, {7, 1}, {2, 3}, {5, 17}}) {
                const CodeBlock block = Fill(*p.source, bySnp, firstRow, rows, 2, snps);
                for (std::int64_t r = 0; r < rows; ++r)
                    for (std::int64_t c = 0; c < snps; ++c) {
                        const std::int64_t snp = 2 + c;
                        const double u = draws.background(firstRow + r, snp, run);
                        ASSERT_EQ(block.at(r, c),
                                  HardyWeinbergBounds(p.run.snpMaf(static_cast<std::int32_t>(snp))).codeFor(u))
                            << "row " << firstRow + r << " SNP " << snp << (bySnp ? " by SNP" : " by row");
                    }
            }
}

TEST(Philox, SameBytesForAnyThreadsTilesAndFormats) {
    TempDir dir;
    const Scenario sc{"every model", 31, 26, 310, 11, kEveryOrder, kBothModes};
    const std::vector<FormatKind> formats = {FormatKind::Text, FormatKind::Plink, FormatKind::Vcf, FormatKind::Gametes};
    std::vector<std::string> names = {"a", "b", "c"};
    const Schedule schedules[] = {{1, 0}, {3, 5}, {2, 1}};
    for (std::size_t e = 0; e < std::size(schedules); ++e) {
        SimulationState s = StateFor(sc, (dir.path() / (names[e] + ".txt")).string());
        PhiloxEngine engine(11);
        LineList lines;
        FixedTicks clock(0);
        RunContext context(lines, clock, &engine);
        context.schedule = schedules[e];
        context.formats = formats;
        ASSERT_EQ(SimulateMembers(s, context), RunOutcome::Saved);
    }
    for (const std::string ext : {".txt", ".bed", ".bim", ".fam", ".vcf", ".gametes.txt"}) {
        if (!std::filesystem::exists(dir.path() / ("a" + ext))) continue;
        EXPECT_EQ(Bytes(dir.path() / ("a" + ext)), Bytes(dir.path() / ("b" + ext))) << ext;
        EXPECT_EQ(Bytes(dir.path() / ("a" + ext)), Bytes(dir.path() / ("c" + ext))) << ext;
    }
    // Other seeds and other runs are other data sets.
    SimulationState s = StateFor(sc, (dir.path() / "d.txt").string());
    PhiloxEngine other(11);
    LineList lines;
    FixedTicks clock(0);
    RunContext context(lines, clock, &other);
    context.run = 2;
    ASSERT_EQ(SimulateMembers(s, context), RunOutcome::Saved);
    EXPECT_NE(Bytes(dir.path() / "a.txt"), Bytes(dir.path() / "d.txt"));
}

// Over a million individuals each SNP's codes match q^2, 2pq, p^2 (chi-square,
// p > 0.001). The exact generator's grid draws code 3 too rarely at small MAFs:
// at 0.05 and 0.01 the same test rejects it.
TEST(PhiloxStatistics, GenotypesFollowHardyWeinberg) {
    const std::vector<double> mafs = {0.01, 0.05, 0.2, 0.5};
    const std::int64_t n = 1000000;
    auto pValues = [&](GenotypeEngine& engine, std::uint32_t seed) {
        SimulationState s = StateFor({"HWE", 0, static_cast<std::int32_t>(n), 4, seed, {}, {}}, "unused.txt");
        for (std::size_t j = 0; j < mafs.size(); ++j) s.m_snpMaf.setGrow(static_cast<std::int64_t>(j) + 1, mafs[j]);
        PreparedRun p = Prepare(s, engine);
        const CodeBlock block = Fill(*p.source, true, 1, n, 1, 4);
        std::vector<double> result;
        for (std::size_t j = 0; j < mafs.size(); ++j) {
            std::vector<double> observed(3, 0), expected(3);
            for (std::int64_t r = 0; r < n; ++r) ++observed[block.at(r, static_cast<std::int64_t>(j)) - 1u];
            for (int g = 1; g <= 3; ++g) expected[static_cast<std::size_t>(g - 1)] = n * GenotypeFrequency(mafs[j], g);
            result.push_back(ChiSquareP(observed, expected));
        }
        return result;
    };
    PhiloxEngine philox(2024);
    const std::vector<double> counter = pValues(philox, 2024);
    for (std::size_t j = 0; j < mafs.size(); ++j) EXPECT_GT(counter[j], 0.001) << "MAF " << mafs[j];

    ExactEngine exact;
    const std::vector<double> grid = pValues(exact, 2024);
    EXPECT_LT(grid[0], 1e-6) << "MAF 0.01";
    EXPECT_LT(grid[1], 1e-3) << "MAF 0.05";
}

// The cases' genotypes at a model's SNPs follow P(g | case); an LD partner
// reaches its r^2 with its anchor.
TEST(PhiloxStatistics, CasesFollowTheModelAndPairsReachTheirR2) {
    const std::vector<double> table = {0.02, 0.05, 0.2, 0.05, 0.1, 0.4, 0.2, 0.4, 0.9};
    const Scenario sc{"model and pair", 20000, 20000, 8, 99, {{{2, 5}, {0.3, 0.2}, table}}, {{6, 7, 0.3, 0.25, 0.4}}};
    SimulationState s = StateFor(sc, "unused.txt");
    PhiloxEngine engine(99);
    PreparedRun p = Prepare(s, engine);
    const std::int64_t n = 40000;
    const CodeBlock block = Fill(*p.source, true, 1, n, 1, 8);

    std::vector<double> observed(9, 0), expected = GenotypeDistributions({0.3, 0.2}, table).cases;
    for (std::int64_t r = 0; r < 20000; ++r) ++observed[static_cast<std::size_t>(3 * (block.at(r, 1) - 1) + block.at(r, 4) - 1)];
    for (double& e : expected) e *= 20000;
    EXPECT_GT(ChiSquareP(observed, expected), 0.001);

    // r^2 of the minor-allele counts over everyone; its standard error is about 2 r (1 - r^2) / sqrt(n).
    double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
    for (std::int64_t r = 0; r < n; ++r) {
        const double x = block.at(r, 5) - 1, y = block.at(r, 6) - 1;
        sx += x, sy += y, sxx += x * x, syy += y * y, sxy += x * y;
    }
    const double cov = sxy / n - (sx / n) * (sy / n);
    const double r2 = cov * cov / ((sxx / n - (sx / n) * (sx / n)) * (syy / n - (sy / n) * (sy / n)));
    const double se = 2 * std::sqrt(0.4) * (1 - 0.4) / std::sqrt(static_cast<double>(n));
    EXPECT_NEAR(r2, 0.4, 4 * se);
}
