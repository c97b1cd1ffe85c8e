// Families whose founders copy a reference panel: the meioses follow the
// panel's genetic map (each chromosome its own length, chromosomes assorting
// on their own), and the founders carry the alleles their families' draws
// give them at the model's SNPs, whatever the copying would have given;
// any block of rows and SNPs holds the same codes.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "FamilyFounders.h"
#include "PreparedRuns.h"

using namespace tarvex;
using namespace tarvex::testing;

namespace {

// Two chromosomes: 200 SNPs over 150 cM, then 100 over 50 cM; 100 random haplotypes.
std::shared_ptr<const Panel> TwoChromosomes() {
    auto panel = std::make_shared<Panel>();
    panel->chromosomes = {"1", "2"};
    panel->haplotypes = 100;
    for (int s = 0; s < 300; ++s) {
        PanelSnp snp;
        snp.chromosome = s < 200 ? 0 : 1;
        snp.position = 1000 * (s < 200 ? s + 1 : s - 199);
        snp.id = "v" + std::to_string(s + 1);
        snp.cM = s < 200 ? 150.0 * s / 199 : 50.0 * (s - 200) / 99;
        panel->snps.push_back(snp);
    }
    panel->bits.assign(static_cast<std::size_t>(panel->haplotypes * panel->wordsPerHaplotype()), 0);
    std::mt19937 draw(3);
    for (std::int64_t s = 0; s < panel->snpCount(); ++s) {
        int minors = 0;
        for (std::int64_t h = 0; h < panel->haplotypes; ++h)
            if (draw() % 10 < 3) panel->setAllele(h, s), ++minors;
        panel->snps[static_cast<std::size_t>(s)].maf = minors / 100.0;
    }
    return panel;
}

}  // namespace

TEST(FamilyPanel, MeiosesFollowThePanelsMapAndFoundersCarryTheirDrawnAlleles) {
    constexpr std::int64_t kTrios = 2000;
    const std::shared_ptr<const Panel> panel = TwoChromosomes();
    Study study;
    study.panel = panel;
    study.snps = 300;
    study.generator = GeneratorKind::Philox;
    study.design.family = {FamilyKind::Trios, kTrios, 1, 1};
    study.cases = static_cast<std::int32_t>(kTrios);
    study.controls = static_cast<std::int32_t>(2 * kTrios);
    DiseaseModelSpec model;
    model.number = 1;
    model.positions = {50};
    model.mafs = {0};
    model.penetrance = {0.05, 0.2, 0.6};
    GeneratorPosition at;
    at.snpMafs.setGrow(study.snps + 1, 0.0);
    FamilyEngine engine(7);
    RunDescription run;
    static_cast<Study&>(run) = study;
    run.models = {model};
    engine.fillInMafs(study, at, 1);
    run.useMafs(at.snpMafs);
    engine.background(at, run);
    engine.diseaseModels(at, run);
    engine.ldPairs(at, run);

    const MeiosisMap map = PanelMeiosisMap(*panel);
    EXPECT_DOUBLE_EQ(map.morgans(200), 1.5);
    EXPECT_DOUBLE_EQ(map.morgans(201), 1.5 + kChromosomeGap);
    EXPECT_DOUBLE_EQ(map.length(), 2 + kChromosomeGap);
    // per meiosis: Poisson of 1.5 on the first chromosome, of 0.5 on the second, and an odd
    // number in the gap half the time (the chromosomes assort on their own)
    const FamilyDraws& draws = engine.draws();
    double first = 0, second = 0, odd = 0;
    const auto meioses = static_cast<std::size_t>(2 * kTrios);
    for (std::size_t m = 0; m < meioses; ++m) {
        const MeiosisView v = draws.meiosis(m);
        int gap = 0;
        for (const double* x = v.begin; x != v.end; ++x) {
            if (*x <= 1.5) ++first;
            else if (*x >= map.morgans(201)) ++second;
            else ++gap;
        }
        odd += gap % 2;
    }
    const double n = static_cast<double>(meioses);
    EXPECT_NEAR(first / n, 1.5, 4 * std::sqrt(1.5 / n));
    EXPECT_NEAR(second / n, 0.5, 4 * std::sqrt(0.5 / n));
    EXPECT_NEAR(odd / n, 0.5, 4 * std::sqrt(0.25 / n));

    // the founders' codes at the model's SNP are their drawn configs; every child one allele of each parent there
    const std::unique_ptr<CodeSource> source = engine.codeSource();
    const CodeBlock codes = Fill(*source, false, 1, 3 * kTrios, 1, study.snps);
    for (std::int64_t f = 0; f < kTrios; ++f) {
        const unsigned configs[2] = {draws.father[static_cast<std::size_t>(f)], draws.mother[static_cast<std::size_t>(f)]};
        for (int p = 0; p < 2; ++p)
            ASSERT_EQ(codes.at(3 * f + p, 49), 1 + (configs[p] & 1) + (configs[p] >> 1 & 1)) << "family " << f + 1;
        const unsigned child = draws.fromFather[static_cast<std::size_t>(f)], fromMother = draws.fromMother[static_cast<std::size_t>(f)];
        ASSERT_EQ(codes.at(3 * f + 2, 49), 1 + (configs[0] >> child & 1) + (configs[1] >> fromMother & 1)) << "family " << f + 1;
    }
    // any block, by rows or by SNPs, holds the codes the whole matrix holds
    std::mt19937 pick(5);
    for (int b = 0; b < 40; ++b) {
        const std::int64_t rows = 3 * kTrios, r0 = 1 + static_cast<std::int64_t>(pick() % rows), s0 = 1 + static_cast<std::int64_t>(pick() % 300);
        const std::int64_t nr = 1 + static_cast<std::int64_t>(pick() % std::min<std::int64_t>(50, rows - r0 + 1));
        const std::int64_t ns = 1 + static_cast<std::int64_t>(pick() % (300 - s0 + 1));
        const CodeBlock part = Fill(*engine.codeSource(), b % 2 == 1, r0, nr, s0, ns);
        for (std::int64_t r = 0; r < nr; ++r)
            for (std::int64_t c = 0; c < ns; ++c)
                ASSERT_EQ(part.at(r, c), codes.at(r0 - 1 + r, s0 - 1 + c)) << "block " << b << " row " << r0 + r << " SNP " << s0 + c;
    }
}
