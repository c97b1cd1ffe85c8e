#pragma once
// A data set's realised statistics set against the truth it was made from,
// with a verdict per check: within sampling error or not.
#include <optional>
#include <string>
#include <vector>

#include "DataSet.h"
#include "Statistics.h"
#include "LdDecay.h"
#include "Structure.h"
#include "Truth.h"

namespace tarvex::report {

// A check passes when its p-value is at least this: a fault, not chance, fails it.
inline constexpr double kVerdictLevel = 0.001;

struct Verdict {
    std::string check;    // what was checked
    bool within = true;   // within sampling error
    double p = 1;         // the check's p-value
    std::string figure;   // the numbers behind it, for a person
    bool perSnp = false;  // judged on one SNP: the table of the worst SNPs shows it among others
    bool byBound = false; // judged against a fixed bound (the figure says which), not by a p-value
};

// Near: with a reference panel, a SNP within the tag window of a model SNP,
// associated through the panel's LD and so no background SNP.
enum class SnpRole { Background, Model, Ld, Near };

// How far from a model SNP a panel SNP may carry its association, in bases: the truth file's tag window.
constexpr std::int64_t kNearModel = 500000;

inline const char* RoleName(SnpRole role) {
    switch (role) {
        case SnpRole::Model: return "model";
        case SnpRole::Ld: return "LD";
        case SnpRole::Near: return "near a model SNP";
        default: return "background";
    }
}

struct SnpResult {
    std::int64_t controlsTyped = 0;   // controls with a genotype
    double controlMaf = 0;            // of the minor allele (code 3's), NaN with no controls
    double hweP = 1;                  // exact test in controls
    double mafZ = 0;                  // (controlMaf - set MAF) / its standard error; NaN without a set MAF
    double mafP = 1;                  // the exact two-sided binomial test of the minor allele count; NaN without a set MAF
    AllelicTest allelic;
    SnpRole role = SnpRole::Background;
};

// A tag of a model SNP in the data set: its allelic chi-square against the
// r² times the model SNP's that LD carries to it.
struct TagResult {
    TruthTag tag;
    AllelicTest observed;
    double expectedChiSquare = 0;
};

struct ModelSnp {
    std::int32_t position = 0;
    AllelicTest observed;
    double expectedOddsRatio = 0;   // the marginal odds ratio the model implies
    std::vector<TagResult> tags;    // with a reference panel
};

struct ModelResult {
    TruthModel model;
    bool inData = true;                  // every SNP of the model is in the data set
    std::vector<std::int64_t> caseCells, controlCells;
    std::vector<double> caseExpected;     // P(g | case)
    std::vector<double> controlExpected;  // P(g | control)
    std::vector<double> population;       // P(g): this generator draws controls from it
    GoodnessOfFit caseFit, controlFit, controlFitConditional;
    std::vector<ModelSnp> snps;
};

struct PairResult {
    TruthPair pair;
    bool inData = true;
    Correlation realised;   // in controls
    Correlation expected;   // of the pair's expected table, its standard error that of as many controls
    double low = 0, high = 0;   // 95% confidence interval of r^2
    double p = 1;           // against the expected table, by tables drawn from it
};

// The SNPs that stand out most, worst first: by Hardy-Weinberg p, by the MAF's
// |z| against its set MAF, and by allelic p among SNPs outside the models and
// LD pairs (with a truth).
// A SNP enters the pooled MAF check when its set MAF gives at least this many
// copies of each allele in controls; rarer SNPs are judged one by one, exactly.
inline constexpr double kPooledMafCopies = 10;

struct WorstSnps {
    std::vector<std::int32_t> hwe, maf, association;   // 1-based positions
};
inline constexpr std::size_t kWorstListed = 10;

// A quantitative trait's mean in one genotype cell of a model, with its 95%
// interval, against the model's value there on the trait's scale.
struct TraitCell {
    std::int64_t n = 0;
    double mean = 0, low = 0, high = 0;   // NaN with no individuals
    double expected = 0;                  // mean + sd sqrt(h2 / V_G) (value - E[value])
};

struct TraitModel {
    int number = 0;
    std::vector<TraitCell> cells;   // in cell order
    double chiSquare = 0, p = 1;
    int df = 0;
};

// The trait's regression on the models' summed genotype values G: given the
// genotypes its slope is normal about sd sqrt(h2 / V_G), and its residual
// variance a chi-square about sd^2 (1 - h2).
struct TraitResult {
    std::int64_t individuals = 0;        // with a trait and every model SNP called
    double realisedHeritability = 0;     // R^2 of the trait on G
    double low = 0, high = 0;            // its 95% interval
    double slope = 0, expectedSlope = 0, slopeP = 1;
    double residualSd = 0, expectedResidualSd = 0, residualP = 1;
    double p = 1;                        // of both, by Fisher's method
    std::vector<TraitModel> models;
};

struct Analysis {
    std::string dataSet;
    std::string kind;
    std::int64_t cases = 0, controls = 0, unknown = 0;
    std::vector<std::string> snpNames;
    std::optional<Truth> truth;
    std::vector<SnpResult> snps;
    Inflation inflation;      // over background SNPs (all SNPs without a truth)
    std::vector<ModelResult> models;
    std::vector<PairResult> pairs;
    std::vector<Verdict> verdicts;
    std::vector<std::string> notes;   // what the report could not check, and why
    WorstSnps worst;
    std::optional<LdDecay> ldDecay;   // with a reference panel
    // a quantitative trait: every individual is among `controls`, and no case-control check is made
    bool quantitative = false;
    std::optional<TraitResult> trait;
    std::optional<StructureResult> structure;   // with populations in the truth
    // Phenotypes drawn on a cohort: their truth; `models` then holds each replicate's model, in replicate order.
    std::optional<CohortTruth> cohort;
};

// Throws TruthError when the truth does not describe this data set.
// `threads` 0: one a core.
Analysis Analyse(const std::string& dataSet, const DataSetTally& tally, const std::optional<Truth>& truth,
                 unsigned threads = 0);

// The SNP positions whose codes the analysis needs column by column.
std::vector<std::int32_t> ChosenSnps(const std::optional<Truth>& truth);

}  // namespace tarvex::report
