#include "LocalAncestryFile.h"

#include <algorithm>

#include "FormatFiles.h"
#include "ResultFormat.h"

namespace tarvex {

namespace {

constexpr std::size_t kFlush = std::size_t{1} << 20;

// A haplotype's change of ancestry: from SNP `snp` on, column `column` has code `code`.
struct Change {
    std::int32_t snp;
    std::int32_t column;
    std::int32_t code;
};

}  // namespace

std::string LocalAncestryPath(const std::string& output) { return OutputPrefix(output) + ".msp.tsv"; }

void WriteLocalAncestry(ResultFile& file, const RunDescription& run) {
    const std::vector<PopulationSpec>& populations = run.design.populations;
    const AncestryTracts& tracts = run.populationDraws->tracts;
    const Panel& panel = *run.panel;
    // the codes: the unadmixed populations in order
    std::vector<int> codeOf(populations.size(), -1);
    std::vector<std::string> codeText;
    Appender out(file, kFlush);
    out.add("#Subpopulation order/codes:");
    for (std::size_t k = 0; k < populations.size(); ++k) {
        if (populations[k].admixed()) continue;
        codeOf[k] = static_cast<int>(codeText.size());
        out.format("{}{}={}", codeText.empty() ? " " : "\t", populations[k].name, codeOf[k]);
        codeText.push_back(fmt::format("{}", codeOf[k]));
    }
    out.add("\n#chm\tspos\tepos\tsgpos\tegpos\tn snps");
    // the admixed individuals' haplotypes, in the files' order, and every change of their ancestry
    std::vector<Change> changes;
    std::int32_t columns = 0;
    for (std::int64_t row = 1; row <= run.individuals(); ++row) {
        const std::int64_t i = run.individualOf(row);
        if (!populations[static_cast<std::size_t>(PopulationOfIndividual(populations, run.cases, i))].admixed()) continue;
        const IndividualName name = run.nameOf(row);
        out.format("\t{}.0\t{}.1", name, name);
        for (int hap = 0; hap < 2; ++hap, ++columns)
            for (const TractStart& t : tracts.of(i, hap))
                changes.push_back({t.snp, columns, codeOf[static_cast<std::size_t>(t.population)]});
    }
    out.add("\n");
    std::sort(changes.begin(), changes.end(), [](const Change& a, const Change& b) { return a.snp < b.snp; });
    // a line's codes, each "\tC" of one digit where fewer than ten codes are
    const bool narrow = codeText.size() <= 10;
    std::vector<int> codes(static_cast<std::size_t>(columns), 0);
    std::string line(narrow ? 2 * static_cast<std::size_t>(columns) : 0, '\t');
    const auto snpCount = static_cast<std::int32_t>(panel.snpCount());
    for (std::size_t c = 0; c < changes.size();) {
        const std::int32_t start = changes[c].snp;
        for (; c < changes.size() && changes[c].snp == start; ++c) {
            codes[static_cast<std::size_t>(changes[c].column)] = changes[c].code;
            if (narrow) line[2 * static_cast<std::size_t>(changes[c].column) + 1] = static_cast<char>('0' + changes[c].code);
        }
        // the stretch runs to the next change or its chromosome's end (which a change opens)
        const std::int32_t next = c < changes.size() ? changes[c].snp : snpCount;
        const PanelSnp& first = panel.snps[static_cast<std::size_t>(start)];
        const PanelSnp& last = panel.snps[static_cast<std::size_t>(next - 1)];
        out.format("{}\t{}\t{}\t{}\t{}\t{}", panel.chromosomes[static_cast<std::size_t>(first.chromosome)], first.position,
                   last.position, first.cM, last.cM, next - start);
        if (narrow) out.add(line);
        else
            for (const int code : codes) out.format("\t{}", codeText[static_cast<std::size_t>(code)]);
        out.add("\n");
    }
    out.flush();
}

}  // namespace tarvex
