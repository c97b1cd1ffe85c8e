#include "FamilyChecks.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>

#include "BedCodes.h"
#include "Genetics.h"
#include "Pedigree.h"
#include "Statistics.h"

namespace tarvex::report {

namespace {

// KING's kinship thresholds between degrees: first degree above 2^-2.5, unrelated below 2^-4.5.
constexpr double kFirstDegreeLow = 0.1768, kFirstDegreeHigh = 0.3536, kUnrelatedHigh = 0.0442;
// Fewer SNPs than these leave KING's estimate too loose to infer a degree from it.
constexpr std::int64_t kKinshipSnps = 1000;

struct PairCounts {
    std::int64_t row1 = 0, row2 = 0;   // 0-based
    double expected = 0;               // the pedigree's kinship
    std::int64_t hetHet = 0, opposite = 0, het1 = 0, het2 = 0;

    void add(int a, int b) {   // minor-allele counts, both typed
        hetHet += a == 1 && b == 1;
        opposite += (a == 0 && b == 2) || (a == 2 && b == 0);
        het1 += a == 1;
        het2 += b == 1;
    }
    // KING's robust estimator (between families, Manichaikul et al. 2010, eq. 11)
    double kinship() const {
        const double least = static_cast<double>(std::min(het1, het2));
        if (least == 0) return std::numeric_limits<double>::quiet_NaN();
        return 0.5 + static_cast<double>(2 * hetHet - 4 * opposite - het1 - het2) / (4 * least);
    }
};

struct Transmissions {
    std::int64_t t = 0, u = 0;   // of the minor allele by heterozygous parents

