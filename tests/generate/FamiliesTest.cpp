// Families: a meiosis's crossovers follow Haldane's map, an affected child's
// genotypes at a model's SNPs follow their exact distribution given its
// parents, and any block of rows and SNPs holds the same codes.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>

#include "ChiSquare.h"
#include "EngineScenarios.h"
#include "Families.h"
#include "FamilyWords.h"
#include "PreparedRuns.h"

using namespace tarvex;
using namespace tarvex::testing;

namespace {

struct MeiosisCase {
    const char* name;
    double length;                          // Morgans, from 0
    std::vector<FixedTransmission> fixed;
};

// P(n) of Poisson(d), or of it given n's parity.
double PoissonP(double d, int n) { return std::exp(-d + n * std::log(d) - std::lgamma(n + 1.0)); }

}  // namespace

// 20000 meioses a case: the number in a free stretch is Poisson of its length,
// between two fixed points it is odd where the haplotype changes, and the
// transmitted haplotype is the fixed one at every fixed point.
TEST(Meiosis, CrossoversFollowHaldanesMap) {
    const MeiosisCase cases[] = {
        {"a free stretch of 1.5 M", 1.5, {}},
        {"fixed at 0.5 and 1.2, the haplotype changing", 2.0, {{0.5, 0}, {1.2, 1}}},
        {"fixed at 0.5 and 1.2, the same haplotype", 2.0, {{0.5, 1}, {1.2, 1}}},
    };
    constexpr int kMeioses = 20000;
    for (const MeiosisCase& c : cases) {
        std::map<int, double> counts;   // of the whole meiosis (free) or between the fixed points
        double sum = 0, positions = 0;
        std::int64_t crossovers = 0;
        for (int m = 0; m < kMeioses; ++m) {
            MeiosisDraws draws(11, static_cast<std::uint32_t>(m), 0, 1);
            const Meiosis meiosis = DrawMeiosis(draws, 0, c.length, c.fixed);
            ASSERT_TRUE(std::is_sorted(meiosis.crossovers.begin(), meiosis.crossovers.end())) << c.name;
            std::size_t next = 0;
            for (const FixedTransmission& f : c.fixed) ASSERT_EQ(meiosis.at(f.morgans, next), f.which) << c.name;
            int n = 0;
            for (const double x : meiosis.crossovers) {
                const bool counted = c.fixed.empty() || (x >= c.fixed[0].morgans && x < c.fixed[1].morgans);
                n += counted;
                positions += x;
            }
            crossovers += std::ssize(meiosis.crossovers);
            ++counts[n];
            sum += n;
        }
        const double d = c.fixed.empty() ? c.length : c.fixed[1].morgans - c.fixed[0].morgans;
        const int odd = c.fixed.empty() ? -1 : c.fixed[0].which ^ c.fixed[1].which;
        const double total = odd < 0 ? 1 : odd ? -std::expm1(-2 * d) / 2 : (1 + std::exp(-2 * d)) / 2;
        std::vector<double> observed, expected;
        double mean = 0;
        for (int n = 0; n < 40; ++n) {
            if (odd >= 0 && n % 2 != odd) {
                EXPECT_EQ(counts[n], 0) << c.name << ": " << n << " crossovers of the wrong parity";
                continue;
            }
            observed.push_back(counts[n]);
            expected.push_back(kMeioses * PoissonP(d, n) / total);
            mean += n * PoissonP(d, n) / total;
        }
        EXPECT_GT(ChiSquareP(observed, expected), 0.001) << c.name;
        EXPECT_NEAR(sum / kMeioses, mean, 4 * std::sqrt(mean / kMeioses) + 0.01) << c.name;
        // uniform positions over the whole length, when nothing is fixed
        if (c.fixed.empty()) {
            EXPECT_NEAR(positions / static_cast<double>(crossovers), c.length / 2, 0.02) << c.name;
        }
    }
}

