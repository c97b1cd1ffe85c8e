// The report of a structured data set: its components separate populations as
// PLINK 2's do, Hudson's Fst agrees with PLINK 2's and with the Balding-Nichols
// target, a design confounded by sampling inflates lambda and the components
// mend it, admixed individuals' estimated ancestry follows their truth, and an
// ancestry file that does not fit is refused with its line.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <tuple>

#include "Command.h"
#include "FormatFiles.h"
#include "ResultFile.h"
#include "RunDescription.h"
#include "TruthSchema.h"
#include "Report.h"
#include "StructuredFixture.h"

using namespace tarvex::testing;
using tarvex::report::Analysis;
using tarvex::report::MakeReport;
using tarvex::report::ReportJob;

namespace {

Analysis ReportOf(const TempDir& dir, const std::string& prefix, std::optional<std::string> json = std::nullopt,
                  unsigned threads = 2) {
    ReportJob job{dir.file(prefix), std::nullopt, dir.file(prefix + ".truth.json"), std::nullopt, std::move(json), threads};
    return MakeReport(job);
}

bool Have(const std::string& tool) { return std::system(("command -v " + tool + " > /dev/null").c_str()) == 0; }

double Correlation(const std::vector<double>& x, const std::vector<double>& y) {
    double n = 0, sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
    for (std::size_t i = 0; i < x.size(); ++i)
        n += 1, sx += x[i], sy += y[i], sxx += x[i] * x[i], syy += y[i] * y[i], sxy += x[i] * y[i];
    return (sxy - sx * sy / n) / std::sqrt((sxx - sx * sx / n) * (syy - sy * sy / n));
}

const tarvex::report::Verdict* VerdictNamed(const Analysis& a, const std::string& start) {
    for (const auto& v : a.verdicts)
        if (v.check.starts_with(start)) return &v;
    return nullptr;
}

StructuredFixture ThreePopulations() {
    StructuredFixture f;
    f.snps = 3000;
    f.seed = 7;
    f.populations = {{"A", 150, 150, 0.05, {}, 0}, {"B", 100, 100, 0.02, {}, 0}, {"C", 100, 100, 0.1, {}, 0}};
    return f;
}

// The fileset's rows' populations as a PLINK 2 phenotype file of one category column.
void WritePopulations(const TempDir& dir, const std::string& prefix) {
    std::ifstream in(dir.file(prefix + ".ancestry.tsv"));
    std::ofstream out(dir.file(prefix + ".pop"));
    out << "#FID\tIID\tPOP\n";
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, population;
        fields >> id >> population;
        out << id << '\t' << id << '\t' << population << '\n';
    }
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    text.replace(text.find(from), from.size(), to);
    return text;
}

// The line the truth's "populations" key is on.
int PopulationsLine(const std::string& text) {
    const auto at = text.find("\n  \"populations\": ");
    return 2 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
}

struct Refused {
    const char* what;
    std::string text;      // the file's text
    std::string message;   // a part of the refusal's
};

// Each case's text in `file` makes the report of `prefix` a refusal that says its message, and writes nothing.
void ExpectRefusals(const TempDir& dir, const std::string& prefix, const std::string& file,
                    const std::vector<Refused>& cases) {
    for (const Refused& c : cases) {
        WriteFile(dir.file(file), c.text);
        try {
            ReportOf(dir, prefix, dir.file(prefix + ".json"));
            ADD_FAILURE() << c.what << ": not refused";
        } catch (const tarvex::report::ReportRefusal& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.what << ": " << e.what();
        }
        EXPECT_FALSE(std::filesystem::exists(dir.file(prefix + ".json"))) << c.what;
    }
}

}  // namespace

