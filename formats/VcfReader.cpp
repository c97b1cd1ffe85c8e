// VCF and BCF read back through htslib, each GT value pair taken as the
// panel's reader takes it (VcfGenotype.h); the status from PREFIX.pheno.
#include <htslib/bgzf.h>
#include <htslib/hts.h>
#include <htslib/kseq.h>
#include <htslib/kstring.h>
#include <htslib/vcf.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string_view>

#include "BgzfChunks.h"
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
    // a vcf.gz is inflated by CountBgzfRecords itself
    const htsFormat* read = hts_get_format(in.file.get());
    if (threads != 1 && !(format == vcf && read->compression == bgzf))
        hts_set_threads(in.file.get(), static_cast<int>(WorkerThreads(threads)));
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

// Adds each code of one record to the SNP's counts by status, and to `column` if it is kept.
void CountCodes(const std::uint8_t* codes, const std::vector<Status>& status, SnpTally& t,
                std::vector<std::uint8_t>* column) {
    if (column) column->insert(column->end(), codes, codes + status.size());
    std::int64_t counts[3][4] = {};   // by status (unknown, control, case) and code, with no branch
    for (std::size_t i = 0; i < status.size(); ++i) ++counts[static_cast<int>(status[i]) + 1][codes[i]];
    for (int code = 1; code <= 3; ++code) {
        t.controls[code - 1] += counts[1][code];
        t.cases[code - 1] += counts[2][code];
    }
}

// The fields of a record of VCF text that name its SNP.
struct RecordName {
    std::string_view id, ref, alt;
};

// What a character is as one allele of a call: 0 none, 1 missing ('.'), 2 the
// first allele ('0'), 3 another ('1' .. '9').
constexpr std::array<std::uint8_t, 256> kAlleles = [] {
    std::array<std::uint8_t, 256> alleles{};
    alleles['.'] = 1;
    alleles['0'] = 2;
    for (char c = '1'; c <= '9'; ++c) alleles[static_cast<unsigned char>(c)] = 3;
    return alleles;
}();

// A record of VCF text whose only FORMAT key is GT and whose every call is two
// one-digit alleles or missing ("0/1", "1|1", "./."), as the VCF formats write
// them, read here without htslib's parse of every field (about ten times the
// time of the rest): each sample's code into `codes`, and its name's fields;
// false for any other record, which htslib then parses.
bool ReadGtRecord(std::string_view text, int samples, std::uint8_t* codes, RecordName& name) {
    std::string_view fields[9];
    std::size_t at = 0;
    for (std::string_view& field : fields) {
        const std::size_t tab = text.find('\t', at);
        if (tab == std::string_view::npos) return false;
        field = text.substr(at, tab - at);
        at = tab + 1;
    }
    if (fields[8] != gt::kGtKey) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data() + at);
    // four characters a call, a tab between them: no more calls and no fewer than the samples'
    if (static_cast<std::int64_t>(text.size() - at) + 1 != 4 * std::int64_t{samples}) return false;
    bool calls = true;
    for (int i = 0; i < samples; ++i, p += 4) {
        const unsigned a = kAlleles[p[0]], b = kAlleles[p[2]];
        calls &= a != 0 && b != 0 && (p[1] == '/' || p[1] == '|') && (i + 1 == samples || p[3] == '\t');
        codes[i] = a == 1 || b == 1 ? 0 : static_cast<std::uint8_t>(a + b - 3);
    }
    if (!calls) return false;
    name = {fields[2], fields[3], fields[4]};
    return true;
}

// The name's fields of a line ReadGtRecord has read.
RecordName NameOf(std::string_view text) {
    std::string_view fields[5];
    std::size_t at = 0;
    for (std::string_view& field : fields) {
        const std::size_t tab = text.find('\t', at);
        field = text.substr(at, tab - at);
        at = tab + 1;
    }
    return {fields[2], fields[3], fields[4]};
}

// As NameRecord names a record htslib has parsed.
void NameText(const RecordName& name, std::int32_t j, DataSetTally& tally) {
    const std::string own = fmt::format("snp{}", j);
    tally.snpNames.emplace_back(name.id.empty() || name.id == "." ? own : std::string(name.id));
    if (name.ref == "A" && name.alt == "G" && tally.snpNames.back() == own) tally.turnedAround.push_back(j);
}