namespace {

// P(father's codes, mother's codes, child's codes | child affected) at a 2-way
// model, by brute force over every allele of the parents' haplotypes and every
// transmission, SNPs recombining with fraction r. Codes as a block holds them
// (1 + minor alleles); the key is 9 * (3 * F1 + F2) ... as the cells are read.
std::map<std::array<int, 6>, double> TrioDistribution(double p1, double p2, double r, const std::vector<double>& f) {
    std::map<std::array<int, 6>, double> joint;
    double total = 0;
    const auto allele = [](int bits, int i) { return (bits >> i) & 1; };
    for (int father = 0; father < 16; ++father)   // bits: hap 1 SNP 1, hap 1 SNP 2, hap 2 SNP 1, hap 2 SNP 2
        for (int mother = 0; mother < 16; ++mother) {
            double prior = 1;
            for (int b = 0; b < 4; ++b)
                for (const int bits : {father, mother}) {
                    const double p = b % 2 == 0 ? p1 : p2;
                    prior *= allele(bits, b) ? p : 1 - p;
                }
            for (int t = 0; t < 16; ++t) {   // bits: father's hap at SNP 1, at SNP 2, mother's at SNP 1, at SNP 2
                double pt = 1.0 / 4;
                pt *= allele(t, 0) == allele(t, 1) ? 1 - r : r;
                pt *= allele(t, 2) == allele(t, 3) ? 1 - r : r;
                const int c1 = allele(father, 2 * allele(t, 0)) + allele(mother, 2 * allele(t, 2));
                const int c2 = allele(father, 2 * allele(t, 1) + 1) + allele(mother, 2 * allele(t, 3) + 1);
                const double w = prior * pt * f[static_cast<std::size_t>(3 * c1 + c2)];
                const std::array<int, 6> key{1 + allele(father, 0) + allele(father, 2), 1 + allele(father, 1) + allele(father, 3),
                                             1 + allele(mother, 0) + allele(mother, 2), 1 + allele(mother, 1) + allele(mother, 3),
                                             1 + c1, 1 + c2};
                joint[key] += w;
                total += w;
            }
        }
    for (auto& [key, p] : joint) p /= total;
    return joint;
}

FamilyDesign Trios(std::int64_t n) { return {FamilyKind::Trios, n, 1, 1}; }

}  // namespace

// 20000 trios at a 2-way epistatic model: the parents' codes follow their
// ascertained distribution, and the child's codes given the parents' follow
// the exact conditional one.
TEST(FamilyAscertainment, AffectedChildFollowsItsExactDistributionGivenItsParents) {
    const std::vector<double> table = {0.02, 0.02, 0.3, 0.02, 0.6, 0.02, 0.3, 0.02, 0.9};
    constexpr std::int64_t kTrios = 20000;
    const Scenario sc{"trios", kTrios, 2 * kTrios, 20, 43, {{{3, 15}, {0.3, 0.4}, table}}, {}};
    FamilyEngine engine(sc.seed);
    StudyDesign design;
    design.family = Trios(kTrios);
    SimulationState s = StateFor(sc, "unused.txt");   // holds the MAFs the run reads
    PreparedRun p = Prepare(s, engine, design);
    const CodeBlock codes = Fill(*p.source, false, 1, 3 * kTrios, 1, sc.snps);

    const double r = RecombinationFraction(MeiosisMap{sc.snps}.morgans(15) - MeiosisMap{sc.snps}.morgans(3));
    const auto joint = TrioDistribution(p.run.snpMaf(3), p.run.snpMaf(15), r, table);
    std::map<std::array<int, 4>, std::map<std::array<int, 2>, double>> observed;   // parents' codes -> child's
    std::map<std::array<int, 4>, double> parents;
    for (std::int64_t f = 0; f < kTrios; ++f) {
        const auto at = [&](int slot, int column) { return static_cast<int>(codes.at(3 * f + slot, column)); };
        const std::array<int, 4> key{at(0, 2), at(0, 14), at(1, 2), at(1, 14)};
        ++observed[key][{at(2, 2), at(2, 14)}];
        ++parents[key];
    }
    std::map<std::array<int, 4>, double> parentsExpected;
    for (const auto& [key, p] : joint) parentsExpected[{key[0], key[1], key[2], key[3]}] += p;
    std::vector<double> o, e;
    for (const auto& [key, p] : parentsExpected) o.push_back(parents[key]), e.push_back(kTrios * p);
    EXPECT_GT(ChiSquareP(o, e), 0.001) << "the parents' codes";

    // the child given its parents, pooled over the parents' codes with room for the test
    double chi = 0;
    int df = 0;
    for (const auto& [key, n] : parents) {
        std::vector<double> oc, ec;
        for (const auto& [cell, p] : joint) {
            if (cell[0] != key[0] || cell[1] != key[1] || cell[2] != key[2] || cell[3] != key[3]) continue;
            ec.push_back(n * p / parentsExpected[key]);
            oc.push_back(observed[key][{cell[4], cell[5]}]);
        }
        if (n < 200) continue;
        for (std::size_t i = 0; i < oc.size(); ++i) {
            EXPECT_GT(ec[i], 0) << "a child no transmission can make";
            chi += (oc[i] - ec[i]) * (oc[i] - ec[i]) / ec[i];
        }
        df += static_cast<int>(oc.size()) - 1;
    }
    ASSERT_GT(df, 10);
    EXPECT_LT(chi, df + 5 * std::sqrt(2.0 * df)) << "the child given its parents: chi2 " << chi << " on " << df;
}