    void add(int father, int mother, int child) {
        if (father == 1 && mother == 1) {
            t += child, u += 2 - child;
        } else if (father == 1 || mother == 1) {
            const int other = father == 1 ? mother : father;
            if (other == 1 || (other == 0 && child == 2) || (other == 2 && child == 0)) return;   // no Mendel's
            (child - other / 2 == 1 ? t : u) += 1;
        }
    }
};

// The penetrance of SNP t's genotypes alone: the others' genotypes at their Hardy-Weinberg frequencies.
std::array<double, 3> MarginalPenetrance(const TruthModel& model, int t) {
    const int k = static_cast<int>(model.positions.size());
    std::array<double, 3> f{};
    for (int cell = 0; cell < CellCount(k); ++cell) {
        const auto codes = CellCodes(cell + 1, k);
        double weight = 1;
        for (int s = 0; s < k; ++s)
            if (s != t) weight *= GenotypeFrequency(model.mafs[static_cast<std::size_t>(s)], codes[static_cast<std::size_t>(s)]);
        f[static_cast<std::size_t>(codes[static_cast<std::size_t>(t)] - 1)] += weight * model.penetrance[static_cast<std::size_t>(cell)];
    }
    return f;
}

// The expected rate of the minor allele's transmission by heterozygous parents to an affected child.
double ExpectedTransmissionRate(const std::array<double, 3>& f, double p) {
    const double hw[3] = {(1 - p) * (1 - p), 2 * p * (1 - p), p * p};
    double t = 0, u = 0;
    for (int gf = 0; gf < 3; ++gf)
        for (int gm = 0; gm < 3; ++gm)
            for (int af = 0; af < 2; ++af)
                for (int am = 0; am < 2; ++am) {
                    const double w = hw[gf] * hw[gm] * (af ? gf / 2.0 : 1 - gf / 2.0) * (am ? gm / 2.0 : 1 - gm / 2.0) *
                                     f[static_cast<std::size_t>(af + am)];
                    t += w * ((gf == 1 && af == 1) + (gm == 1 && am == 1));
                    u += w * ((gf == 1 && af == 0) + (gm == 1 && am == 0));
                }
    return t / (t + u);
}

std::string PlinkPrefixOf(const std::string& path) {
    return path.size() > 4 && path.ends_with(".bed") ? path.substr(0, path.size() - 4) : path;
}

}  // namespace

void JudgeFamilies(const std::string& dataSet, const Truth& truth, Analysis& a) {
    const TruthFamilies& families = *truth.families;
    const FamilyDesign design{families.design == "trios" ? FamilyKind::Trios : FamilyKind::Sibships, families.count,
                              families.children, families.affected};
    const std::int64_t n = design.individuals(), snps = truth.snps, stride = (n + 3) / 4;
    std::ifstream bed(PlinkPrefixOf(dataSet) + ".bed", std::ios::binary);
    bed.seekg(0, std::ios::end);
    if (!bed || static_cast<std::int64_t>(bed.tellg()) != 3 + stride * snps) {
        a.notes.push_back("Families: the .bed does not hold the truth's families at its SNPs; not judged");
        return;
    }
    bed.seekg(3);
    std::vector<PairCounts> pairs;
    for (std::int64_t f = 1; f <= design.count; ++f)
        for (int x = 0; x < design.size(); ++x)
            for (int y = x + 1; y < design.size(); ++y)
                pairs.push_back({RowOfMember(design, f, x) - 1, RowOfMember(design, f, y) - 1,
                                 ExpectedKinship({f, x}, {f, y})});
    std::map<std::int32_t, Transmissions> tdt;   // at each model SNP
    for (const TruthModel& model : truth.models)
        for (const std::int32_t p : model.positions) tdt[p];
    std::vector<std::uint8_t> column(static_cast<std::size_t>(stride));
    std::vector<int> minor(static_cast<std::size_t>(n));   // -1 missing
    std::int64_t errors = 0, checked = 0;
    for (std::int32_t j = 1; j <= snps; ++j) {
        bed.read(reinterpret_cast<char*>(column.data()), stride);
        for (std::int64_t i = 0; i < n; ++i) minor[static_cast<std::size_t>(i)] = kBedCodeOfBits[BedBitsAt(column.data(), i)] - 1;
        for (PairCounts& pair : pairs) {
            const int x = minor[static_cast<std::size_t>(pair.row1)], y = minor[static_cast<std::size_t>(pair.row2)];
            if (x >= 0 && y >= 0) pair.add(x, y);
        }
        const auto found = tdt.find(j);
        for (std::int64_t f = 1; f <= design.count; ++f) {
            const int father = minor[static_cast<std::size_t>(RowOfMember(design, f, 0) - 1)];
            const int mother = minor[static_cast<std::size_t>(RowOfMember(design, f, 1) - 1)];
            for (int c = 0; c < design.children; ++c) {
                const int child = minor[static_cast<std::size_t>(RowOfMember(design, f, 2 + c) - 1)];
                if (father < 0 || mother < 0 || child < 0) continue;
                ++checked;
                const int least = (father == 2) + (mother == 2), most = (father > 0) + (mother > 0);
                errors += child < least || child > most;
                if (found != tdt.end() && c < design.affected) found->second.add(father, mother, child);
            }
        }
    }
    const bool clean = !(truth.errorRate > 0) && !(truth.missingRate > 0);
    const std::string mendel = fmt::format("{} Mendelian errors in {} calls of a child and both its parents", errors, checked);
    if (clean) a.verdicts.push_back({"Families: no Mendelian error", errors == 0, errors == 0 ? 1.0 : 0.0, mendel});
    else a.notes.push_back("Families: " + mendel + " (calls made wrong or missing by the study's rates)");

    // the degree KING's robust kinship infers, against the pedigree's
    if (snps < kKinshipSnps) {
        a.notes.push_back(fmt::format("Families: kinship not judged at {} SNPs (KING's estimate infers degrees from {})",
                                      snps, kKinshipSnps));
    } else {
        for (const auto& [name, expected] : {std::pair{"first-degree relatives", 0.25}, std::pair{"the two parents", 0.0}}) {
            double sum = 0, low = 1, high = -1;
            std::int64_t count = 0, wrong = 0;
            for (const PairCounts& pair : pairs) {
                if (pair.expected != expected) continue;
                const double phi = pair.kinship();
                const bool right = expected > 0 ? phi > kFirstDegreeLow && phi < kFirstDegreeHigh : phi < kUnrelatedHigh;
                wrong += !right;
                sum += phi, low = std::min(low, phi), high = std::max(high, phi), ++count;
            }
            if (count == 0) continue;
            a.verdicts.push_back({fmt::format("Families: KING-robust kinship of {} (pedigree {})", name, expected), wrong == 0,
                                  wrong == 0 ? 1.0 : 0.0,
                                  fmt::format("{} pairs, mean {:.4f}, {:.4f} .. {:.4f}; {} at another degree", count,
                                              sum / static_cast<double>(count), low, high, wrong)});
        }
    }
    // the TDT of each model SNP against the transmission rate its model implies
    if (design.affected == 0) return;
    for (const TruthModel& model : truth.models)
        for (std::size_t t = 0; t < model.positions.size(); ++t) {
            const Transmissions& counts = tdt[model.positions[t]];
            const std::int64_t total = counts.t + counts.u;
            if (total == 0) continue;
            const double rate = ExpectedTransmissionRate(MarginalPenetrance(model, static_cast<int>(t)), model.mafs[t]);
            const double chi = static_cast<double>((counts.t - counts.u) * (counts.t - counts.u)) / static_cast<double>(total);
            a.verdicts.push_back(
                {fmt::format("Families: TDT at model {} SNP {} (snp{})", model.number, t + 1, model.positions[t]),
                 !(BinomialTwoSided(counts.t, total, rate) < kVerdictLevel), BinomialTwoSided(counts.t, total, rate),
                 fmt::format("T {} U {}, chi-square {:.1f} (p = {:.3g}); transmission rate {:.4f} against {:.4f}",
                             counts.t, counts.u, chi, ChiSquareTail(chi, 1),
                             static_cast<double>(counts.t) / static_cast<double>(total), rate)});
        }
}

}  // namespace tarvex::report
