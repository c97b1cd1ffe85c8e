// A plain VCF without an index, read in one pass: its bytes are summed as they
// are read, its header gives the samples, and each record's five site columns
// give the SNP; only the records the run needs are parsed whole (through
// htslib's vcf_parse), and of those only the calls it will ask for are kept,
// two bits a call. A SNP asked for later that was not kept costs another pass.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <htslib/kstring.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>

#include "CohortReaders.h"

namespace tarvex::cohort {

namespace {

// A file's lines front to back (without their line ends), its bytes summed on the way.
class LineReader {
public:
    explicit LineReader(const std::string& path) : m_path(path), m_fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        if (m_fd < 0) throw CohortError(fmt::format("{}: cannot be read: {}", path, std::strerror(errno)));
    }
    ~LineReader() { ::close(m_fd); }
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // Whether the file starts as gzip (or BGZF) does: then it is no plain VCF.
    bool compressed() {
        // Only looks: m_at stays 0, so the next() that follows still starts at the file's first
        // byte.
        fillBuffer();
        return m_buffer.size() >= 2 && static_cast<unsigned char>(m_buffer[0]) == 0x1f &&
               static_cast<unsigned char>(m_buffer[1]) == 0x8b;
    }

    // The next line, false at the end of the file.
    bool next(std::string& line) {
        // A line may run over the end of a buffer: its part is appended, the buffer refilled and
        // the search goes on. A last line without a line end is still returned, and blank lines
        // are returned and counted, so that number() agrees with the file's own line numbers.
        line.clear();
        for (;;) {
            const std::size_t end = m_buffer.find('\n', m_at);
            if (end != std::string::npos) {
                line.append(m_buffer, m_at, end - m_at);
                m_at = end + 1;
                break;
            }
            line.append(m_buffer, m_at, std::string::npos);
            m_at = m_buffer.size();
            if (!fillBuffer()) {
                if (line.empty()) return false;
                break;
            }
        }
        if (!line.empty() && line.back() == '\r') line.pop_back();
        ++m_number;
        return true;
    }
    int number() const { return m_number; }
    // Reads what is left, so that the sum is the whole file's.
    void finish() {
        m_at = m_buffer.size();
        while (fillBuffer()) m_at = m_buffer.size();
    }
    std::int64_t bytes() const { return m_bytes; }
    // Covers the bytes read so far and ends the sum, so it is asked for once, after next() has
    // returned false.
    std::string sha256() { return m_sum.hex(); }

private:
    bool fillBuffer() {
        // Unread bytes must not be overwritten: the buffer is refilled only when m_at has reached
        // its end.
        if (m_at < m_buffer.size()) return true;
        m_buffer.resize(kChunk);
        ssize_t n;
        do n = ::read(m_fd, m_buffer.data(), kChunk);
        while (n < 0 && errno == EINTR);
        if (n < 0) throw CohortError(fmt::format("{}: cannot be read: {}", m_path, std::strerror(errno)));
        // A read may give fewer bytes than asked for, from a pipe for example; the buffer shrinks
        // to what came, and 0 bytes mean the end of the file.
        m_buffer.resize(static_cast<std::size_t>(n));
        m_at = 0;
        m_sum.add(m_buffer.data(), m_buffer.size());
        m_bytes += n;
        return n > 0;
    }

    static constexpr std::size_t kChunk = std::size_t{4} << 20;
    std::string m_path;
    int m_fd;
    std::string m_buffer;
    // Bytes of m_buffer before this one have been handed out.
    std::size_t m_at = 0;
    int m_number = 0;
    std::int64_t m_bytes = 0;
    Sha256 m_sum;
};

// The first `count` tab-separated fields of a line.
std::vector<std::string_view> Fields(std::string_view line, std::size_t count) {
    // Stops at `count` fields, so the long genotype columns are not searched. A tab at the end of
    // the line still yields an empty last field. The views point into the line and hold only while
    // it is unchanged.
    std::vector<std::string_view> fields;
    for (std::size_t start = 0; fields.size() < count && start <= line.size();) {
        const std::size_t end = std::min(line.find('\t', start), line.size());
        fields.push_back(line.substr(start, end - start));
        start = end + 1;
    }
    return fields;
}

// Knows nothing until open() has run once. From then on the SNP list, the MAFs and the kept calls
// stay fixed, and a SNP is known by its number among the biallelic records, counted from 0.
class PlainVcfCohort : public Cohort {
public:
    PlainVcfCohort(const std::string& path, const CohortNeeds& needs)
        : Cohort(path), m_named(needs.named.begin(), needs.named.end()), m_bands(needs.bands) {}
    ~PlainVcfCohort() override {
        // The header is still null where the file was compressed or failed before its #CHROM line.
        if (m_header) bcf_hdr_destroy(m_header);
        bcf_destroy(m_record);
        free(m_gt);
    }
    PlainVcfCohort(const PlainVcfCohort&) = delete;
    PlainVcfCohort& operator=(const PlainVcfCohort&) = delete;