// Any block, in either order, holds the codes the whole matrix holds, calls
// made missing and wrong included; a child's clean codes have an allele of each parent.
TEST(FamilyCodes, AnyBlockHoldsTheSameCodesAndChildrenTheirParentsAlleles) {
    const Scenario sc{"sibships", 300, 600, 700, 9, {{{100, 400}, {0.3, 0.2}, Penetrances(9, 2)}}, {}};
    StudyDesign design;
    design.family = {FamilyKind::Sibships, 150, 4, 2};
    design.missingRate = 0.02;
    design.errorRate = 0.01;
    FamilyEngine engine(sc.seed);
    SimulationState s = StateFor(sc, "unused.txt");   // holds the MAFs the run reads
    PreparedRun p = Prepare(s, engine, design);
    const std::int64_t rows = design.family.individuals();
    const CodeBlock whole = Fill(*p.source, false, 1, rows, 1, sc.snps);
    std::mt19937 pick(5);
    for (int b = 0; b < 60; ++b) {
        const std::int64_t r0 = 1 + static_cast<std::int64_t>(pick() % rows), s0 = 1 + static_cast<std::int64_t>(pick() % sc.snps);
        const std::int64_t nr = 1 + static_cast<std::int64_t>(pick() % (rows - r0 + 1));
        const std::int64_t ns = 1 + static_cast<std::int64_t>(pick() % (sc.snps - s0 + 1));
        const bool bySnp = b % 2 == 1;
        const CodeBlock part = Fill(*p.source, bySnp, r0, nr, s0, ns);
        for (std::int64_t r = 0; r < nr; ++r)
            for (std::int64_t c = 0; c < ns; ++c)
                ASSERT_EQ(part.at(r, c), whole.at(r0 - 1 + r, s0 - 1 + c)) << "block " << b << " row " << r0 + r << " SNP " << s0 + c;
    }
    const std::unique_ptr<CodeSource> clean = engine.cleanCodeSource();
    const CodeBlock codes = Fill(*clean, false, 1, rows, 1, sc.snps);
    const auto alleles = [](int code) { return code == 1 ? 0b01 : code == 2 ? 0b11 : 0b10; };   // 0 and/or 1 minor
    for (std::int64_t f = 0; f < design.family.count; ++f)
        for (int child = 2; child < 6; ++child)
            for (std::int64_t c = 0; c < sc.snps; ++c) {
                const int father = codes.at(6 * f, c), mother = codes.at(6 * f + 1, c), kid = codes.at(6 * f + child, c) - 1;
                bool possible = false;
                for (int a = 0; a < 2; ++a)
                    for (int m = 0; m < 2; ++m) possible |= (alleles(father) >> a & 1) && (alleles(mother) >> m & 1) && a + m == kid;
                ASSERT_TRUE(possible) << "family " << f + 1 << " child " << child - 1 << " SNP " << c + 1;
            }
}

