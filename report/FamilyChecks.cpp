#include "FamilyChecks.h"

#include <boost/math/distributions/normal.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string_view>

#include "BedCodes.h"
#include "DataSet.h"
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
std::array<double, 3> MarginalPenetrance(const std::vector<double>& mafs, const std::vector<double>& penetrance, int t) {
    const int k = static_cast<int>(mafs.size());
    std::array<double, 3> f{};
    for (int cell = 0; cell < CellCount(k); ++cell) {
        const auto codes = CellCodes(cell + 1, k);
        double weight = 1;
        for (int s = 0; s < k; ++s)
            if (s != t) weight *= GenotypeFrequency(mafs[static_cast<std::size_t>(s)], codes[static_cast<std::size_t>(s)]);
        f[static_cast<std::size_t>(codes[static_cast<std::size_t>(t)] - 1)] += weight * penetrance[static_cast<std::size_t>(cell)];
    }
    return f;
}

// The expected transmissions (T) and non-transmissions (U) of the minor allele by heterozygous parents to an
// affected child, per trio.
struct ExpectedCounts {
    double t = 0, u = 0;
};
ExpectedCounts ExpectedTransmissions(const std::array<double, 3>& f, double p) {
    const double hw[3] = {(1 - p) * (1 - p), 2 * p * (1 - p), p * p};
    double t = 0, u = 0, affected = 0;
    for (int gf = 0; gf < 3; ++gf)
        for (int gm = 0; gm < 3; ++gm)
            for (int af = 0; af < 2; ++af)
                for (int am = 0; am < 2; ++am) {
                    const double w = hw[gf] * hw[gm] * (af ? gf / 2.0 : 1 - gf / 2.0) * (am ? gm / 2.0 : 1 - gm / 2.0) *
                                     f[static_cast<std::size_t>(af + am)];
                    t += w * ((gf == 1 && af == 1) + (gm == 1 && am == 1));
                    u += w * ((gf == 1 && af == 0) + (gm == 1 && am == 0));
                    affected += w;
                }
    return {t / affected, u / affected};
}

// The rate T / (T + U) of SNP t of `model`: with populations, of their families' mixture (each population's
// MAFs and table, weighed by its families; an admixed one at its mean frequencies).
double ExpectedTransmissionRate(const TruthModel& model, const Truth& truth, int t) {
    const auto at = static_cast<std::size_t>(t);
    if (model.populations.empty() || model.populations.size() != truth.populations.size()) {
        const ExpectedCounts e = ExpectedTransmissions(MarginalPenetrance(model.mafs, model.penetrance, t), model.mafs[at]);
        return e.t / (e.t + e.u);
    }
    double sumT = 0, sumU = 0;
    for (std::size_t k = 0; k < model.populations.size(); ++k) {
        const TruthPopulationModel& own = model.populations[k];
        const ExpectedCounts e = ExpectedTransmissions(MarginalPenetrance(own.mafs, own.penetrance, t), own.mafs[at]);
        const auto families = static_cast<double>(truth.populations[k].cases);
        sumT += families * e.t, sumU += families * e.u;
    }
    return sumT / (sumT + sumU);
}

std::string PlinkPrefixOf(const std::string& path) {
    return path.size() > 4 && path.ends_with(".bed") ? path.substr(0, path.size() - 4) : path;
}