    // The one pass; false where the file turns out compressed.
    bool open() {
        LineReader in(m_path);
        if (in.compressed()) return false;
        std::vector<CohortSnp> snps;
        std::string line;
        while (in.next(line)) {
            if (line.empty()) continue;
            // header() sets m_header at the #CHROM line; from there on lines are taken as records.
            if (!m_header) {
                header(in, line);
                continue;
            }
            const auto f = Fields(line, 5);
            if (f.size() < 5) throw CohortError(fmt::format("{}:{}: a record of {} fields", m_path, in.number(), f.size()));
            // A record passed over gets no number: with ALTs "G", "A,T" and "C" the SNPs are 0 and
            // 1. again() has to skip by the same test, or its numbers would drift from these.
            if (f[4] == "." || f[4].find(',') != std::string_view::npos) continue;   // not biallelic
            // Calls count copies of ALT, so ALT is `counted` and REF is `other`. The fields are
            // copied here because learn() lets htslib write into the line they point to.
            CohortSnp snp{std::string(f[0]), Position(f[1], in), std::string(f[2]), std::string(f[4]), std::string(f[3])};
            const auto j = static_cast<std::int64_t>(snps.size());
            const bool named = m_named.count(snp.id) || m_named.count(snp.place());
            // With bands every SNP's MAF is wanted, so each one is parsed; without them only the
            // named ones are.
            if (named || !m_bands.empty()) learn(j, snp, line, in.number(), named);
            snps.push_back(std::move(snp));
        }
        if (!m_header) throw CohortError(fmt::format("{}: no #CHROM line: not a VCF", m_path));
        // Taken after the loop, when next() has reached the end and the sum and length are the
        // whole file's.
        m_file = {m_path, in.bytes(), in.sha256(), true};
        take(std::move(m_samplesRead), std::move(snps));
        return true;
    }

    std::string kind() const override { return "vcf"; }
    bool seeks() const override { return false; }
    const std::vector<double>* mafsOfPass() const override { return m_bands.empty() ? nullptr : &m_mafs; }
    std::vector<CohortFile> files(const std::vector<std::int64_t>&) const override { return {m_file}; }

    std::vector<std::vector<std::uint8_t>> read(const std::vector<std::int64_t>& wanted) override {
        std::map<std::int64_t, std::vector<std::uint8_t>> found;
        std::set<std::int64_t> missing;
        for (const std::int64_t j : wanted)
            if (m_kept.count(j)) found[j] = unpack(j);
            else missing.insert(j);
        // All SNPs that were not kept share one further pass.
        if (!missing.empty())
            again(missing, [&](std::int64_t j, std::vector<std::uint8_t>& calls) { found[j] = std::move(calls); });
        std::vector<std::vector<std::uint8_t>> columns;
        // Copied, not moved, as a SNP may be asked for twice: for 7, 2, 7 `found` holds two
        // columns and three are returned.
        for (const std::int64_t j : wanted) columns.push_back(found.at(j));
        return columns;
    }

    void scan(const std::vector<std::int64_t>& wanted, const EachSnp& each) override {
        const std::set<std::int64_t> sorted(wanted.begin(), wanted.end());
        // One SNP that was not kept is enough to send them all through the file again, which keeps
        // `each` in file order. The set drops repeats, so here a SNP asked for twice comes once.
        if (std::all_of(sorted.begin(), sorted.end(), [&](std::int64_t j) { return m_kept.count(j) > 0; })) {
            for (const std::int64_t j : sorted) {
                std::vector<std::uint8_t> calls = unpack(j);
                each(j, calls);
            }
            return;
        }
        again(sorted, each);
    }

private:
    void header(LineReader& in, const std::string& line) {
        if (line.rfind("##", 0) == 0) {
            m_headerText += line + "\n";
            return;
        }
        if (line.rfind("#CHROM", 0) != 0)
            throw CohortError(fmt::format("{}:{}: a line before the #CHROM line that is not a ## line", m_path, in.number()));
        m_headerText += line + "\n";
        m_header = bcf_hdr_init("r");
        if (!m_header || bcf_hdr_parse(m_header, m_headerText.data()) < 0 || bcf_hdr_sync(m_header) < 0)
            throw CohortError(fmt::format("{}:{}: the header cannot be read as a VCF's", m_path, in.number()));
        // A VCF has one name per sample, which serves as both family and individual ID.
        for (int i = 0; i < bcf_hdr_nsamples(m_header); ++i)
            m_samplesRead.push_back({m_header->samples[i], m_header->samples[i]});
    }

    std::int64_t Position(std::string_view text, const LineReader& in) const {
        std::int64_t value = 0;
        // A sign, a space or an empty field is refused, while 0 passes. The value summed from
        // other characters is thrown away with the error.
        const bool digits = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
        for (const char c : text) value = 10 * value + (c - '0');
        if (!digits) throw CohortError(fmt::format("{}:{}: POS '{}' is not a position", m_path, in.number(), text));
        return value;
    }

