// Admixed populations on a reference panel through `tarvex simulate`: each
// haplotype's ancestry comes in tracts along the map, whose lengths follow
// the exponential law of T generations; each tract copies its source's panel
// haplotypes alone; the report finds the individuals' global ancestry; the
// local-ancestry file (.msp.tsv) is the same on any threads and ranks and
// again from the truth file; and bad tables are refused with their line.
#include <gtest/gtest.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Command.h"
#include "ScrmPanel.h"

using namespace tarvex::testing;

namespace {

const std::string kTarvex = std::string("'") + TARVEX_CLI + "'";

bool Installed(const TempDir& dir, const std::string& tool) { return RunIn(dir, "command -v " + tool).status == 0; }

// Two islands of 20 haplotypes, about 13000 SNPs 25 kb apart: 3.3 Morgans at 1 cM/Mb.
ScrmPanel LongPanel(const TempDir& dir) {
    ScrmPanel panel = MakeScrmPanel(dir, 2, 20, 0.2, 1000, 1000, 5);
    WriteScrmPanel(dir, panel, {"A", "B"}, 25000);
    return panel;
}

// A, B and AB (admixed from A and B) of these sizes, on the panel above; `top` adds top-level keys.
std::string Scenario(int ofA, int ofB, int ofAB, const std::string& ancestry, const std::string& top = "") {
    const auto population = [](const char* name, int n) {
        return fmt::format("[[population]]\nname = \"{}\"\ncases = {}\ncontrols = {}\n", name, n / 2, n - n / 2);
    };
    return "seed = 3\noutput = \"d.txt\"\n" + top + "[panel]\nfile = \"panel.vcf\"\npopulations = \"populations.tsv\"\nmiscopy = 0\n" +
           population("A", ofA) + population("B", ofB) + population("AB", ofAB) + ancestry + "\n";
}

// The .msp.tsv: its codes' line, its header's haplotype columns, and per line
// the first SNP's cM, the SNP count and each haplotype's code.
struct Msp {
    std::string codes;
    std::vector<std::string> haplotypes;
    std::vector<double> startCm, endCm;
    std::vector<int> snps;
    std::vector<std::string> calls;   // per line, a character per haplotype
};

Msp ReadMsp(const std::string& path) {
    Msp msp;
    std::istringstream in(ReadFile(path));
    std::string line;
    std::getline(in, msp.codes);
    std::getline(in, line);
    std::vector<std::string> header;
    for (std::istringstream words(line); std::getline(words, line, '\t');) header.push_back(line);
    msp.haplotypes.assign(header.begin() + std::min<std::ptrdiff_t>(6, std::ssize(header)), header.end());
    while (std::getline(in, line)) {
        std::vector<std::string> cells;
        for (std::istringstream words(line); std::getline(words, line, '\t');) cells.push_back(line);
        msp.startCm.push_back(std::stod(cells[3]));
        msp.endCm.push_back(std::stod(cells[4]));
        msp.snps.push_back(std::stoi(cells[5]));
        std::string calls;
        for (std::size_t c = 6; c < cells.size(); ++c) calls += cells[c];
        msp.calls.push_back(std::move(calls));
    }
    return msp;
}

// Each row's minor-allele counts from the text layout (codes 1 .. 3, the status last).
std::vector<std::vector<int>> TextRows(const std::string& path) {
    const std::string text = ReadFile(path);
    std::vector<std::vector<int>> rows;
    for (std::size_t start = 0, end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
        std::vector<int> codes;
        for (std::size_t at = start; at < end; at += 2) codes.push_back(text[at] - '1');
        codes.pop_back();
        rows.push_back(std::move(codes));
    }
    return rows;
}

}  // namespace