// The data set's calls, SNP by SNP: `ready` is told its samples' names first
// (false: the data set is not judged), then `each` gets every SNP's codes (0
// missing) in sample order. A PLINK fileset or a VCF or BCF; `why` says what
// kept a data set from being read.
using EachSnp = std::function<void(std::int32_t, const std::uint8_t*)>;
bool ReadCalls(const std::string& dataSet, std::int64_t snps, unsigned threads,
               const std::function<bool(const std::vector<std::string>&)>& ready, const EachSnp& each, std::string& why) {
    std::vector<std::string> samples;
    if (IsVcf(dataSet)) {
        bool started = false, judged = false;
        ReadVcfCalls(dataSet, threads, samples, [&](std::int32_t j, const std::uint8_t* codes) {
            if (!started) started = true, judged = ready(samples);
            if (judged) each(j, codes);
        });
        if (!started) why = "the VCF holds no record";
        return started && judged;
    }
    const std::string prefix = PlinkPrefixOf(dataSet);
    std::ifstream fam(prefix + ".fam");
    for (std::string line; std::getline(fam, line);) {
        std::istringstream words(line);
        std::string fid, iid;
        words >> fid >> iid;
        samples.push_back(iid);
    }
    const auto n = static_cast<std::int64_t>(samples.size()), stride = (n + 3) / 4;
    std::ifstream bed(prefix + ".bed", std::ios::binary);
    bed.seekg(0, std::ios::end);
    if (!bed || static_cast<std::int64_t>(bed.tellg()) != 3 + stride * snps) {
        why = "the .bed does not hold the .fam's individuals at the truth's SNPs";
        return false;
    }
    if (!ready(samples)) return false;
    bed.seekg(3);
    std::vector<std::uint8_t> column(static_cast<std::size_t>(stride)), codes(static_cast<std::size_t>(n));
    for (std::int32_t j = 1; j <= snps; ++j) {
        bed.read(reinterpret_cast<char*>(column.data()), stride);
        for (std::int64_t i = 0; i < n; ++i) codes[static_cast<std::size_t>(i)] = kBedCodeOfBits[BedBitsAt(column.data(), i)];
        each(j, codes.data());
    }
    return true;
}

// Where each of `names` is among the data set's samples; false (and `why`) where one is not there.
bool FindSamples(const std::vector<std::string>& names, const std::vector<std::string>& samples,
                 std::vector<std::int64_t>& at, std::string& why) {
    std::map<std::string_view, std::int64_t> index;
    for (std::size_t i = 0; i < samples.size(); ++i) index.emplace(samples[i], static_cast<std::int64_t>(i));
    at.clear();
    for (const std::string& name : names) {
        const auto found = index.find(name);
        if (found == index.end()) {
            why = fmt::format("the data set has no sample '{}'", name);
            return false;
        }
        at.push_back(found->second);
    }
    return true;
}

// Each row's individual of the pedigree, in file order: from the pedigree file
// beside the truth file where it is there, else as a run of the design names them.
std::vector<std::string> PedigreeNames(const Truth& truth, const FamilyDesign& design) {
    std::vector<std::string> names;
    if (!truth.families->pedigree.empty()) {
        std::ifstream file(std::filesystem::path(truth.path).parent_path() / truth.families->pedigree);
        std::string line, family, individual;
        for (std::getline(file, line); std::getline(file, line);) {   // past the header: family, individual, ...
            std::istringstream words(line);
            words >> family >> individual;
            names.push_back(individual);
        }
        if (std::ssize(names) == design.individuals()) return names;
        names.clear();
    }
    for (std::int64_t f = 1; f <= design.count; ++f)
        for (int slot = 0; slot < design.size(); ++slot)
            names.push_back(slot == 0 ? fmt::format("fam{}.father", f)
                            : slot == 1 ? fmt::format("fam{}.mother", f)
                                        : fmt::format("fam{}.child{}", f, slot - 1));
    return names;
}

// The mean and spread of KING-robust kinship over pairs [from, to).
struct Spread {
    std::int64_t n = 0;
    double mean = 0, variance = 0, low = 1, high = -1;
};
Spread SpreadOf(const std::vector<PairCounts>& pairs, std::size_t from, std::size_t to) {
    Spread s;
    double sum = 0, squares = 0;
    for (std::size_t p = from; p < to; ++p) {
        const double phi = pairs[p].kinship();
        if (std::isnan(phi)) continue;
        sum += phi, squares += phi * phi, ++s.n;
        s.low = std::min(s.low, phi), s.high = std::max(s.high, phi);
    }
    if (s.n == 0) return s;
    s.mean = sum / static_cast<double>(s.n);
    s.variance = s.n > 1 ? (squares - sum * s.mean) / static_cast<double>(s.n - 1) : 0;
    return s;
}