    // The record's calls as copies of ALT, parsed by htslib.
    std::vector<std::uint8_t> parse(const CohortSnp& snp, std::string& line, int number) {
        // htslib works in the line's own bytes, the capacity counting the closing NUL, and puts
        // terminators into them: the line is spoilt afterwards, and views into it must be used
        // before.
        kstring_t text{line.size(), line.size() + 1, line.data()};
        if (vcf_parse(&text, m_header, m_record) < 0)
            throw CohortError(fmt::format("{}:{}: the record cannot be read as a VCF's", m_path, number));
        // The record and the genotype buffer are reused from one call to the next, so parse()
        // cannot run on two threads at once.
        return AltCopies(m_header, m_record, static_cast<std::int64_t>(bcf_hdr_nsamples(m_header)), &m_gt, &m_gtSize, m_path, snp);
    }

    // A needed record in the first pass: its MAF, and its calls where they will be asked for.
    void learn(std::int64_t j, const CohortSnp& snp, std::string& line, int number, bool named) {
        std::vector<std::uint8_t> calls = parse(snp, line, number);
        bool keep = named;
        if (!m_bands.empty()) {
            // MinorOf gets a copy, so what is kept below stays copies of ALT, as read() promises,
            // even where ALT is the major allele.
            const double maf = MinorOf(snp, calls).maf;
            // With bands no SNP is left out, so this grows by one each time and ends with an entry
            // for every SNP.
            m_mafs.resize(static_cast<std::size_t>(j) + 1, 0.0);
            m_mafs[static_cast<std::size_t>(j)] = maf;
            // Both ends belong to the band: a MAF of 0.05 is kept for 0.05 to 0.5. A named SNP is
            // kept whatever its MAF.
            for (const auto& band : m_bands) keep = keep || (maf >= band[0] && maf <= band[1]);
        }
        if (!keep) return;
        // Calls 1, 2, 0, 3, 1 take two bytes: 1 + 2 * 4 + 0 + 3 * 64 = 201, then 1. Each call must
        // be at most 3, the missing one, or it would run into its neighbour's bits.
        std::vector<std::uint8_t> packed((calls.size() + 3) / 4, 0);
        for (std::size_t i = 0; i < calls.size(); ++i)
            packed[i / 4] = static_cast<std::uint8_t>(packed[i / 4] | calls[i] << (2 * (i % 4)));
        m_kept.emplace(j, std::move(packed));
    }

    std::vector<std::uint8_t> unpack(std::int64_t j) const {
        const std::vector<std::uint8_t>& packed = m_kept.at(j);
        // The number of calls comes from size(), as the packed length is rounded up to whole
        // bytes; so this works only once take() has set the samples.
        std::vector<std::uint8_t> calls(static_cast<std::size_t>(size()));
        for (std::size_t i = 0; i < calls.size(); ++i) calls[i] = (packed[i / 4] >> (2 * (i % 4))) & 3;
        return calls;
    }

    // Another pass, for SNPs the first one did not keep: each of `sorted` in turn.
    void again(const std::set<std::int64_t>& sorted, const EachSnp& each) {
        struct stat st{};
        // A pipe gives its bytes once, so a second pass needs a regular file; stat follows a
        // symbolic link to one.
        if (::stat(m_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            throw CohortError(fmt::format("{}: not a regular file, so it is read once; SNPs beyond the models' are asked "
                                          "for: give the VCF as a file",
                                          m_path));
        LineReader in(m_path);
        std::string line;
        std::int64_t j = -1;
        auto next = sorted.begin();
        // Ends at the last SNP wanted, leaving the rest of the file unread.
        while (next != sorted.end() && in.next(line)) {
            if (line.empty() || line[0] == '#') continue;
            const auto f = Fields(line, 5);
            // The order of the tests matters: ++j is reached only by a biallelic record, which
            // keeps j equal to the number open() gave it.
            if (f.size() < 5 || f[4] == "." || f[4].find(',') != std::string_view::npos || ++j != *next) continue;
            std::vector<std::uint8_t> calls = parse(m_snps[static_cast<std::size_t>(j)], line, in.number());
            // `calls` is new for each record, so the callback may move from it, as read()'s does.
            each(j, calls);
            ++next;
        }
        if (next != sorted.end()) throw CohortError(fmt::format("{}: the file ends before SNP {}", m_path, *next + 1));
    }

    std::set<std::string> m_named;
    std::vector<std::array<double, 2>> m_bands;
    std::string m_headerText;
    std::vector<CohortSample> m_samplesRead;
    bcf_hdr_t* m_header = nullptr;
    bcf1_t* m_record = bcf_init();
    // Grown through AltCopies, with its size in m_gtSize, and released by free() in the
    // destructor.
    std::int32_t* m_gt = nullptr;
    int m_gtSize = 0;
    // One MAF per SNP, by its number; stays empty without bands.
    std::vector<double> m_mafs;
    // Packed calls by SNP number, written by learn() alone.
    std::map<std::int64_t, std::vector<std::uint8_t>> m_kept;
    CohortFile m_file;
};

}  // namespace

std::unique_ptr<Cohort> OpenPlainVcfCohort(const std::string& path, const CohortNeeds& needs) {
    auto cohort = std::make_unique<PlainVcfCohort>(path, needs);
    // Null tells OpenCohort to try the reader for compressed files; other failures throw.
    if (!cohort->open()) return nullptr;
    return cohort;
}

}  // namespace tarvex::cohort
