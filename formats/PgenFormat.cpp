// PLINK 2's fileset: PREFIX.pgen, PREFIX.pvar and PREFIX.psam.
//
// The .pgen is written in storage mode 0x01, the fixed-width mode whose bytes
// are a SNP-major PLINK 1 .bed: the magic bytes 6c 1b, the mode byte 01, then a
// SNP's individuals four to a byte. pgenlib reads it as a .pgen, taking the
// counts of SNPs and individuals from the .pvar and the .psam. The fixed-width
// hard-call mode 0x02 would cost a 12-byte header and a recoding of every byte
// (PLINK 2 counts ALT alleles where PLINK 1 counts A1's); mode 0x01 is the .bed
// layout as it stands, so a .pgen is written by the .bed's tiles at the .bed's
// speed, a missing call being the .bed's 01 that PLINK 2 reads as missing.
#include <algorithm>

#include "FormatFiles.h"
#include "FormatOpeners.h"
#include "VcfHeader.h"

namespace tarvex {

namespace {

// The .pvar: contig lines with each chromosome's length, then a line per SNP
// with the major allele as REF and the minor, which the codes count, as ALT,
// as the VCF has them; a panel's genetic positions in a CM column.
void WritePvar(const RunDescription& run, ResultFile& file) {
    Appender pvar(file);
    pvar.add("##source=tarvex\n");
    for (const Contig& contig : RunContigs(run)) pvar.format("##contig=<ID={},length={}>\n", contig.name, contig.length);
    if (const Panel* panel = run.panel.get()) {
        pvar.add("#CHROM\tPOS\tID\tREF\tALT\tCM\n");
        for (std::int32_t j = 1; j <= run.snps; ++j) {
            const PanelSnp& snp = panel->snps[static_cast<std::size_t>(j - 1)];
            pvar.format("{}\t{}\t{}\t{}\t{}\t{}\n", PanelChromosome(*panel, j), snp.position, PanelSnpName(*panel, j),
                        snp.major, snp.minor, snp.cM);
        }
    } else {
        pvar.add("#CHROM\tPOS\tID\tREF\tALT\n");
        for (std::int32_t j = 1; j <= run.snps; ++j) pvar.format("{}\t{}\t{}\tG\tA\n", kChromosome, j, SnpName{j});
    }
    pvar.flush();
}

// The .psam: family and individual (both the name, or a cohort member's own),
// no sex, and PHENO1: 2 for a case and 1 for a control, as PLINK 2 reads a
// binary phenotype, or the trait. Families name their members' family, father,
// mother and sex, as the .fam does.
void WritePsam(const RunDescription& run, ResultFile& file) {
    Appender psam(file);
    if (run.design.family.any()) {
        psam.add("#FID\tIID\tPAT\tMAT\tSEX\tPHENO1\n");
        for (std::int64_t i = 1; i <= run.individuals(); ++i) {
            std::string line;
            PedigreeFields(std::back_inserter(line), run, run.nameOf(i));
            std::replace(line.begin(), line.end(), ' ', '\t');
            psam.add(line);
            psam.add("\n");
        }
        psam.flush();
        return;
    }
    psam.add("#FID\tIID\tSEX\tPHENO1\n");
    for (std::int64_t i = 1; i <= run.individuals(); ++i) {
        const IndividualName name = run.nameOf(i);
        if (run.design.quantitative) psam.format("{}\t{}\tNA\t{}\n", FamilyId(name), IndividualId(name), run.traitOf(i));
        else psam.format("{}\t{}\tNA\t{}\n", FamilyId(name), IndividualId(name), name.status());
    }
    psam.flush();
}

void WritePvarAndPsam(const RunDescription& run, ResultFile& pvar, ResultFile& psam) {
    WritePvar(run, pvar);
    WritePsam(run, psam);
}

}  // namespace

std::unique_ptr<FormatWriter> OpenPgen(const std::string& pgen, const std::string& pvar, const std::string& psam,
                                       const RunDescription& run) {
    return OpenBedBody(pgen, pvar, psam, run, WritePvarAndPsam);
}

}  // namespace tarvex
