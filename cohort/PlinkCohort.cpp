// PLINK filesets as cohorts: .bed/.bim/.fam, and .pgen/.pvar/.psam whose .pgen
// is a fixed-width one. Either genotype file holds a record of ceil(N/4) bytes
// per SNP after its header, so a SNP's calls are one read at
// header + j * ceil(N/4), whatever the size of the file.
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "CohortReaders.h"

namespace tarvex::cohort {

namespace {

// Splits on runs of whitespace, so leading or repeated blanks make no empty fields. ForEachLine
// has already dropped lines of spaces and tabs alone, which is why the readers below take f[0]
// without asking for the size.
std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; in >> field;) fields.push_back(std::move(field));
    return fields;
}

// Every line of a text file but blank ones, with its number.
template <class Each>
void ForEachLine(const std::string& path, Each each) {
    std::ifstream in(path);
    if (!in) throw CohortError(fmt::format("{}: cannot be read: {}", path, std::strerror(errno)));
    std::string line;
    // The count goes up for skipped lines too, so the number in an error message is the line's
    // place in the file.
    for (int number = 1; std::getline(in, line); ++number) {
        // This comes before the blank test: a line holding only a carriage return would otherwise
        // count as text and reach the reader with no fields.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        each(line, number);
    }
}

// The whole text has to be consumed: "12a" stops with used at 2 of 3 characters and is refused.
// "-5" is consumed but negative, so it is refused too, while 0 passes.
std::int64_t WholeNumber(const std::string& text, const std::string& where) {
    std::size_t used = 0;
    long long value = 0;
    try {
        value = std::stoll(text, &used);
    } catch (const std::exception&) {
        // Text that is no number and a number too large for long long both end here. With used at
        // 0 the length test below fails, so they give the same CohortError as other bad text.
        used = 0;
    }
    if (used != text.size() || value < 0) throw CohortError(fmt::format("{}: '{}' is not a position", where, text));
    return value;
}

// Samples keep the file's order, and that order is their index in a record: line i, counted from 0
// without blanks, owns the i-th pair of bits. Sorting or filtering them here would give calls to
// the wrong people.
std::vector<CohortSample> ReadFam(const std::string& path) {
    std::vector<CohortSample> samples;
    ForEachLine(path, [&](const std::string& line, int number) {
        const auto f = Fields(line);
        // Further fields after the sixth are accepted and ignored; only the first two are kept.
        if (f.size() < 6)
            throw CohortError(fmt::format("{}:{}: a .fam line holds 6 fields (FID IID father mother sex phenotype), "
                                          "this one {}",
                                          path, number, f.size()));
        samples.push_back({f[0], f[1]});
    });
    return samples;
}

// A SNP's index in this list is its record number j in the genotype file, so each line that is not
// blank must give one entry, in order.
std::vector<CohortSnp> ReadBim(const std::string& path) {
    std::vector<CohortSnp> snps;
    ForEachLine(path, [&](const std::string& line, int number) {
        const auto f = Fields(line);
        if (f.size() != 6)
            throw CohortError(fmt::format("{}:{}: a .bim line holds 6 fields (chromosome ID cM position allele1 "
                                          "allele2), this one {}",
                                          path, number, f.size()));
        // The position moves ahead of the ID and the cM column is dropped: "1 rs7 0 500 A G"
        // becomes 1, 500, rs7, A, G. Allele 1 goes in as the counted allele, which is what
        // kBedCalls counts.
        snps.push_back({f[0], WholeNumber(f[3], fmt::format("{}:{}", path, number)), f[1], f[4], f[5]});
    });
    return snps;
}