// Two populations of F 0.05 fall on either side of PC1, and PLINK 2's PC1 of the
// same fileset is ours: |correlation| at least 0.99 over the individuals.
TEST(Structure, TwoPopulationsSeparateOnPc1AsPlink2Finds) {
    TempDir dir;
    StructuredFixture f;
    f.populations = {{"A", 150, 150, 0.05, {}, 0}, {"B", 150, 150, 0.05, {}, 0}};
    WriteStructured(dir, "two", f);
    const Analysis a = ReportOf(dir, "two");
    ASSERT_TRUE(a.structure);
    const auto& s = *a.structure;
    ASSERT_EQ(s.components.scores.size(), 10u);
    const std::vector<double>& pc1 = s.components.scores[0];
    double lowestA = 1, highestA = -1, lowestB = 1, highestB = -1;
    for (std::size_t r = 0; r < pc1.size(); ++r) {
        double& low = s.populationOf[r] == 0 ? lowestA : lowestB;
        double& high = s.populationOf[r] == 0 ? highestA : highestB;
        low = std::min(low, pc1[r]), high = std::max(high, pc1[r]);
    }
    EXPECT_TRUE(highestA < lowestB || highestB < lowestA) << "A " << lowestA << " .. " << highestA << ", B " << lowestB
                                                          << " .. " << highestB;
    EXPECT_GT(s.components.varianceShares[0], 2 * s.components.varianceShares[1]);

    if (!Have("plink2")) GTEST_SKIP() << "plink2 is not installed (scripts/setup installs it)";
    const CommandResult r = RunIn(dir, "plink2 --bfile two --pca 2 --out two-pca");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::ifstream in(dir.file("two-pca.eigenvec"));
    std::string line;
    std::getline(in, line);   // #FID IID PC1 PC2 (or #IID)
    const int skip = line.starts_with("#FID") ? 2 : 1;
    std::vector<double> theirs;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id;
        for (int k = 0; k < skip; ++k) fields >> id;
        double value = 0;
        fields >> value;
        theirs.push_back(value);
    }
    ASSERT_EQ(theirs.size(), pc1.size());
    EXPECT_GE(std::fabs(Correlation(pc1, theirs)), 0.99);
}

// EIGENSOFT's smartpca on the same fileset: its PC1 is ours (|correlation| at least 0.99), and its first
// two eigenvalues stand in our ratio (its scale is its own).
TEST(Structure, TwoPopulationsSeparateOnPc1AsSmartpcaFinds) {
    const std::string smartpca = "/usr/lib/eigensoft/smartpca";   // Debian's; /usr/bin/smartpca wraps it in a script
    if (!std::filesystem::exists(smartpca)) GTEST_SKIP() << "smartpca is not installed (scripts/setup installs it)";
    TempDir dir;
    StructuredFixture f;
    f.seed = 2;
    f.populations = {{"A", 100, 100, 0.05, {}, 0}, {"B", 100, 100, 0.05, {}, 0}};
    WriteStructured(dir, "two", f);
    const Analysis a = ReportOf(dir, "two");
    const auto& c = a.structure->components;
    WriteFile(dir.file("two.par"), "genotypename: two.bed\nsnpname: two.bim\nindivname: two.fam\nevecoutname: "
                                   "two.evec\nevaloutname: two.eval\nnumoutevec: 2\nnumoutlieriter: 0\n");
    const CommandResult r = RunIn(dir, smartpca + " -p two.par");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::ifstream in(dir.file("two.evec"));
    std::string line, id;
    std::getline(in, line);   // #eigvals: the first two
    std::istringstream head(line);
    double first = 0, second = 0;
    head >> id >> first >> second;
    std::vector<double> theirs;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        double value = 0;
        fields >> id >> value;
        theirs.push_back(value);
    }
    ASSERT_EQ(theirs.size(), c.scores[0].size());
    EXPECT_GE(std::fabs(Correlation(c.scores[0], theirs)), 0.99);
    EXPECT_NEAR(c.eigenvalues[0] / c.eigenvalues[1], first / second, 0.01 * first / second);
}