// Whom a pair of sibs' mean kinship is judged against: 1/4 above the
// unrelated pairs' own (3/4 of it: the parents' own and mutual sharing), which
// holds KING's small bias too. Sibs both affected (or both unaffected) share
// more than 1/4 near the model's SNPs, discordant ones less: of these no less
// (no more) is asked; of sibs not ascertained, 1/4 within sampling error. With
// the map's 1 cM/Mb at the SNPs' numbers a sib pair shares 0, 1 or 2
// haplotypes over the whole data set, so a pair's own kinship is 0, 1/4 or 1/2,
// and only the mean is judged.
enum class Sharing { Expected, NoLess, NoMore };
void JudgeSibs(const std::string& what, const std::vector<PairCounts>& sibs, const Spread& unrelated, Sharing sharing,
               Analysis& a) {
    if (sibs.empty()) return;
    const Spread own = SpreadOf(sibs, 0, sibs.size());
    const double expected = 0.25 + 0.75 * unrelated.mean;
    const double se = std::sqrt(own.variance / static_cast<double>(std::max<std::int64_t>(1, own.n)) +
                                0.5625 * unrelated.variance / static_cast<double>(std::max<std::int64_t>(1, unrelated.n)));
    const double z = se > 0 ? (own.mean - expected) / se : 0;
    const double p = sharing == Sharing::Expected            ? NormalTwoSided(z)
                     : (sharing == Sharing::NoLess) == (z >= 0) ? 1.0
                                                                : NormalTwoSided(z) / 2;
    const char* against = sharing == Sharing::Expected ? "expected" : sharing == Sharing::NoLess ? "no less than" : "no more than";
    a.verdicts.push_back({fmt::format("{} ({} {:.4f})", what, against, expected), !(p < kVerdictLevel), p,
                          fmt::format("{} pairs, mean {:.4f} (sd {:.4f}), {:.4f} .. {:.4f}; z = {:.2f}", own.n, own.mean,
                                      std::sqrt(own.variance), own.low, own.high, z)});
}

// KING's robust estimator takes the SNPs as in linkage equilibrium: on a
// reference panel's, in LD, a pair's estimate is far looser (and biased by the
// copying's structure) than its count of SNPs suggests, so its verdicts from
// `first` on are made notes that give their figures.
void NotJudgedOnAPanel(const Truth& truth, std::size_t first, Analysis& a) {
    if (!truth.panel) return;
    for (std::size_t v = first; v < a.verdicts.size(); ++v)
        a.notes.push_back(fmt::format("{}: {} (not judged on a reference panel's SNPs, whose LD KING's robust estimate "
                                      "does not allow for)",
                                      a.verdicts[v].check, a.verdicts[v].figure));
    a.verdicts.resize(first);
}

// The spread of KING's robust estimate among `phis`: the median absolute
// deviation (times 1.4826, a normal law's SD), so that a few pairs at another
// degree do not widen it.
double RobustSpread(std::vector<double> phis) {
    if (phis.size() < 2) return 0;
    const auto middle = [](std::vector<double>& v) {
        std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    const double median = middle(phis);
    for (double& phi : phis) phi = std::abs(phi - median);
    return 1.4826 * middle(phis);
}

// The verdict on KING-robust kinship of `pairs` against the degree `expected`
// implies. KING's boundaries between degrees assume dense SNPs; with few, the
// estimate's own noise crosses them, so a pair is at another degree only past
// both its boundary and what that noise allows among so many pairs (a 0.001
// chance over all of them, two-sided, about the degree's kinship).
void JudgeKinship(const std::string& what, double expected, const std::vector<PairCounts>& pairs, Analysis& a) {
    std::vector<double> phis;
    for (const PairCounts& pair : pairs)
        if (pair.expected == expected && !std::isnan(pair.kinship())) phis.push_back(pair.kinship());
    if (phis.empty()) return;
    const auto count = static_cast<double>(phis.size());
    const double noise = boost::math::quantile(boost::math::normal(), 1 - 0.0005 / count) * RobustSpread(phis);
    const double low = expected > 0 ? std::min(kFirstDegreeLow, expected - noise) : -1;
    const double high = std::max(expected > 0 ? kFirstDegreeHigh : kUnrelatedHigh, expected + noise);
    double sum = 0, least = 1, most = -1;
    std::int64_t wrong = 0;
    for (const double phi : phis) {
        wrong += phi <= low || phi >= high;
        sum += phi, least = std::min(least, phi), most = std::max(most, phi);
    }
    a.verdicts.push_back({fmt::format("{} (pedigree {})", what, expected), wrong == 0, wrong == 0 ? 1.0 : 0.0,
                          fmt::format("{} pairs, mean {:.4f}, {:.4f} .. {:.4f}; {} at another degree (past {:.4f})",
                                      phis.size(), sum / count, least, most, wrong, high)});
}

}  // namespace

