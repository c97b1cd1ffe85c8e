// VCF and BCF read back through htslib, each GT value pair taken as the
// panel's reader takes it (VcfGenotype.h); the status from PREFIX.pheno.
#include <htslib/hts.h>
#include <htslib/kseq.h>
#include <htslib/kstring.h>
#include <htslib/vcf.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <set>
#include <string_view>

#include "Cores.h"
#include "TallyReading.h"
#include "VcfGenotype.h"

namespace tarvex {

namespace {

using namespace reading;

// The phenotype of each named individual from a PLINK phenotype file (FID IID
// status or trait; a header line's words are no number).
std::map<std::string, Phenotype, std::less<>> PhenotypesOf(const std::string& path) {
    std::error_code ignored;
    if (!std::filesystem::exists(path, ignored))
        throw DataSetError(fmt::format("{}: no such file; a VCF holds no case or control status, so its phenotype "
                                       "file (FID IID status, as Tarvex writes beside it) is read",
                                       path));
    std::map<std::string, Phenotype, std::less<>> phenotypes;
    ForEachLine(path, 3, "phenotype", [&](const std::vector<std::string_view>& words) {
        phenotypes[std::string(words[1])] = PhenotypeOf(words[2]);
    });
    return phenotypes;
}

struct HtsFileCloser {
    void operator()(htsFile* f) const { hts_close(f); }
};
struct HeaderDestroyer {
    void operator()(bcf_hdr_t* h) const { bcf_hdr_destroy(h); }
};
struct RecordDestroyer {
    void operator()(bcf1_t* r) const { bcf_destroy(r); }
};

// The file and its header, opened for one pass.
struct VcfInput {
    std::unique_ptr<htsFile, HtsFileCloser> file;
    std::unique_ptr<bcf_hdr_t, HeaderDestroyer> header;
};

VcfInput OpenForReading(const std::string& path, unsigned threads) {
    VcfInput in;
    in.file.reset(hts_open(path.c_str(), "r"));
    if (!in.file) throw DataSetError(fmt::format("{}: {}", path, errno ? std::strerror(errno) : "cannot be opened"));
    const htsExactFormat format = hts_get_format(in.file.get())->format;
    if (format != vcf && format != bcf) throw DataSetError(fmt::format("{}: neither VCF nor BCF", path));
    in.header.reset(bcf_hdr_read(in.file.get()));
    if (!in.header) throw DataSetError(fmt::format("{}: its header cannot be read", path));
    // decompression on threads of htslib's own, once the header has been read as samtools view does: htslib
    // 1.16 loses 32 bytes of its pool when a file given threads fails in its first blocks
    if (threads != 1) hts_set_threads(in.file.get(), static_cast<int>(WorkerThreads(threads)));
    return in;
}

// Each sample's phenotype by its name in the header; one the phenotype file lacks is unknown.
void SettleSamples(const std::string& path, const bcf_hdr_t* header, DataSetTally& tally) {
    const auto named = PhenotypesOf(VcfPrefix(path) + ".pheno");
    std::vector<Phenotype> phenotypes;
    for (int i = 0; i < bcf_hdr_nsamples(header); ++i) {
        const auto found = named.find(std::string_view(header->samples[i]));
        phenotypes.push_back(found == named.end() ? Phenotype{} : found->second);
    }
    SettlePhenotypes(tally, phenotypes);
}

// Record j's name (its ID, or snp<j> without one); a record of Tarvex's own names whose REF is A and ALT G
// counts the major allele and is turned around.
void NameRecord(const bcf1_t* record, std::int32_t j, DataSetTally& tally) {
    const std::string own = fmt::format("snp{}", j);
    tally.snpNames.emplace_back(record->d.id && std::strcmp(record->d.id, ".") != 0 ? record->d.id : own);
    if (record->n_allele == 2 && std::strcmp(record->d.allele[0], "A") == 0 &&
        std::strcmp(record->d.allele[1], "G") == 0 && tally.snpNames.back() == own)
        tally.turnedAround.push_back(j);
}

// The GT values of one record after another, in a buffer of htslib's that grows as it needs.
class Genotypes {
public:
    ~Genotypes() { std::free(m_values); }
    // The number of values of record's GT; negative without one.
    int read(const bcf_hdr_t* header, bcf1_t* record) {
        // htslib ends the process on a FORMAT field of a type it does not know (a damaged
        // record, or a GT declared as no type): such a GT is none here
        const bcf_fmt_t* gt = bcf_get_fmt(header, record, gt::kGtKey);
        if (!gt || (gt->type != BCF_BT_INT8 && gt->type != BCF_BT_INT16 && gt->type != BCF_BT_INT32)) return -1;
        return bcf_get_genotypes(header, record, &m_values, &m_capacity);
    }
    std::uint8_t code(int sample) const {
        return gt::CodeOf(gt::CallOf(m_values[2 * sample], m_values[2 * sample + 1], bcf_int32_vector_end));
    }

private:
    std::int32_t* m_values = nullptr;
    int m_capacity = 0;
};

// Adds each sample's code of one record to the SNP's counts, and to `column` if it is kept.
void CountRecord(const Genotypes& genotypes, const std::vector<Status>& status, SnpTally& t,
                 std::vector<std::uint8_t>* column) {
    for (std::size_t i = 0; i < status.size(); ++i) {
        const std::uint8_t code = genotypes.code(static_cast<int>(i));
        if (column) column->push_back(code);
        if (code == 0) continue;
        if (status[i] != Status::Unknown) ++(status[i] == Status::Case ? t.cases : t.controls)[code - 1];
    }
}

// A record of VCF text whose only FORMAT key is GT and whose every call is two
// one-digit alleles or missing ("0/1", "1|1", "./."), as the VCF formats write
// them, read here without htslib's parse of every field (about ten times the
// time of the rest); false, with nothing counted, for any other record, which
// htslib then parses.
class TextRecords {
public:
    TextRecords(const std::vector<Status>& status, int samples) : m_status(status), m_samples(samples) {}