// Shares 0.7 and 0.3, T = 20, no spread: a tract of A ends at 20 * 0.3 per
// Morgan, one of B at 20 * 0.7 (mean 1/6 and 1/14 Morgan). Over every tract that
// starts at least c = 3 means before the chromosome's end (so that none is cut
// by the end below c), the lengths below c follow 1 - exp(-lambda x): a
// Kolmogorov-Smirnov distance under its 1 % bound, for A and for B alike.
TEST(TractsCli, TractLengthsFollowTheExponentialLawOfTGenerations) {
    TempDir dir;
    if (!Installed(dir, "scrm")) GTEST_SKIP() << "scrm is not installed (scripts/setup installs it)";
    ASSERT_EQ(LongPanel(dir).haplotypes.size(), 40u);
    WriteFile(dir.file("s.toml"), Scenario(0, 0, 300, "ancestry = { A = 0.7, B = 0.3 }\ngenerations = 20"));
    const CommandResult r = RunIn(dir, kTarvex + " simulate s.toml --quiet");
    ASSERT_EQ(r.status, 0) << r.err;
    const Msp msp = ReadMsp(dir.file("d.msp.tsv"));
    EXPECT_EQ(msp.codes, "#Subpopulation order/codes: A=0\tB=1");
    ASSERT_EQ(msp.haplotypes.size(), 600u);
    EXPECT_EQ(msp.haplotypes[0], "case1.0");
    EXPECT_EQ(msp.haplotypes[301], "control1.1");
    const double end = msp.endCm.back() / 100;   // Morgans

    for (const auto& [code, lambda] : {std::pair{'0', 20 * 0.3}, std::pair{'1', 20 * 0.7}}) {
        const double c = 3 / lambda;
        std::vector<double> lengths;   // min(length, c) of each tract that starts by end - c
        for (std::size_t h = 0; h < msp.haplotypes.size(); ++h)
            for (std::size_t line = 0; line < msp.calls.size();) {
                std::size_t next = line + 1;
                while (next < msp.calls.size() && msp.calls[next][h] == msp.calls[line][h]) ++next;
                const double start = msp.startCm[line] / 100;
                const double stop = next < msp.calls.size() ? msp.startCm[next] / 100 : end;
                if (msp.calls[line][h] == code && start <= end - c) lengths.push_back(std::min(stop - start, c));
                line = next;
            }
        ASSERT_GT(lengths.size(), 1000u) << code;
        std::sort(lengths.begin(), lengths.end());
        const double n = static_cast<double>(lengths.size());
        double distance = 0;
        for (std::size_t t = 0; t < lengths.size() && lengths[t] < c; ++t) {
            const double law = 1 - std::exp(-lambda * lengths[t]);
            distance = std::max({distance, std::fabs(static_cast<double>(t + 1) / n - law), std::fabs(static_cast<double>(t) / n - law)});
        }
        EXPECT_LT(distance, 1.63 / std::sqrt(n)) << "ancestry " << code << ", " << lengths.size() << " tracts";
    }
}

// T = 0 on a panel of two chromosomes: no switch, so each haplotype has one
// tract a chromosome, and the .msp.tsv a line each (none spans both). Each
// chromosome's ancestry is drawn afresh: a haplotype keeps its ancestry from
// one to the next with probability 0.7² + 0.3² = 0.58, not 1, and has A's on
// 70 % of them.
TEST(TractsCli, EachChromosomeOpensATractOfItsOwn) {
    TempDir dir;
    if (!Installed(dir, "scrm")) GTEST_SKIP() << "scrm is not installed (scripts/setup installs it)";
    const ScrmPanel panel = LongPanel(dir);
    ASSERT_EQ(panel.haplotypes.size(), 40u);
    // the second half of the SNPs on chromosome 2
    std::istringstream in(ReadFile(dir.file("panel.vcf")));
    std::string vcf, line;
    const std::size_t half = panel.haplotypes[0].size() / 2;
    for (std::size_t record = 0; std::getline(in, line);) {
        if (line[0] != '#' && record++ >= half) line[0] = '2';
        vcf += line + "\n";
    }
    vcf.insert(vcf.find("##FORMAT"), "##contig=<ID=2,length=1000000000>\n");
    WriteFile(dir.file("panel.vcf"), vcf);
    WriteFile(dir.file("s.toml"), Scenario(0, 0, 300, "ancestry = { A = 0.7, B = 0.3 }\ngenerations = 0"));
    const CommandResult r = RunIn(dir, kTarvex + " simulate s.toml --quiet");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string text = ReadFile(dir.file("d.msp.tsv"));
    const Msp msp = ReadMsp(dir.file("d.msp.tsv"));
    ASSERT_EQ(msp.calls.size(), 2u);
    EXPECT_EQ(msp.snps[0], static_cast<int>(half));
    EXPECT_NE(text.find("\n1\t1\t"), std::string::npos);
    EXPECT_NE(text.find(fmt::format("\n2\t{}\t", 25000 * half + 1)), std::string::npos);
    double kept = 0, ofA = 0;
    for (std::size_t h = 0; h < msp.haplotypes.size(); ++h) {
        kept += msp.calls[0][h] == msp.calls[1][h];
        ofA += (msp.calls[0][h] == '0') + (msp.calls[1][h] == '0');
    }
    const double n = static_cast<double>(msp.haplotypes.size());
    EXPECT_NEAR(kept / n, 0.58, 0.07);
    EXPECT_NEAR(ofA / (2 * n), 0.7, 0.05);
}

