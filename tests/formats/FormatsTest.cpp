// Every result format of one run, read back by the test's own decoders, holds
// the genotypes of the text file; the text file is the reference engine's.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <set>

#include "DialogRun.h"
#include "FixedTicks.h"
#include "EngineScenarios.h"
#include "EveryFormat.h"
#include "BiobankReaders.h"
#include "FormatReaders.h"
#include "ReferenceEngine.h"
#include "ResultFormat.h"
#include "ExactEngine.h"
#include "Simulation.h"
#include "TempDir.h"
#include "TruthFile.h"

using namespace tarvex;
using namespace tarvex::testing;

namespace {

// Files in a folder and below it, relative to it.
std::set<std::string> FilesIn(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (!entry.is_directory()) names.insert(std::filesystem::relative(entry.path(), folder).string());
    return names;
}

struct RunResult {
    RunOutcome outcome;
    std::vector<std::string> lines;
};

RunResult Simulate(SimulationState& s, GenotypeEngine& engine, const std::vector<FormatKind>& formats,
                   const std::optional<TruthNote>& truth = std::nullopt, const Schedule& schedule = {}) {
    LineList lines;
    FixedTicks clock(0);
    RunContext context(lines, clock, &engine);
    context.schedule = schedule;
    context.formats = formats;
    context.truth = truth;
    const RunOutcome outcome = SimulateMembers(s, context);
    return {outcome, lines.lines};
}

// The data set as each format holds it; PREFIX is the output name without ".txt".
DataSet Decode(FormatKind kind, const std::string& prefix, std::int64_t snps) {
    switch (kind) {
        case FormatKind::Text: return ReadTextFile(prefix + ".txt", snps);
        case FormatKind::Plink: return ReadBed(prefix);
        case FormatKind::Ped: return ReadPed(prefix);
        case FormatKind::Vcf: return ReadVcf(prefix);
        case FormatKind::VcfGz: return ReadVcfGz(prefix);
        case FormatKind::Gametes: return ReadGametes(prefix);
        case FormatKind::Bcf: return ReadBcf(prefix);
        case FormatKind::BcfU: return ReadUncompressedBcf(prefix);
        case FormatKind::Pgen: return ReadPgen(prefix);
        case FormatKind::Bgen: return ReadBgen(prefix);
    }
    return {};
}

struct BlockShape {
    bool bySnp;
    std::int64_t rows, firstSnp, snps;
};

// The exact engine, noting the shape of every block it fills.
class ShapeRecorder : public GenotypeEngine {
public:
    void background(GeneratorPosition& at, const RunDescription& run) override { m_engine.background(at, run); }
    void diseaseModels(GeneratorPosition& at, const RunDescription& run) override { m_engine.diseaseModels(at, run); }
    void ldPairs(GeneratorPosition& at, const RunDescription& run) override { m_engine.ldPairs(at, run); }
    std::unique_ptr<CodeSource> codeSource() override {
        return std::make_unique<Source>(m_engine.codeSource(), *this);
    }

    std::vector<BlockShape> shapes;

private:
    class Source : public CodeSource {
    public:
        Source(std::unique_ptr<CodeSource> inner, ShapeRecorder& owner) : m_inner(std::move(inner)), m_owner(owner) {}
        void fill(CodeBlock& block) override {
            m_inner->fill(block);
            const std::lock_guard lock(m_owner.m_mutex);
            m_owner.shapes.push_back({block.bySnp, block.rows, block.firstSnp, block.snps});
        }

    private:
        std::unique_ptr<CodeSource> m_inner;
        ShapeRecorder& m_owner;
    };

