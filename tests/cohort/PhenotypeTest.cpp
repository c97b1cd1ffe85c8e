// `tarvex phenotype` on cohorts tarvex makes from the shapeit4 example's panel:
// the planted model's figures within sampling error, plink finding it, the same
// phenotypes from every layout and from a series or its single runs, and what
// it refuses, with the reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "ChiSquare.h"
#include "Cohort.h"
#include "CohortFixture.h"

using namespace tarvex::testing;
using Json = nlohmann::json;

namespace {

// The nine penetrances are indexed by 3 * a + b, with a and b the minor allele copies at the first
// and second SNP: one copy of each is cell 4, 0.25, and two of each is cell 8, 0.8. The table is
// symmetric in the two SNPs. Top-level keys such as seed must be put in front of this text,
// because in TOML a key after [[entry]] belongs to that entry.
const std::string kPair = "[[entry]]\ntype = \"md\"\nmaf = [[0.25, 0.45], [0.25, 0.45]]\n"
                          "penetrance = [0.02, 0.02, 0.02, 0.02, 0.25, 0.45, 0.02, 0.45, 0.8]\n";

// The large cohort: 50000 members, made once.
const TempDir& LargeCohort() {
    // The folder lives until the program ends and the tests share it, so each one writes under its
    // own output name. The first caller pays for making the cohort, which is why the tests check
    // for the panel before calling this.
    static const std::unique_ptr<TempDir> dir = [] {
        auto d = std::make_unique<TempDir>();
        MakeCohort(*d, "big", 50000, "plink");
        return d;
    }();
    return *dir;
}

// Each member's cell of the model (0-based), -1 with a missing call, from the cohort itself.
std::vector<int> CellsOf(const std::string& cohortPath, const Json& model) {
    const auto cohort = tarvex::cohort::OpenCohort(cohortPath);
    std::vector<int> cells(static_cast<std::size_t>(cohort->size()), 0);
    for (const Json& snp : model["snps"]) {
        // The truth file numbers SNPs from 1, while the cohort's indexes start at 0.
        const std::int64_t j = snp["snp"].get<std::int64_t>() - 1;
        const auto minor = tarvex::cohort::MinorOf(cohort->snps()[static_cast<std::size_t>(j)], cohort->read({j})[0]);
        // The cell is built as a base-3 number, the first SNP being the highest digit: calls 1
        // then 2 give 3 * 1 + 2 = 5. A missing call sets -1, and the test for a negative cell
        // keeps it there through the SNPs that follow.
        for (std::size_t i = 0; i < cells.size(); ++i)
            cells[i] = cells[i] < 0 || minor.calls[i] == tarvex::cohort::kMissingCall ? -1 : 3 * cells[i] + minor.calls[i];
    }
    return cells;
}

// The truth file gives the planted SNPs and the prevalence K; the cohort's own calls, read again
// through CellsOf, give the cells. The number affected is checked first, then how the cases spread
// over the nine cells, so a wrong total and a wrong table show up separately.
TEST(Phenotype, PlantedPairMatchesTheCohortsOwnGenotypes) {
    NEED_SHAPEIT();
    const TempDir& dir = LargeCohort();
    const CommandResult r = Phenotype(dir, "big", "seed = 5\n" + kPair, "-o cohort");
    ASSERT_EQ(r.status, 0) << r.err;
    const Json truth = ReadJson(dir.file("cohort.truth.json"));
    const Json& run = truth["replicates"][0];
    const Json& model = run["models"][0];
    // Members excluded for a missing call have no phenotype to draw, so they are taken off n. K is
    // the realised prevalence, that of this cohort's genotypes, and not the one under HWE.
    const double n = 50000 - run["excluded"].get<double>(), k = model["realised"]["prevalence"];
    const double affected = run["affected"];
    // a sum of Bernoulli draws: its variance is below n K (1 - K)
    EXPECT_LT(std::fabs(affected - n * k), 4 * std::sqrt(n * k * (1 - k))) << affected << " affected, n K = " << n * k;
    EXPECT_NE(model["hwe"]["prevalence"].get<double>(), k);   // the cohort is not in HWE, exactly

    // the cases' cells against P(g) f(g) / K over the cohort's own cell counts
    const std::vector<int> cells = CellsOf(dir.file("big"), model);
    // Row 0 is the header, so member i is in row i + 1. Columns 0 and 1 are the names and column 2
    // is the first replicate, where "2" marks a case.
    const auto pheno = Table(dir.file("cohort.pheno"));
    const std::vector<double> table = truth["disease_models"][0]["penetrance"];
    std::vector<double> members(9, 0), cases(9, 0);
    for (std::size_t i = 0; i < cells.size(); ++i) {
        // This cohort is made without a missing rate. The check must stop the test here, since -1
        // turned into an index would be far outside the nine cells.
        ASSERT_GE(cells[i], 0);
        members[static_cast<std::size_t>(cells[i])] += 1;
        if (pheno[i + 1][2] == "2") cases[static_cast<std::size_t>(cells[i])] += 1;
    }
    // The weight is the number of cases the table predicts over all cells. Dividing by it makes
    // the expected counts add up to the affected seen: with 5100 affected and a weight of 5000, a
    // cell of 10000 members at 0.25 expects 5100 * 2500 / 5000 = 2550.
    double weight = 0;
    for (int c = 0; c < 9; ++c) weight += members[c] * table[c];
    std::vector<double> expected;
    for (int c = 0; c < 9; ++c) expected.push_back(affected * members[c] * table[c] / weight);
    EXPECT_GT(ChiSquareP(cases, expected), 1e-4);
}

TEST(Phenotype, PlinkEpistasisRanksThePlantedPairFirst) {
    NEED_SHAPEIT();
    if (std::system("command -v plink1.9 > /dev/null") != 0) GTEST_SKIP() << "plink1.9 is not installed";
    const TempDir& dir = LargeCohort();
    // With cases and controls given and the plink format asked for, the run writes a fileset of
    // its own, study, which plink then reads in place of the whole cohort.
    const CommandResult r = Phenotype(dir, "big", "seed = 9\ncases = 1500\ncontrols = 1500\n" + kPair,
                                      "--format plink -o study");
    ASSERT_EQ(r.status, 0) << r.err;
    const Json truth = ReadJson(dir.file("study.truth.json"));
    std::vector<std::string> planted;
    for (const Json& snp : truth["replicates"][0]["models"][0]["snps"]) planted.push_back(snp["id"]);
    // the pair among every 20th SNP, as a screen would see it
    std::string extract = planted[0] + "\n" + planted[1] + "\n";
    // The planted IDs are already in the list, so the pair is screened wherever it lies; every
    // 20th line of the .bim adds the SNPs it has to beat.
    std::ifstream bim(dir.file("study.bim"));
    int line = 0;
    for (std::string c, id, cm, bp, a1, a2; bim >> c >> id >> cm >> bp >> a1 >> a2;)
        if (++line % 20 == 0) extract += id + "\n";
    WriteFile(dir.file("extract.txt"), extract);
    // Without --allow-no-sex plink treats the phenotype of a sample of unknown sex as missing.
    const CommandResult plink = RunIn(dir, "plink1.9 --bfile study --extract extract.txt --epistasis --allow-no-sex --out epi");
    ASSERT_EQ(plink.status, 0) << plink.out;
    auto rows = Table(dir.file("epi.epi.cc"));
    std::vector<std::pair<double, std::string>> pairs;
    // plink pads its columns with spaces and Table splits at each single space, so the empty
    // fields are dropped first. What is left is CHR1 SNP1 CHR2 SNP2 OR_INT STAT P: the names are
    // fields 1 and 3, the p-value field 6. Row 0 is the header.
    for (std::size_t l = 1; l < rows.size(); ++l) {
        std::vector<std::string> f;
        for (const std::string& x : rows[l]) if (!x.empty()) f.push_back(x);
        if (f.size() >= 7) pairs.emplace_back(std::stod(f[6]), f[1] + " " + f[3]);
    }
    ASSERT_FALSE(pairs.empty());
    // Pairs sort by p-value first, so the strongest interaction comes to the front. Either order
    // of its two names is accepted, as plink's order need not be the truth file's.
    std::sort(pairs.begin(), pairs.end());
    const std::string top = pairs.front().second;
    EXPECT_TRUE(top == planted[0] + " " + planted[1] || top == planted[1] + " " + planted[0]) << top;
}

// Heritability is measured as the squared correlation between each member's genotype value, looked
// up by cell in the truth file, and the trait written to the .pheno. The correlation does not
// depend on scale, so the mean of 10 and the sd of 2 are checked on their own at the end.
TEST(Phenotype, QuantitativeTraitExplainsItsHeritability) {
    NEED_SHAPEIT();
    const TempDir& dir = LargeCohort();
    const CommandResult r = Phenotype(
        dir, "big",
        "seed = 3\ntrait = \"quantitative\"\nheritability = 0.2\nmean = 10\nsd = 2\n[[entry]]\ntype = \"md\"\n"
        "maf = [[0.2, 0.5], [0.2, 0.5]]\npenetrance = [0, 0.1, 0.2, 0.1, 0.5, 0.9, 0.2, 0.9, 1]\n",
        "-o trait");
    ASSERT_EQ(r.status, 0) << r.err;
    const Json truth = ReadJson(dir.file("trait.truth.json"));
    const std::vector<int> cells = CellsOf(dir.file("big"), truth["replicates"][0]["models"][0]);
    const std::vector<double> values = truth["disease_models"][0]["values"];
    const auto pheno = Table(dir.file("trait.pheno"));
    double n = 0, sg = 0, sy = 0, sgg = 0, syy = 0, sgy = 0;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const double g = values[static_cast<std::size_t>(cells[i])], y = std::stod(pheno[i + 1][2]);
        n += 1, sg += g, sy += y, sgg += g * g, syy += y * y, sgy += g * y;
    }
    // Each term is a mean of products less the product of the means; sg / n * sy / n is evaluated
    // from the left and equals (sg / n) * (sy / n).
    const double cov = sgy / n - sg / n * sy / n, vg = sgg / n - sg / n * sg / n, vy = syy / n - sy / n * sy / n;
    const double r2 = cov * cov / (vg * vy);
    // the sampling sd of r2 near 0.2 at n = 50000 is about 0.004
    EXPECT_NEAR(r2, 0.2, 0.02);
    EXPECT_NEAR(truth["replicates"][0]["realised_heritability"].get<double>(), 0.2, 0.02);
    // The standard error of a mean with sd 2 over 50000 members is 2 / sqrt(50000), about 0.009,
    // so 0.05 is more than five of them.
    EXPECT_NEAR(sy / n, 10, 0.05);
    EXPECT_NEAR(std::sqrt(vy), 2, 0.05);
}

