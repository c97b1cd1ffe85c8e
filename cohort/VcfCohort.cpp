// A VCF, vcf.gz or BCF as a cohort, through htslib: its samples from the
// header, its biallelic records as the SNPs (read once, site columns only),
// and a SNP's GT calls through the index where the file has one (.tbi or
// .csi), else by one pass over the file for all the SNPs asked at once.
#include <fmt/format.h>
#include <htslib/hts.h>
#include <htslib/tbx.h>
#include <htslib/vcf.h>

#include <algorithm>
#include <map>

#include "CohortReaders.h"

namespace tarvex::cohort {

namespace {

// Owns an open file, its header and one record reused for each read. Copying is deleted because
// two owners would free the same pointers.
struct HtsFile {
    htsFile* fp = nullptr;
    bcf_hdr_t* header = nullptr;
    bcf1_t* record = bcf_init();
    explicit HtsFile(const std::string& path) {
        fp = hts_open(path.c_str(), "r");
        if (fp) header = bcf_hdr_read(fp);
        if (header) return;
        close();   // a throwing constructor runs no destructor
        throw CohortError(fmt::format("{}: cannot be opened as a VCF or BCF with its header", path));
    }
    ~HtsFile() { close(); }
    void close() {
        if (record) bcf_destroy(record);
        if (header) bcf_hdr_destroy(header);
        if (fp) hts_close(fp);
        record = nullptr, header = nullptr, fp = nullptr;
    }
    HtsFile(const HtsFile&) = delete;
    HtsFile& operator=(const HtsFile&) = delete;
};

// n_allele counts REF too, so 2 means one ALT. SNP numbers count only the records that pass here,
// so the constructor and pass() must share this test or their numbers drift apart.
bool Biallelic(bcf1_t* record) { return record->n_allele == 2; }

// The constructor reads the whole file once for its SNP list. Calls come later, by index or by a
// fresh pass, and both decode into the one m_gt buffer.
class VcfCohort : public Cohort {
public:
    explicit VcfCohort(const std::string& path) : Cohort(path), m_file(path) {
        // BCF is asked first because a BCF is usually BGZF-compressed too and would otherwise be
        // called vcf.gz.
        m_format = m_file.fp->format.format == bcf ? "bcf" : m_file.fp->format.compression == bgzf ? "vcf.gz" : "vcf";
        std::vector<CohortSample> samples;
        for (int i = 0; i < bcf_hdr_nsamples(m_file.header); ++i)
            samples.push_back({m_file.header->samples[i], m_file.header->samples[i]});
        std::vector<CohortSnp> snps;
        int status = 0;
        // bcf_read gives 0 for a record, -1 at the end of the file and less on an error, which the
        // check after the loop tells apart.
        while ((status = bcf_read(m_file.fp, m_file.header, m_file.record)) == 0) {
            bcf1_t* r = m_file.record;
            // Unpacks the columns up to ALT only, which fills the ID and alleles used below and
            // leaves the genotypes packed.
            bcf_unpack(r, BCF_UN_STR);
            if (!Biallelic(r)) continue;
            // htslib's positions start at 0 and a CohortSnp's at 1. ALT goes in first, as the
            // counted allele.
            snps.push_back({bcf_hdr_id2name(m_file.header, r->rid), r->pos + 1, r->d.id, r->d.allele[1], r->d.allele[0]});
        }
        if (status < -1) throw CohortError(fmt::format("{}: a record after SNP {} cannot be read", path, snps.size()));
        take(std::move(samples), std::move(snps));
        // A missing index is no error: the pointer stays null and reads fall back to passes over
        // the file.
        if (m_format == "bcf") m_index = bcf_index_load3(path.c_str(), nullptr, HTS_IDX_SILENT_FAIL);
        else if (m_format == "vcf.gz") m_tabix = tbx_index_load3(path.c_str(), nullptr, HTS_IDX_SILENT_FAIL);
    }
    ~VcfCohort() override {
        if (m_index) hts_idx_destroy(m_index);
        if (m_tabix) tbx_destroy(m_tabix);
        free(m_gt);
    }

    std::string kind() const override { return m_format; }

    std::vector<std::vector<std::uint8_t>> read(const std::vector<std::int64_t>& wanted) override {
        if (m_index || m_tabix) {
            std::vector<std::vector<std::uint8_t>> columns;
            for (const std::int64_t j : wanted) columns.push_back(readIndexed(j));
            return columns;
        }
        return readByPass(wanted);
    }

    std::vector<CohortFile> files(const std::vector<std::int64_t>&) const override { return {WholeFile(m_path)}; }

    bool seeks() const override { return m_index || m_tabix; }

    // Without an index the SNPs arrive in increasing order and once each, whatever the order or
    // repeats in `wanted`.
    void scan(const std::vector<std::int64_t>& wanted, const EachSnp& each) override {
        if (seeks()) return Cohort::scan(wanted, each);
        std::vector<std::int64_t> sorted = wanted;
        std::sort(sorted.begin(), sorted.end());
        sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
        pass(sorted, [&](std::int64_t snp, std::vector<std::uint8_t>& calls) { each(snp, calls); });
    }

private:
    std::vector<std::uint8_t> calls(bcf1_t* record, std::int64_t snp) {
        return AltCopies(m_file.header, record, size(), &m_gt, &m_gtSize, m_path, m_snps[static_cast<std::size_t>(snp)]);
    }

    // Position alone does not settle it: several records can share one, and a region query also
    // returns records that start earlier and reach into it. ID and both alleles must agree too.
    bool isSnp(bcf1_t* r, const CohortSnp& snp) {
        bcf_unpack(r, BCF_UN_STR);
        return Biallelic(r) && r->pos + 1 == snp.position && snp.id == r->d.id && snp.counted == r->d.allele[1] &&
               snp.other == r->d.allele[0];
    }