// .psam: a header line #FID or #IID naming the columns; without one, .fam's columns.
std::vector<CohortSample> ReadPsam(const std::string& path) {
    std::vector<CohortSample> samples;
    int fid = 0, iid = 1;
    bool headed = false;
    ForEachLine(path, [&](const std::string& line, int number) {
        auto f = Fields(line);
        // A header is taken once, and only before the first sample; after that, lines starting
        // with # fall to the skip below.
        if (!headed && samples.empty() && (f[0] == "#FID" || f[0] == "#IID")) {
            headed = true;
            // -1 marks a column the header does not name. For the family it is a valid outcome,
            // resolved to the IID when the sample is stored.
            fid = -1;
            iid = -1;
            for (std::size_t c = 0; c < f.size(); ++c) {
                const std::string name = c == 0 ? f[c].substr(1) : f[c];
                if (name == "FID") fid = static_cast<int>(c);
                if (name == "IID") iid = static_cast<int>(c);
            }
            return;
        }
        // Comment lines ahead of the header or after it add no sample, so they do not shift the
        // sample indices.
        if (line[0] == '#') return;
        // Only the columns in use have to be there: "#IID SEX" gives fid -1 and iid 0, so one
        // field is enough, while a file without a header needs two.
        if (static_cast<int>(f.size()) <= std::max(fid, iid))
            throw CohortError(fmt::format("{}:{}: the line has {} fields, fewer than its header's", path, number, f.size()));
        // no FID column: the IID is the family too, as PLINK 1.9 reads a VCF's samples
        samples.push_back({fid >= 0 ? f[static_cast<std::size_t>(fid)] : f[static_cast<std::size_t>(iid)],
                           f[static_cast<std::size_t>(iid)]});
    });
    return samples;
}

// .pvar: ## lines, then a #CHROM header naming the columns; without one, .bim's columns.
std::vector<CohortSnp> ReadPvar(const std::string& path) {
    std::vector<CohortSnp> snps;
    // These defaults are the .bim order: the counted allele is the fifth field and the other the
    // sixth, hence alt 4 and ref 5.
    int chrom = 0, pos = 3, id = 1, ref = 5, alt = 4;
    ForEachLine(path, [&](const std::string& line, int number) {
        if (line.rfind("##", 0) == 0) return;
        const auto f = Fields(line);
        if (f[0] == "#CHROM") {
            // The .bim defaults are cleared first, so a column the header leaves out cannot keep a
            // stale index and read the wrong field.
            chrom = pos = id = ref = alt = -1;
            for (std::size_t c = 0; c < f.size(); ++c) {
                const std::string name = c == 0 ? "CHROM" : f[c];
                const int at = static_cast<int>(c);
                if (name == "CHROM") chrom = at;
                if (name == "POS") pos = at;
                if (name == "ID") id = at;
                if (name == "REF") ref = at;
                if (name == "ALT") alt = at;
            }
            // One column left at -1 makes the minimum negative. Past this test the five indices
            // are usable, so the casts to size_t below cannot wrap.
            if (std::min({chrom, pos, id, ref, alt}) < 0)
                throw CohortError(fmt::format("{}:{}: the header needs #CHROM, POS, ID, REF and ALT", path, number));
            return;
        }
        // The largest index decides: with #CHROM POS ID REF ALT it is 4, so five fields are
        // needed. Later columns such as QUAL or INFO are ignored.
        if (static_cast<int>(f.size()) <= std::max({chrom, pos, id, ref, alt}))
            throw CohortError(fmt::format("{}:{}: the line has {} fields, fewer than its header's", path, number, f.size()));
        const auto at = [&](int c) { return f[static_cast<std::size_t>(c)]; };
        // the calls of a fixed-width .pgen count ALT, a .bed's allele 1 (.bim's fifth field)
        snps.push_back({at(chrom), WholeNumber(at(pos), fmt::format("{}:{}", path, number)), at(id), at(alt), at(ref)});
    });
    return snps;
}

// A call's copies of the counted allele, by its two bits.
using CallTable = std::array<std::uint8_t, 4>;
// The two tables read the same bits differently: 00 is two copies here and none in kPgenCalls. The
// table handed to open() therefore has to follow the file's storage mode.
constexpr CallTable kBedCalls{2, kMissingCall, 1, 0};     // 00 hom A1, 01 missing, 10 het, 11 hom A2
constexpr CallTable kPgenCalls{0, 1, 2, kMissingCall};    // 0 hom REF, 1 het, 2 hom ALT, 3 missing

