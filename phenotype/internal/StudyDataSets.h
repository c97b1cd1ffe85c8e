#pragma once
// The sampled study of a replicate as a data set in any of the formats tarvex
// simulate writes: its members in the cohort's order under their own FID and
// IID (a VCF's or BGEN's sample: the IID, or FID_IID where the cohort's IIDs
// repeat), at every SNP of the cohort, written by the formats' own writers. The
// cohort's SNPs are given to them as a reference panel's are, so that each
// format that carries them writes the cohort's IDs, places and alleles; the
// codes count the cohort's counted allele (a .bim's allele 1, a VCF's ALT).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Cohort.h"
#include "LayOutRun.h"
#include "Replicate.h"
#include "ResultFormat.h"

namespace tarvex::phenotype {

class StudyDataSets {
public:
    // Refuses (CohortError) a cohort with a variant whose alleles are not one
    // character each: the formats hold SNPs, and a .ped line two letters a call.
    // Refuses (PhenotypeRefusal) a study of up to `rows` members whose calls,
    // two bits each, are more than the memory this process may take.
    StudyDataSets(cohort::Cohort& cohort, std::vector<FormatKind> kinds, FormatOptions options, Schedule schedule,
                  std::int64_t rows);

    // Every file the data set named `study` (a prefix) is made of.
    std::vector<std::string> files(const std::string& study) const;
    // Whether a format of them writes a .pheno of its own beside its files.
    bool writesPheno() const;

    // Writes and commits replicate `r`'s data set as `study`.
    void write(const Replicate& r, bool quantitative, std::uint32_t seed, const std::string& study);

private:
    cohort::Cohort& m_cohort;
    std::vector<FormatKind> m_kinds;
    FormatOptions m_options;
    Schedule m_schedule;
    std::shared_ptr<const Panel> m_snps;
    bool m_pastesIds;   // the samples' one name FID_IID, not IID
};

}  // namespace tarvex::phenotype