    std::vector<std::uint8_t> readIndexed(std::int64_t j) {
        const CohortSnp& snp = m_snps[static_cast<std::size_t>(j)];
        hts_itr_t* itr = nullptr;
        if (m_index) {
            // The interval is half-open and starts at 0: position 500 is asked as 499 to 500.
            itr = bcf_itr_queryi(m_index, bcf_hdr_name2id(m_file.header, snp.chromosome.c_str()), snp.position - 1,
                                 snp.position);
        } else {
            itr = tbx_itr_queryi(m_tabix, tbx_name2id(m_tabix, snp.chromosome.c_str()), snp.position - 1, snp.position);
        }
        kstring_t line{0, 0, nullptr};
        std::optional<std::vector<std::uint8_t>> found;
        // A query that gives no iterator skips the loop, so it ends in the same error as a SNP
        // that was not met.
        while (itr && !found) {
            if (m_index) {
                if (bcf_itr_next(m_file.fp, itr, m_file.record) < 0) break;
            } else {
                if (tbx_itr_next(m_file.fp, m_tabix, itr, &line) < 0) break;
                if (vcf_parse(&line, m_file.header, m_file.record) < 0) break;
            }
            if (isSnp(m_file.record, snp)) found = calls(m_file.record, j);
        }
        free(line.s);
        hts_itr_destroy(itr);
        if (!found)
            throw CohortError(fmt::format("{}: SNP {} ({}) is not found through the file's index: the index is not "
                                          "the file's",
                                          m_path, snp.id, snp.place()));
        return *found;
    }

    // One pass over the file: the calls of each SNP of `sorted` (increasing, each once) in turn.
    void pass(const std::vector<std::int64_t>& sorted, const EachSnp& each) {
        if (sorted.empty()) return;
        // Opened anew because the constructor has read m_file to its end.
        HtsFile file(m_path);
        std::int64_t snp = -1;
        auto next = sorted.begin();
        while (next != sorted.end() && bcf_read(file.fp, file.header, file.record) == 0) {
            bcf_unpack(file.record, BCF_UN_STR);
            // The order matters: ++snp runs only for biallelic records, so a skipped one takes no
            // number. It is also why `sorted` may not repeat a SNP, as the count has moved on and
            // would not match again.
            if (!Biallelic(file.record) || ++snp != *next) continue;
            std::vector<std::uint8_t> column = calls(file.record, snp);
            each(snp, column);
            ++next;
        }
        if (next != sorted.end()) throw CohortError(fmt::format("{}: the file ends before SNP {}", m_path, *next + 1));
    }

    std::vector<std::vector<std::uint8_t>> readByPass(const std::vector<std::int64_t>& wanted) {
        // For {7, 3, 7} this holds 3 -> {1} and 7 -> {0, 2}. The map's keys come out increasing
        // and unique, as pass() requires, and each column is copied back to all its places.
        std::map<std::int64_t, std::vector<std::size_t>> asked;   // SNP -> places in `wanted`
        for (std::size_t w = 0; w < wanted.size(); ++w) asked[wanted[w]].push_back(w);
        std::vector<std::int64_t> sorted;
        for (const auto& [snp, places] : asked) sorted.push_back(snp);
        std::vector<std::vector<std::uint8_t>> columns(wanted.size());
        pass(sorted, [&](std::int64_t snp, std::vector<std::uint8_t>& calls) {
            for (const std::size_t w : asked[snp]) columns[w] = calls;
        });
        return columns;
    }

    HtsFile m_file;
    std::string m_format;
    hts_idx_t* m_index = nullptr;
    tbx_t* m_tabix = nullptr;
    std::int32_t* m_gt = nullptr;
    int m_gtSize = 0;
};

}  // namespace

std::vector<std::uint8_t> AltCopies(const bcf_hdr_t* header, bcf1_t* record, std::int64_t samples, std::int32_t** gt,
                                    int* gtSize, const std::string& path, const CohortSnp& snp) {
    // Returns the number of values over all samples, or a negative number on failure, and enlarges
    // the caller's buffer when needed.
    const int values = bcf_get_genotypes(header, record, gt, gtSize);
    const auto n = static_cast<int>(samples);
    if (values <= 0 || n == 0 || values % n != 0)
        throw CohortError(fmt::format("{}: SNP {} ({}) has no GT field of one call a sample", path, snp.id, snp.place()));
    const int ploidy = values / n;
    // Starts as all missing, so a record whose ploidy is not 2 skips the loop and stays missing
    // throughout.
    std::vector<std::uint8_t> column(static_cast<std::size_t>(n), kMissingCall);
    const std::int32_t* calls = *gt;
    for (int i = 0; i < n && ploidy == 2; ++i) {
        const std::int32_t a = calls[2 * i], b = calls[2 * i + 1];
        // In a diploid record a haploid call is padded with the end-of-vector value, so it is left
        // missing like ./. is.
        if (bcf_gt_is_missing(a) || bcf_gt_is_missing(b) || b == bcf_int32_vector_end) continue;
        // Allele numbers are 0 for REF and 1 for ALT, so their sum is the copies of ALT: 0/1 gives
        // 1 and 1/1 gives 2. This holds for biallelic records only, which the callers here select
        // first.
        column[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(bcf_gt_allele(a) + bcf_gt_allele(b));
    }
    return column;
}

std::unique_ptr<Cohort> OpenVcfCohort(const std::string& path) { return std::make_unique<VcfCohort>(path); }

}  // namespace tarvex::cohort