// Set up in three steps: construct, take() the samples and SNPs, then open(). The record width
// comes from size(), so opening before take() would give a wrong width. After open() the reading
// methods change no member.
class FixedWidthCohort : public Cohort {
public:
    FixedWidthCohort(std::string path, std::string kind, std::string genotypes, std::vector<std::string> sides)
        : Cohort(std::move(path)), m_kind(std::move(kind)), m_genotypes(std::move(genotypes)), m_sides(std::move(sides)) {}
    ~FixedWidthCohort() override {
        // The descriptor stays -1 until open() succeeds, so a cohort dropped because a check threw
        // has nothing to close.
        if (m_fd >= 0) ::close(m_fd);
    }

    std::string kind() const override { return m_kind; }
    using Cohort::take;

    void open(std::int64_t header, const CallTable& calls) {
        m_header = header;
        m_calls = calls;
        // Rounds up to whole bytes: 4 samples take 1 byte, 5 take (5 + 3) / 4 = 2.
        m_width = (size() + 3) / 4;
        m_fd = ::open(m_genotypes.c_str(), O_RDONLY | O_CLOEXEC);
        if (m_fd < 0) throw CohortError(fmt::format("{}: cannot be read: {}", m_genotypes, std::strerror(errno)));
    }

    std::int64_t width() const { return m_width; }
    // a read is a pread of its own buffer at its own offset
    bool readsOnThreads() const override { return true; }

    // A record's two bits of the members asked for alone: a study of 4000 of 100000 decodes 4000 calls a SNP.
    std::vector<std::vector<std::uint8_t>> readMembers(const std::vector<std::int64_t>& snps,
                                                       const std::vector<std::size_t>& members) override {
        std::vector<std::vector<std::uint8_t>> columns;
        // One buffer serves all the SNPs of a call, but it is local to the call: a member buffer
        // would be shared between threads, which readsOnThreads() allows to read at once.
        std::vector<unsigned char> record(static_cast<std::size_t>(m_width));
        for (const std::int64_t j : snps) {
            readRecord(j, record);
            std::vector<std::uint8_t> column(members.size());
            // Four calls share a byte, the first in the lowest bits. Member 6 is in byte 6 / 4 =
            // 1, shifted down by 2 * (6 % 4) = 4. Entry r belongs to members[r], so order and
            // repeats are kept; each member must be below size().
            for (std::size_t r = 0; r < members.size(); ++r)
                column[r] = m_calls[(record[members[r] / 4] >> (2 * (members[r] % 4))) & 3];
            columns.push_back(std::move(column));
        }
        return columns;
    }

    std::vector<std::vector<std::uint8_t>> read(const std::vector<std::int64_t>& snps) override {
        std::vector<std::vector<std::uint8_t>> columns;
        std::vector<unsigned char> record(static_cast<std::size_t>(m_width));
        for (const std::int64_t j : snps) {
            readRecord(j, record);
            std::vector<std::uint8_t> column(static_cast<std::size_t>(size()));
            // Decodes as readMembers does, for the whole cohort. It stops at size(), so the
            // padding bits of the last byte are not looked at: with 5 samples only the lowest two
            // bits of byte 1 count.
            for (std::int64_t i = 0; i < size(); ++i)
                column[static_cast<std::size_t>(i)] = m_calls[(record[static_cast<std::size_t>(i / 4)] >> (2 * (i % 4))) & 3];
            columns.push_back(std::move(column));
        }
        return columns;
    }

    std::vector<CohortFile> files(const std::vector<std::int64_t>& records) const override {
        std::vector<CohortFile> files;
        CohortFile genotypes{m_genotypes, static_cast<std::int64_t>(std::filesystem::file_size(m_genotypes)), "", false};
        // The checksum of the genotype file covers its header and the records asked for, not the
        // whole file, so its cost grows with the SNPs used.
        Sha256 sum;
        std::vector<unsigned char> bytes(static_cast<std::size_t>(m_header));
        pread(bytes.data(), m_header, 0);
        sum.add(bytes.data(), bytes.size());
        std::vector<std::int64_t> sorted = records;
        // Sorting and dropping repeats makes the sum depend on the set of records alone: {5, 2, 5}
        // and {2, 5} give the same digest.
        std::sort(sorted.begin(), sorted.end());
        sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
        // The buffer held the header until now. readRecord writes m_width bytes without resizing,
        // so the length has to be set first.
        bytes.resize(static_cast<std::size_t>(m_width));
        for (const std::int64_t j : sorted) {
            readRecord(j, bytes);
            sum.add(bytes.data(), bytes.size());
        }
        genotypes.sha256 = sum.hex();
        files.push_back(genotypes);
        for (const std::string& side : m_sides) files.push_back(WholeFile(side));
        return files;
    }

