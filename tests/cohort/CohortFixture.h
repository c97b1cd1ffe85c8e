#pragma once
// Cohorts the tests make with tarvex itself from the shapeit4 example's panel:
// a small one in every layout a cohort is read from, and a large PLINK fileset.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Command.h"
#include "TempDir.h"

#ifndef TARVEX_SHAPEIT_PANEL
#define TARVEX_SHAPEIT_PANEL ""
#define TARVEX_SHAPEIT_MAP ""
#endif

namespace tarvex::testing {

inline const std::string kTarvex = std::string("'") + TARVEX_CLI + "'";

#define NEED_SHAPEIT()                          \
    if (std::string(TARVEX_SHAPEIT_PANEL).empty()) GTEST_SKIP() << "the shapeit4-example panel is not installed"

// `members` individuals over 20:1000000-2000000 of the panel, as PREFIX.bed/.bim/.fam and
// any other formats named; made once per folder.
inline void MakeCohort(const TempDir& dir, const std::string& prefix, int members, const std::string& formats,
                       const std::string& more = "") {
    const CommandResult r = RunIn(dir, kTarvex + " simulate --quiet --no-truth --panel '" + TARVEX_SHAPEIT_PANEL +
                                           "' --region 20:1000000-2000000 --min-maf 0.01 --cases 0 --controls " +
                                           std::to_string(members) + " --seed 11 --format " + formats + " -o " +
                                           prefix + ".txt " + more);
    ASSERT_EQ(r.status, 0) << r.err;
    std::remove(dir.file(prefix + ".pheno").c_str());
}

// `tarvex phenotype --quiet COHORT s.toml OPTIONS`, the scenario written to s.toml first.
inline CommandResult Phenotype(const TempDir& dir, const std::string& cohort, const std::string& scenario,
                        const std::string& options) {
    WriteFile(dir.file("s.toml"), scenario);
    return RunIn(dir, kTarvex + " phenotype --quiet " + cohort + " s.toml " + options);
}

inline std::vector<std::vector<std::string>> Table(const std::string& path) {
    std::vector<std::vector<std::string>> rows;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> fields;
        std::size_t start = 0;
        for (std::size_t end; (end = line.find(' ', start)) != std::string::npos; start = end + 1)
            fields.push_back(line.substr(start, end - start));
        fields.push_back(line.substr(start));
        rows.push_back(fields);
    }
    return rows;
}

// A .pheno's replicate columns, without the members' names.
inline std::vector<std::string> PhenoColumns(const std::string& path) {
    std::vector<std::string> lines;
    for (const auto& row : Table(path)) {
        std::string line;
        for (std::size_t c = 2; c < row.size(); ++c) line += row[c] + " ";
        lines.push_back(line);
    }
    return lines;
}

inline nlohmann::json ReadJson(const std::string& path) {
    std::ifstream in(path);
    return nlohmann::json::parse(in);
}

}  // namespace tarvex::testing

namespace tarvex::testing {

// PREFIX.pgen of storage mode 0x01: a SNP-major .bed's bytes as they are, its
// .bim as the .pvar and its .fam as the .psam (PLINK 2 reads both without a header).
inline void CopyAsBedPgen(const TempDir& dir, const std::string& from, const std::string& to) {
    std::filesystem::copy_file(dir.file(from + ".bed"), dir.file(to + ".pgen"));
    std::filesystem::copy_file(dir.file(from + ".bim"), dir.file(to + ".pvar"));
    std::filesystem::copy_file(dir.file(from + ".fam"), dir.file(to + ".psam"));
}

// PREFIX.pgen of storage mode 0x02 (a 12-byte header, the calls as ALT's
// copies, 3 missing), with a headed .pvar (ALT the .bim's allele 1) and .psam.
inline void CopyAsFixedWidthPgen(const TempDir& dir, const std::string& from, const std::string& to) {
    const std::string bed = ReadFile(dir.file(from + ".bed"));
    std::string pvar = "##fileformat=PVARv1.0\n#CHROM\tPOS\tID\tREF\tALT\n", psam = "#IID\tSEX\n";
    std::uint32_t m = 0, n = 0;
    {
        std::ifstream bim(dir.file(from + ".bim"));
        for (std::string c, id, cm, bp, a1, a2; bim >> c >> id >> cm >> bp >> a1 >> a2; ++m)
            pvar += c + "\t" + bp + "\t" + id + "\t" + a2 + "\t" + a1 + "\n";
        std::ifstream fam(dir.file(from + ".fam"));
        for (std::string fid, iid, rest; fam >> fid >> iid && std::getline(fam, rest); ++n) psam += iid + "\tNA\n";
    }
    std::string pgen = {'\x6c', '\x1b', '\x02'};
    for (const std::uint32_t word : {m, n})
        for (int b = 0; b < 4; ++b) pgen += static_cast<char>((word >> (8 * b)) & 0xff);
    pgen += '\0';
    constexpr unsigned char kToAltCopies[4] = {2, 3, 1, 0};   // .bed 00 hom A1, 01 missing, 10 het, 11 hom A2
    for (std::size_t at = 3; at < bed.size(); ++at) {
        const auto byte = static_cast<unsigned char>(bed[at]);
        unsigned char out = 0;
        for (int s = 0; s < 4; ++s) out = static_cast<unsigned char>(out | kToAltCopies[(byte >> (2 * s)) & 3] << (2 * s));
        pgen += static_cast<char>(out);
    }
    WriteFile(dir.file(to + ".pgen"), pgen);
    WriteFile(dir.file(to + ".pvar"), pvar);
    WriteFile(dir.file(to + ".psam"), psam);
}

// 4000 members in every layout: c (plink), c.vcf, c.vcf.gz, c.bcf, c1.pgen, c2.pgen; made once.
inline const TempDir& SmallCohort() {
    static const std::unique_ptr<TempDir> dir = [] {
        auto d = std::make_unique<TempDir>();
        MakeCohort(*d, "c", 4000, "plink,vcf,vcf.gz,bcf");
        CopyAsBedPgen(*d, "c", "c1");
        CopyAsFixedWidthPgen(*d, "c", "c2");
        return d;
    }();
    return *dir;
}

}  // namespace tarvex::testing
