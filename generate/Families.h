#pragma once
// Families with a known pedigree on the counter-based generator. The founders
// (each family's father and mother) are drawn as unrelated individuals are;
// each child takes one haplotype of each parent, its crossovers drawn on the
// genetic map (Haldane's: a Poisson number, uniform positions). Every draw is
// Philox of its place (the founder's phase at a SNP, a meiosis's crossovers,
// a family's founders and transmissions at the models' SNPs), so a block of
// any rows and SNPs makes the same codes on its own.
//
// Ascertainment is exact: at the model's SNPs a family's founders are drawn
// from P(F) P(M) E[f(child) | F, M]^a E[1 - f(child) | F, M]^(n - a) / norm,
// and each child's transmissions from those weighted by f (affected) or
// 1 - f (unaffected) of its genotype; the transmissions of one meiosis at the
// model's SNPs are linked by the map's recombination fractions, and the
// crossovers between them are drawn given how many (odd or even) there are.
#include <cstdint>
#include <memory>
#include <vector>

#include "GenotypeEngine.h"
#include "PanelEngine.h"
#include "PhiloxEngine.h"
#include "StudyCalls.h"

namespace tarvex {

// Where each SNP lies on the genetic map, in Morgans: 1 cM/Mb at the SNP's
// base-pair position (SNP j at position j, as the .bim and .map say), or, with
// a reference panel, SNP j's place `at[j - 1]` on the panel's map (PanelMeiosisMap).
struct MeiosisMap {
    std::int64_t snps = 0;
    std::shared_ptr<const std::vector<double>> at{};
    double morgans(std::int64_t snp) const {
        return at ? (*at)[static_cast<std::size_t>(snp - 1)] : static_cast<double>(snp) * 1e-8;
    }
    double length() const { return snps > 0 ? morgans(snps) - morgans(1) : 0; }
};

// A point of a meiosis where the transmitted haplotype is fixed (a model's SNP):
// at `morgans`, haplotype `which` (0 the parent's first, 1 its second).
struct FixedTransmission {
    double morgans = 0;
    int which = 0;
};

// One meiosis on the map from `from` to `to` (Morgans): the crossovers in order,
// and the haplotype transmitted before the first.
struct Meiosis {
    int first = 0;
    std::vector<double> crossovers;

    // The haplotype transmitted at `x`, `next` a cursor over the crossovers
    // (points asked for in order, from next = 0).
    int at(double x, std::size_t& next) const {
        while (next < crossovers.size() && crossovers[next] < x) ++next;
        return first ^ static_cast<int>(next & 1);
    }
};

// The draws of one meiosis, in order: counter (child, parent, run, Crossovers | n << 8).
class MeiosisDraws {
public:
    MeiosisDraws(std::uint32_t seed, std::uint32_t child, std::uint32_t parent, std::uint32_t run)
        : m_seed(seed), m_child(child), m_parent(parent), m_run(run) {}
    double next();

private:
    std::uint32_t m_seed, m_child, m_parent, m_run;
    std::uint32_t m_n = 0;
    PhiloxWords m_words{};
};

// Haldane's map: a Poisson number of crossovers with mean the interval's
// length, at uniform positions; between fixed points the number is drawn
// given its parity (odd where the haplotype changes).
Meiosis DrawMeiosis(MeiosisDraws& draws, double from, double to, const std::vector<FixedTransmission>& fixed);

// Haldane's recombination fraction of d Morgans.
double RecombinationFraction(double d);

// The founders and transmissions at the model's SNPs of every family, and the tables they are drawn from.
struct FamilyTables {
    int k = 0;                              // the model's SNPs (0: no model)
    std::vector<std::int32_t> positions;    // in entry order
    std::vector<int> byPlace;               // entry indices in map order
    std::vector<double> transmission;       // P(t) of each transmission mask (bit t: SNP t's second haplotype)
    std::vector<double> penetrance;         // by cell
    std::vector<double> pairs;              // cumulative weights of (father config, mother config), summing to 1
    std::vector<double> affection;          // of each pair: E[f | F, M]^a E[1 - f | F, M]^(n - a) (1 unascertained)
    bool ascertained = true;                // false: the population's families, no weight of f

