#include "StudyDataSets.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <numeric>
#include <string_view>
#include <unordered_set>

#include "FormatFiles.h"
#include "GenotypeEngine.h"
#include "Phenotype.h"
#include "Cores.h"
#include "ResultFile.h"
#include "ThreadPool.h"

namespace tarvex::phenotype {

namespace {

// The cohort's SNPs as a panel's: chromosomes, places, IDs and alleles, the
// counted allele as the "minor" one, which the codes count; its IDs as they stand, "." too.
std::shared_ptr<const Panel> CohortSnpsAsPanel(const cohort::Cohort& cohort) {
    auto panel = std::make_shared<Panel>();
    panel->options.file = cohort.path();
    panel->idsAsGiven = true;
    std::map<std::string, std::int32_t> chromosomes;
    panel->snps.reserve(cohort.snps().size());
    for (const cohort::CohortSnp& s : cohort.snps()) {
        if (s.counted.size() != 1 || s.other.size() != 1)
            throw cohort::CohortError(fmt::format(
                "{}: variant {} ({}) has the alleles '{}' and '{}': a study's data set holds SNPs of one-letter alleles "
                "(a .ped line two letters a call); keep the SNPs only (plink1.9 --snps-only just-acgt --make-bed, or "
                "bcftools view -v snps -m2 -M2) and phenotype that, or write the .pheno alone",
                cohort.path(), s.id, s.place(), s.counted, s.other));
        const auto [at, added] = chromosomes.try_emplace(s.chromosome, static_cast<std::int32_t>(panel->chromosomes.size()));
        if (added) panel->chromosomes.push_back(s.chromosome);
        PanelSnp snp;
        snp.chromosome = at->second;
        snp.position = s.position;
        snp.id = s.id;
        snp.minor = s.counted[0];
        snp.major = s.other[0];
        panel->snps.push_back(std::move(snp));
    }
    return panel;
}

// The study's calls, SNP by SNP, two bits a row (the counted allele's copies, 3 missing).
class StudyCalls {
public:
    // Where the cohort's reads may run at once, chunks of SNPs on `threads` threads; else one scan.
    StudyCalls(cohort::Cohort& cohort, const std::vector<std::size_t>& members, unsigned threads)
        : m_width((static_cast<std::int64_t>(members.size()) + 3) / 4),
          m_bits(static_cast<std::size_t>(m_width) * cohort.snps().size(), 0) {
        // `calls` of every member, or (`ofMembers`) of the study's alone, in row order
        const auto pack = [&](std::int64_t j, const std::vector<std::uint8_t>& calls, bool ofMembers) {
            std::uint8_t* record = m_bits.data() + j * m_width;
            for (std::size_t r = 0; r < members.size(); ++r)
                record[r / 4] =
                    static_cast<std::uint8_t>(record[r / 4] | (calls[ofMembers ? r : members[r]] & 3) << (2 * (r % 4)));
        };
        const auto m = static_cast<std::int64_t>(cohort.snps().size());
        if (!cohort.readsOnThreads()) {
            std::vector<std::int64_t> all(static_cast<std::size_t>(m));
            std::iota(all.begin(), all.end(), 0);
            cohort.scan(all, [&](std::int64_t j, std::vector<std::uint8_t>& calls) { pack(j, calls, false); });
            return;
        }
        constexpr std::int64_t kChunk = 256;   // SNPs a read
        const std::int64_t chunks = (m + kChunk - 1) / kChunk;
        std::atomic<std::int64_t> next{0};
        OnThreads(static_cast<unsigned>(std::clamp<std::int64_t>(chunks, 1, threads)), [&](unsigned) {
            for (std::int64_t c; (c = next++) < chunks;) {
                std::vector<std::int64_t> snps;
                for (std::int64_t j = c * kChunk; j < std::min(m, (c + 1) * kChunk); ++j) snps.push_back(j);
                const std::vector<std::vector<std::uint8_t>> calls = cohort.readMembers(snps, members);
                for (std::size_t w = 0; w < snps.size(); ++w) pack(snps[w], calls[w], true);
            }
        });
    }
    // The genotype code (1 + copies, 0 missing) of row r (0-based) at SNP j (0-based).
    std::uint8_t code(std::int64_t r, std::int64_t j) const {
        const std::uint8_t v = (m_bits[static_cast<std::size_t>(j * m_width + r / 4)] >> (2 * (r % 4))) & 3;
        return v == cohort::kMissingCall ? 0 : static_cast<std::uint8_t>(v + 1);
    }

private:
    std::int64_t m_width;
    std::vector<std::uint8_t> m_bits;
};

// Blocks of the study's calls: of its rows in the files' order, or (`rowOf`, each
// individual's row) of the individuals in the engine's order.
class StudyCodes : public CodeSource {
public:
    StudyCodes(const StudyCalls& calls, const std::vector<std::uint32_t>* rowOf) : m_calls(calls), m_rowOf(rowOf) {}
    void fill(CodeBlock& block) override {
        for (std::int64_t c = 0; c < block.snps; ++c)
            for (std::int64_t r = 0; r < block.rows; ++r) {
                const std::int64_t at = block.firstRow - 1 + r;
                block.at(r, c) = m_calls.code(m_rowOf ? (*m_rowOf)[static_cast<std::size_t>(at)] : at, block.firstSnp - 1 + c);
            }
    }

private:
    const StudyCalls& m_calls;
    const std::vector<std::uint32_t>* m_rowOf;
};

// The cohort's calls in place of an engine's: nothing to draw, only codes to
// give. They are held in the rows' order, so that the formats take them as they
// stand; the engine's order (the cases, then the controls) is each
// individual's row, for the formats that place the rows themselves.
class StudyEngine : public GenotypeEngine {
public:
    StudyEngine(const StudyCalls& calls, const RunDescription& run) : m_calls(calls), m_rowOf(run.rowOrder.size()) {
        for (std::size_t r = 0; r < run.rowOrder.size(); ++r) m_rowOf[run.rowOrder[r]] = static_cast<std::uint32_t>(r);
    }
    void background(GeneratorPosition&, const RunDescription&) override {}
    void diseaseModels(GeneratorPosition&, const RunDescription&) override {}
    void ldPairs(GeneratorPosition&, const RunDescription&) override {}
    std::unique_ptr<CodeSource> codeSource() override {
        return std::make_unique<StudyCodes>(m_calls, m_rowOf.empty() ? nullptr : &m_rowOf);
    }
    std::unique_ptr<CodeSource> rowCodeSource() override { return std::make_unique<StudyCodes>(m_calls, nullptr); }
    bool makesRows() const override { return false; }

private:
    const StudyCalls& m_calls;
    std::vector<std::uint32_t> m_rowOf;
};

// The engine's individual (0-based: the cases, then the controls) of each row,
// the rows being the study's members in the cohort's order.
std::vector<std::uint32_t> RowsOfMembers(const std::vector<std::size_t>& rows, const std::vector<std::size_t>& cases) {
    std::vector<std::uint32_t> order;
    order.reserve(rows.size());
    std::size_t nextCase = 0, nextControl = 0;
    for (const std::size_t i : rows)
        order.push_back(static_cast<std::uint32_t>(nextCase < cases.size() && cases[nextCase] == i
                                                        ? nextCase++
                                                        : cases.size() + nextControl++));
    return order;
}

// Whether the cohort's IIDs repeat: then a VCF's or BGEN's sample, which holds one
// name, is FID_IID (as plink2 pastes them), so that each sample's name is its own.
bool IidsRepeat(const cohort::Cohort& cohort) {
    std::unordered_set<std::string_view> seen;
    for (const cohort::CohortSample& sample : cohort.samples())
        if (!seen.insert(sample.iid).second) return true;
    return false;
}

// The names of the members `rows`: their FID and IID, and their sample's, the IID or (`pastes`) FID_IID.
std::shared_ptr<const std::vector<GivenName>> NamesOf(const cohort::Cohort& cohort, const std::vector<std::size_t>& rows,
                                                      bool pastes) {
    auto names = std::make_shared<std::vector<GivenName>>();
    names->reserve(rows.size());
    for (const std::size_t i : rows) {
        const cohort::CohortSample& s = cohort.samples()[i];
        names->push_back({s.fid, s.iid, pastes ? s.fid + "_" + s.iid : s.iid});
    }
    return names;
}

// The output name the formats take: PREFIX.txt is the text format's own file.
std::string OutputName(const std::string& study) { return study + ".txt"; }

}  // namespace

StudyDataSets::StudyDataSets(cohort::Cohort& cohort, std::vector<FormatKind> kinds, FormatOptions options,
                             Schedule schedule, std::int64_t rows)
    : m_cohort(cohort), m_kinds(std::move(kinds)), m_options(options), m_schedule(schedule),
      m_snps(CohortSnpsAsPanel(cohort)), m_pastesIds(IidsRepeat(cohort)) {
    const std::int64_t bytes = (rows + 3) / 4 * static_cast<std::int64_t>(cohort.snps().size());
    if (const std::int64_t available = AvailableMemory(); available >= 0 && bytes > available)
        throw PhenotypeRefusal(fmt::format(
            "a study's data set of {} members at the cohort's {} SNPs holds {} bytes of calls (two bits each) while it is "
            "written, but this process may take {}: sample a smaller study (cases, controls), or phenotype a cohort "
            "of fewer SNPs (plink1.9 --extract), or write the .pheno alone",
            rows, cohort.snps().size(), bytes, available));
    if (!cohort.seeks() && !std::filesystem::is_regular_file(cohort.path()))
        throw cohort::CohortError(fmt::format("{}: not a regular file, so it is read once; a study's data set holds every "
                                              "SNP of the cohort: give the VCF as a file",
                                              cohort.path()));
}

std::vector<std::string> StudyDataSets::files(const std::string& study) const {
    return OutputPaths(m_kinds, OutputName(study));
}

bool StudyDataSets::writesPheno() const {
    for (const FormatKind kind : m_kinds)
        if (RowOf(kind).withPhenotypes) return true;
    return false;
}

void StudyDataSets::write(const Replicate& r, bool quantitative, std::uint32_t seed, const std::string& study) {
    // the engine's individuals are the cases, then the controls; the rows are the members in the cohort's order
    std::vector<std::size_t> cases, controls, rows;
    for (std::size_t i = 0; i < r.roles.size(); ++i) {
        if (r.roles[i] == Role::Case) cases.push_back(i);
        else if (r.roles[i] == Role::Control) controls.push_back(i);
        else continue;
        rows.push_back(i);
    }
    std::vector<std::size_t> members = cases;
    members.insert(members.end(), controls.begin(), controls.end());

    RunDescription run;
    run.cases = static_cast<std::int32_t>(cases.size());
    run.controls = static_cast<std::int32_t>(controls.size());
    run.snps = static_cast<std::int32_t>(m_cohort.snps().size());
    run.fileName = OutputName(study);
    run.panel = m_snps;
    run.generator = GeneratorKind::Philox;
    run.seed = seed;
    run.design.quantitative = quantitative;
    if (members != rows) run.rowOrder = RowsOfMembers(rows, cases);
    run.givenNames = NamesOf(m_cohort, rows, m_pastesIds);
    // each trait as the .pheno prints it, so that the data set and the .pheno agree
    if (quantitative)
        for (const std::size_t i : members)
            run.traits.push_back(std::strtod(TraitText(r.traits[i]).c_str(), nullptr));

    const StudyCalls calls(m_cohort, rows, WorkerThreads(m_schedule.threads));
    StudyEngine engine(calls, run);
    std::vector<std::unique_ptr<FormatWriter>> writers = OpenFormats(m_kinds, run.fileName, run, m_options);
    LayOutRun(run, engine, writers, m_schedule, {});
    std::vector<ResultFile*> all;
    for (const auto& writer : writers)
        for (ResultFile* file : writer->files()) all.push_back(file);
    ResultFile::CommitAll(all);
}

}  // namespace tarvex::phenotype
