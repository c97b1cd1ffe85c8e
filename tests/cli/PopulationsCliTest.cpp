// Structured and admixed populations through `tarvex simulate`: bad tables
// refused with their line and key; the field's tools find the structure that
// was asked for (PLINK 2's Hudson Fst, its principal components, the allelic
// test's inflation in a design confounded by sampling); the same bytes on any
// threads and ranks, and again from the truth file.
#include <gtest/gtest.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "Command.h"
#include "PlinkTables.h"
#include "ScrmPanel.h"

using namespace tarvex::testing;

namespace {

const std::string kTarvex = std::string("'") + TARVEX_CLI + "'";

bool Installed(const TempDir& dir, const std::string& tool) { return RunIn(dir, "command -v " + tool).status == 0; }

// Two populations of `cases` + `controls` each, of F `fst`, unless `populations` says otherwise.
std::string TwoPopulations(double fst, int casesA, int controlsA, int casesB, int controlsB, int snps) {
    return fmt::format("generator = \"philox\"\nsnps = {}\nseed = 11\nformats = [\"plink\"]\noutput = \"d.txt\"\n"
                       "[[population]]\nname = \"A\"\ncases = {}\ncontrols = {}\nfst = {}\n"
                       "[[population]]\nname = \"B\"\ncases = {}\ncontrols = {}\nfst = {}\n",
                       snps, casesA, controlsA, fst, casesB, controlsB, fst);
}

// Each row's population as the ancestry file gives it, in a PLINK 2 phenotype file.
void WritePopulationFile(const TempDir& dir) {
    const std::string ancestry = ReadFile(dir.file("d.ancestry.tsv"));
    std::string pops = "#FID\tIID\tPOP\n";
    std::size_t start = ancestry.find('\n') + 1;
    for (std::size_t end; (end = ancestry.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = ancestry.substr(start, end - start);
        const std::string id = line.substr(0, line.find('\t'));
        const std::string population = line.substr(id.size() + 1, line.find('\t', id.size() + 1) - id.size() - 1);
        pops += id + "\t" + id + "\t" + population + "\n";
    }
    WriteFile(dir.file("d.pop"), pops);
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The genomic inflation of chi-square statistics (1 df): their median over the null's, 0.4549.
double Lambda(const std::vector<double>& chi2) { return Median(chi2) / 0.454936423119572; }

}  // namespace

// Every table that cannot be used is refused before any draw, naming the file, the line and the key.
TEST(PopulationsCli, BadTablesAreRefusedWithTheirLineAndKey) {
    const std::string head = "generator = \"philox\"\nsnps = 20\n";
    const std::string a = "[[population]]\nname = \"A\"\ncases = 5\ncontrols = 5\nfst = 0.1\n";   // lines 3 .. 7
    const struct {
        std::string text;
        std::string words;
    } cases[] = {
        {head + a + "[[population]]\nname = \"M\"\ncases = 2\nancestry = { A = 0.7, B = 0.2 }\n",
         "s.toml:11: population \"M\": ancestry names 'B', which is no population"},
        {head + a + "[[population]]\nname = \"B\"\nfst = 0.1\n[[population]]\nname = \"M\"\nancestry = { A = 0.5, B = 0.25 }\n",
         "s.toml:13: population \"M\": the ancestry shares sum to 0.75, not 1"},
        {head + "[[population]]\nname = \"A\"\ncases = 5\nfst = 1\n", "s.toml:6: fst = 1 must lie between 0 and 1"},
        {head + "[[population]]\nname = \"A\"\ncases = 5\nfst = 0\n", "s.toml:6: fst = 0 must lie between 0 and 1"},
        {head + "[[population]]\nname = \"A\"\ncases = 5\nfst = -0.2\n", "s.toml:6: fst = -0.2 must lie"},
        {head + "[[population]]\nname = \"A\"\ncases = 5\n", "s.toml:3: population \"A\": an unadmixed population needs fst"},
        {"cases = 12\n" + head + a, "s.toml: cases = 12, but the populations' cases sum to 5"},
        {head + a + a, "s.toml:8: population \"A\": the name is given to two populations"},
        {head + a + "[[population]]\nname = \"M\"\nancestry = { A = 1 }\nfst = 0.1\n",
         "s.toml:8: population \"M\": fst belongs to an unadmixed population"},
        {head + a + "[[population]]\nname = \"M\"\nancestry = { A = 1 }\n[[population]]\nname = \"N\"\nancestry = { M = 1 }\n",
         "s.toml:13: population \"N\": ancestry names 'M', which is admixed itself"},
        {head + a + "[[population]]\nname = \"M\"\nancestry = { A = 0.5, \"\" = 0.5 }\nancestry_sd = 0.5\n",
         "ancestry names '', which is no population"},
        {head + "[[population]]\nname = \"A\"\nindividuals = 5\nfst = 0.1\n", "s.toml:3: population \"A\": individuals belongs"},
        {head + "[[population]]\nname = \"A\"\ncolour = 5\n", "s.toml:5: unknown key 'colour' (population 1)"},
        {head + "[[population]]\nname = \"A\"\nprevalence = 1.5\n", "s.toml:5: prevalence = 1.5 must lie between 0 and 1"},
        {"snps = 20\n" + a, "s.toml:2: populations change the draws"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        WriteFile(dir.file("s.toml"), c.text);
        const CommandResult r = RunIn(dir, kTarvex + " simulate s.toml --quiet");
        EXPECT_EQ(r.status, 2) << c.text;
        EXPECT_NE(r.err.find(c.words), std::string::npos) << r.err << "\nfor\n" << c.text;
        EXPECT_FALSE(std::filesystem::exists(dir.file("Simulation.txt"))) << c.text;
    }
    // an option that contradicts the populations' sum
    WriteFile(dir.file("s.toml"), head + a);
    const CommandResult r = RunIn(dir, kTarvex + " simulate s.toml --quiet --controls 9");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("controls = 9, but the populations' controls sum to 5"), std::string::npos) << r.err;
}

// PLINK 2's Hudson Fst between two Balding-Nichols populations of F each is F
// ((F_A + F_B) / 2), within 10 % over 4000 SNPs of 400 individuals a population.
TEST(PopulationsCli, Plink2FindsTheFstThatWasAsked) {
    TempDir dir;
    if (!Installed(dir, "plink2")) GTEST_SKIP() << "plink2 is not installed (scripts/setup installs it)";
    for (const double fst : {0.01, 0.05, 0.2}) {
        WriteFile(dir.file("s.toml"), TwoPopulations(fst, 200, 200, 200, 200, 4000));
        ASSERT_EQ(RunIn(dir, kTarvex + " simulate s.toml --quiet").status, 0);
        WritePopulationFile(dir);
        ASSERT_EQ(RunIn(dir, "plink2 --bfile d --pheno d.pop --fst POP method=hudson --out f").status, 0);
        const Table summary = ReadTable(dir.file("f.fst.summary"));
        ASSERT_EQ(summary.rows.size(), 1u);
        EXPECT_NEAR(std::stod(summary.at(0, "HUDSON_FST")), fst, 0.1 * fst) << "F = " << fst;
    }
}

// Cases 70 % from A and controls 30 %, F = 0.05, no disease model: PLINK's
// allelic test finds the structure everywhere (lambda far above 1), PC1 of
// PLINK 2's components puts every individual of A on one side and every one
// of B on the other, and the logistic test with PC1 and PC2 as covariates has
// lambda near 1.
TEST(PopulationsCli, ASampleConfoundedByPopulationInflatesTheTestUntilThePcsAdjustIt) {
    TempDir dir;
    if (!Installed(dir, "plink2") || !Installed(dir, "plink1.9")) GTEST_SKIP() << "plink1.9 and plink2 are needed";
    WriteFile(dir.file("s.toml"), TwoPopulations(0.05, 700, 300, 300, 700, 3000));
    ASSERT_EQ(RunIn(dir, kTarvex + " simulate s.toml --quiet").status, 0);
    ASSERT_EQ(RunIn(dir, "plink1.9 --bfile d --assoc --allow-no-sex --out a").status, 0);
    const Table assoc = ReadTable(dir.file("a.assoc"));
    std::vector<double> chi2;
    for (std::size_t r = 0; r < assoc.rows.size(); ++r)
        if (assoc.at(r, "CHISQ") != "NA") chi2.push_back(std::stod(assoc.at(r, "CHISQ")));
    EXPECT_GT(Lambda(chi2), 5);

    ASSERT_EQ(RunIn(dir, "plink2 --bfile d --pca 4 --out p").status, 0);
    const Table pcs = ReadTable(dir.file("p.eigenvec"));
    double lowestA = 1, highestA = -1, lowestB = 1, highestB = -1;
    for (std::size_t r = 0; r < pcs.rows.size(); ++r) {
        const std::string id = pcs.at(r, "IID");
        const bool isCase = id.starts_with("case");
        const int number = std::stoi(id.substr(isCase ? 4 : 7));
        const bool ofA = number <= (isCase ? 700 : 300);
        const double pc1 = std::stod(pcs.at(r, "PC1"));
        (ofA ? lowestA : lowestB) = std::min(ofA ? lowestA : lowestB, pc1);
        (ofA ? highestA : highestB) = std::max(ofA ? highestA : highestB, pc1);
    }
    EXPECT_TRUE(highestA < lowestB || highestB < lowestA)
        << "A's PC1 " << lowestA << " .. " << highestA << ", B's " << lowestB << " .. " << highestB;

    ASSERT_EQ(RunIn(dir, "plink2 --bfile d --glm hide-covar --covar p.eigenvec --covar-col-nums 3-4 --out g").status, 0);
    const Table glm = ReadTable(dir.file("g.PHENO1.glm.logistic.hybrid"));
    std::vector<double> adjusted;
    for (std::size_t r = 0; r < glm.rows.size(); ++r)
        if (glm.at(r, "Z_STAT") != "NA") adjusted.push_back(std::pow(std::stod(glm.at(r, "Z_STAT")), 2));
    EXPECT_LT(Lambda(adjusted), 1.05);
}

// An admixed population with a model and a prevalence of its own: the same
// bytes on 1 and 5 threads, from the truth file again, and on two MPI ranks;
// the truth names every population and each model's K and h² in each.
TEST(PopulationsCli, SameBytesOnAnyThreadsRanksAndFromTheTruth) {
    TempDir dir;
    WriteFile(dir.file("s.toml"),
              "generator = \"philox\"\nsnps = 300\nseed = 3\n"
              "[[population]]\nname = \"A\"\ncases = 150\ncontrols = 133\nfst = 0.1\n"
              "[[population]]\nname = \"B\"\ncases = 57\ncontrols = 91\nfst = 0.02\nprevalence = 0.2\n"
              "[[population]]\nname = \"AB\"\ncases = 41\ncontrols = 18\nancestry = { A = 0.6, B = 0.4 }\n"
              "ancestry_sd = 0.2\ngenerations = 8\n"
              "[[entry]]\ntype = \"md\"\nmaf = [0.3, 0.2]\npositions = [5, 250]\n"
              "penetrance = [0.05, 0.05, 0.1, 0.05, 0.3, 0.6, 0.1, 0.6, 0.9]\n"
              "[[entry]]\ntype = \"ld\"\nmode = \"lonely\"\nmaf1 = 0.4\nmaf2 = 0.3\nr2 = 0.5\npositions = [100, 102]\n");
    const std::string formats = " --format text,plink,vcf,gametes --controls-from unaffected";
    ASSERT_EQ(RunIn(dir, kTarvex + " simulate s.toml --quiet --threads 1 -o one.txt" + formats).status, 0);
    ASSERT_EQ(RunIn(dir, kTarvex + " simulate s.toml --quiet --threads 5 -o five.txt" + formats).status, 0);
    ASSERT_EQ(RunIn(dir, kTarvex + " simulate --from-truth one.truth.json --quiet -o again.txt").status, 0);
    for (const std::string ext : {".txt", ".bed", ".vcf", ".gametes.txt", ".ancestry.tsv"}) {
        if (!std::filesystem::exists(dir.file("one" + ext))) continue;
        EXPECT_EQ(ReadFile(dir.file("one" + ext)), ReadFile(dir.file("five" + ext))) << ext;
        EXPECT_EQ(ReadFile(dir.file("one" + ext)), ReadFile(dir.file("again" + ext))) << ext;
    }
    // --resume makes a run again whose ancestry file is gone, and only then
    std::filesystem::remove(dir.file("again.ancestry.tsv"));
    const CommandResult resumed = RunIn(dir, kTarvex + " simulate --from-truth one.truth.json -o again.txt --resume");
    EXPECT_NE(resumed.out.find("Run 1 is made again: again.ancestry.tsv is not there"), std::string::npos)
        << resumed.out;
    EXPECT_EQ(ReadFile(dir.file("one.ancestry.tsv")), ReadFile(dir.file("again.ancestry.tsv")));
    EXPECT_NE(RunIn(dir, kTarvex + " simulate --from-truth one.truth.json -o again.txt --resume").out.find("is complete"),
              std::string::npos);
#ifdef TARVEX_MPIEXEC
    const CommandResult ranks = RunIn(dir, OnRanksLine(2, kTarvex + " simulate s.toml --quiet -o two.txt" + formats));
    ASSERT_EQ(ranks.status, 0) << ranks.err;
    for (const std::string ext : {".txt", ".bed", ".vcf", ".ancestry.tsv"})
        EXPECT_EQ(ReadFile(dir.file("one" + ext)), ReadFile(dir.file("two" + ext))) << ext;
#endif

    const auto truth = nlohmann::json::parse(ReadFile(dir.file("one.truth.json")));
    EXPECT_EQ(truth["format_version"], "1.2");
    ASSERT_EQ(truth["populations"].size(), 3u);
    EXPECT_EQ(truth["populations"][2]["ancestry"], (nlohmann::json{{"A", 0.6}, {"B", 0.4}}));
    EXPECT_EQ(truth["populations"][2]["individuals"], 59);
    EXPECT_EQ(truth["ancestry_file"], "one.ancestry.tsv");
    const auto& perPopulation = truth["disease_models"][0]["populations"];
    ASSERT_EQ(perPopulation.size(), 3u);
    EXPECT_NEAR(perPopulation[1]["prevalence"].get<double>(), 0.2, 1e-9);
    EXPECT_NE(perPopulation[0]["mafs"], perPopulation[1]["mafs"]);   // each population its own frequencies
    // the report reads the truth it wrote (its checks are not all of one population's, so no verdict is asked)
    const CommandResult report = RunIn(dir, kTarvex + " report one.txt --truth one.truth.json -o r.html");
    EXPECT_TRUE(report.status == 0 || report.status == 1) << report.err;

    // a population's figures that its table and frequencies do not give are refused where they stand
    auto bad = truth;
    bad["disease_models"][0]["populations"][1]["prevalence"] = 0.25;
    WriteFile(dir.file("bad.truth.json"), bad.dump(2));
    const CommandResult refused = RunIn(dir, kTarvex + " simulate --from-truth bad.truth.json --quiet -o bad.txt");
    EXPECT_NE(refused.status, 0);
    EXPECT_NE(refused.err.find("disease model 1: population B: \"prevalence\" is 0.25"), std::string::npos) << refused.err;

    const std::string ancestry = ReadFile(dir.file("one.ancestry.tsv"));
    EXPECT_TRUE(ancestry.starts_with("individual\tpopulation\tA\tB\tAB\ncase1\tA\t1\t0\t0\n")) << ancestry.substr(0, 80);
    EXPECT_NE(ancestry.find("\ncase248\tAB\t0."), std::string::npos);
    EXPECT_NE(ancestry.find("\ncontrol242\tAB\t"), std::string::npos);
}

// A two-island panel of scrm's (10 samples an island, little migration): with
// [panel] populations, an individual of A copies A's haplotypes alone. It
// carries none of the alleles only B's haplotypes have, and its population's
// allele frequencies and LD follow A's haplotypes', not B's.
TEST(PopulationsCli, APanelsPopulationsCopyTheirOwnHaplotypes) {
    TempDir dir;
    if (!Installed(dir, "scrm")) GTEST_SKIP() << "scrm is not installed (scripts/setup installs it)";
    const ScrmPanel panel = MakeScrmPanel(dir, 2, 20, 0.2, 100, 100, 5);
    ASSERT_EQ(panel.haplotypes.size(), 40u);
    WriteScrmPanel(dir, panel, {"A", "B"});
    WriteFile(dir.file("s.toml"), "seed = 3\noutput = \"d.txt\"\n"
                                  "[panel]\nfile = \"panel.vcf\"\npopulations = \"populations.tsv\"\nmiscopy = 0\n"
                                  "[[population]]\nname = \"A\"\ncases = 150\ncontrols = 150\n"
                                  "[[population]]\nname = \"B\"\ncases = 150\ncontrols = 150\n");
    const CommandResult r = RunIn(dir, kTarvex + " simulate s.toml --quiet");
    ASSERT_EQ(r.status, 0) << r.err;

    // each row's minor-allele counts (the panel's minor allele), A's rows first among cases and controls
    const std::string text = ReadFile(dir.file("d.txt"));
    std::vector<std::vector<int>> rows;
    for (std::size_t start = 0, end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
        std::vector<int> codes;
        for (std::size_t at = start; at < end; at += 2) codes.push_back(text[at] - '1');   // codes 1 .. 3
        codes.pop_back();   // the status
        rows.push_back(std::move(codes));
    }
    ASSERT_EQ(rows.size(), 600u);
    const std::size_t snps = panel.haplotypes[0].size();
    ASSERT_EQ(rows[0].size(), snps);
    const auto ofA = [](std::size_t row) { return row < 150 || (row >= 300 && row < 450); };
    int privateOfB = 0, carried = 0;
    std::vector<double> drawnA, panelA, panelB;
    for (std::size_t j = 0; j < snps; ++j) {
        int alt = 0, altA = 0;
        for (std::size_t h = 0; h < 40; ++h) alt += panel.haplotypes[h][j], altA += h < 20 ? panel.haplotypes[h][j] : 0;
        const bool minorIsAlt = alt <= 40 - alt;
        const int minorA = minorIsAlt ? altA : 20 - altA, minorB = minorIsAlt ? alt - altA : 20 - (alt - altA);
        double count = 0;
        for (std::size_t row = 0; row < rows.size(); ++row)
            if (ofA(row)) count += rows[row][j];
        if (minorA == 0 && minorB > 0) ++privateOfB, carried += count > 0;
        drawnA.push_back(count / 600);
        panelA.push_back(minorA / 20.0);
        panelB.push_back(minorB / 20.0);
    }
    EXPECT_GT(privateOfB, 50);
    EXPECT_EQ(carried, 0) << "of " << privateOfB << " SNPs whose minor allele only B's haplotypes carry";
    const auto correlation = [](const std::vector<double>& x, const std::vector<double>& y) {
        const double n = static_cast<double>(x.size());
        double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
        for (std::size_t i = 0; i < x.size(); ++i)
            sx += x[i], sy += y[i], sxx += x[i] * x[i], syy += y[i] * y[i], sxy += x[i] * y[i];
        return (sxy - sx * sy / n) / std::sqrt((sxx - sx * sx / n) * (syy - sy * sy / n));
    };
    EXPECT_GT(correlation(drawnA, panelA), 0.95);
    EXPECT_LT(correlation(drawnA, panelB), correlation(drawnA, panelA) - 0.2);

    // and A's LD: the r² of pairs of SNPs a few kb apart among A's individuals (of their minor-allele
    // counts) follows the r² among A's haplotypes, not B's
    const auto r2 = [&](const std::vector<double>& x, const std::vector<double>& y) {
        const double r = correlation(x, y);
        return std::isfinite(r) ? r * r : -1;
    };
    const auto column = [&](std::size_t j, auto take) {
        std::vector<double> values;
        for (std::size_t r = 0; r < rows.size(); ++r)
            if (take(r)) values.push_back(rows[r][j]);
        return values;
    };
    const auto haplotypes = [&](std::size_t j, std::size_t from) {
        std::vector<double> values;
        for (std::size_t h = from; h < from + 20; ++h) values.push_back(panel.haplotypes[h][j]);
        return values;
    };
    std::vector<double> ldDrawn, ldA, ldB;
    for (std::size_t j = 0; j < snps; ++j)
        for (std::size_t k = j + 1; k < std::min(snps, j + 4); ++k) {
            const double a = r2(haplotypes(j, 0), haplotypes(k, 0)), b = r2(haplotypes(j, 20), haplotypes(k, 20));
            if (a < 0) continue;   // a SNP fixed in A's haplotypes; one fixed in B's has no LD there
            ldDrawn.push_back(r2(column(j, ofA), column(k, ofA)));
            ldA.push_back(a);
            ldB.push_back(std::max(b, 0.0));
        }
    ASSERT_GT(ldDrawn.size(), 100u);
    EXPECT_GT(correlation(ldDrawn, ldA), 0.9);
    EXPECT_LT(correlation(ldDrawn, ldB), correlation(ldDrawn, ldA) - 0.3);

    // the truth names the populations without an F: their frequencies are their haplotypes'
    const auto truth = nlohmann::json::parse(ReadFile(dir.file("d.truth.json")));
    EXPECT_FALSE(truth["populations"][0].contains("fst"));
    // a sample without a population is refused, by name
    WriteFile(dir.file("populations.tsv"), "#IID\tPOP\ns0\tA\n");
    const CommandResult missing = RunIn(dir, kTarvex + " simulate s.toml --quiet");
    EXPECT_NE(missing.status, 0);
    EXPECT_NE(missing.err.find("panel sample 's1' has no population"), std::string::npos) << missing.err;
}