// It picks SNPs in both ways, a pair by MAF bands and one SNP by its place, so a layout has to
// agree on frequencies as well as on positions. It must stay below kPair, since strings at
// namespace scope are initialised in the order they stand in the file.
const std::string kLayoutScenario = "seed = 21\nruns = 3\ncases = 200\ncontrols = 300\n" + kPair +
                                    "\n[[entry]]\ntype = \"md\"\npositions = [\"20:1001135\"]\n"
                                    "penetrance = [0.01, 0.1, 0.3]\n";

TEST(Phenotype, SamePhenotypesFromEveryLayoutOfTheCohort) {
    NEED_SHAPEIT();
    const TempDir& dir = SmallCohort();
    ASSERT_EQ(Phenotype(dir, "c", kLayoutScenario, "-o fileset").status, 0);
    const std::vector<std::string> expected = PhenoColumns(dir.file("fileset.pheno"));
    // The 4000 members and the header line, which PhenoColumns keeps, so the replicates' names are
    // compared too.
    ASSERT_EQ(expected.size(), 4001u);
    for (const char* layout : {"c.bed", "c1.pgen", "c2.pgen", "c.vcf", "c.vcf.gz", "c.bcf"}) {
        const CommandResult r = Phenotype(dir, layout, kLayoutScenario, "-o layout");
        // Each layout overwrites the same layout.pheno; going on after a failed run would compare
        // the file of the layout before it.
        ASSERT_EQ(r.status, 0) << layout << ": " << r.err;
        EXPECT_EQ(PhenoColumns(dir.file("layout.pheno")), expected) << layout;
    }
}