// Hudson's Fst of each pair is PLINK 2's (--fst method=hudson) on the same SNPs, and within
// sampling error of (F_A + F_B) / 2.
TEST(Structure, HudsonFstAgreesWithPlink2AndTheTarget) {
    TempDir dir;
    WriteStructured(dir, "three", ThreePopulations());
    const Analysis a = ReportOf(dir, "three");
    const auto& s = *a.structure;
    ASSERT_EQ(s.fst.size(), 3u);
    const std::map<std::string, double> drift{{"A", 0.05}, {"B", 0.02}, {"C", 0.1}};
    for (const auto& pair : s.fst) {
        const std::string x = s.populations[static_cast<std::size_t>(pair.first)], y = s.populations[static_cast<std::size_t>(pair.second)];
        EXPECT_DOUBLE_EQ(pair.target, (drift.at(x) + drift.at(y)) / 2) << x << y;
        EXPECT_LT(std::fabs(pair.fst - pair.target), 4 * pair.standardError) << x << y << " " << pair.fst;
        EXPECT_GE(pair.p, tarvex::report::kVerdictLevel);
    }
    for (const char* check : {"Fst of populations A and B", "Fst of populations A and C", "Fst of populations B and C"}) {
        const auto* v = VerdictNamed(a, check);
        ASSERT_TRUE(v) << check;
        EXPECT_TRUE(v->within) << v->figure;
    }

    if (!Have("plink2")) GTEST_SKIP() << "plink2 is not installed (scripts/setup installs it)";
    WritePopulations(dir, "three");
    const CommandResult r = RunIn(dir, "plink2 --bfile three --pheno three.pop --fst POP method=hudson --out three-fst");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::ifstream in(dir.file("three-fst.fst.summary"));
    std::string line;
    std::getline(in, line);   // #POP1 POP2 HUDSON_FST
    int compared = 0;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string x, y;
        double theirs = 0;
        fields >> x >> y >> theirs;
        for (const auto& pair : s.fst) {
            const auto& names = s.populations;
            const std::string ours1 = names[static_cast<std::size_t>(pair.first)], ours2 = names[static_cast<std::size_t>(pair.second)];
            if ((ours1 == x && ours2 == y) || (ours1 == y && ours2 == x)) {
                EXPECT_NEAR(pair.fst, theirs, 1e-4 * theirs) << x << y;
                ++compared;
            }
        }
    }
    EXPECT_EQ(compared, 3);
}

// Over many SNPs the realised Fst lies within sampling error of the target at small, middling and large F.
TEST(Structure, FstWithinSamplingErrorOfTheTarget) {
    for (const double F : {0.01, 0.05, 0.2}) {
        TempDir dir;
        StructuredFixture f;
        f.snps = 5000;
        f.seed = 100 + static_cast<std::uint64_t>(F * 1000);
        f.populations = {{"A", 100, 100, F, {}, 0}, {"B", 100, 100, F, {}, 0}};
        WriteStructured(dir, "bn", f);
        const Analysis a = ReportOf(dir, "bn");
        ASSERT_EQ(a.structure->fst.size(), 1u);
        const auto& pair = a.structure->fst[0];
        EXPECT_DOUBLE_EQ(pair.target, F);
        EXPECT_EQ(pair.snps, 5000);
        EXPECT_LT(std::fabs(pair.fst - F), 4 * pair.standardError) << "F " << F << ": " << pair.fst << " +- " << pair.standardError;
        EXPECT_LT(pair.standardError, 0.1 * F + 0.001) << "F " << F;
    }
}

// Cases 70% from A and controls 30% (F = 0.05, no disease model): every SNP is associated through
// ancestry, and the trend test on the components' residuals is not: lambda at most 1.05 over 20000 SNPs.
TEST(Structure, ConfoundedSamplingInflatesLambdaAndTheComponentsMendIt) {
    TempDir dir;
    StructuredFixture f;
    f.snps = 20000;   // lambda's standard error 0.016 over them all; the components take 5000
    f.seed = 21;
    f.populations = {{"A", 700, 300, 0.05, {}, 0}, {"B", 300, 700, 0.05, {}, 0}};
    WriteStructured(dir, "confounded", f);
    const Analysis a = ReportOf(dir, "confounded", dir.file("confounded.json"));
    ASSERT_TRUE(a.structure->inflationMade);
    const auto& f2 = a.structure->inflation;
    EXPECT_EQ(a.structure->components.snps, tarvex::report::kComponentSnps);
    EXPECT_GT(f2.after.count, 19000);
    EXPECT_GT(f2.before.lambda, 1.5);
    EXPECT_LE(f2.after.lambda, 1.05);
    const auto* v = VerdictNamed(a, "Genomic inflation after adjusting");
    ASSERT_TRUE(v);
    EXPECT_TRUE(v->within) << v->figure;
    // the one-population checks are shown as notes, not failed
    EXPECT_FALSE(VerdictNamed(a, "Genomic inflation of SNPs"));
    for (const auto& verdict : a.verdicts) EXPECT_TRUE(verdict.within) << verdict.check << ": " << verdict.figure;

    const auto json = nlohmann::json::parse(ReadFile(dir.file("confounded.json")));
    EXPECT_DOUBLE_EQ(json["structure"]["inflation"]["lambda_adjusted"].get<double>(), f2.after.lambda);
    ASSERT_EQ(json["per_individual"].size(), 2000u);
    EXPECT_EQ(json["per_individual"][0]["population"], "A");
    EXPECT_EQ(json["per_individual"][0]["pcs"].size(), 10u);
}

