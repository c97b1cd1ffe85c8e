// One run shared among several processes, played by threads: each share is a
// Simulate of its own on its own state, as each rank has. The files must be
// those one process makes, whatever the number of shares; a failure in any
// share must leave no file at all.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <htslib/kstring.h>
#include <htslib/tbx.h>
#include <htslib/vcf.h>

#include <barrier>
#include <filesystem>
#include <map>
#include <thread>

#include "DialogRun.h"
#include "PanelEntries.h"
#include "EngineScenarios.h"
#include "FixedTicks.h"
#include "Errors.h"
#include "RunShare.h"
#include "ExactEngine.h"
#include "Panel.h"
#include "PanelEngine.h"
#include "Simulation.h"
#include "TempDir.h"

using namespace tarvex;
using namespace tarvex::testing;
namespace fs = std::filesystem;

namespace {

// What the shares have in common: a meeting point and a board to post on.
struct Board {
    explicit Board(int shares)
        : meet(shares), failures(static_cast<std::size_t>(shares)), posts(static_cast<std::size_t>(shares)) {}
    std::barrier<> meet;
    std::vector<std::string> failures;
    std::vector<std::string> texts;
    std::vector<std::string> posts;   // each share's text for gather()
};

class ThreadShare : public RunShare {
public:
    ThreadShare(Board& board, int index) : m_board(board), m_index(index) {}
    int index() const override { return m_index; }
    int count() const override { return static_cast<int>(m_board.failures.size()); }
    // As the ranks do: agree() and gather() are one step, each share posting
    // its failure; a failure once agreed is all any later step gives.
    std::string agree(const std::string& failure) override { return step(failure, ""); }
    std::vector<std::string> gather(const std::string& mine) override {
        if (!step("", mine).empty()) throw std::runtime_error(m_failure);
        return m_gathered;
    }
    std::vector<std::string> fromFirst(const std::vector<std::string>& texts) override {
        if (m_index == 0) m_board.texts = texts;
        m_board.meet.arrive_and_wait();
        std::vector<std::string> copy = m_board.texts;
        m_board.meet.arrive_and_wait();
        return copy;
    }

private:
    std::string step(const std::string& failure, const std::string& text) {
        if (!m_failure.empty()) return m_failure;
        m_board.failures[static_cast<std::size_t>(m_index)] = failure;
        m_board.posts[static_cast<std::size_t>(m_index)] = text;
        m_board.meet.arrive_and_wait();
        for (const std::string& f : m_board.failures)
            if (m_failure.empty()) m_failure = f;
        m_gathered = m_board.posts;
        m_board.meet.arrive_and_wait();   // all have read before anyone posts again
        return m_failure;
    }

    Board& m_board;
    int m_index;
    std::string m_failure;
    std::vector<std::string> m_gathered;
};

// The exact engine, failing as a full disk would in one share's writing.
class FailingEngine : public ExactEngine {
public:
    explicit FailingEngine(bool fails) : m_fails(fails) {}
    std::unique_ptr<CodeSource> codeSource() override {
        if (m_fails) throw FileError("out.txt", "Disk full while accessing out.txt.");
        return ExactEngine::codeSource();
    }

private:
    bool m_fails;
};

// vcf.gz and bcf too: their blocks are cut at fixed places of the stream, whoever compresses them;
// BGEN's blocks of a SNP each take their places once every share knows the sizes before its own
const std::vector<FormatKind> kOffsetFormats = {FormatKind::Text,    FormatKind::Plink, FormatKind::Ped,
                                                FormatKind::Vcf,     FormatKind::Gametes, FormatKind::VcfGz,
                                                FormatKind::Bcf,     FormatKind::BcfU,  FormatKind::Pgen,
                                                FormatKind::Bgen};

// Every file in a folder, by name; the folder's own name (in the truth file) as FOLDER.
std::map<std::string, std::string> Files(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        std::string bytes = ReadFile(entry.path().string());
        for (std::size_t at; (at = bytes.find(folder.string())) != std::string::npos;)
            bytes.replace(at, folder.string().size(), "FOLDER");
        files[entry.path().filename().string()] = bytes;
    }
    return files;
}

