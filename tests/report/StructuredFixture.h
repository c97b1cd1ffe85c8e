/*
 * Turns a StructuredFixture into files in one call of WriteStructured, which carries one seeded
 * generator through the whole draw: first each row's shares from SharesOf, then SNP by SNP the
 * MAF, the populations' frequencies and the alleles. Changing the order or number of draws
 * therefore changes the data a seed gives. The rows are settled at the start, and the .bed, the
 * .fam and the ancestry table must walk them in the same order.
 */
#pragma once
// A structured data set written straight to a PLINK fileset, with its truth
// file and ancestry file, for the report's structure checks: each SNP's
// ancestral MAF uniform, each population's frequency Balding-Nichols (Beta with
// its F), an admixed population's individuals of Dirichlet shares about the
// mean, each allele's source drawn from the individual's shares.
#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "BedCodes.h"
#include "TempDir.h"

namespace tarvex::testing {

// An empty ancestry marks the population as unadmixed: then fst counts and ancestrySd is ignored.
// Otherwise fst is ignored, and ancestry must name populations of the same fixture.
struct FixturePopulation {
    std::string name;
    int cases = 0, controls = 0;
    double fst = 0.05;                                      // unadmixed: its Balding-Nichols F
    std::vector<std::pair<std::string, double>> ancestry;   // admixed: its sources' mean shares
    double ancestrySd = 0;                                  // the first share's spread among individuals
};

struct StructuredFixture {
    int snps = 2000;
    double mafLow = 0.05, mafHigh = 0.5;
    std::uint64_t seed = 1;
    std::vector<FixturePopulation> populations;
};

namespace fixture {

// Two gamma variates of equal scale give a Beta(a, b) as x / (x + y); both shapes must be
// positive.
inline double Beta(std::mt19937_64& rng, double a, double b) {
    const double x = std::gamma_distribution<double>(a)(rng), y = std::gamma_distribution<double>(b)(rng);
    return x / (x + y);
}

// An individual's shares of the populations: a unit vector, or Dirichlet about the mean shares.
inline std::vector<double> SharesOf(std::mt19937_64& rng, const StructuredFixture& f, std::size_t k) {
    const FixturePopulation& p = f.populations[k];
    std::vector<double> q(f.populations.size(), 0);
    if (p.ancestry.empty()) {
        q[k] = 1;
        return q;
    }
    const auto index = [&](const std::string& name) {
        for (std::size_t i = 0; i < f.populations.size(); ++i)
            if (f.populations[i].name == name) return i;
        return std::size_t{0};
    };
    if (p.ancestrySd <= 0) {
        for (const auto& [source, share] : p.ancestry) q[index(source)] = share;
        return q;
    }
    const double m = p.ancestry.front().second;
    // A Dirichlet share of mean m has variance m(1 - m) / (c + 1), solved here for the
    // concentration c. With m = 0.8 and a spread of 0.1, c = 0.16 / 0.01 - 1 = 15, so shares of
    // 0.8 and 0.2 get gamma shapes 12 and 3. The spread squared must stay below m(1 - m), or the
    // shapes are not positive.
    const double concentration = m * (1 - m) / (p.ancestrySd * p.ancestrySd) - 1;
    double sum = 0;
    for (const auto& [source, share] : p.ancestry) sum += q[index(source)] = std::gamma_distribution<double>(concentration * share)(rng);
    for (double& v : q) v /= sum;
    return q;
}

}  // namespace fixture

// Writes PREFIX.bed/.bim/.fam, PREFIX.truth.json and PREFIX.ancestry.tsv in `dir`: the cases of each
// population in turn (case1 ..), then its controls (control1 ..).
inline void WriteStructured(const TempDir& dir, const std::string& prefix, const StructuredFixture& f) {
    std::mt19937_64 rng(f.seed);
    const std::size_t populations = f.populations.size();
    // rows: the population and the shares of each
    std::vector<std::size_t> rowPopulation;
    std::vector<std::vector<double>> rowShares;
    std::vector<bool> rowCase;
    for (const bool cases : {true, false})
        for (std::size_t k = 0; k < populations; ++k)
            for (int i = 0; i < (cases ? f.populations[k].cases : f.populations[k].controls); ++i) {
                // Populations of 2 cases and 1 control, then 1 case and 2 controls, give cases
                // from 0, 0, 1 and controls from 0, 1, 1. The three vectors grow together, so
                // index i is the same individual in each.
                rowPopulation.push_back(k);
                rowShares.push_back(fixture::SharesOf(rng, f, k));
                rowCase.push_back(cases);
            }
    const std::size_t n = rowPopulation.size();
    std::vector<double> mafs;
    std::ofstream bed(dir.file(prefix + ".bed"), std::ios::binary);
    bed.write(reinterpret_cast<const char*>(kBedMagic.data()), kBedMagic.size());
    std::vector<std::uint8_t> bytes((n + 3) / 4);
    for (int j = 0; j < f.snps; ++j) {
        const double p = std::uniform_real_distribution<double>(f.mafLow, f.mafHigh)(rng);
        mafs.push_back(p);
        std::vector<double> frequency(populations, p);
        for (std::size_t k = 0; k < populations; ++k)
            if (f.populations[k].ancestry.empty()) {
                // The Beta has mean p and variance F p(1 - p). For p = 0.2 and F = 0.05, (1 - F) /
                // F is 19 and the shapes are 3.8 and 15.2. F must lie strictly between 0 and 1.
                const double F = f.populations[k].fst;
                frequency[k] = fixture::Beta(rng, p * (1 - F) / F, (1 - p) * (1 - F) / F);
            }
        // The codes are OR-ed in below, so the last SNP's bits must go first.
        std::fill(bytes.begin(), bytes.end(), 0);
        for (std::size_t i = 0; i < n; ++i) {
            int minor = 0;
            for (int allele = 0; allele < 2; ++allele) {
                // An admixed individual's source is drawn anew for each allele, so its two alleles
                // can come from different populations.
                std::size_t source = rowPopulation[i];
                if (!f.populations[source].ancestry.empty())
                    source = std::discrete_distribution<std::size_t>(rowShares[i].begin(), rowShares[i].end())(rng);
                minor += std::bernoulli_distribution(frequency[source])(rng);
            }
            // The first of four individuals sits in the lowest bits: individual 6 goes to byte 1,
            // shifted by 4. The table is indexed by a code from 1 to 3.
            bytes[i / 4] |= static_cast<std::uint8_t>(kBedBitsOfCode[static_cast<std::size_t>(1 + minor)] << (2 * (i % 4)));
        }
        bed.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    std::ofstream bim(dir.file(prefix + ".bim")), fam(dir.file(prefix + ".fam")), ancestry(dir.file(prefix + ".ancestry.tsv"));
    for (int j = 1; j <= f.snps; ++j) bim << "1\tsnp" << j << "\t0\t" << j << "\tA\tG\n";
    ancestry << "individual\tpopulation";
    for (const FixturePopulation& p : f.populations) ancestry << '\t' << p.name;
    ancestry << '\n';
    // These number the names from 1 and end as the totals the truth's scenario reports.
    int cases = 0, controls = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::string name = rowCase[i] ? "case" + std::to_string(++cases) : "control" + std::to_string(++controls);
        fam << name << ' ' << name << " 0 0 0 " << (rowCase[i] ? 2 : 1) << '\n';
        ancestry << name << '\t' << f.populations[rowPopulation[i]].name;
        for (const double q : rowShares[i]) ancestry << '\t' << q;
        ancestry << '\n';
    }
    using Json = nlohmann::ordered_json;
    Json snps = Json::array(), list = Json::array();
    // The MAF told is the ancestral one drawn for the SNP, not one counted in the sample.
    for (int j = 1; j <= f.snps; ++j) snps.push_back({{"position", j}, {"maf", mafs[static_cast<std::size_t>(j - 1)]}, {"role", {"background"}}});
    for (const FixturePopulation& p : f.populations) {
        Json one{{"name", p.name}, {"cases", p.cases}, {"controls", p.controls}, {"individuals", p.cases + p.controls}};
        if (p.ancestry.empty()) one["fst"] = p.fst;
        else {
            one["ancestry"] = Json::object();
            for (const auto& [source, share] : p.ancestry) one["ancestry"][source] = share;
        }
        list.push_back(one);
    }
    const Json truth{{"tool", "Tarvex"},
                     {"format_version", "1.2"},
                     {"version", "fixture"},
                     {"seed", f.seed},
                     {"generator", "philox"},
                     {"run", 1},
                     {"runs", 1},
                     {"recipe", Json::array()},
                     {"scenario",
                      {{"cases", cases}, {"controls", controls}, {"snps", f.snps}, {"maf_low", f.mafLow},
                       {"maf_high", f.mafHigh}, {"output", prefix}, {"formats", {"plink"}}}},
                     {"files", {prefix + ".bed", prefix + ".bim", prefix + ".fam", prefix + ".ancestry.tsv"}},
                     {"disease_models", Json::array()},
                     {"ld_pairs", Json::array()},
                     {"snps", snps},
                     {"populations", list}};
    // This temporary stream closes with the statement; the other files are complete once the
    // function returns and closes theirs.
    std::ofstream(dir.file(prefix + ".truth.json")) << truth.dump(2) << '\n';
}

}  // namespace tarvex::testing