// The records of one VCF or BCF, counted in file order: a record of VCF text
// read by ReadGtRecord, or parsed by htslib.
class Records {
public:
    // `chosen` is asked once, when the first record is counted: the truth that decides it is read meanwhile
    Records(const std::string& path, const VcfInput& in, const ChooseSnps& chosen, DataSetTally& tally)
        : m_path(path), m_in(in), m_chosen(chosen), m_tally(tally),
          m_samples(bcf_hdr_nsamples(in.header.get())), m_codes(static_cast<std::size_t>(m_samples)) {}
    ~Records() { ks_free(&m_line); }

    int samples() const { return m_samples; }

    // A line of VCF text.
    void text(std::string_view line) {
        RecordName name;
        if (ReadGtRecord(line, m_samples, m_codes.data(), name)) {
            NameText(name, ++m_j, m_tally);
            CountCodes(m_codes.data(), m_tally.status, m_tally.snps.emplace_back(), column(m_j));
            return;
        }
        if (line.data() != m_line.s) {   // a line of a chunk; one htslib read is in m_line already
            m_line.l = 0;
            kputsn(line.data(), line.size(), &m_line);
        }
        if (vcf_parse(&m_line, m_in.header.get(), m_record.get()) != 0)
            throw DataSetError(fmt::format("{}: record {} cannot be read", m_path, m_j + 1));
        parsed();
    }

    // A line of VCF text that ReadGtRecord has read and `t` counted, on another thread.
    void counted(std::string_view line, const SnpTally& t) {
        RecordName name;
        std::vector<std::uint8_t>* kept = column(m_j + 1);
        if (kept) {   // read again for its codes: a few SNPs of the truth's
            ReadGtRecord(line, m_samples, m_codes.data(), name);
            kept->assign(m_codes.begin(), m_codes.end());
        } else {
            name = NameOf(line);
        }
        NameText(name, ++m_j, m_tally);
        m_tally.snps.push_back(t);
    }

    // The next record of a BCF, or of VCF text through htslib: false at the end.
    bool next(bool text) {
        if (text) {
            const int got = hts_getline(m_in.file.get(), KS_SEP_LINE, &m_line);
            if (got < -1) throw DataSetError(fmt::format("{}: record {} cannot be read", m_path, m_j + 1));
            if (got >= 0) this->text(std::string_view(m_line.s, m_line.l));
            return got >= 0;
        }
        const int got = bcf_read(m_in.file.get(), m_in.header.get(), m_record.get());
        if (got < -1) throw DataSetError(fmt::format("{}: record {} cannot be read", m_path, m_j + 1));
        if (got == 0) parsed();
        return got == 0;
    }

private:
    std::vector<std::uint8_t>* column(std::int32_t j) {
        if (!m_keep) {
            const std::vector<std::int32_t> kept = m_chosen();
            m_keep.emplace(kept.begin(), kept.end());
        }
        return m_keep->count(j) ? &m_tally.columns[j] : nullptr;
    }

    // The record htslib has parsed.
    void parsed() {
        const std::int32_t j = ++m_j;
        if (bcf_unpack(m_record.get(), BCF_UN_STR | BCF_UN_FMT) != 0)
            throw DataSetError(fmt::format("{}: record {} cannot be read", m_path, j));
        NameRecord(m_record.get(), j, m_tally);
        const int values = m_genotypes.read(m_in.header.get(), m_record.get());
        if (values != 2 * m_samples)
            throw DataSetError(fmt::format("{}: record {} ({}) has {} ({} values for {} individuals): only diploid "
                                           "genotypes are read",
                                           m_path, j, m_tally.snpNames.back(), values < 0 ? "no GT" : "another ploidy",
                                           values, m_samples));
        for (int i = 0; i < m_samples; ++i) m_codes[static_cast<std::size_t>(i)] = m_genotypes.code(i);
        CountCodes(m_codes.data(), m_tally.status, m_tally.snps.emplace_back(), column(j));
    }

    const std::string& m_path;
    const VcfInput& m_in;
    const ChooseSnps& m_chosen;
    std::optional<std::set<std::int32_t>> m_keep;
    DataSetTally& m_tally;
    const int m_samples;
    std::vector<std::uint8_t> m_codes;
    std::int32_t m_j = 0;   // records counted
    kstring_t m_line = KS_INITIALIZE;
    const std::unique_ptr<bcf1_t, RecordDestroyer> m_record{bcf_init()};
    Genotypes m_genotypes;
};

// What a worker leaves of a chunk's lines: where each lies, and the counts of those ReadGtRecord read.
struct ChunkLines {
    struct Line {
        std::size_t at, length;
        bool read;   // by ReadGtRecord, and counted
        SnpTally tally;
    };
    std::vector<Line> lines;
    std::vector<std::uint8_t> codes;
};

