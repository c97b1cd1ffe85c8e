/*
 * Decides whether a large run that fell back on the exact generator deserves a notice, and words
 * it.
 */
#include "Notices.h"

#include <fmt/format.h>

namespace tarvex::scenario {

namespace {

// A quantitative study has one count; otherwise the first term is widened so that the sum is made
// in 64 bits.
std::int64_t IndividualsOf(const Scenario& s) {
    if (s.quantitative.value_or(false)) return s.individuals.value_or(0);
    return std::int64_t{s.cases.value_or(0)} + s.controls.value_or(0);
}

}  // namespace

std::string DefaultGeneratorNotice(const Scenario& scenario, const std::string& choosePhilox) {
    // 6000 cases and 4000 controls get the notice, 9999 individuals do not.
    if (scenario.generator || scenario.randomState || IndividualsOf(scenario) < kGridShowsFrom) return "";
    return fmt::format(
        "{} individuals with the exact generator, the default: it draws on a 0.0001 grid, so at MAF 0.05 its "
        "genotypes hold about 9% fewer minor-allele homozygotes than Hardy-Weinberg gives, which a Hardy-Weinberg "
        "test can see in a sample this large. The data set is made as asked; for a new study choose {} (asking "
        "for the exact generator by name keeps it and ends this notice)",
        IndividualsOf(scenario), choosePhilox);
}

}  // namespace tarvex::scenario