// A pipe can be read once: the models' SNPs, the MAFs of the bands' draws and the
// file's checksum all come from one pass over the plain VCF.
TEST(Phenotype, APlainVcfIsReadInOnePass) {
    NEED_SHAPEIT();
    const TempDir& dir = SmallCohort();
    ASSERT_EQ(Phenotype(dir, "c", kLayoutScenario, "-o fileset").status, 0);
    // mkfifo fails on a path that exists, and the folder is shared for the whole program.
    std::filesystem::remove(dir.file("pipe.vcf"));
    ASSERT_EQ(RunIn(dir, "mkfifo pipe.vcf").status, 0);
    WriteFile(dir.file("s.toml"), kLayoutScenario);
    // Opening a pipe waits for the other end, so cat has to run in the background. If the command
    // opened the pipe a second time it would wait for a writer that is gone, and the timeout turns
    // that hang into a failed status.
    const CommandResult r =
        RunIn(dir, "(cat c.vcf > pipe.vcf &); timeout 120 " + kTarvex + " phenotype --quiet pipe.vcf s.toml -o piped");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(PhenoColumns(dir.file("piped.pheno")), PhenoColumns(dir.file("fileset.pheno")));
    const Json file = ReadJson(dir.file("piped.truth.json"))["cohort"]["files"][0];
    // The checksum and size recorded while the pipe was read must be those of the file that cat
    // copied into it.
    EXPECT_EQ(file["sha256"], tarvex::cohort::FileSha256(dir.file("c.vcf")));
    EXPECT_EQ(file["bytes"].get<std::int64_t>(), static_cast<std::int64_t>(std::filesystem::file_size(dir.file("c.vcf"))));
    // a data set needs every SNP: another pass over a file, refused over a pipe
    ASSERT_EQ(Phenotype(dir, "c.vcf", kLayoutScenario, "--format plink -o again").status, 0);
    ASSERT_EQ(Phenotype(dir, "c", kLayoutScenario, "--format plink -o again-fileset").status, 0);
    // The suffix _3 is the last of the scenario's three runs. Equal bytes mean the same members,
    // calls and allele coding from the VCF as from the fileset.
    EXPECT_EQ(ReadFile(dir.file("again_3.bed")), ReadFile(dir.file("again-fileset_3.bed")));
    const CommandResult piped =
        RunIn(dir, "(cat c.vcf > pipe.vcf &); timeout 120 " + kTarvex + " phenotype --quiet pipe.vcf s.toml --format plink -o no");
    EXPECT_EQ(piped.status, 2) << piped.err;
    EXPECT_NE(piped.err.find("not a regular file"), std::string::npos) << piped.err;
    // The refusal must come before any phenotypes are written. No other run here uses the name no,
    // so a file found would be this run's.
    EXPECT_FALSE(std::filesystem::exists(dir.file("no.pheno")));
}