    ExactEngine m_engine;
    std::mutex m_mutex;
};

// One run in every format with each engine: each format decodes to the text
// file's genotypes, and the text file is the reference engine's text-only file.
// Returns the shapes of the blocks each engine made.
std::vector<std::vector<BlockShape>> ExpectEveryFormatHoldsTheReferenceGenotypes(
    const Scenario& sc, const std::vector<Schedule>& schedules, const std::vector<FormatKind>& formats = kEveryFormat) {
    std::vector<std::vector<BlockShape>> shapes;
    std::string reference;
    {
        TempDir dir;
        SimulationState s = StateFor(sc, dir.file("run.txt"));
        ReferenceEngine engine;
        EXPECT_EQ(Simulate(s, engine, {}).outcome, RunOutcome::Saved) << sc.name;
        reference = ReadFile(dir.file("run.txt"));
    }
    std::string compressed, index;   // the first schedule's: every other makes the same bytes
    std::string binary, binaryIndex;
    std::string bgen, bgenIndex;
    for (const Schedule& e : schedules) {
        const std::string where = sc.name + ", " + std::to_string(e.threads) + " threads, tiles of " +
                                  std::to_string(e.tileSize) + ", stripes of " + std::to_string(e.stripeSnps) +
                                  " SNPs and " + std::to_string(e.stripeRows) + " individuals";
        TempDir dir;
        const std::string output = dir.file("run.txt");
        SimulationState s = StateFor(sc, output);
        ShapeRecorder engine;
        const RunOutcome outcome = Simulate(s, engine, formats, std::nullopt, e).outcome;
        shapes.push_back(engine.shapes);
        if (outcome != RunOutcome::Saved) {
            ADD_FAILURE() << where << ": the run was refused";
            continue;
        }

        // EXPECT_TRUE keeps a differing file of megabytes out of the log
        EXPECT_TRUE(ReadFile(output) == reference) << where << ": the text file differs from the reference engine's";
        std::set<std::string> listed;
        for (const std::string& path : OutputPaths(formats, output))
            listed.insert(std::filesystem::relative(path, dir.path()).string());
        EXPECT_EQ(FilesIn(dir.path()), listed) << where;

        if (std::find(formats.begin(), formats.end(), FormatKind::VcfGz) != formats.end()) {
            const std::string gz = ReadFile(dir.file("run.vcf.gz")), tbi = ReadFile(dir.file("run.vcf.gz.tbi"));
            if (compressed.empty()) compressed = gz, index = tbi;
            EXPECT_TRUE(gz == compressed && tbi == index) << where << ": the vcf.gz depends on how the work was split";
        }
        if (std::find(formats.begin(), formats.end(), FormatKind::Bcf) != formats.end()) {
            const std::string bcf = ReadFile(dir.file("run.bcf")), csi = ReadFile(dir.file("run.bcf.csi"));
            if (binary.empty()) binary = bcf, binaryIndex = csi;
            EXPECT_TRUE(bcf == binary && csi == binaryIndex) << where << ": the BCF depends on how the work was split";
        }
        if (std::find(formats.begin(), formats.end(), FormatKind::Bgen) != formats.end()) {
            const std::string blocks = ReadFile(dir.file("run.bgen")), bgi = ReadFile(dir.file("run.bgen.bgi"));
            if (bgen.empty()) bgen = blocks, bgenIndex = bgi;
            EXPECT_TRUE(blocks == bgen && bgi == bgenIndex) << where << ": the BGEN depends on how the work was split";
        }

        const DataSet text = ReadTextFile(output, sc.snps);
        std::vector<bool> casesFirst(static_cast<std::size_t>(sc.cases), true);
        casesFirst.resize(static_cast<std::size_t>(sc.cases + sc.controls), false);
        EXPECT_EQ(text.isCase, casesFirst) << where;
        for (const FormatKind kind : formats) {
            try {
                EXPECT_EQ(FirstDifference(Decode(kind, dir.file("run"), sc.snps), text), "")
                    << where << ", " << FormatName(kind);
            } catch (const DecodeError& error) {
                ADD_FAILURE() << where << ", " << FormatName(kind) << ": " << error.what();
            }
        }
    }
    return shapes;
}

// Pairs anchored on another pair's partner, on an MD SNP other than a model's
// first, and behind their partner, so that tiles of a few SNPs need anchors
// from outside themselves, and those anchors their own.
std::vector<LdModel> ChainedPairs() {
    std::vector<LdModel> pairs = kBothModes;
    pairs.push_back({150, 152, 0, 0.3, 0.2});     // the third SNP of the 4-way model
    pairs.push_back({290, 280, 0.3, 0.3, 0.5});   // the anchor after the partner
    pairs.push_back({70, 68, 0, 0.25, 0.3});      // the end of a chain 10 -> 20 -> 70
    return pairs;
}

}  // namespace