    bool count(const kstring_t& line, std::int32_t j, DataSetTally& tally, std::vector<std::uint8_t>* column) {
        std::string_view fields[9];
        std::size_t at = 0;
        const std::string_view text(line.s, line.l);
        for (std::string_view& field : fields) {
            const std::size_t tab = text.find('\t', at);
            if (tab == std::string_view::npos) return false;
            field = text.substr(at, tab - at);
            at = tab + 1;
        }
        if (fields[8] != gt::kGtKey) return false;
        m_codes.resize(static_cast<std::size_t>(m_samples));
        const char* p = text.data() + at;
        const char* const end = text.data() + text.size();
        for (int i = 0; i < m_samples; ++i, p += 4) {
            if (end - p < 3 || (p + 3 < end && p[3] != '\t') || (p + 3 == end && i + 1 != m_samples)) return false;
            const char a = p[0], separator = p[1], b = p[2];
            if ((separator != '/' && separator != '|') || !Allele(a) || !Allele(b)) return false;
            m_codes[static_cast<std::size_t>(i)] =
                a == '.' || b == '.' ? 0 : static_cast<std::uint8_t>(1 + (a != '0') + (b != '0'));
        }
        if (p - 1 != end) return false;   // calls past the samples'
        Name(fields[2], fields[3], fields[4], j, tally);
        SnpTally& t = tally.snps.emplace_back();
        for (std::size_t i = 0; i < m_codes.size(); ++i) {
            const std::uint8_t code = m_codes[i];
            if (column) column->push_back(code);
            if (code != 0 && m_status[i] != Status::Unknown) ++(m_status[i] == Status::Case ? t.cases : t.controls)[code - 1];
        }
        return true;
    }

private:
    static bool Allele(char c) { return c == '.' || (c >= '0' && c <= '9'); }

    // As NameRecord names a record htslib has parsed.
    static void Name(std::string_view id, std::string_view ref, std::string_view alt, std::int32_t j, DataSetTally& tally) {
        const std::string own = fmt::format("snp{}", j);
        tally.snpNames.emplace_back(id.empty() || id == "." ? own : std::string(id));
        if (ref == "A" && alt == "G" && tally.snpNames.back() == own) tally.turnedAround.push_back(j);
    }

    const std::vector<Status>& m_status;
    int m_samples;
    std::vector<std::uint8_t> m_codes;
};

}  // namespace

DataSetTally TallyVcfFile(const std::string& path, const ChooseSnps& chosen, unsigned threads) {
    DataSetTally tally;
    tally.kind = path.ends_with(".bcf") ? "BCF" : "VCF";
    const VcfInput in = OpenForReading(path, threads);
    SettleSamples(path, in.header.get(), tally);
    const int samples = bcf_hdr_nsamples(in.header.get());
    // the truth is needed before the pass here: the codes of its SNPs are taken on the way
    const std::vector<std::int32_t> wanted = chosen();
    const std::set<std::int32_t> keep(wanted.begin(), wanted.end());

    const std::unique_ptr<bcf1_t, RecordDestroyer> record(bcf_init());
    Genotypes genotypes;
    const bool text = hts_get_format(in.file.get())->format == vcf;
    TextRecords records(tally.status, samples);
    struct Line {
        kstring_t text = KS_INITIALIZE;
        ~Line() { ks_free(&text); }
    } held;
    kstring_t& line = held.text;
    const auto next = [&]() -> int {   // 0: a record; -1: the end; below: a fault
        if (!text) return bcf_read(in.file.get(), in.header.get(), record.get());
        const int got = hts_getline(in.file.get(), KS_SEP_LINE, &line);
        return got >= 0 ? 0 : got;
    };
    int read;
    for (std::int32_t j = 1; (read = next()) == 0; ++j) {
        if (text && records.count(line, j, tally, keep.count(j) ? &tally.columns[j] : nullptr)) continue;
        if (text && vcf_parse(&line, in.header.get(), record.get()) != 0)
            throw DataSetError(fmt::format("{}: record {} cannot be read", path, j));
        if (bcf_unpack(record.get(), BCF_UN_STR | BCF_UN_FMT) != 0)
            throw DataSetError(fmt::format("{}: record {} cannot be read", path, j));
        NameRecord(record.get(), j, tally);
        const int values = genotypes.read(in.header.get(), record.get());
        if (values != 2 * samples)
            throw DataSetError(fmt::format("{}: record {} ({}) has {} ({} values for {} individuals): only diploid "
                                           "genotypes are read",
                                           path, j, tally.snpNames.back(), values < 0 ? "no GT" : "another ploidy",
                                           values, samples));
        CountRecord(genotypes, tally.status, tally.snps.emplace_back(), keep.count(j) ? &tally.columns[j] : nullptr);
    }
    if (read < -1) throw DataSetError(fmt::format("{}: record {} cannot be read", path, tally.snps.size() + 1));
    TurnAround(tally);
    return tally;
}

bool IsVcf(const std::string& path) {
    for (const char* end : {".vcf", ".vcf.gz", ".bcf"})
        if (path.ends_with(end)) return true;
    return false;
}

std::string VcfPrefix(const std::string& path) {
    for (const char* end : {".u.bcf", ".vcf.gz", ".vcf", ".bcf"})
        if (path.ends_with(end)) return path.substr(0, path.size() - std::strlen(end));
    return path;
}

}  // namespace tarvex