// Hidden relatives: every row outside the pairs holds the codes the run holds
// without relatives, the pairs' rows are made on their own, and any block holds
// the same codes.
TEST(RelativeCodes, UnrelatedRowsKeepTheirCodesAndAnyBlockHoldsTheSame) {
    const Scenario sc{"relatives", 200, 300, 400, 21, {{{50}, {0.3}, {0.05, 0.2, 0.6}}}, {}};
    StudyDesign design;
    design.relatives = {0.3, 30, 45};
    SimulationState s = StateFor(sc, "unused.txt");
    RelativesEngine engine(sc.seed);
    PreparedRun p = Prepare(s, engine, design);
    const CodeBlock codes = Fill(*p.source, false, 1, 500, 1, sc.snps);
    SimulationState plainState = StateFor(sc, "unused.txt");
    PhiloxEngine plain(sc.seed);
    PreparedRun q = Prepare(plainState, plain, {});
    const CodeBlock unrelated = Fill(*q.source, false, 1, 500, 1, sc.snps);
    int differing = 0;
    for (std::int64_t r = 0; r < 500; ++r) {
        const bool paired = design.relatives.pairOfRow(r + 1, sc.cases) > 0;
        bool same = true;
        for (std::int64_t c = 0; c < sc.snps; ++c) same = same && codes.at(r, c) == unrelated.at(r, c);
        if (!paired) ASSERT_TRUE(same) << "row " << r + 1 << " is no relative's, yet its codes changed";
        differing += !same;
    }
    EXPECT_EQ(differing, 2 * (30 + 45)) << "every relative's row made anew";
    std::mt19937 pick(8);
    for (int b = 0; b < 30; ++b) {
        const std::int64_t r0 = 1 + static_cast<std::int64_t>(pick() % 500), s0 = 1 + static_cast<std::int64_t>(pick() % sc.snps);
        const std::int64_t nr = 1 + static_cast<std::int64_t>(pick() % (501 - r0)), ns = 1 + static_cast<std::int64_t>(pick() % (sc.snps - s0 + 1));
        const CodeBlock part = Fill(*p.source, b % 2 == 1, r0, nr, s0, ns);
        for (std::int64_t r = 0; r < nr; ++r)
            for (std::int64_t c = 0; c < ns; ++c)
                ASSERT_EQ(part.at(r, c), codes.at(r0 - 1 + r, s0 - 1 + c)) << "block " << b;
    }
}

namespace {

// The draws with every meiosis given as `meioses` holds it: (first haplotype, crossovers in Morgans).
void SetMeioses(FamilyDraws& draws, const std::vector<std::pair<int, std::vector<double>>>& meioses) {
    draws.firstHaplotype.clear();
    draws.crossovers.clear();
    draws.crossoverStart.assign(1, 0);
    for (const auto& [first, crossovers] : meioses) {
        draws.firstHaplotype.push_back(static_cast<std::uint8_t>(first));
        draws.crossovers.insert(draws.crossovers.end(), crossovers.begin(), crossovers.end());
        draws.crossoverStart.push_back(draws.crossovers.size());
    }
}

}  // namespace