TEST(Formats, EveryFormatHoldsTheTextFilesGenotypes) {
    const std::vector<Scenario> scenarios = {
        {"no models", 23, 18, 61, 31, {}, {}},
        {"models of every order and chained LD pairs", 30, 9, 300, 32, kEveryOrder, ChainedPairs()},
        {"one individual", 0, 1, 12, 33, {}, {{3, 11, 0.3, 0.4, 0.5}, {11, 2, 0, 0.2, 0.3}}},
        {"no individuals", 0, 0, 300, 34, kEveryOrder, kBothModes},
        {"no SNPs", 5, 4, 0, 35, {}, {}},
        {"no cases", 0, 22, 300, 36, kEveryOrder, ChainedPairs()},
        {"no controls", 19, 0, 300, 37, kEveryOrder, ChainedPairs()},
    };
    // 1, 2 and 7 threads; tiles of the formats' size and of 1, 3 and 7 SNPs or individuals;
    // lines per individual in stripes of SNPs, as lines of millions of SNPs are made
    // and tiles of SNPs in stripes of individuals, as over hundreds of millions of them
    const std::vector<Schedule> schedules = {{1, 0},       {2, 0},       {1, 1},        {2, 3},       {7, 7},
                                             {7, 1},       {1, 1, 7},    {2, 3, 64},    {2, 0, 5},    {7, 2, 1},
                                             {1, 0, 0, 4}, {2, 3, 0, 8}, {7, 1, 5, 12}, {2, 0, 0, 16}};
    for (const Scenario& sc : scenarios) ExpectEveryFormatHoldsTheReferenceGenotypes(sc, schedules);
}

// BGEN takes blocks made row by row up to some 170000 individuals; above, blocks of SNPs (in blocks
// of individuals, and in stripes of them): each way, the bytes of one thread.
TEST(Formats, ABgenOfMoreIndividualsThanItTakesInRowsHoldsTheTextFilesGenotypes) {
    const Scenario sc{"more individuals than BGEN takes in rows", 90000, 90001, 5, 39, {}, {}};
    ExpectEveryFormatHoldsTheReferenceGenotypes(sc, {{1, 0}, {3, 2}, {2, 0, 0, 40000}}, {FormatKind::Text, FormatKind::Bgen});
}

// A compressed file's blocks are cut at fixed places of its text, and the block
// across two tiles is made by the worker of whichever ends second: tiles of
// records of 12 kB (6 kB in BCF) that hold no boundary of a 64 kB block, one,
// or several, ended by 7 workers in any order, make the bytes of one thread.
TEST(Formats, ACompressedFileKeepsItsBytesOverTilesThatCrossItsBlocks) {
    const Scenario sc{"tiles across blocks", 1500, 1500, 200, 39, {}, {}};
    ExpectEveryFormatHoldsTheReferenceGenotypes(sc, {{1, 0}, {7, 1}, {7, 3}, {7, 5}, {7, 6}, {7, 11}, {3, 0}},
                                                {FormatKind::Text, FormatKind::VcfGz, FormatKind::Bcf});
}

TEST(Formats, TilesOfSnpsMadeInSeveralBlocks) {
    // Tiles of SNPs over this many individuals are made in more than one block
    // of individuals, the last ending inside a byte of the .bed; a tile of 11
    // SNPs also in more than one block of SNPs. Pairs are anchored in another
    // block of their tile, in another tile, and on another pair's partner.
    const Scenario sc{"several blocks", 40000, 34901, 23, 38,
                      {{{2, 9, 17}, {0.3, 0.2, 0.4}, Penetrances(27, 9)}},
                      {{2, 10, 0, 0.25, 0.3}, {10, 14, 0, 0.3, 0.4}, {20, 5, 0.35, 0.3, 0.4}}};
    // Then in stripes of individuals, as over hundreds of millions of them: stripes
    // of 2^14 lie a power of two apart in the .bed's tile buffer.
    // The BCFs are left out here: 75000 individuals' records cost minutes under the
    // sanitizers when htslib wrote them (now laid out as the VCF's are, not measured
    // again), and the test above runs them over every tiling and stripe on smaller
    // data sets.
    std::vector<FormatKind> formats = kEveryFormat;
    formats.erase(std::find(formats.begin(), formats.end(), FormatKind::BcfU));
    formats.erase(std::find(formats.begin(), formats.end(), FormatKind::Bcf));
    const auto shapes =
        ExpectEveryFormatHoldsTheReferenceGenotypes(sc, {{1, 7}, {2, 11}, {2, 0, 0, 16384}, {1, 5, 0, 30004}}, formats);
    ASSERT_EQ(shapes.size(), 4u);
    const auto partOfItsIndividuals = [](const BlockShape& b) { return b.bySnp && b.rows < 74901; };
    const auto partOfItsSnps = [](const BlockShape& b) {   // tiles of 11 SNPs, the last of 1
        return b.bySnp && b.snps < std::min<std::int64_t>(11, 23 - (b.firstSnp - 1) / 11 * 11);
    };
    EXPECT_TRUE(std::any_of(shapes[0].begin(), shapes[0].end(), partOfItsIndividuals))
        << "no tile of SNPs made in several blocks of individuals";
    EXPECT_TRUE(std::any_of(shapes[1].begin(), shapes[1].end(), partOfItsSnps))
        << "no tile of SNPs made in several blocks of SNPs";

    // without a compressed VCF a stripe holds many SNPs, not one
    ExpectEveryFormatHoldsTheReferenceGenotypes(sc, {{2, 0, 0, 16384}, {1, 9, 0, 8}},
                                                {FormatKind::Text, FormatKind::Plink, FormatKind::Vcf});
}

