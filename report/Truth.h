#pragma once
// What a data set was made of, as its PREFIX.truth.json tells it.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Errors.h"

namespace tarvex::report {

class TruthError : public ErrorOf<ErrorKind::InputFile> {
public:
    using ErrorOf::ErrorOf;
};

// A panel SNP that tags a model SNP: r² >= 0.5 over the panel's haplotypes, within 500 kb.
struct TruthTag {
    std::int32_t position = 0;
    std::string id;
    std::int64_t distance = 0;   // bases from the model SNP
    double r2 = 0;
};

struct TruthModel {
    int number = 0;
    std::vector<std::int32_t> positions;   // SNP t of the model at t - 1
    std::vector<double> mafs;
    std::vector<double> penetrance;        // 3^k cells; with a quantitative trait the genotype values
    double prevalence = 0;
    std::optional<double> heritability;
    std::vector<std::vector<TruthTag>> tags;   // with a reference panel: each model SNP's, else empty
    std::optional<double> share;           // heterogeneity: the share of the cases this model caused
};

struct TruthPair {
    int number = 0;
    std::int32_t anchor = 0, partner = 0;
    double anchorMaf = 0, partnerMaf = 0, r2 = 0, maxR2 = 0;
};

// A quantitative trait: mean + sd * (sqrt(h2 / V_G) * (G - E[G]) + sqrt(1 - h2) * z), G the sum of the
// models' genotype values, V_G its variance in the population (the models independent), z standard normal.
struct TruthTrait {
    double heritability = 0;            // the target h2
    double mean = 0, sd = 1;
    double geneticVariance = 0;         // V_G
    double realisedHeritability = 0;    // as the generator found it from the clean calls
};

// The reference panel a data set's background was copied from.
struct TruthPanel {
    std::string file;        // as the truth file names it, resolved against its folder
    std::string sha256;
    std::string region;      // "" : the whole panel
    double minMaf = 0;
    std::int64_t snps = 0;
    std::int64_t haplotypes = 0;
    double ne = 0;           // the copying model's effective population size, from the recipe
};

struct Truth {
    std::string path;
    std::optional<std::uint32_t> seed;
    std::string version;
    std::int64_t cases = 0, controls = 0, snps = 0;
    std::optional<TruthTrait> trait;   // a quantitative trait: no cases, its individuals as `controls`
    std::vector<TruthModel> models;
    std::vector<TruthPair> pairs;
    std::vector<double> snpMafs;   // SNP j's set MAF at j - 1
    // with a reference panel: SNP j's chromosome and position at j - 1, else empty
    std::vector<std::string> snpChromosomes;
    std::vector<std::int64_t> snpPositions;
    std::vector<double> snpCm;   // with a panel: each SNP's place on the genetic map
    std::optional<TruthPanel> panel;
    // the calls as the study made them ("calls"): absent, every call was made and right
    double missingRate = 0, errorRate = 0;
    char missingCode = 0;   // how a text file writes a missing call, 0: not given
    // controls_from "unaffected": controls at the models' SNPs follow P(g | control), not P(g)
    bool unaffectedControls = false;
    // heterogeneity: the side file that gives each row's cause, beside the truth file
    std::string samplesPath;
};

// Throws TruthError naming the file and what is wrong with it.
Truth ReadTruth(const std::string& path);

}  // namespace tarvex::report