// An admixed population (shares 0.7 and 0.3 about which individuals spread by 0.15): each
// individual's estimate correlates with its truth at 0.95 at the least; the Fst target of a mixture holds.
TEST(Structure, AdmixedIndividualsEstimatedAncestryFollowsTheTruth) {
    TempDir dir;
    StructuredFixture f;
    f.snps = 3000;
    f.seed = 5;
    f.populations = {{"A", 100, 100, 0.1, {}, 0}, {"B", 100, 100, 0.1, {}, 0},
                     {"C", 100, 100, 0, {{"A", 0.7}, {"B", 0.3}}, 0.15}};
    WriteStructured(dir, "admixed", f);
    const Analysis a = ReportOf(dir, "admixed");
    ASSERT_EQ(a.structure->admixture.size(), 1u);
    const auto& fit = a.structure->admixture[0];
    EXPECT_EQ(fit.rows.size(), 200u);
    EXPECT_GE(fit.correlation, 0.95);
    EXPECT_LT(fit.meanAbsoluteError, 0.05);
    const auto* v = VerdictNamed(a, "Ancestry of population C");
    ASSERT_TRUE(v);
    EXPECT_TRUE(v->within && v->byBound) << v->figure;
    for (const auto& pair : a.structure->fst)
        EXPECT_LT(std::fabs(pair.fst - pair.target), 4 * pair.standardError) << pair.first << pair.second;
}

// The figures do not hang on the threads: every sum runs in one order whatever their number.
TEST(Structure, OneThreadAndSeveralGiveTheSameFigures) {
    TempDir dir;
    StructuredFixture f;
    f.snps = 1500;
    f.populations = {{"A", 300, 200, 0.05, {}, 0}, {"B", 200, 300, 0.05, {}, 0},
                     {"C", 50, 50, 0, {{"A", 0.5}, {"B", 0.5}}, 0.2}};
    WriteStructured(dir, "threads", f);
    ReportOf(dir, "threads", dir.file("one.json"), 1);
    ReportOf(dir, "threads", dir.file("seven.json"), 7);
    EXPECT_EQ(ReadFile(dir.file("one.json")), ReadFile(dir.file("seven.json")));
}

// A wrong ancestry file is refused with its line and what is wrong; the report writes nothing.
TEST(Structure, AnAncestryFileThatDoesNotFitIsRefusedWithItsLine) {
    TempDir dir;
    StructuredFixture f;
    f.snps = 50;
    f.populations = {{"A", 3, 3, 0.05, {}, 0}, {"B", 3, 3, 0.05, {}, 0}};
    WriteStructured(dir, "small", f);
    const std::string good = ReadFile(dir.file("small.ancestry.tsv"));
    ExpectRefusals(dir, "small", "small.ancestry.tsv", {
        {"an unknown column", Replaced(good, "\tB\n", "\tD\n"), "small.ancestry.tsv:1: column \"D\" is no population"},
        {"an unknown population", Replaced(good, "case1\tA", "case1\tE"), "small.ancestry.tsv:2: population \"E\" is none"},
        {"another individual", Replaced(good, "case1\tA", "case9\tA"), "small.ancestry.tsv:2: individual \"case9\" where row 1"},
        {"shares not summing to 1", Replaced(good, "case1\tA\t1\t0", "case1\tA\t1\t0.5"),
         "small.ancestry.tsv:2: the shares of ancestry sum to 1.5"},
        {"a share that is no number", Replaced(good, "case1\tA\t1\t0", "case1\tA\t1\tx"), "small.ancestry.tsv:2: column B: \"x\""},
        {"a row too few", good.substr(0, good.rfind("control6")), "small.ancestry.tsv: 11 rows, where the data set has 12"},
        {"a population's size", Replaced(good, "case1\tA\t1\t0", "case1\tB\t0\t1"), "population A has 2 cases and 3 controls"},
    });
}