    // Reads exactly count bytes or throws. A single system call may return fewer, so it goes on
    // from where the last one stopped. The offset is passed each time and the descriptor's own
    // position is neither used nor moved, which lets threads share it.
    void pread(unsigned char* into, std::int64_t count, std::int64_t offset) const {
        for (std::int64_t done = 0; done < count;) {
            const ssize_t n = ::pread(m_fd, into + done, static_cast<std::size_t>(count - done), offset + done);
            // Tested before the failure branch, since an interrupted call has read nothing and
            // only needs repeating.
            if (n < 0 && errno == EINTR) continue;
            // Zero means the end of the file and sets no errno, hence its separate wording.
            if (n <= 0)
                throw CohortError(fmt::format("{}: cannot be read at byte {}: {}", m_genotypes, offset + done,
                                              n == 0 ? "the file ends there" : std::strerror(errno)));
            done += n;
        }
    }

private:
    void readRecord(std::int64_t j, std::vector<unsigned char>& record) const {
        // With 100 samples the width is 25, so record 2 of a .bed starts at byte 3 + 2 * 25 = 53.
        // The buffer must already hold m_width bytes.
        pread(record.data(), m_width, m_header + j * m_width);
    }

    std::string m_kind, m_genotypes;
    std::vector<std::string> m_sides;
    int m_fd = -1;
    std::int64_t m_header = 0, m_width = 0;
    CallTable m_calls{};
};

// The error_code form is used so that a missing file ends as a CohortError with its path, like the
// other failures here.
std::int64_t FileBytes(const std::string& path) {
    std::error_code error;
    const auto bytes = std::filesystem::file_size(path, error);
    if (error) throw CohortError(fmt::format("{}: cannot be read: {}", path, error.message()));
    return static_cast<std::int64_t>(bytes);
}

// The genotype file's length against what its samples and SNPs make.
void RequireLength(const std::string& genotypes, const std::string& samples, const std::string& snps, std::int64_t n,
                   std::int64_t m, std::int64_t header, std::int64_t width) {
    // For 100 samples and 10 SNPs a .bed must have 3 + 10 * 25 = 253 bytes. A longer file is
    // refused as well as a shorter one, and a match means that each record from 0 to m - 1 lies
    // inside the file.
    const std::int64_t expected = header + m * width, bytes = FileBytes(genotypes);
    if (bytes != expected)
        throw CohortError(fmt::format("{}: {} bytes, but {} holds {} samples and {} holds {} SNPs, which make {} bytes "
                                      "({} + {} x {}): the files are not of one fileset",
                                      genotypes, bytes, samples, n, snps, m, expected, header, m, width));
}

std::array<unsigned char, 12> Head(const std::string& path) {
    // Zero-filled because a file may be shorter than 12 bytes: a .bed needs only its first three,
    // and what was not read stays 0.
    std::array<unsigned char, 12> head{};
    std::ifstream in(path, std::ios::binary);
    if (!in) throw CohortError(fmt::format("{}: cannot be read: {}", path, std::strerror(errno)));
    in.read(reinterpret_cast<char*>(head.data()), head.size());
    // Three bytes are required since both callers go on to look at head[2].
    if (in.gcount() < 3 || head[0] != 0x6c || head[1] != 0x1b)
        throw CohortError(fmt::format("{}: not a PLINK genotype file (it does not start with the bytes 6c 1b)", path));
    return head;
}

// Little-endian: the bytes 10 27 00 00 (hex) give 10000. Each byte is widened to 32 unsigned bits
// before its shift, so a high top byte does not run into a sign bit.
std::uint32_t Word(const std::array<unsigned char, 12>& head, int at) {
    return std::uint32_t{head[at]} | std::uint32_t{head[at + 1]} << 8 | std::uint32_t{head[at + 2]} << 16 |
           std::uint32_t{head[at + 3]} << 24;
}

}  // namespace

