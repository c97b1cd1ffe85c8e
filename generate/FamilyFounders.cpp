/*
 * Splits a run of families into the pieces its founders and meioses need. The founders become a
 * run of controls, two per family in family order, and keep the populations and ancestry rows of
 * the run of families. Separately, the families' draws at the model's SNPs are made population by
 * population and joined into one list, so family numbers run on across populations. Row arithmetic
 * ties the two together: family f's founders are the first two of its rows.
 */
#include "FamilyFounders.h"

#include <algorithm>
#include <memory>

namespace tarvex {

// Without population draws the founders' run is left untouched.
void UseFounderPopulations(const RunDescription& run, RunDescription& founders) {
    if (!run.populationDraws) return;
    const FamilyDesign& family = run.design.family;
    founders.design.populations = run.design.populations;
    for (PopulationSpec& population : founders.design.populations) {
        // Reads the family count before the next line clears it: 3 families give 6 controls and no
        // cases.
        population.controls = 2 * population.cases;
        population.cases = 0;
    }
    auto draws = std::make_shared<PopulationDraws>();
    draws->frequencies = run.populationDraws->frequencies;
    draws->models = run.populationDraws->models;
    const std::vector<double>& rows = run.populationDraws->proportions;
    if (!rows.empty()) {   // founder 2 f + p is row f * size + p of the families
        const std::size_t width = run.design.populations.size();
        // With families of 4 and 3 populations, family 1's two rows start at element 12 and land
        // at element 6, 6 values in all.
        draws->proportions.resize(static_cast<std::size_t>(2 * family.count) * width);
        for (std::int64_t f = 0; f < family.count; ++f)
            std::copy_n(rows.begin() + static_cast<std::ptrdiff_t>(f * family.size()) * static_cast<std::ptrdiff_t>(width),
                        2 * width, draws->proportions.begin() + static_cast<std::ptrdiff_t>(2 * f) * static_cast<std::ptrdiff_t>(width));
    }
    founders.populationDraws = std::move(draws);
}

namespace {

// Crossover offsets are relative to their own list, so they are shifted on joining: {0, 2, 3}
// joined with {0, 1} becomes {0, 2, 3, 4}. The leading 0 is stored once.
void Append(FamilyDraws& out, const FamilyDraws& more) {
    out.father.insert(out.father.end(), more.father.begin(), more.father.end());
    out.mother.insert(out.mother.end(), more.mother.begin(), more.mother.end());
    out.fromFather.insert(out.fromFather.end(), more.fromFather.begin(), more.fromFather.end());
    out.fromMother.insert(out.fromMother.end(), more.fromMother.begin(), more.fromMother.end());
    out.firstHaplotype.insert(out.firstHaplotype.end(), more.firstHaplotype.begin(), more.firstHaplotype.end());
    if (out.crossoverStart.empty()) out.crossoverStart.push_back(0);
    // Taken before the crossovers are appended, or the shift would count them too.
    const std::size_t base = out.crossovers.size();
    for (std::size_t m = 1; m < more.crossoverStart.size(); ++m) out.crossoverStart.push_back(base + more.crossoverStart[m]);
    out.crossovers.insert(out.crossovers.end(), more.crossovers.begin(), more.crossovers.end());
}

// The MAFs at the model's SNPs of the founder in row `row` (0-based) of an admixed population k:
// its proportions' mean of its sources' frequencies, summed in ascending order of the sources.
std::vector<double> AdmixedMafs(const RunDescription& run, std::size_t k, std::int64_t row,
                                const std::vector<std::int32_t>& positions) {
    const PopulationDraws& draws = *run.populationDraws;
    const std::size_t width = run.design.populations.size();
    std::vector<int> sources;
    for (const AncestrySource& source : run.design.populations[k].ancestry) sources.push_back(source.population);
    // A fixed order makes the rounded sum the same however the ancestry is listed.
    std::sort(sources.begin(), sources.end());
    const double* own = draws.proportions.data() + static_cast<std::size_t>(row) * width;
    std::vector<double> mafs;
    for (const std::int32_t position : positions) {
        double p = 0;
        // Proportions 0.25 and 0.75 of sources at 0.2 and 0.4 give 0.35.
        for (const int s : sources) p += own[s] * draws.frequencies[static_cast<std::size_t>(s)][static_cast<std::size_t>(position - 1)];
        mafs.push_back(p);
    }
    return mafs;
}

}  // namespace

FamilyDraws DrawPopulationFamilies(const RunDescription& run, const MeiosisMap& map, const FamilyDesign& design,
                                   std::uint32_t seed, std::uint32_t number, FamilyTables& tables) {
    const PopulationDraws& draws = *run.populationDraws;
    FamilyDraws out;
    std::int64_t first = 0;   // the population's first family, 0-based
    for (std::size_t k = 0; k < run.design.populations.size(); ++k) {
        const PopulationSpec& population = run.design.populations[k];
        const DiseaseModelSpec* model = draws.models[k].empty() ? nullptr : &draws.models[k].front();
        const std::vector<double> mafs = model ? model->mafs : std::vector<double>{};
        FamilyTables own = FamilyTablesOf(model, mafs, map, design, true);
        // Copied before empty populations are skipped and before any per-family weighing, so the
        // caller gets tables even if population 0 has no families.
        if (k == 0) tables = own;
        if (population.cases == 0) continue;
        // Without a model there are no MAFs to weigh, so admixed populations then take this path
        // too.
        if (!population.admixed() || !model) {
            FamilyDesign part = design;
            part.count = population.cases;
            Append(out, DrawFamilies(own, part, map, seed, number, first));
        } else {
            // each family's pairs of founders from its own two founders' MAFs
            FamilyDesign one = design;
            one.count = 1;
            for (std::int64_t f = first; f < first + population.cases; ++f) {
                const std::int64_t row = f * design.size();
                // The weights in `own` are replaced for each family, so this must precede its
                // draw.
                WeighPairs(own, ConfigProbabilities(own, AdmixedMafs(run, k, row, model->positions)),
                           ConfigProbabilities(own, AdmixedMafs(run, k, row + 1, model->positions)), design);
                Append(out, DrawFamilies(own, one, map, seed, number, f));
            }
        }
        // Populations of 3 and 2 families start at families 0 and 3.
        first += population.cases;
    }
    return out;
}

MeiosisMap PanelMeiosisMap(const Panel& panel) {
    auto at = std::make_shared<std::vector<double>>(panel.snps.size());
    double offset = 0;
    for (std::size_t s = 0; s < panel.snps.size(); ++s) {
        const PanelSnp& snp = panel.snps[s];
        // After a chromosome ending at 1.5 Morgans, the next one's SNP at 2 cM lies at 21.52.
        if (s > 0 && snp.chromosome != panel.snps[s - 1].chromosome) offset = (*at)[s - 1] + kChromosomeGap;
        // a map's positions never fall back: flat where they would
        const double x = offset + snp.cM / 100;
        (*at)[s] = s > 0 ? std::max(x, (*at)[s - 1]) : x;
    }
    return MeiosisMap{panel.snpCount(), std::move(at)};
}

// A panel's source reads the engine's plan by reference, so the engine must outlive it and not
// start another run meanwhile.
std::unique_ptr<CodeSource> FounderSource(GenotypeEngine& founders) {
    if (auto* panel = dynamic_cast<PanelEngine*>(&founders)) return panel->phasedSource();
    return founders.codeSource();
}

}  // namespace tarvex
