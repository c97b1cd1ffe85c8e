#pragma once
// A study: everything that names a data set series, as one immutable value.
// The entries are resolved (positions, tables, MAFs the entries set), the
// design is chosen, nothing depends on which front end asked for it. The
// engines, the formats, the truth file and the recipe read this value; only
// the generator's position moves while the runs are made.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Genetics.h"
#include "Pedigree.h"
#include "Panel.h"
#include "Philox.h"
#include "Populations.h"
#include "Random.h"
#include "Registry.h"

namespace tarvex {

struct DiseaseModelSpec {
    int number = 0;                        // the model's number m, 1-based
    std::vector<std::int32_t> positions;   // SNP t of the model at positions[t-1], in entry order
    std::vector<double> mafs;              // their MAFs
    std::vector<double> penetrance;        // 3^k values in cell order
    std::vector<double> bounds;            // cumulative B_0 .. B_n, B_0 = 0 (a run's, from its MAFs)
    std::vector<double> controlBounds;     // the same of P(g) (1 - f(g)), for unaffected controls

    int k() const { return static_cast<int>(positions.size()); }
    // The first cell c with B_(c-1) <= u < B_c, or 0 when there is none.
    int cellFor(double u) const { return CellIn(bounds, u); }
    int controlCellFor(double u) const { return CellIn(controlBounds, u); }
    static int CellIn(const std::vector<double>& bounds, double u);
};

struct LdPairSpec {
    int number = 0;                        // the pair's number n, 1-based
    std::int32_t anchor = 0;               // Position 1
    std::int32_t partner = 0;              // Position 2
    double anchorMaf = 0;
    double partnerMaf = 0;
    double r2 = 0;
    std::array<CodeBounds, 3> byAnchorCode{};   // the partner's bounds for anchor code 1, 2, 3 (a run's)
};

// How the study is carried out beyond the genotypes the models imply.
struct StudyDesign {
    // Calls as a study makes them: each missing with probability missingRate,
    // each called one replaced by one of the two other genotypes with
    // probability errorRate. missingCode: the character the text and GAMETES
    // layouts write for a missing call, 0 if none.
    double missingRate = 0;
    double errorRate = 0;
    char missingCode = 0;
    // The individuals of each run in a random order of the seed's.
    bool shuffle = false;
    // Controls at the models' SNPs drawn from P(g | control) of each model
    // instead of the population's P(g) (the counter-based generator only).
    bool unaffectedControls = false;
    // Heterogeneity: each model's share of the cases, in model order (empty:
    // every model acts on every case).
    std::vector<double> shares{};
    // A quantitative trait instead of case-control status: the models' tables
    // hold genotype values, and the trait has this heritability, mean and sd.
    bool quantitative = false;
    double heritability = 0, traitMean = 0, traitSd = 1;
    // Structured or admixed populations, in the scenario's order (empty: one
    // homogeneous population, as before); the counts are the study's in sum.
    std::vector<PopulationSpec> populations{};
    // Admixed populations on a reference panel: their ancestry changes along the map
    // in tracts, and PREFIX.msp.tsv beside the truth file gives each haplotype's.
    bool ancestryTracts = false;
    // Families of a known pedigree in place of unrelated individuals (the counter-based generator only).
    FamilyDesign family{};
    // Pairs of full sibs hidden among the cases and among the controls (the counter-based generator only).
    RelativesDesign relatives{};

    // The rows are known by the samples file beside the truth alone: their
    // names tell no status (their order drawn), or a case's cause is drawn.
    bool rowsNeedSamplesFile() const { return shuffle || !shares.empty(); }
};

struct Study {
    std::int32_t cases = 0;
    std::int32_t controls = 0;
    std::int32_t snps = 0;
    double mafLow = 0;
    double mafHigh = 0;
    std::string fileName;
    std::vector<DiseaseModelSpec> models;   // as entered: positions, tables and the MAFs then
    std::vector<LdPairSpec> pairs;
    // The reference panel whose SNPs these are (SNP j is its SNP j - 1), or none.
    std::shared_ptr<const Panel> panel;
    StudyDesign design;
    GeneratorKind generator = GeneratorKind::Exact;
    std::uint32_t seed = 1;   // the counter-based draws' key

    std::int64_t individuals() const { return std::int64_t{cases} + controls; }
};

// Where a series stands in its draws: what moves from run to run while the
// study stays as it is.
struct GeneratorPosition {
    CRandom random;                  // the exact generator
    std::uint64_t positionDraws = 0; // the counter-based draws of random positions taken so far
    // SNP j's MAF at [j] (element 0 unused): those the entries set and those
    // earlier runs drew, 0 where the next run draws one. Runs of a series
    // carry them on, as consecutive presses of "Simulation" do.
    Registry<double> snpMafs;
};

}  // namespace tarvex