// Two sibs alike in all but their father's meiosis, which has crossovers in
// the second sib's: they differ by one allele exactly where the father is
// heterozygous past an odd number of them, and nowhere else, in any block of
// either order (blocks that start past a crossover, and crossovers at the edges of words of 64 SNPs).
TEST(FamilyCodes, AParentsHaplotypeChangesExactlyPastEachCrossover) {
    constexpr std::int64_t kFamilies = 40, kSnps = 300;
    const Scenario sc{"crossovers", 2 * kFamilies, 2 * kFamilies, kSnps, 17, {}, {}};
    StudyDesign design;
    design.family = {FamilyKind::Sibships, kFamilies, 2, 0};
    FamilyEngine engine(sc.seed);
    SimulationState s = StateFor(sc, "unused.txt");
    PreparedRun p = Prepare(s, engine, design);
    const MeiosisMap map{kSnps};
    // family f: the second sib's father's meiosis changes past SNP x (and back past SNP y, f odd)
    std::vector<std::pair<std::int64_t, std::int64_t>> switched(kFamilies);
    std::vector<std::pair<int, std::vector<double>>> meioses;
    for (std::int64_t f = 0; f < kFamilies; ++f) {
        const std::int64_t x = std::vector<std::int64_t>{1, 63, 64, 65, 127, 128, 150, 299}[f % 8] + f / 8;
        const std::int64_t y = f % 2 ? std::min<std::int64_t>(kSnps, x + 1 + 37 * (f % 5)) : kSnps;
        switched[static_cast<std::size_t>(f)] = {x, y};
        std::vector<double> crossovers = {(static_cast<double>(x) + 0.5) * 1e-8};
        if (y < kSnps) crossovers.push_back((static_cast<double>(y) + 0.5) * 1e-8);
        const int first = static_cast<int>(f % 3 == 0), mothers = static_cast<int>(f % 2);
        meioses.push_back({first, {}});   // first sib: father's, mother's
        meioses.push_back({mothers, {}});
        meioses.push_back({first, crossovers});   // second sib
        meioses.push_back({mothers, {}});
    }
    FamilyDraws draws = engine.draws();
    SetMeioses(draws, meioses);
    ASSERT_EQ(draws.firstHaplotype.size(), 4u * kFamilies);
    const Scenario founders{"founders", 0, 2 * kFamilies, kSnps, 17, {}, {}};
    SimulationState foundersState = StateFor(founders, "unused.txt");
    PhiloxEngine foundersEngine(sc.seed);
    PreparedRun q = Prepare(foundersState, foundersEngine, {});
    const FamilyPlan plan{sc.seed, 1, design.family, map, &engine.tables(), &draws, CallCuts{}, 0, false};
    const std::unique_ptr<CodeSource> source = FamilyCodeSource(plan, std::move(q.source));

    struct Block {
        bool bySnp;
        std::int64_t firstRow, rows, firstSnp, snps;
    };
    const Block blocks[] = {{false, 1, 4 * kFamilies, 1, kSnps}, {true, 1, 4 * kFamilies, 1, kSnps},
                            {false, 3, 70, 100, 150},            {true, 7, 90, 61, 7},
                            {false, 1, 4 * kFamilies, 129, 172}};
    for (const Block& b : blocks) {
        const CodeBlock codes = Fill(*source, b.bySnp, b.firstRow, b.rows, b.firstSnp, b.snps);
        int checked = 0;
        for (std::int64_t f = 0; f < kFamilies; ++f) {
            const std::int64_t father = 4 * f - (b.firstRow - 1), sib = father + 2;   // rows in the block
            if (father < 0 || sib + 1 >= b.rows) continue;
            const auto [x, y] = switched[static_cast<std::size_t>(f)];
            for (std::int64_t c = 0; c < b.snps; ++c) {
                const std::int64_t snp = b.firstSnp + c;
                const bool het = codes.at(father, c) == 2, past = snp > x && snp <= y;
                ASSERT_EQ(std::abs(codes.at(sib, c) - codes.at(sib + 1, c)), het && past ? 1 : 0)
                    << "family " << f + 1 << " SNP " << snp << " (crossovers past " << x << ", " << y << ")"
                    << (b.bySnp ? " by SNP" : " by row");
                checked += het && past;
            }
        }
        EXPECT_GT(checked, 5) << "the block starting at SNP " << b.firstSnp;   // sibs told apart, not only alike
    }
}