std::unique_ptr<Cohort> OpenBedCohort(const std::string& prefix) {
    const std::string bed = prefix + ".bed", bim = prefix + ".bim", fam = prefix + ".fam";
    auto cohort = std::make_unique<FixedWidthCohort>(prefix, "plink", bed, std::vector<std::string>{bim, fam});
    const auto head = Head(bed);
    if (head[2] != 0x01)
        throw CohortError(fmt::format("{}: an individual-major .bed (third byte {:02x}); plink1.9 --bfile {} "
                                      "--make-bed --out NEW writes the SNP-major one read here",
                                      bed, head[2], prefix));
    auto samples = ReadFam(fam);
    auto snps = ReadBim(bim);
    // The sizes are read here, before take() below moves both lists away.
    RequireLength(bed, fam, bim, static_cast<std::int64_t>(samples.size()), static_cast<std::int64_t>(snps.size()), 3,
                  (static_cast<std::int64_t>(samples.size()) + 3) / 4);
    cohort->take(std::move(samples), std::move(snps));
    cohort->open(3, kBedCalls);
    return cohort;
}

std::unique_ptr<Cohort> OpenPgenCohort(const std::string& prefix) {
    const std::string pgen = prefix + ".pgen", pvar = prefix + ".pvar", psam = prefix + ".psam";
    auto cohort = std::make_unique<FixedWidthCohort>(prefix, "pgen", pgen, std::vector<std::string>{pvar, psam});
    const auto head = Head(pgen);
    const unsigned mode = head[2];
    // Modes that are not read are refused before the text files are parsed, so the user gets the
    // conversion command at once.
    if (mode == 0x03 || mode == 0x04)
        throw CohortError(fmt::format("{}: a fixed-width .pgen with dosages (storage mode {:#04x}); only hard calls are "
                                      "read: plink2 --pfile {} --make-bed --out NEW writes them as a .bed fileset",
                                      pgen, mode, prefix));
    if (mode != 0x01 && mode != 0x02)
        throw CohortError(fmt::format("{}: a compressed, variable-width .pgen (storage mode {:#04x}), which is read "
                                      "only through PLINK 2 itself: plink2 --pfile {} --make-bed --out NEW writes a "
                                      ".bed fileset that is read here a SNP at a time",
                                      pgen, mode, prefix));
    auto samples = ReadPsam(psam);
    auto snps = ReadPvar(pvar);
    const auto n = static_cast<std::int64_t>(samples.size()), m = static_cast<std::int64_t>(snps.size());
    const std::int64_t width = (n + 3) / 4;
    if (mode == 0x01) {   // a SNP-major .bed's body under the same three bytes
        RequireLength(pgen, psam, pvar, n, m, 3, width);
        cohort->take(std::move(samples), std::move(snps));
        cohort->open(3, kBedCalls);
        return cohort;
    }
    // Head() accepts a file of three bytes and leaves the rest zero, so the length is checked
    // before the counts are taken from those bytes.
    if (FileBytes(pgen) < 12) throw CohortError(fmt::format("{}: shorter than a .pgen's 12-byte header", pgen));
    // The SNP count is in bytes 3 to 6 and the sample count in bytes 7 to 10. Both must equal what
    // the text files hold.
    if (Word(head, 3) != m || Word(head, 7) != n)
        throw CohortError(fmt::format("{}: its header holds {} SNPs and {} samples, but {} holds {} and {} holds {}", pgen,
                                      Word(head, 3), Word(head, 7), pvar, m, psam, n));
    // The low six bits must be zero: 0x40 passes, 0x41 does not. The top two bits are used just
    // below for the header's length.
    if (head[11] & 63)
        throw CohortError(fmt::format("{}: storage mode 0x02 with a header byte ({:#04x}) of a variable-width one", pgen,
                                      head[11]));
    // the reference allele's flags, a bit a SNP, where the header says they are stored
    const std::int64_t header = 12 + ((head[11] >> 6) == 3 ? (m + 7) / 8 : 0);
    // The stored flags push the records back: with 10 SNPs and a last header byte of 0xc0, the
    // header is 12 + (10 + 7) / 8 = 14 bytes.
    RequireLength(pgen, psam, pvar, n, m, header, width);
    cohort->take(std::move(samples), std::move(snps));
    cohort->open(header, kPgenCalls);
    return cohort;
}

}  // namespace tarvex::cohort