TEST(Phenotype, ASeriesIsItsSingleRunsAndItsTruthDrawsItAgain) {
    NEED_SHAPEIT();
    const TempDir& dir = SmallCohort();
    ASSERT_EQ(Phenotype(dir, "c", kLayoutScenario, "--runs 100 -o series").status, 0);
    const auto series = Table(dir.file("series.pheno"));
    // Two name columns and 100 replicates: --runs takes the place of the scenario's runs = 3.
    ASSERT_EQ(series[0].size(), 102u);
    for (int r = 1; r <= 100; ++r) {
        // Shard r of 100 over 100 runs is run r alone. It must keep its place in the series, so
        // its column is headed P7 and not P1 when r is 7, and its values are those of column r + 1
        // in the series.
        const CommandResult one = Phenotype(dir, "c", kLayoutScenario, fmt::format("--runs 100 --shard {}/100 -o one", r));
        ASSERT_EQ(one.status, 0) << one.err;
        const auto single = Table(dir.file("one.pheno"));
        ASSERT_EQ(single[0], (std::vector<std::string>{"FID", "IID", fmt::format("P{}", r)}));
        for (std::size_t i = 1; i < series.size(); ++i)
            ASSERT_EQ(single[i][2], series[i][static_cast<std::size_t>(r) + 1]) << "run " << r << ", member " << i;
    }
    // Neither the cohort nor the scenario is named here; the truth file alone has to lead to the
    // same .pheno, byte for byte.
    const CommandResult again = RunIn(dir, kTarvex + " phenotype --quiet --from-truth series.truth.json -o again");
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(ReadFile(dir.file("again.pheno")), ReadFile(dir.file("series.pheno")));
}