// Where the panel's minor allele is private to one island, an admixed
// individual carries it only where a haplotype of its has that island's
// ancestry (miscopy = 0): each tract copies its source's haplotypes alone. And
// it does carry such alleles there, in numbers.
TEST(TractsCli, EachTractCopiesItsSourcesHaplotypesAlone) {
    TempDir dir;
    if (!Installed(dir, "scrm")) GTEST_SKIP() << "scrm is not installed (scripts/setup installs it)";
    const ScrmPanel panel = LongPanel(dir);
    ASSERT_EQ(panel.haplotypes.size(), 40u);
    WriteFile(dir.file("s.toml"), Scenario(0, 0, 200, "ancestry = { A = 0.5, B = 0.5 }\ngenerations = 20"));
    ASSERT_EQ(RunIn(dir, kTarvex + " simulate s.toml --quiet").status, 0);
    const std::vector<std::vector<int>> rows = TextRows(dir.file("d.txt"));
    ASSERT_EQ(rows.size(), 200u);
    const Msp msp = ReadMsp(dir.file("d.msp.tsv"));
    // the ancestry codes of each SNP of each haplotype (rows' haplotypes 2r and 2r + 1)
    const std::size_t snps = panel.haplotypes[0].size();
    std::vector<std::string> local(msp.haplotypes.size());
    for (std::size_t line = 0; line < msp.calls.size(); ++line)
        for (std::size_t h = 0; h < local.size(); ++h) local[h].append(static_cast<std::size_t>(msp.snps[line]), msp.calls[line][h]);
    ASSERT_EQ(local[0].size(), snps);

    int wrong = 0, carried = 0, privateSnps = 0;
    for (std::size_t j = 0; j < snps; ++j) {
        int alt = 0, altA = 0;
        for (std::size_t h = 0; h < 40; ++h) alt += panel.haplotypes[h][j], altA += h < 20 ? panel.haplotypes[h][j] : 0;
        const bool minorIsAlt = alt <= 40 - alt;
        const int minorA = minorIsAlt ? altA : 20 - altA, minorB = minorIsAlt ? alt - altA : 20 - (alt - altA);
        if ((minorA == 0) == (minorB == 0)) continue;
        const char owner = minorA > 0 ? '0' : '1';   // the island that alone carries the minor allele
        ++privateSnps;
        for (std::size_t r = 0; r < rows.size(); ++r) {
            const int copies = (local[2 * r][j] == owner) + (local[2 * r + 1][j] == owner);
            wrong += rows[r][j] > copies;
            carried += std::min(rows[r][j], copies);
        }
    }
    EXPECT_GT(privateSnps, 1000);
    EXPECT_EQ(wrong, 0) << "genotypes with more private minor alleles than tracts of their island";
    EXPECT_GT(carried, 10000);
}