TEST(Formats, FilesGoUnderTheirListedNamesAndNoOtherIsLeft) {
    struct Case {
        std::string output;
        std::set<std::string> files;
    };
    const std::vector<Case> cases = {
        {"sub/run.txt",
         {"sub/run.txt", "sub/run.bed", "sub/run.bim", "sub/run.fam", "sub/run.ped", "sub/run.map", "sub/run.vcf",
          "sub/run.vcf.gz", "sub/run.vcf.gz.tbi", "sub/run.gametes.tsv", "sub/run.pheno", "sub/run.truth.json"}},
        {"data",
         {"data", "data.bed", "data.bim", "data.fam", "data.ped", "data.map", "data.vcf", "data.vcf.gz",
          "data.vcf.gz.tbi", "data.gametes.tsv", "data.pheno", "data.truth.json"}},
        {"run.v2.dat",
         {"run.v2.dat", "run.v2.bed", "run.v2.bim", "run.v2.fam", "run.v2.ped", "run.v2.map", "run.v2.vcf",
          "run.v2.vcf.gz", "run.v2.vcf.gz.tbi", "run.v2.gametes.tsv", "run.v2.pheno", "run.v2.truth.json"}},
    };
    // not in the order of the files' list
    const std::vector<FormatKind> formats = {FormatKind::Gametes, FormatKind::VcfGz, FormatKind::Text,
                                             FormatKind::Plink,   FormatKind::Vcf,   FormatKind::Ped};
    for (const Case& c : cases) {
        TempDir dir;
        if (c.output.rfind("sub/", 0) == 0) std::filesystem::create_directory(dir.path() / "sub");
        const std::string output = dir.file(c.output);
        std::set<std::string> listed;
        for (const std::string& path : OutputPaths(formats, output))
            listed.insert(std::filesystem::relative(path, dir.path()).string());
        listed.insert(std::filesystem::relative(TruthPath(output), dir.path()).string());
        EXPECT_EQ(listed, c.files) << c.output;

        SimulationState s = StateFor({"", 6, 5, 10, 41, {}, {}}, output);
        ExactEngine engine;
        ASSERT_EQ(Simulate(s, engine, formats, TruthNote{}, {2, 3}).outcome, RunOutcome::Saved) << c.output;
        EXPECT_EQ(FilesIn(dir.path()), c.files) << c.output;
    }
}

// The truth file lists OutputPaths() and a run commits its formats' files():
// they are the same paths in the same order, whatever the order of the formats.
TEST(Formats, TheFilesOpenedAreTheFilesListed) {
    const std::vector<std::vector<FormatKind>> lists = {
        kEveryFormat,
        {FormatKind::Gametes, FormatKind::VcfGz, FormatKind::Text, FormatKind::Plink, FormatKind::Vcf, FormatKind::Ped},
        {FormatKind::Vcf},
        {FormatKind::Ped, FormatKind::Text},
    };
    RunDescription run;
    run.cases = 2;
    run.controls = 1;
    run.snps = 3;
    for (const auto& formats : lists) {
        TempDir dir;
        const std::string output = dir.file("run.txt");
        std::vector<std::string> opened;
        for (const auto& writer : OpenFormats(formats, output, run))
            for (const ResultFile* file : writer->files()) opened.push_back(file->path());
        EXPECT_EQ(opened, OutputPaths(formats, output)) << FormatName(formats[0]);
    }
    for (const FormatKind kind : kEveryFormat) EXPECT_EQ(FormatNamed(FormatName(kind)), kind) << FormatName(kind);
}