TEST(Phenotype, MissingCallsAtTheModelSnpsExcludeTheMember) {
    NEED_SHAPEIT();
    const TempDir dir;
    MakeCohort(dir, "m", 3000, "plink", "--missing-rate 0.03");
    const CommandResult r = Phenotype(dir, "m", "seed = 2\n" + kPair, "-o missing");
    ASSERT_EQ(r.status, 0) << r.err;
    const Json truth = ReadJson(dir.file("missing.truth.json"));
    const std::vector<int> cells = CellsOf(dir.file("m"), truth["replicates"][0]["models"][0]);
    const auto pheno = Table(dir.file("missing.pheno"));
    std::int64_t excluded = 0;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (cells[i] < 0) ++excluded;
        // The equality checks both directions: a member with a missing call at either SNP gets -9,
        // and nobody else does.
        EXPECT_EQ(cells[i] < 0, pheno[i + 1][2] == "-9") << "member " << i;
    }
    // About 0.059 * 3000 = 177 members are expected, so 100 leaves wide room for chance while
    // still proving that the missing rate took effect.
    EXPECT_GT(excluded, 100);   // 1 - 0.97^2 of 3000
    EXPECT_EQ(truth["replicates"][0]["excluded"].get<std::int64_t>(), excluded);
}

TEST(Phenotype, RefusesWithTheReason) {
    NEED_SHAPEIT();
    const TempDir& dir = SmallCohort();
    const std::string table = "penetrance = [0.02, 0.02, 0.02, 0.02, 0.25, 0.45, 0.02, 0.45, 0.8]\n";
    // The folder is shared, so a second run of this test in one program finds the copy already
    // there; skipping it avoids an exception.
    std::filesystem::copy_file(dir.file("c2.pgen"), dir.file("packed.pgen"), std::filesystem::copy_options::skip_existing);
    {
        // Opening for both input and output keeps the contents, where output alone would empty the
        // file. Offset 2 is the storage mode byte.
        std::fstream packed(dir.file("packed.pgen"), std::ios::in | std::ios::out | std::ios::binary);
        packed.seekp(2);
        packed.put('\x10');
    }
    // VCF columns are split by tabs, so the name "m 2" is one sample there, but in the
    // space-separated .pheno it would become two fields.
    WriteFile(dir.file("spaced.vcf"), "##fileformat=VCFv4.2\n##contig=<ID=20>\n"
                                      "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
                                      "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tm1\tm 2\n"
                                      "20\t100\trs1\tA\tG\t.\t.\t.\tGT\t0/1\t1/1\n");
    for (const char* side : {".pvar", ".psam"})
        std::filesystem::copy_file(dir.file(std::string("c2") + side), dir.file(std::string("packed") + side),
                                   std::filesystem::copy_options::skip_existing);
    // Status 2 goes with a scenario or cohort that cannot be used as given, status 4 with a valid
    // scenario for which this cohort yields too few cases. The band [0.6, 0.7] is empty in any
    // cohort, since a minor allele's frequency is at most 0.5.
    const struct {
        const char* name;
        std::string cohort, scenario;
        int status;
        std::vector<std::string> words;
    } cases[] = {
        {"ID not in cohort", "c", "[[entry]]\ntype = \"md\"\npositions = [\"rs0\", \"20:1001135\"]\n" + table, 2,
         {"entry 1", "has no SNP 'rs0'"}},
        {"too few affected", "c", "cases = 3000\ncontrols = 500\n" + kPair, 4,
         {"affected members among the 4000", "fewer than the 3000 cases", "n·K"}},
        {"compressed pgen", "packed.pgen", kPair, 2, {"plink2 --pfile", "--make-bed"}},
        {"ld pair", "c", kPair + "[[entry]]\ntype = \"ld\"\nmaf1 = 0.2\nmaf2 = 0.3\nr2 = 0.5\n", 2, {"LD pairs"}},
        {"numbered SNPs", "c", "[[entry]]\ntype = \"md\"\nmaf = [0.2]\npositions = [4]\npenetrance = [0, 0.5, 1]\n", 2,
         {"by ID or as \"chr:pos\""}},
        {"empty band", "c", "[[entry]]\ntype = \"md\"\nmaf = [[0.6, 0.7]]\npenetrance = [0, 0.5, 1]\n", 2,
         {"no SNP with a MAF in [0.6, 0.7]"}},
        {"cases alone", "c", "cases = 10\n" + kPair, 2, {"gives both"}},
        {"background keys", "c", "snps = 100\n" + kPair, 2, {"snps", "the cohort's"}},
        {"compressor without a data set", "c", "compressor = \"isa-l\"\n" + kPair, 2, {"compressor", "data sets"}},
        {"a sample named with a space", "spaced.vcf", kPair, 2, {"spaced.vcf: sample 2 ('m 2')", "white space"}},
    };
    for (const auto& c : cases) {
        // Removed before each case, so that a file found afterwards can only come from the run
        // that should have been refused.
        std::filesystem::remove(dir.file("refused.pheno"));
        const CommandResult r = Phenotype(dir, c.cohort, c.scenario, "-o refused");
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.err;
        // Every listed piece must be in the error text, and a piece that is absent does not stop
        // the other cases.
        for (const std::string& word : c.words)
            EXPECT_NE(r.err.find(word), std::string::npos) << c.name << ": " << r.err;
        EXPECT_FALSE(std::filesystem::exists(dir.file("refused.pheno"))) << c.name;
    }
}

}  // namespace