// Proportions spread around 0.6 / 0.4 (sd 0.15), T = 500 over 3.3 Morgans: the
// report's estimate of each admixed individual's global ancestry, from the
// unadmixed individuals' frequencies, correlates with its truth at 0.95 or more.
TEST(TractsCli, TheReportFindsTheAdmixedIndividualsGlobalAncestry) {
    TempDir dir;
    if (!Installed(dir, "scrm")) GTEST_SKIP() << "scrm is not installed (scripts/setup installs it)";
    ASSERT_EQ(LongPanel(dir).haplotypes.size(), 40u);
    WriteFile(dir.file("s.toml"), Scenario(200, 200, 200, "ancestry = { A = 0.6, B = 0.4 }\nancestry_sd = 0.15\ngenerations = 500",
                                           "formats = [\"plink\"]\n"));
    ASSERT_EQ(RunIn(dir, kTarvex + " simulate s.toml --quiet").status, 0);
    const CommandResult report = RunIn(dir, kTarvex + " report d --truth d.truth.json -o r.html --json r.json");
    ASSERT_TRUE(report.status == 0 || report.status == 1) << report.err;
    const auto json = nlohmann::json::parse(ReadFile(dir.file("r.json")));
    const auto& admixture = json["structure"]["admixture"];
    ASSERT_EQ(admixture.size(), 1u) << admixture;
    EXPECT_EQ(admixture[0]["individuals"], 200);
    EXPECT_GE(admixture[0]["correlation"].get<double>(), 0.95);
}

// With a model, a prevalence of AB's own and screened controls (the admixed
// cases' and controls' genotypes at the model's SNPs drawn from each one's
// tracts): the same bytes, .msp.tsv included, on 1 and 5 threads, from the
// truth file, on two MPI ranks; --resume makes a run again whose .msp.tsv is gone.
TEST(TractsCli, SameBytesOnAnyThreadsRanksAndFromTheTruth) {
    TempDir dir;
    if (!Installed(dir, "scrm")) GTEST_SKIP() << "scrm is not installed (scripts/setup installs it)";
    ASSERT_EQ(LongPanel(dir).haplotypes.size(), 40u);
    WriteFile(dir.file("s.toml"),
              Scenario(60, 40, 120, "ancestry = { A = 0.6, B = 0.4 }\nancestry_sd = 0.2\ngenerations = 30\nprevalence = 0.2",
                       "controls_from = \"unaffected\"\n") +
                  "[[entry]]\ntype = \"md\"\nmaf = [0.3, 0.2]\npositions = [\"v50\", \"v9000\"]\n"
                  "penetrance = [0.05, 0.05, 0.1, 0.05, 0.3, 0.6, 0.1, 0.6, 0.9]\n");
    const std::string formats = " --format text,plink,vcf";
    ASSERT_EQ(RunIn(dir, kTarvex + " simulate s.toml --quiet --threads 1 -o one.txt" + formats).status, 0);
    ASSERT_EQ(RunIn(dir, kTarvex + " simulate s.toml --quiet --threads 5 -o five.txt" + formats).status, 0);
    ASSERT_EQ(RunIn(dir, kTarvex + " simulate --from-truth one.truth.json --quiet -o again.txt").status, 0);
    for (const std::string ext : {".txt", ".bed", ".vcf", ".ancestry.tsv", ".msp.tsv"}) {
        ASSERT_TRUE(std::filesystem::exists(dir.file("one" + ext))) << ext;
        EXPECT_EQ(ReadFile(dir.file("one" + ext)), ReadFile(dir.file("five" + ext))) << ext;
        EXPECT_EQ(ReadFile(dir.file("one" + ext)), ReadFile(dir.file("again" + ext))) << ext;
    }
    const auto truth = nlohmann::json::parse(ReadFile(dir.file("one.truth.json")));
    EXPECT_EQ(truth["local_ancestry_file"], "one.msp.tsv");
    EXPECT_EQ(truth["populations"][2]["generations"], 30);
    std::filesystem::remove(dir.file("again.msp.tsv"));
    const CommandResult resumed = RunIn(dir, kTarvex + " simulate --from-truth one.truth.json -o again.txt --resume");
    EXPECT_NE(resumed.out.find("Run 1 is made again: again.msp.tsv is not there"), std::string::npos) << resumed.out;
    EXPECT_EQ(ReadFile(dir.file("one.msp.tsv")), ReadFile(dir.file("again.msp.tsv")));
#ifdef TARVEX_MPIEXEC
    const CommandResult ranks = RunIn(dir, OnRanksLine(2, kTarvex + " simulate s.toml --quiet -o two.txt" + formats));
    ASSERT_EQ(ranks.status, 0) << ranks.err;
    for (const std::string ext : {".txt", ".bed", ".vcf", ".msp.tsv"})
        EXPECT_EQ(ReadFile(dir.file("one" + ext)), ReadFile(dir.file("two" + ext))) << ext;
#endif
    // the admixed cases carry the model's risk alleles more often than its screened controls
    const std::vector<std::vector<int>> rows = TextRows(dir.file("one.txt"));
    double cases = 0, controls = 0;
    for (std::size_t r = 30 + 20; r < 30 + 20 + 60; ++r) cases += rows[r][49] + rows[r][8999];
    for (std::size_t r = 110 + 30 + 20; r < 220; ++r) controls += rows[r][49] + rows[r][8999];
    EXPECT_GT(cases, controls);
}