void JudgeFamilies(const std::string& dataSet, const Truth& truth, Analysis& a, unsigned threads) {
    const TruthFamilies& families = *truth.families;
    const FamilyDesign design{families.design == "trios" ? FamilyKind::Trios : FamilyKind::Sibships, families.count,
                              families.children, families.affected};
    const std::int64_t n = design.individuals(), snps = truth.snps;
    std::vector<PairCounts> pairs;
    for (std::int64_t f = 1; f <= design.count; ++f)
        for (int x = 0; x < design.size(); ++x)
            for (int y = x + 1; y < design.size(); ++y)
                pairs.push_back({RowOfMember(design, f, x) - 1, RowOfMember(design, f, y) - 1,
                                 ExpectedKinship({f, x}, {f, y})});
    std::map<std::int32_t, Transmissions> tdt;   // at each model SNP
    for (const TruthModel& model : truth.models)
        for (const std::int32_t p : model.positions) tdt[p];
    std::vector<std::int64_t> sampleOf;   // each pedigree row's sample in the data set
    std::vector<int> minor(static_cast<std::size_t>(n));   // -1 missing
    std::int64_t errors = 0, checked = 0;
    std::string why;
    const auto ready = [&](const std::vector<std::string>& samples) {
        return FindSamples(PedigreeNames(truth, design), samples, sampleOf, why);
    };
    const auto each = [&](std::int32_t j, const std::uint8_t* codes) {
        for (std::int64_t i = 0; i < n; ++i) minor[static_cast<std::size_t>(i)] = codes[sampleOf[static_cast<std::size_t>(i)]] - 1;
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
    };
    if (!ReadCalls(dataSet, snps, threads, ready, each, why)) {
        a.notes.push_back(fmt::format("Families: {}; not judged", why));
        return;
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
        std::vector<PairCounts> parentsAndChildren, founders, sibs[3];   // sibs: concordant, discordant, no model
        for (const PairCounts& pair : pairs) {
            const int x = static_cast<int>(pair.row1 % design.size()), y = static_cast<int>(pair.row2 % design.size());
            if (y < 2) founders.push_back(pair);
            else if (x < 2) parentsAndChildren.push_back(pair);
            else sibs[truth.models.empty() ? 2 : ((x - 2 < design.affected) == (y - 2 < design.affected) ? 0 : 1)].push_back(pair);
        }
        const std::size_t kinship = a.verdicts.size();
        JudgeKinship("Families: KING-robust kinship of parents and children", 0.25, parentsAndChildren, a);
        JudgeKinship("Families: KING-robust kinship of the two parents", 0.0, founders, a);
        const Spread unrelated = SpreadOf(founders, 0, founders.size());
        JudgeSibs("Families: KING-robust kinship of full sibs, concordant", sibs[0], unrelated, Sharing::NoLess, a);
        JudgeSibs("Families: KING-robust kinship of full sibs, discordant", sibs[1], unrelated, Sharing::NoMore, a);
        JudgeSibs("Families: KING-robust kinship of full sibs", sibs[2], unrelated, Sharing::Expected, a);
        NotJudgedOnAPanel(truth, kinship, a);
    }
    // the TDT of each model SNP against the transmission rate its model implies
    if (design.affected == 0) return;
    for (const TruthModel& model : truth.models)
        for (std::size_t t = 0; t < model.positions.size(); ++t) {
            const Transmissions& counts = tdt[model.positions[t]];
            const std::int64_t total = counts.t + counts.u;
            if (total == 0) continue;
            const double rate = ExpectedTransmissionRate(model, truth, static_cast<int>(t));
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

namespace tarvex::report {

void JudgeRelatives(const std::string& dataSet, const Truth& truth, Analysis& a, unsigned threads) {
    const TruthRelatives& relatives = *truth.relatives;
    if (truth.snps < kKinshipSnps) {
        a.notes.push_back(fmt::format("Relatives: kinship not judged at {} SNPs (KING's estimate infers degrees from {})",
                                      truth.snps, kKinshipSnps));
        return;
    }
    std::vector<PairCounts> pairs;
    std::string why;
    // the planted pairs by name, and as many unrelated pairs: each individual outside
    // them with the one half of them further on
    const auto ready = [&](const std::vector<std::string>& samples) {
        std::vector<std::string> names;
        for (const TruthKinship& pair : relatives.pairs) names.insert(names.end(), {pair.first, pair.second});
        std::vector<std::int64_t> at;
        if (!FindSamples(names, samples, at, why)) return false;
        std::vector<bool> paired(samples.size(), false);
        for (std::size_t p = 0; p < relatives.pairs.size(); ++p) {
            pairs.push_back({at[2 * p], at[2 * p + 1], relatives.pairs[p].kinship});
            paired[static_cast<std::size_t>(at[2 * p])] = paired[static_cast<std::size_t>(at[2 * p + 1])] = true;
        }
        std::vector<std::int64_t> others;
        for (std::size_t i = 0; i < samples.size(); ++i)
            if (!paired[i]) others.push_back(static_cast<std::int64_t>(i));
        const std::size_t half = others.size() / 2;
        for (std::size_t i = 0; i < half; ++i) pairs.push_back({others[i], others[i + half], 0.0});
        return true;
    };
    const auto each = [&](std::int32_t, const std::uint8_t* codes) {
        for (PairCounts& pair : pairs) {
            const int x = codes[pair.row1] - 1, y = codes[pair.row2] - 1;
            if (x >= 0 && y >= 0) pair.add(x, y);
        }
    };
    if (!ReadCalls(dataSet, truth.snps, threads, ready, each, why)) {
        a.notes.push_back(fmt::format("Relatives: {}; not judged", why));
        return;
    }
    const std::size_t planted = relatives.pairs.size();
    const Spread unrelated = SpreadOf(pairs, planted, pairs.size());
    std::int64_t close = 0;   // unrelated pairs at the first degree or closer
    for (std::size_t p = planted; p < pairs.size(); ++p) close += pairs[p].kinship() > kFirstDegreeLow;
    const bool near = std::abs(unrelated.mean) < kUnrelatedHigh / 2;
    const std::size_t kinship = a.verdicts.size();
    a.verdicts.push_back({"Relatives: KING-robust kinship of unrelated pairs", near && close == 0,
                          near && close == 0 ? 1.0 : 0.0,
                          fmt::format("{} pairs, mean {:.4f}, {} at the first degree or closer", unrelated.n,
                                      unrelated.mean, close)});
    for (const bool cases : {true, false}) {
        std::vector<PairCounts> group;
        for (std::size_t p = 0; p < planted; ++p)
            if (relatives.pairs[p].first.starts_with("case") == cases) group.push_back(pairs[p]);
        // affected sib pairs are ascertained, and so are unaffected ones where controls are screened
        const bool ascertained = !truth.models.empty() && (cases || truth.unaffectedControls);
        JudgeSibs(fmt::format("Relatives: KING-robust kinship of the {} pairs of sibs", cases ? "cases'" : "controls'"),
                  group, unrelated, ascertained ? Sharing::NoLess : Sharing::Expected, a);
    }
    NotJudgedOnAPanel(truth, kinship, a);
}

}  // namespace tarvex::report