// The lines but the one naming the file, which names the folder.
std::vector<std::string> WithoutFileName(std::vector<std::string> lines) {
    std::erase_if(lines, [](const std::string& l) { return l.rfind("File Name of the result is: ", 0) == 0; });
    return lines;
}

struct Outcome {
    std::vector<std::string> lines;   // of share 0
    std::vector<std::string> errors;  // of each share, "" for none
};

// How the runs of a test are made: the formats, the threads and tiles of each
// share, and the reference panel whose SNPs they are, if any.
struct Making {
    std::vector<FormatKind> formats = kOffsetFormats;
    Schedule schedule = {2, 5};
    std::shared_ptr<const Panel> panel = nullptr;
};

// The scenario's state; with a panel, the panel's SNPs.
SimulationState StateFor(const Scenario& sc, const std::string& fileName, const Making& making) {
    SimulationState s = StateFor(sc, fileName);
    if (making.panel) {
        s.m_panel = making.panel;
        scenario::UsePanelSnps(s);
    }
    return s;
}

// The exact engine, or with a panel the copying one.
std::unique_ptr<GenotypeEngine> EngineFor(const Scenario& sc, const Making& making, bool fails = false) {
    if (making.panel) return std::make_unique<PanelEngine>(sc.seed, CopyingModel{});
    return std::make_unique<FailingEngine>(fails);
}

// One process makes the run of the scenario into `folder`; its lines.
std::vector<std::string> Alone(const Scenario& sc, const TempDir& folder, const Making& making = {}) {
    SimulationState s = StateFor(sc, folder.file("out.txt"), making);
    const auto engine = EngineFor(sc, making);
    LineList lines;
    FixedTicks clock(0);
    RunContext context(lines, clock, engine.get());
    context.schedule = making.schedule;
    context.formats = making.formats;
    context.truth = TruthNote{};
    EXPECT_EQ(SimulateMembers(s, context), RunOutcome::Saved) << sc.name;
    return lines.lines;
}

// `shares` threads make one run of the scenario into `folder`; share `failing` fails while writing.
Outcome Shared(const Scenario& sc, const TempDir& folder, int shares, int failing = -1, const Making& making = {}) {
    Board board(shares);
    Outcome outcome;
    outcome.errors.resize(static_cast<std::size_t>(shares));
    std::vector<LineList> lines(static_cast<std::size_t>(shares));
    std::vector<std::thread> threads;
    for (int p = 0; p < shares; ++p)
        threads.emplace_back([&, p] {
            SimulationState s = StateFor(sc, folder.file("out.txt"), making);
            ThreadShare share(board, p);
            const auto engine = EngineFor(sc, making, p == failing);
            FixedTicks clock(0);
            RunContext context(lines[static_cast<std::size_t>(p)], clock, engine.get());
            context.schedule = making.schedule;
            context.formats = making.formats;
            context.truth = TruthNote{};
            context.share = &share;
            try {
                SimulateMembers(s, context);
            } catch (const std::runtime_error& e) {
                outcome.errors[static_cast<std::size_t>(p)] = e.what();
            }
        });
    for (std::thread& t : threads) t.join();
    outcome.lines = lines[0].lines;
    return outcome;
}