namespace {

// The report is run twice on the same phenotypes, first with the truth they were drawn from and
// then with a changed penetrance table. The second run shows that the checks can fail, without
// which the first would prove little.
TEST(Phenotype, ReportJudgesThePlantedModelAndCatchesAnotherOne) {
    NEED_SHAPEIT();
    const TempDir& dir = LargeCohort();
    ASSERT_EQ(Phenotype(dir, "big", "seed = 12\nruns = 2\ncases = 2000\ncontrols = 2000\n" + kPair, "-o judged").status, 0);
    const CommandResult good = RunIn(dir, kTarvex + " report big --truth judged.truth.json -o judged.html --json judged.json");
    EXPECT_EQ(good.status, 0) << good.out << good.err;
    EXPECT_EQ(ReadJson(dir.file("judged.json"))["verdicts"].size(), 4u);   // cases and controls of each replicate
    // the page of a simulated data set's report: its shell, its summary and checks, each replicate's cells
    const std::string page = ReadFile(dir.file("judged.html"));
    for (const char* part : {"<style>", "data-plots-drawn", "<h2>Summary</h2>", "<h3>Checks</h3>", "<h2>Per replicate</h2>",
                             "<h3>Replicate 2</h3>", "K realised"})
        EXPECT_NE(page.find(part), std::string::npos) << part;
    std::size_t passes = 0, plots = 0;
    // Stepping one character past each match lets the next search move on; the loop ends once find
    // returns npos.
    for (std::size_t at = 0; (at = page.find("<li class=\"pass\">", at)) != std::string::npos; ++at) ++passes;
    for (std::size_t at = 0; (at = page.find("<svg", at)) != std::string::npos; ++at) ++plots;
    EXPECT_EQ(passes, 4u);
    EXPECT_EQ(plots, 4u);   // the cases' and the controls' cells, a replicate each
    // the same phenotypes said to come from an additive table: the cases' cells give it away
    Json truth = ReadJson(dir.file("judged.truth.json"));
    // Apart from the 0.02 in cell 0, each value is 0.1 times the total copies at both SNPs: cell
    // 5, one copy and two, gets 0.3. Only the truth file changes, while the .pheno stays as drawn.
    truth["disease_models"][0]["penetrance"] = {0.02, 0.1, 0.2, 0.1, 0.2, 0.3, 0.2, 0.3, 0.4};
    WriteFile(dir.file("judged.truth.json"), truth.dump(2));
    const CommandResult bad = RunIn(dir, kTarvex + " report big --truth judged.truth.json -o bad.html");
    // Status 1 means the report was made and a check failed, so the page must exist and show the
    // failed item.
    EXPECT_EQ(bad.status, 1) << bad.out << bad.err;
    EXPECT_NE(bad.out.find("NOT within sampling error: replicate 1: the cases' genotypes"), std::string::npos) << bad.out;
    EXPECT_NE(ReadFile(dir.file("bad.html")).find("<li class=\"fail\">"), std::string::npos);
}

}  // namespace

