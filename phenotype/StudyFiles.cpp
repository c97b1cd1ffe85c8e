/*
 * Prints all replicates as one space-separated table, a row a cohort member and a column a
 * replicate, each cell chosen by the member's role.
 */
#include <fmt/format.h>

#include "Replicate.h"
#include "ResultFile.h"

namespace tarvex::phenotype {

namespace {

std::string PhenoValue(const Replicate& r, std::size_t i, bool quantitative) {
    const Role role = r.roles[i];
    // Tested before the trait, so that a member outside the study gets -9 in a quantitative run
    // too.
    if (role == Role::Excluded || role == Role::Unsampled) return "-9";
    if (quantitative) return TraitText(r.traits[i]);
    return role == Role::Case ? "2" : "1";
}

}  // namespace

// 1.23456789012 gives 1.23456789, and 1.5 stays 1.5, without padding zeros.
std::string TraitText(double value) { return fmt::format("{:.9g}", value); }

void WritePheno(const cohort::Cohort& cohort, const std::vector<Replicate>& replicates, bool quantitative,
                const std::string& path) {
    ResultFile file(path);
    std::string text = "FID IID";
    for (const Replicate& r : replicates) text += fmt::format(" P{}", r.run);
    text += "\n";
    for (std::size_t i = 0; i < cohort.samples().size(); ++i) {
        text.append(cohort.samples()[i].fid).append(" ").append(cohort.samples()[i].iid);
        for (const Replicate& r : replicates) text.append(" ").append(PhenoValue(r, i, quantitative));
        text += "\n";
        // Passes the text on once it exceeds 1 MiB, so the string never holds a large cohort's
        // whole table.
        if (text.size() > (1 << 20)) file.append(text.data(), text.size()), text.clear();
    }
    file.append(text.data(), text.size());
    file.commit();
}

}  // namespace tarvex::phenotype