// The truth's populations: an admixed one's sources must be populations of the study, and F a fraction.
TEST(Structure, TruthPopulationsThatCannotBeAreRefusedWithTheirLine) {
    TempDir dir;
    StructuredFixture f;
    f.snps = 20;
    f.populations = {{"A", 3, 3, 0.05, {}, 0}, {"B", 3, 3, 0, {{"A", 1.0}}, 0}};
    WriteStructured(dir, "truth", f);
    const std::string good = ReadFile(dir.file("truth.truth.json"));
    // each message names the truth file and the line of its populations
    ExpectRefusals(dir, "truth", "truth.truth.json", {
        {"an unknown source", Replaced(good, "\"A\": 1.0", "\"Q\": 1.0"), "its ancestry names \"Q\", no population"},
        {"shares not summing to 1", Replaced(good, "\"A\": 1.0", "\"A\": 0.5"),
         "truth.truth.json:" + std::to_string(PopulationsLine(good)) + ": population B: ancestry: the shares sum to 0.5"},
        {"F out of range", Replaced(good, "\"fst\": 0.05", "\"fst\": 1.5"), "population A: \"fst\" 1.5 is outside 0 .. 1"},
    });
}

// A truth without populations gives the report as before: no structure, no individual lines, every check judged.
TEST(Structure, WithoutPopulationsTheReportIsAsBefore) {
    TempDir dir;
    StructuredFixture f;
    f.snps = 200;
    f.populations = {{"A", 100, 100, 0.05, {}, 0}};
    WriteStructured(dir, "one", f);
    auto truth = nlohmann::ordered_json::parse(ReadFile(dir.file("one.truth.json")));
    truth.erase("populations");
    truth["format_version"] = "1.1";
    WriteFile(dir.file("one.truth.json"), truth.dump(2) + "\n");
    const Analysis a = ReportOf(dir, "one", dir.file("one.json"));
    EXPECT_FALSE(a.structure);
    const auto json = nlohmann::json::parse(ReadFile(dir.file("one.json")));
    EXPECT_FALSE(json.contains("structure"));
    EXPECT_FALSE(json.contains("per_individual"));
    for (const std::string& note : a.notes) EXPECT_EQ(note.find("Shown, not judged"), std::string::npos) << note;
    EXPECT_TRUE(VerdictNamed(a, "Genomic inflation of SNPs"));
}

// The truth's populations, written and read back by the schema the report reads: the file takes format
// 1.2 with them, and keeps its format without them.
TEST(Structure, TruthPopulationsAreWrittenAndReadBack) {
    TempDir dir;
    tarvex::Truth truth;
    truth.version = "test";
    truth.output = "set";
    truth.cases = 5, truth.controls = 6;
    tarvex::RunDescription run;
    const auto written = [&](const std::string& name) {
        {
            tarvex::ResultFile file(dir.file(name));
            tarvex::Appender out(file);
            tarvex::WriteTruthDocument(out, truth, run);
            out.flush();
            file.commit();
        }
        return tarvex::ReadTruth(dir.file(name), tarvex::TruthSnps::Skip);
    };
    EXPECT_EQ(written("flat.json").format, tarvex::kTruthFormat);
    truth.populations = {{"A", 3, 4, 0.05, {}}, {"B", 2, 2, std::nullopt, {{"A", 0.25}, {"C", 0.75}}},
                         {"C", 0, 0, 0.2, {}}};
    truth.cases = 5, truth.controls = 6;   // the populations' sums
    const tarvex::Truth back = written("structured.json");
    EXPECT_EQ(back.format, tarvex::kPopulationsTruthFormat);
    ASSERT_EQ(back.populations.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) {
        const auto &a = truth.populations[k], &b = back.populations[k];
        EXPECT_EQ(std::tie(a.name, a.cases, a.controls, a.fst, a.ancestry),
                  std::tie(b.name, b.cases, b.controls, b.fst, b.ancestry));
    }
}