    int configs() const { return 1 << (2 * k); }
    // A founder config holds haplotype 1 in bits 0 .. k - 1, haplotype 2 in bits k .. 2k - 1.
    unsigned haplotype(unsigned config, unsigned mask) const {
        const unsigned all = (1u << k) - 1;
        return ((config & all) & ~mask) | ((config >> k) & mask);
    }
    // The penetrance of the child with these two haplotypes.
    double risk(unsigned fromFather, unsigned fromMother) const;
};

// The tables of families of `design` at the run's (first) model: ascertained
// through their children's affection, or (not ascertained) as the population has them.
FamilyTables FamilyTablesOf(const RunDescription& run, const MeiosisMap& map, const FamilyDesign& design,
                            bool ascertained);

// The same at the model `model` (none: no model) whose SNPs' founders' MAFs are `mafs`.
FamilyTables FamilyTablesOf(const DiseaseModelSpec* model, const std::vector<double>& mafs, const MeiosisMap& map,
                            const FamilyDesign& design, bool ascertained);

// P(config) of a founder whose alleles at the model's SNPs are the minor ones with `mafs`, each on its own.
std::vector<double> ConfigProbabilities(const FamilyTables& tables, const std::vector<double>& mafs);

// The tables' pairs of founders drawn as P_father(F) P_mother(M) affection(F, M) / norm;
// throws where no pair has any weight.
void WeighPairs(FamilyTables& tables, const std::vector<double>& father, const std::vector<double>& mother,
                const FamilyDesign& design);

// A meiosis as a run holds it: the haplotype passed on first, the crossovers in order.
struct MeiosisView {
    int first = 0;
    const double* begin = nullptr;
    const double* end = nullptr;
};

// What a run draws of each family: at the model's SNPs, the founders' configs
// and the children's transmissions; every meiosis (2 c for child c's from its
// father, 2 c + 1 from its mother), drawn once, so that no block draws one again.
struct FamilyDraws {
    std::vector<std::uint16_t> father, mother;    // configs, by family
    std::vector<std::uint8_t> fromFather, fromMother;   // transmission masks, by child
    std::vector<std::uint8_t> firstHaplotype;     // by meiosis
    std::vector<std::size_t> crossoverStart;      // meiosis m's crossovers at [start[m], start[m + 1])
    std::vector<double> crossovers;               // in Morgans

    MeiosisView meiosis(std::size_t m) const {
        return {firstHaplotype[m], crossovers.data() + crossoverStart[m], crossovers.data() + crossoverStart[m + 1]};
    }
};

// Families keyed from `firstFamily` (0-based) on, their children from firstFamily * children.
FamilyDraws DrawFamilies(const FamilyTables& tables, const FamilyDesign& design, const MeiosisMap& map,
                         std::uint32_t seed, std::uint32_t run, std::int64_t firstFamily);

// Each child's sex, 1 or 2 with probability 1/2, children in family order.
std::vector<std::uint8_t> DrawChildSexes(std::uint32_t seed, std::uint32_t run, const FamilyDesign& design);

// What a family code source reads: the run's design and map, its tables and draws.
struct FamilyPlan {
    std::uint32_t seed = 1, run = 1;
    FamilyDesign design;
    MeiosisMap map;
    const FamilyTables* tables = nullptr;
    const FamilyDraws* draws = nullptr;
    CallCuts calls;   // missing calls and errors, made last
    std::int64_t firstFounder = 0;   // founder 2 f + p (0-based) is individual firstFounder + 2 f + p of the founders' source
    bool hiddenFounders = false;     // rows hold the children alone (relatives in a case-control sample)
};

// Fills blocks of the rows of `plan`'s families, its founders' codes from
// `founders` (individuals plan.firstFounder + 1 ... of that source).
std::unique_ptr<CodeSource> FamilyCodeSource(const FamilyPlan& plan, std::unique_ptr<CodeSource> founders);

// The engine of families: the Philox engine for the founders, the children made from them.
class FamilyEngine : public GenotypeEngine {
public:
    // With a reference panel the founders copy it, under `copying`.
    explicit FamilyEngine(std::uint32_t seed, CopyingModel copying = {})
        : m_seed(seed), m_copying(copying), m_founders(std::make_unique<PhiloxEngine>(seed)) {}