// Admixed populations on a panel that cannot be made are refused before any
// draw, with the file, the line and the key.
TEST(TractsCli, BadAdmixedPopulationsOnAPanelAreRefusedWithTheirLine) {
    TempDir dir;
    if (!Installed(dir, "scrm")) GTEST_SKIP() << "scrm is not installed (scripts/setup installs it)";
    const ScrmPanel panel = MakeScrmPanel(dir, 2, 20, 0.2, 100, 100, 5);
    ASSERT_EQ(panel.haplotypes.size(), 40u);
    WriteScrmPanel(dir, panel, {"A", "B"});
    const std::string islands = ReadFile(dir.file("populations.tsv"));   // s0 .. s9 of A, s10 .. s19 of B
    std::string everyoneA;
    for (int s = 0; s < 20; ++s) everyoneA += fmt::format("s{}\tA\n", s);
    const struct {
        std::string ancestry, table, words;
    } cases[] = {
        {"ancestry = { A = 0.5, B = 0.5 }", islands, "s.toml:19: population \"AB\": an admixed population on a reference panel needs generations"},
        {"ancestry = { A = 0.5, B = 0.5 }\ngenerations = 5\nfst = 0.1", islands, "s.toml:15: population \"AB\": fst belongs to populations without a panel"},
        {"ancestry = { A = 0.5, B = 0.25 }\ngenerations = 5", islands, "s.toml:19: population \"AB\": the ancestry shares sum to 0.75"},
        {"ancestry = { A = 0.5, B = 0.5 }\ngenerations = 5", everyoneA, "s.toml:19: population \"AB\": ancestry names 'B', which has no panel samples"},
        {"ancestry = { A = 0.5, B = 0.5 }\ngenerations = 5", islands + "s3\tAB\n", "populations.tsv:21: population 'AB' is admixed"},
    };
    for (const auto& c : cases) {
        WriteFile(dir.file("populations.tsv"), c.table);
        WriteFile(dir.file("s.toml"), Scenario(10, c.table == everyoneA ? 0 : 10, 10, c.ancestry));
        const CommandResult r = RunIn(dir, kTarvex + " simulate s.toml --quiet");
        EXPECT_NE(r.status, 0) << c.ancestry;
        EXPECT_NE(r.err.find(c.words), std::string::npos) << r.err << "\nfor\n" << c.ancestry;
        EXPECT_FALSE(std::filesystem::exists(dir.file("d.txt"))) << c.ancestry;
    }
    // families: a child's tracts would come from its parents' through each meiosis, which is not made
    WriteFile(dir.file("populations.tsv"), islands);
    WriteFile(dir.file("s.toml"), "seed = 3\ngenerator = \"philox\"\nfamilies = \"trios\"\nformats = [\"plink\"]\n"
                                  "output = \"d.txt\"\n[panel]\nfile = \"panel.vcf\"\npopulations = \"populations.tsv\"\n"
                                  "[[population]]\nname = \"A\"\ncases = 5\n[[population]]\nname = \"B\"\ncases = 5\n"
                                  "[[population]]\nname = \"AB\"\ncases = 5\nancestry = { A = 0.5, B = 0.5 }\ngenerations = 5\n");
    const CommandResult families = RunIn(dir, kTarvex + " simulate s.toml --quiet");
    EXPECT_EQ(families.status, 2);
    EXPECT_NE(families.err.find("s.toml:18: population \"AB\": families of an admixed population on a reference panel"),
              std::string::npos)
        << families.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("d.bed")));
}