// The records of a vcf.gz, its blocks inflated and its lines read on `threads`
// threads: the 2000 + 2000 x 60000 file of 100 MB (962 MB of text) in 0.2 s on
// 15 threads, where htslib's line after line took 1.0 s.
void CountBgzfRecords(const std::string& path, const VcfInput& in, unsigned threads, Records& records,
                      const std::vector<Status>& status) {
    std::vector<ChunkLines> slots(ChunkSlots(threads));
    const int samples = records.samples();
    ChunkReading reading;
    reading.work = [&](BgzfChunk& chunk, std::size_t slot) {
        ChunkLines& c = slots[slot];
        c.lines.clear();
        c.codes.resize(static_cast<std::size_t>(samples));
        RecordName name;
        for (std::size_t at = chunk.linesBegin; at < chunk.linesEnd;) {
            const auto* end = static_cast<const char*>(std::memchr(chunk.text.data() + at, '\n', chunk.linesEnd - at));
            const auto length = static_cast<std::size_t>(end - chunk.text.data()) - at;
            ChunkLines::Line& line = c.lines.emplace_back(ChunkLines::Line{at, length, false, {}});
            line.read = ReadGtRecord(std::string_view(chunk.text.data() + at, length), samples, c.codes.data(), name);
            if (line.read) CountCodes(c.codes.data(), status, line.tally, nullptr);
            at += length + 1;
        }
    };
    reading.seam = [&](std::string_view line) { records.text(line); };
    reading.take = [&](BgzfChunk& chunk, std::size_t slot) {
        for (const ChunkLines::Line& line : slots[slot].lines) {
            const std::string_view text(chunk.text.data() + line.at, line.length);
            if (line.read) records.counted(text, line.tally);
            else records.text(text);
        }
    };
    ReadBgzfChunks(path, bgzf_tell(in.file->fp.bgzf), threads, reading);
}

}  // namespace

DataSetTally TallyVcfFile(const std::string& path, const ChooseSnps& chosen, unsigned threads) {
    DataSetTally tally;
    tally.kind = path.ends_with(".bcf") ? "BCF" : "VCF";
    const VcfInput in = OpenForReading(path, threads);
    SettleSamples(path, in.header.get(), tally);
    // the codes of the truth's SNPs are taken on the way
    Records records(path, in, chosen, tally);
    const htsFormat* format = hts_get_format(in.file.get());
    const bool text = format->format == vcf;
    if (text && format->compression == bgzf) {
        CountBgzfRecords(path, in, ThreadCount(threads, std::numeric_limits<std::int64_t>::max()), records, tally.status);
    } else {
        while (records.next(text)) {
        }
    }
    TurnAround(tally);
    return tally;
}

void ReadVcfCalls(const std::string& path, unsigned threads, std::vector<std::string>& samples,
                  const std::function<void(std::int32_t, const std::uint8_t*)>& each) {
    const VcfInput in = OpenForReading(path, threads);
    const int n = bcf_hdr_nsamples(in.header.get());
    samples.assign(in.header->samples, in.header->samples + n);
    const std::unique_ptr<bcf1_t, RecordDestroyer> record{bcf_init()};
    Genotypes genotypes;
    std::vector<std::uint8_t> codes(static_cast<std::size_t>(n));
    for (std::int32_t j = 1;; ++j) {
        const int got = bcf_read(in.file.get(), in.header.get(), record.get());
        if (got == -1) return;
        if (got < -1 || bcf_unpack(record.get(), BCF_UN_STR | BCF_UN_FMT) != 0)
            throw DataSetError(fmt::format("{}: record {} cannot be read", path, j));
        if (genotypes.read(in.header.get(), record.get()) != 2 * n)
            throw DataSetError(fmt::format("{}: record {} has no diploid GT for each of its {} samples", path, j, n));
        const bool own = !record->d.id || std::strcmp(record->d.id, ".") == 0 || record->d.id == fmt::format("snp{}", j);
        const bool turned = own && record->n_allele == 2 && std::strcmp(record->d.allele[0], "A") == 0 &&
                            std::strcmp(record->d.allele[1], "G") == 0;
        for (int i = 0; i < n; ++i) {
            const std::uint8_t code = genotypes.code(i);
            codes[static_cast<std::size_t>(i)] = turned && code > 0 ? static_cast<std::uint8_t>(4 - code) : code;
        }
        each(j, codes.data());
    }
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