TEST(Formats, AnOutputNameThatTwoFilesWouldShareIsRefusedBeforeAnyDraw) {
    struct Case {
        std::string output;
        std::vector<FormatKind> formats;
    };
    const std::vector<Case> cases = {
        {"x.bed", {FormatKind::Text, FormatKind::Plink}},
        {"x.fam", {FormatKind::Plink, FormatKind::Text}},
        {"x.map", {FormatKind::Text, FormatKind::Ped}},
        {"x.vcf", {FormatKind::Vcf, FormatKind::Text}},
        {"x.pheno", {FormatKind::Text, FormatKind::VcfGz}},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string output = dir.file(c.output);
        WriteFile(output, "kept\n");
        SimulationState s = StateFor({"", 7, 6, 20, 42, {}, {{3, 4, 0.3, 0.3, 0.5}}}, output);
        const std::uint32_t generator = s.m_random.state();
        ExactEngine engine;
        const RunResult run = Simulate(s, engine, c.formats, TruthNote{}, {2, 3});
        EXPECT_EQ(run.outcome, RunOutcome::Refused) << c.output;
        ASSERT_GE(run.lines.size(), 2u) << c.output;
        // the summary, then one line naming the file
        EXPECT_EQ(run.lines[run.lines.size() - 2], "========== MD Parameters =========") << c.output;
        EXPECT_NE(run.lines.back().find(output), std::string::npos) << run.lines.back();
        EXPECT_EQ(s.m_random.state(), generator) << c.output;
        EXPECT_EQ(FilesIn(dir.path()), std::set<std::string>{c.output}) << c.output;
        EXPECT_EQ(ReadFile(output), "kept\n") << c.output;
    }
}

namespace {

// A run whose VCF cannot take its place: a folder stands at PREFIX.vcf.
struct BlockedRun {
    TempDir dir;
    std::vector<FormatKind> formats = {FormatKind::Text, FormatKind::Plink, FormatKind::Vcf, FormatKind::Gametes};
    LineList lines;

    BlockedRun() {
        std::filesystem::create_directories(dir.path() / "run.vcf" / "kept");
        WriteFile(dir.file("run.txt"), "the previous data set\r\n");
    }
    void run() {
        SimulationState s = StateFor({"", 6, 5, 10, 43, {}, {}}, dir.file("run.txt"));
        ExactEngine engine;
        FixedTicks clock(0);
        RunContext context(lines, clock, &engine);
        context.schedule = {2, 3};
        context.formats = formats;
        context.truth = TruthNote{};
        EXPECT_THROW(SimulateMembers(s, context), FileError);
    }
};

}  // namespace

TEST(Formats, AFileThatCannotTakeItsPlaceFailsTheRunAndLeavesNoTemporaryFile) {
    BlockedRun blocked;
    blocked.run();
    ASSERT_FALSE(blocked.lines.lines.empty());
    EXPECT_NE(blocked.lines.lines.back().find(blocked.dir.file("run.vcf")), std::string::npos) << blocked.lines.lines.back();
    std::set<std::string> targets;
    for (const std::string& path : OutputPaths(blocked.formats, blocked.dir.file("run.txt")))
        targets.insert(std::filesystem::relative(path, blocked.dir.path()).string());
    for (const std::string& name : FilesIn(blocked.dir.path())) EXPECT_TRUE(targets.count(name)) << name;
}

// The files of a run take their places all or none: when one of them cannot,
// the previous data set stays whole.
TEST(Formats, AFailedRunLeavesThePreviousDataSetAsItWas) {
    BlockedRun blocked;
    blocked.run();
    EXPECT_EQ(FilesIn(blocked.dir.path()), std::set<std::string>{"run.txt"});
    EXPECT_EQ(ReadFile(blocked.dir.file("run.txt")), "the previous data set\r\n");
}