// Every instruction set's copy of the word loops makes the same words and
// codes: a founder's bits where its code is 3 and 2, a child's codes from its
// alleles' bits, the block's last word as any other, nothing past a row written.
TEST(FamilyWords, EveryCopyMakesTheWordsAndCodesTheirBitsSay) {
    std::mt19937 pick(3);
    for (const std::int64_t snps : {1, 5, 63, 64, 65, 128, 200}) {
        const std::int64_t words = WordsOf(snps), stride = snps + 9, count = 3;
        std::vector<std::uint8_t> codes(static_cast<std::size_t>(count * stride));
        for (auto& c : codes) c = static_cast<std::uint8_t>(1 + pick() % 3);
        std::vector<SnpWord> fromFather(static_cast<std::size_t>(count * words)), fromMother(fromFather.size());
        for (auto* v : {&fromFather, &fromMother})
            for (auto& w : *v) w = (SnpWord{pick()} << 32) | pick();
        for (const FamilyWordKernels* kernels : {&BestFamilyWords(), &PortableFamilyWords()}) {
            const std::string name = std::string(kernels->name) + " at " + std::to_string(snps) + " SNPs";
            std::vector<std::uint8_t> copy0(static_cast<std::size_t>(snps + 70), 0xee), copy2 = copy0;
            std::uint8_t* copies[3] = {copy0.data(), nullptr, copy2.data()};
            std::vector<SnpWord> minor(static_cast<std::size_t>(count * words)), het(minor.size());
            kernels->founders(codes.data(), stride, count, snps, copies, minor.data(), het.data());
            for (std::int64_t i = 0; i < count; ++i)
                for (std::int64_t c = 0; c < words * kWordSnps; ++c) {
                    const auto k = static_cast<std::size_t>(i * words + c / kWordSnps);
                    const int code = c < snps ? codes[static_cast<std::size_t>(i * stride + c)] : 0;
                    ASSERT_EQ((minor[k] >> (c % kWordSnps)) & 1, SnpWord{code == 3}) << name << " founder " << i << " SNP " << c;
                    ASSERT_EQ((het[k] >> (c % kWordSnps)) & 1, SnpWord{code == 2}) << name << " founder " << i << " SNP " << c;
                }
            for (std::int64_t c = 0; c < std::ssize(copy0); ++c) {
                ASSERT_EQ(copy0[static_cast<std::size_t>(c)], c < snps ? codes[static_cast<std::size_t>(c)] : 0xee) << name;
                ASSERT_EQ(copy2[static_cast<std::size_t>(c)], c < snps ? codes[static_cast<std::size_t>(2 * stride + c)] : 0xee) << name;
            }
            std::vector<std::vector<std::uint8_t>> rows(3, std::vector<std::uint8_t>(static_cast<std::size_t>(snps + 70), 0xee));
            std::uint8_t* out[3] = {rows[0].data(), rows[1].data(), rows[2].data()};
            kernels->children(fromFather.data(), fromMother.data(), count, snps, out);
            for (std::int64_t n = 0; n < count; ++n)
                for (std::int64_t c = 0; c < std::ssize(rows[0]); ++c) {
                    const auto k = static_cast<std::size_t>(n * words + c / kWordSnps);
                    const int expected = c < snps ? static_cast<int>(1 + ((fromFather[k] >> (c % kWordSnps)) & 1) +
                                                                      ((fromMother[k] >> (c % kWordSnps)) & 1))
                                                  : 0xee;
                    ASSERT_EQ(rows[static_cast<std::size_t>(n)][static_cast<std::size_t>(c)], expected) << name << " child " << n << " SNP " << c;
                }
        }
    }
}
