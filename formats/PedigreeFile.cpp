#include "PedigreeFile.h"

#include "FormatFiles.h"
#include "ResultFormat.h"

namespace tarvex {

namespace {

std::string_view StatusWord(int status) {
    return status == 2 ? "affected" : status == 1 ? "unaffected" : "unknown";
}

}  // namespace

std::string PedigreePath(const std::string& output) { return OutputPrefix(output) + ".pedigree.tsv"; }

void WritePedigree(ResultFile& file, const RunDescription& run) {
    Appender out(file, std::size_t{64} << 10);
    out.add("family\tindividual\tfather\tmother\tsex\trole\tstatus\n");
    const FamilyDesign& design = run.design.family;
    for (std::int64_t i = 1; i <= run.individuals(); ++i) {
        const IndividualName name = run.nameOf(i);
        const FamilyMember& m = name.member;
        const auto parent = [&](int slot) {
            return m.slot < 2 ? std::string("0") : fmt::format("{}", run.nameOf(RowOfMember(design, m.family, slot)));
        };
        out.format("fam{}\t{}\t{}\t{}\t{}\t{}\t{}\n", m.family, name, parent(0), parent(1), run.sexOf(m),
                   RoleName(m.role()), StatusWord(name.status()));
    }
    out.flush();
}

}  // namespace tarvex