// The records of a VCF, vcf.gz or BCF as htslib reads them, as VCF text; with
// a region, those its index finds there.
std::string HtslibRecords(const std::string& path, const std::string& region = "") {
    htsFile* file = hts_open(path.c_str(), "r");
    if (!file) return "cannot open " + path;
    bcf_hdr_t* header = bcf_hdr_read(file);
    bcf1_t* record = bcf_init();
    kstring_t line = KS_INITIALIZE;   // vcf_format appends to it
    std::string records;
    const bool binary = hts_get_format(file)->format == bcf;
    if (region.empty()) {
        while (bcf_read(file, header, record) == 0 && vcf_format(header, record, &(line.l = 0, line)) == 0)
            records.append(line.s, line.l);
    } else if (binary) {
        hts_idx_t* index = bcf_index_load(path.c_str());
        hts_itr_t* it = index ? bcf_itr_querys(index, header, region.c_str()) : nullptr;
        while (it && bcf_itr_next(file, it, record) >= 0 && vcf_format(header, record, &(line.l = 0, line)) == 0)
            records.append(line.s, line.l);
        hts_itr_destroy(it);
        hts_idx_destroy(index);
    } else {
        tbx_t* index = tbx_index_load(path.c_str());
        hts_itr_t* it = index ? tbx_itr_querys(index, region.c_str()) : nullptr;
        while (it && tbx_itr_next(file, index, it, &line) >= 0) records.append(line.s, line.l).append("\n");
        hts_itr_destroy(it);
        if (index) tbx_destroy(index);
    }
    ks_free(&line);
    bcf_destroy(record);
    bcf_hdr_destroy(header);
    hts_close(file);
    return records;
}

}  // namespace

TEST(SharedRun, MakesTheFilesOfOneProcessWhateverTheNumberOfShares) {
    const std::vector<Scenario> scenarios = {
        {"models and pairs", 31, 9, 300, 12, kEveryOrder, kBothModes},
        {"fewer individuals and SNPs than shares", 2, 1, 3, 13, {}, {}},
        {"no individuals", 0, 0, 300, 16, kEveryOrder, kBothModes},
    };
    for (const Scenario& sc : scenarios) {
        TempDir alone;
        const std::vector<std::string> lines = Alone(sc, alone);
        const auto expected = Files(alone.path());

        for (const int shares : {2, 4, 7}) {
            TempDir folder;
            const Outcome outcome = Shared(sc, folder, shares);
            for (const std::string& error : outcome.errors) EXPECT_EQ(error, "") << sc.name;
            EXPECT_TRUE(Files(folder.path()) == expected) << sc.name << ", " << shares << " shares";
            EXPECT_EQ(WithoutFileName(outcome.lines), WithoutFileName(lines)) << sc.name;
        }
    }
}

// A share's stretch of the text starts and ends inside BGZF blocks, which the
// share before it compresses, or lies inside one; the header may be longer
// than a share. The blocks and the indexes are those of one process.
TEST(SharedRun, ACompressedVcfAndBcfHaveTheBlocksOfOneProcess) {
    struct Case {
        Scenario sc;
        Schedule schedule;
        std::vector<int> shares;
    };
    const std::vector<Case> cases = {
        {{"blocks across the shares' ends, tiles shorter than a block", 700, 500, 300, 21, kEveryOrder, kBothModes},
         {2, 5},
         {2, 3, 7}},
        {{"tiles of stretches of one line", 700, 500, 300, 22, {}, {}}, {2, 0, 0, 400}, {3}},
        {{"shares inside one block", 300, 300, 30, 23, {}, {}}, {1, 2}, {7}},
        {{"a header longer than a share", 4000, 4000, 5, 24, {}, {}}, {2, 1}, {3, 7}},
    };
    const Making making{{FormatKind::VcfGz, FormatKind::Bcf}};
    for (const Case& c : cases) {
        const Making made{making.formats, c.schedule};
        TempDir alone;
        Alone(c.sc, alone, made);
        const auto expected = Files(alone.path());
        for (const int shares : c.shares) {
            TempDir folder;
            const Outcome outcome = Shared(c.sc, folder, shares, -1, made);
            for (const std::string& error : outcome.errors) EXPECT_EQ(error, "") << c.sc.name;
            EXPECT_TRUE(Files(folder.path()) == expected) << c.sc.name << ", " << shares << " shares";
        }
    }
}

