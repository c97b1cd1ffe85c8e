#pragma once
// A structured reference panel made by Debian's scrm: haplotypes of islands
// with migration between them (-I), written as a phased VCF of one chromosome,
// each sample two consecutive haplotypes of one island, and a table of each
// sample's island for [panel] populations.
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "Command.h"
#include "TempDir.h"

namespace tarvex::testing {

struct ScrmPanel {
    std::vector<std::vector<int>> haplotypes;   // [haplotype][SNP] 0 or 1
    std::vector<int> island;                    // each haplotype's island, 0-based
};

// `islands` of `perIsland` haplotypes (an even number) each over 1 Mb, with
// migration 4 N m, mutation and recombination 4 N mu and 4 N r over the region.
inline ScrmPanel MakeScrmPanel(const TempDir& dir, int islands, int perIsland, double migration, double theta,
                               double rho, int seed) {
    std::string command = "scrm " + std::to_string(islands * perIsland) + " 1 -t " + std::to_string(theta) + " -r " +
                          std::to_string(rho) + " 1000000 -I " + std::to_string(islands);
    for (int i = 0; i < islands; ++i) command += " " + std::to_string(perIsland);
    command += " " + std::to_string(migration) + " -p 8 -seed " + std::to_string(seed);
    const CommandResult made = RunIn(dir, command);
    if (made.status != 0) return {};
    std::istringstream in(made.out);
    ScrmPanel panel;
    std::string line;
    while (std::getline(in, line) && line.rfind("positions:", 0) != 0) {}
    while (std::getline(in, line) && !line.empty()) {
        std::vector<int> alleles;
        for (const char c : line) alleles.push_back(c == '1');
        panel.island.push_back(static_cast<int>(panel.haplotypes.size()) / perIsland);
        panel.haplotypes.push_back(std::move(alleles));
    }
    return panel;
}

// The panel as a phased VCF (sample i: haplotypes 2i and 2i + 1, named s<i>, SNP j at `spacing` j + 1,
// on a map of 1 cM/Mb) and its samples' islands as a table "sample<TAB>island name".
inline void WriteScrmPanel(const TempDir& dir, const ScrmPanel& panel, const std::vector<std::string>& names,
                           long spacing = 1000) {
    const std::size_t samples = panel.haplotypes.size() / 2, snps = panel.haplotypes.empty() ? 0 : panel.haplotypes[0].size();
    std::string vcf = "##fileformat=VCFv4.2\n##contig=<ID=1,length=1000000000>\n"
                      "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
                      "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT";
    std::string table;
    for (std::size_t i = 0; i < samples; ++i) {
        vcf += "\ts" + std::to_string(i);
        table += "s" + std::to_string(i) + "\t" + names[static_cast<std::size_t>(panel.island[2 * i])] + "\n";
    }
    vcf += "\n";
    for (std::size_t j = 0; j < snps; ++j) {
        vcf += "1\t" + std::to_string(spacing * static_cast<long>(j) + 1) + "\tv" + std::to_string(j + 1) + "\tA\tG\t.\tPASS\t.\tGT";
        for (std::size_t i = 0; i < samples; ++i)
            vcf += "\t" + std::to_string(panel.haplotypes[2 * i][j]) + "|" + std::to_string(panel.haplotypes[2 * i + 1][j]);
        vcf += "\n";
    }
    WriteFile(dir.file("panel.vcf"), vcf);
    WriteFile(dir.file("populations.tsv"), table);
}

}  // namespace tarvex::testing