    void fillInMafs(const Study& study, GeneratorPosition& at, int run) override;
    void background(GeneratorPosition& at, const RunDescription& run) override;
    void diseaseModels(GeneratorPosition& at, const RunDescription& run) override;
    void ldPairs(GeneratorPosition& at, const RunDescription& run) override;
    std::unique_ptr<CodeSource> codeSource() override;
    std::unique_ptr<CodeSource> cleanCodeSource() override;
    bool makesRows() const override { return true; }

    const FamilyTables& tables() const { return m_tables; }
    const FamilyDraws& draws() const { return m_draws; }

private:
    std::uint32_t m_seed;
    std::uint32_t m_run = 1;
    CopyingModel m_copying;
    std::unique_ptr<GenotypeEngine> m_founders;   // the Philox engine, or with a panel the panel's
    std::vector<std::uint16_t> m_founderAlleles;   // with a panel: each founder's config, founder by founder
    RunDescription m_foundersRun;
    FamilyDesign m_design;
    MeiosisMap m_map;
    FamilyTables m_tables;
    FamilyDraws m_draws;
    CallCuts m_calls;
    FamilyPlan m_plan, m_cleanPlan;   // the second without missing calls and errors
};

// The engine of hidden relatives: the Philox engine for every row, the rows of
// the pairs of sibs made over it from founders of their own (individuals past
// the run's in the founders' draws): the cases' pairs affected sib pairs,
// the controls' pairs as the population has them (or unaffected, with
// controls_from "unaffected"). Calls are made last over the whole block.
class RelativesEngine : public GenotypeEngine {
public:
    // With a reference panel every row and every founder copies it, under `copying`.
    explicit RelativesEngine(std::uint32_t seed, CopyingModel copying = {})
        : m_seed(seed), m_copying(copying), m_unrelated(std::make_unique<PhiloxEngine>(seed)),
          m_founders(std::make_unique<PhiloxEngine>(seed)) {}

    void fillInMafs(const Study& study, GeneratorPosition& at, int run) override;
    void background(GeneratorPosition& at, const RunDescription& run) override;
    void diseaseModels(GeneratorPosition& at, const RunDescription& run) override;
    void ldPairs(GeneratorPosition& at, const RunDescription& run) override;
    std::unique_ptr<CodeSource> codeSource() override;
    std::unique_ptr<CodeSource> cleanCodeSource() override;
    bool makesRows() const override { return true; }

    struct Group {   // the cases' pairs or the controls' pairs
        std::int64_t firstRow = 1;   // of the files
        FamilyDesign design;
        FamilyTables tables;
        FamilyDraws draws;
        FamilyPlan plan;
    };

private:
    std::uint32_t m_seed;
    std::uint32_t m_run = 1;
    CopyingModel m_copying;
    std::unique_ptr<GenotypeEngine> m_unrelated, m_founders;   // Philox engines, or with a panel the panel's
    std::vector<std::uint16_t> m_founderAlleles;               // with a panel: each founder's config
    RunDescription m_unrelatedRun, m_foundersRun;
    MeiosisMap m_map;
    Group m_groups[2];
    CallCuts m_calls;
};

}  // namespace tarvex