// With a reference panel the records' prefixes differ SNP by SNP (chromosome,
// place, ID, alleles) and the indexes hold several chromosomes: IDs of more
// than 14 and 127 characters (BCF's count of a typed value in a byte of its
// own, then in two) and SNPs of no ID, named chr:pos.
TEST(SharedRun, APanelsRecordsHaveTheBytesOfOneProcess) {
    const TempDir dir;
    std::string vcf = "##fileformat=VCFv4.2\n##contig=<ID=chrLong_1>\n##contig=<ID=2>\n"
                      "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
                      "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ta\tb\tc\n";
    std::uint32_t bits = 99;
    for (const auto& [chromosome, count] : {std::pair<std::string, int>{"chrLong_1", 40}, {"2", 160}})
        for (int s = 1; s <= count; ++s) {
            const std::string id = s % 9 == 0 ? "." : s % 5 == 0 ? fmt::format("rs_of_many_letters_{}", s)
                                                : s % 31 == 0  ? std::string(130, 'x') + std::to_string(s)
                                                               : fmt::format("rs{}", s);
            vcf += fmt::format("{}\t{}\t{}\tC\tT\t.\t.\t.\tGT\t0|1", chromosome, 5000 + 40000 * s, id);   // none monomorphic
            for (int i = 0; i < 2; ++i) {
                bits = bits * 1103515245 + 12345;
                vcf += fmt::format("\t{}|{}", (bits >> 16) & 1, (bits >> 20) & 1);
            }
            vcf += "\n";
        }
    WriteFile(dir.file("panel.vcf"), vcf);
    PanelOptions options;
    options.file = dir.file("panel.vcf");
    Making making{{FormatKind::Vcf, FormatKind::VcfGz, FormatKind::Bcf, FormatKind::BcfU, FormatKind::Pgen,
                   FormatKind::Bgen},
                  {2, 3}};
    making.panel = std::make_shared<const Panel>(ReadPanel(options));
    ASSERT_EQ(making.panel->chromosomes.size(), 2u);
    const Scenario sc{"a panel", 150, 100, 0, 31, {}, {}};   // the BCF two blocks long, the vcf.gz four
    TempDir alone;
    Alone(sc, alone, making);
    const auto expected = Files(alone.path());
    // htslib reads the VCF's records from the vcf.gz and the BCFs, and the indexes find them on either chromosome
    const std::string made = expected.at("out.vcf"), records = made.substr(made.find("\nchrLong_1\t") + 1);
    EXPECT_NE(records.find("\nchrLong_1\t365000\tchrLong_1:365000\t"), std::string::npos);
    EXPECT_NE(records.find("\t" + std::string(130, 'x') + "62\t"), std::string::npos);
    for (const char* file : {"out.vcf.gz", "out.bcf", "out.u.bcf"}) EXPECT_EQ(HtslibRecords(alone.file(file)), records) << file;
    for (const auto& [region, first, last] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {"chrLong_1:1000000-1300000", "chrLong_1\t1005000\t", "chrLong_1\t1285000\t"},
             {"2:5000000-5100000", "2\t5005000\t", "2\t5085000\t"}}) {
        const std::size_t from = records.find("\n" + first) + 1, to = records.find('\n', records.find("\n" + last) + 1) + 1;
        for (const char* file : {"out.vcf.gz", "out.bcf"})
            EXPECT_EQ(HtslibRecords(alone.file(file), region), records.substr(from, to - from)) << file << " " << region;
    }
    for (const int shares : {2, 5}) {
        TempDir folder;
        const Outcome outcome = Shared(sc, folder, shares, -1, making);
        for (const std::string& error : outcome.errors) EXPECT_EQ(error, "") << shares << " shares";
        EXPECT_TRUE(Files(folder.path()) == expected) << shares << " shares";
    }
}

TEST(SharedRun, AFailureInAnyShareLeavesNoFileAndReachesEveryShare) {
    const Scenario sc{"models and pairs", 31, 9, 300, 12, kEveryOrder, kBothModes};
    for (const int failing : {0, 2}) {
        TempDir folder;
        WriteFile(folder.file("out.txt"), "the previous data set");
        const Outcome outcome = Shared(sc, folder, 3, failing);
        for (const std::string& error : outcome.errors) EXPECT_EQ(error, "Disk full while accessing out.txt.");
        EXPECT_EQ(outcome.lines.back(), "Disk full while accessing out.txt.");
        // the previous file as it was, and nothing beside it: no new file, no temporary one
        EXPECT_EQ(Files(folder.path()), (std::map<std::string, std::string>{{"out.txt", "the previous data set"}}))
            << "share " << failing;
    }
}
