// PLINK's text fileset: a .ped line per individual, a .map line per SNP.
#include <fmt/format.h>

#include "FormatFiles.h"
#include "FormatOpeners.h"
#include "IndividualLines.h"
#include "LayoutKernels.h"

namespace tarvex {

namespace {

// With a reference panel, each SNP's own alleles in place of G (major) and A (minor),
// as its .map line's SNP has them in the .bim and the VCF.
void PanelLetters(const Panel& panel, std::int64_t firstSnp, char* out, std::int64_t count) {
    for (std::int64_t c = 0; c < count; ++c) {
        const PanelSnp& snp = panel.snps[static_cast<std::size_t>(firstSnp - 1 + c)];
        for (char* allele : {out + kPedGenotypeBytes * c + 1, out + kPedGenotypeBytes * c + 3})
            *allele = *allele == 'G' ? snp.major : *allele == 'A' ? snp.minor : *allele;
    }
}

template <class Out>
Out FamilyFields(Out out, const IndividualName& name) {
    return fmt::format_to(out, kFamilyFields, FamilyId(name), IndividualId(name), name.status());
}

// The first six fields of the line of a case (or of a control); of either, named ind<k>, when names tell no status.
NumberedLength FamilyFieldsLength(bool isCase, bool anonymous) {
    return NumberedLength::Measure(
        [&](auto out, std::int64_t k) { FamilyFields(out, IndividualName{isCase, k, anonymous}); });
}

// The PLINK text fileset: PREFIX.ped, a line per individual ("case1 case1 0 0 0 2"
// and two alleles per SNP), and PREFIX.map, a line per SNP.
class PedFormat : public IndividualLines {
public:
    PedFormat(const std::string& ped, const std::string& map, const RunDescription& run)
        : IndividualLines(ped, run,
                          {.casePrefix = FamilyFieldsLength(true, run.anonymous()),
                           .controlPrefix = FamilyFieldsLength(false, run.anonymous()),
                           .codeBytes = kPedGenotypeBytes, .caseEnd = "\n", .controlEnd = "\n"},
                          false),
          m_map(map) {
        if (run.design.family.any())
            takePrefixLengths([&](std::int64_t i) {
                std::string fields;
                PedigreeFields(std::back_inserter(fields), run, run.nameOf(i));
                return std::ssize(fields);
            });
        else if (run.givenNames)   // a cohort's members: names of their own lengths
            takePrefixLengths([&](std::int64_t i) {
                std::string fields;
                FamilyFields(std::back_inserter(fields), run.nameOf(i));
                return std::ssize(fields);
            });
    }

    void finish() override {
        Appender out(m_map);
        if (const Panel* panel = m_run.panel.get())
            for (std::int32_t j = 1; j <= m_run.snps; ++j)
                out.format("{} {} {} {}\n", PanelChromosome(*panel, j), PanelSnpName(*panel, j),
                           panel->snps[static_cast<std::size_t>(j - 1)].cM, panel->snps[static_cast<std::size_t>(j - 1)].position);
        else
            for (std::int32_t j = 1; j <= m_run.snps; ++j) out.format("1 {} 0 {}\n", SnpName{j}, j);
        out.flush();
    }
    std::vector<ResultFile*> files() override { return {&m_file, &m_map}; }

private:
    char* prefix(const IndividualName& name, char* out) const override {
        if (name.inFamily()) return PedigreeFields(out, m_run, name);
        return FamilyFields(out, name);
    }
    void codes(const CodeRow& row, char* out, std::int64_t firstSnp, std::int64_t count) const override {   // codes a byte each
        PedAlleles(row.codes, out, static_cast<std::size_t>(count));
        if (const Panel* panel = m_run.panel.get()) PanelLetters(*panel, firstSnp, out, count);
    }

    ResultFile m_map;
};

}  // namespace

std::unique_ptr<FormatWriter> OpenPed(const std::string& ped, const std::string& map, const RunDescription& run) {
    return std::make_unique<PedFormat>(ped, map, run);
}

}  // namespace tarvex