namespace {

// With shares a member's model is drawn with weight share_m / K_m, so it is
// affected with probability sum_m w_m f_m(g_m), and model m causes share_m of the cases.
TEST(Phenotype, SharesMixTheModelsSoThatEachCausesItsShare) {
    NEED_SHAPEIT();
    const TempDir& dir = LargeCohort();
    const std::string scenario = "seed = 31\n"
                                 "[[entry]]\ntype = \"md\"\nmaf = [[0.25, 0.45], [0.25, 0.45]]\nshare = 0.7\n"
                                 "penetrance = [0.02, 0.02, 0.02, 0.02, 0.25, 0.45, 0.02, 0.45, 0.8]\n"
                                 "[[entry]]\ntype = \"md\"\nmaf = [[0.1, 0.3]]\nshare = 0.3\npenetrance = [0.05, 0.2, 0.6]\n";
    const CommandResult r = Phenotype(dir, "big", scenario, "-o shares");
    ASSERT_EQ(r.status, 0) << r.err;
    const Json truth = ReadJson(dir.file("shares.truth.json"));
    const Json& run = truth["replicates"][0];
    std::vector<std::vector<int>> cells;
    std::vector<std::vector<double>> tables;
    std::vector<double> weights;
    // A model's weight is its share over its realised prevalence, so a rarer disease is drawn more
    // often for the same share. With prevalences 0.1 and 0.2 the weights would be 7 and 1.5, and
    // the first model would be drawn for 7 / 8.5, about 82%, of the members.
    for (std::size_t m = 0; m < 2; ++m) {
        cells.push_back(CellsOf(dir.file("big"), run["models"][m]));
        tables.push_back(truth["disease_models"][m]["penetrance"].get<std::vector<double>>());
        weights.push_back(truth["disease_models"][m]["share"].get<double>() /
                          run["models"][m]["realised"]["prevalence"].get<double>());
    }
    const double total = weights[0] + weights[1];
    const auto pheno = Table(dir.file("shares.pheno"));
    double expected = 0, variance = 0, caused0 = 0, affected = 0;
    std::vector<double> seen(9, 0), byCell(9, 0);
    for (std::size_t i = 0; i < cells[0].size(); ++i) {
        // Each term is the chance of drawing that model times the member's penetrance under it.
        // Their sum is the member's chance of being affected, and by0 is the part the first model
        // causes.
        const double by0 = weights[0] / total * tables[0][cells[0][i]], by1 = weights[1] / total * tables[1][cells[1][i]];
        const double p = by0 + by1;
        expected += p, variance += p * (1 - p), caused0 += by0;
        byCell[static_cast<std::size_t>(cells[0][i])] += p;
        if (pheno[i + 1][2] == "2") affected += 1, seen[static_cast<std::size_t>(cells[0][i])] += 1;
    }
    // The variance is summed from each member's own p * (1 - p), so it needs no common prevalence
    // as a bound.
    EXPECT_LT(std::fabs(affected - expected), 4 * std::sqrt(variance));
    // Summed over the members, each model's part is its share times n / total, so the prevalences
    // cancel and 0.7 is left up to rounding. This tests the realised prevalences in the truth
    // file, not the random draws.
    EXPECT_NEAR(caused0 / expected, 0.7, 1e-9);   // the weights give model 1 its share of the cases
    // Scaling to the number affected leaves only the spread over the first model's cells to be
    // tested; the total was checked above.
    for (double& x : byCell) x *= affected / expected;
    EXPECT_GT(ChiSquareP(seen, byCell), 1e-4);
}

}  // namespace
