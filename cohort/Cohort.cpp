/*
 * Holds what the cohort formats share and picks the reader for a path. OpenCohort goes by the
 * path's ending, or by the files that exist beside a prefix. A reader hands its samples and SNPs
 * to take(), which builds the lookups that find() and idCount() answer from, so neither knows a
 * SNP before that. scan() and readMembers() rest on the reader's own read(), whose calls count
 * copies of the `counted` allele; MinorOf turns such calls into copies of the minor allele.
 */
#include "Cohort.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "CohortReaders.h"

namespace tarvex::cohort {

// take() keys m_byPlace on this very text, so a name must match it letter for letter: "chr1:500"
// does not find "1:500".
std::string CohortSnp::place() const { return fmt::format("{}:{}", chromosome, position); }

namespace {

// A VCF's sample names are split at tabs alone, but the .pheno and the PLINK
// files Tarvex writes for them at any white space: a name holding some would
// shift every field after it.
void RequireNamesWithoutSpace(const std::string& path, const std::vector<CohortSample>& samples) {
    for (std::size_t i = 0; i < samples.size(); ++i)
        for (const std::string* name : {&samples[i].fid, &samples[i].iid})
            if (name->find_first_of(" \t\r\n\v\f") != std::string::npos)
                throw CohortError(fmt::format(
                    "{}: sample {} ('{}') has white space in its name, which the .pheno and PLINK files cannot hold "
                    "(they split their fields at it); rename it, e.g. bcftools reheader --samples NEW_NAMES",
                    path, i + 1, *name));
}

}  // namespace

void Cohort::take(std::vector<CohortSample> samples, std::vector<CohortSnp> snps) {
    // Checked while `samples` still holds the names and before a member is set, so a refusal
    // leaves the cohort as it was.
    RequireNamesWithoutSpace(m_path, samples);
    m_samples = std::move(samples);
    m_snps = std::move(snps);
    m_byId.reserve(m_snps.size());
    for (std::size_t j = 0; j < m_snps.size(); ++j) {
        const auto snp = static_cast<std::int64_t>(j);
        // The first SNP of an ID stays in m_byId. A second starts the count at 1 and adds 1,
        // giving 2; a third makes it 3. The ID "." is VCF's mark for no ID, so it enters neither
        // map.
        if (m_snps[j].id != "." && !m_byId.try_emplace(m_snps[j].id, snp).second)
            m_repeatedIds.try_emplace(m_snps[j].id, 1).first->second += 1;
        m_byPlace.try_emplace(m_snps[j].place(), snp);
    }
}

// An ID goes before a place: a SNP whose ID is "1:500" is found rather than the one lying there.
std::optional<std::int64_t> Cohort::find(std::string_view name) const {
    if (const auto at = m_byId.find(std::string(name)); at != m_byId.end()) return at->second;
    if (const auto at = m_byPlace.find(std::string(name)); at != m_byPlace.end()) return at->second;
    return std::nullopt;
}

// A SNP asked for twice is handed over twice. 600 SNPs are read as 256, 256 and 88, so at most 256
// columns are held at once.
void Cohort::scan(const std::vector<std::int64_t>& snps, const EachSnp& each) {
    constexpr std::size_t kChunk = 256;
    std::vector<std::int64_t> sorted = snps;
    std::sort(sorted.begin(), sorted.end());
    for (std::size_t first = 0; first < sorted.size(); first += kChunk) {
        const std::vector<std::int64_t> chunk(sorted.begin() + static_cast<std::ptrdiff_t>(first),
                                              sorted.begin() + static_cast<std::ptrdiff_t>(std::min(first + kChunk, sorted.size())));
        std::vector<std::vector<std::uint8_t>> calls = read(chunk);
        for (std::size_t w = 0; w < chunk.size(); ++w) each(chunk[w], calls[w]);
    }
}

std::vector<std::vector<std::uint8_t>> Cohort::readMembers(const std::vector<std::int64_t>& snps,
                                                           const std::vector<std::size_t>& members) {
    // Every sample's calls are read and the members picked afterwards, so each member must be
    // below size().
    std::vector<std::vector<std::uint8_t>> columns = read(snps);
    for (std::vector<std::uint8_t>& column : columns) {
        std::vector<std::uint8_t> some(members.size());
        for (std::size_t r = 0; r < members.size(); ++r) some[r] = column[members[r]];
        column = std::move(some);
    }
    return columns;
}

// m_repeatedIds counts from two up; an ID absent there is named once or not at all.
int Cohort::idCount(std::string_view id) const {
    if (const auto at = m_repeatedIds.find(std::string(id)); at != m_repeatedIds.end()) return at->second;
    return m_byId.count(std::string(id)) ? 1 : 0;
}

MinorCalls MinorOf(const CohortSnp& snp, std::vector<std::uint8_t> calls) {
    std::int64_t copies = 0, called = 0;
    for (const std::uint8_t c : calls)
        if (c != kMissingCall) copies += c, ++called;
    MinorCalls minor;
    minor.called = called;
    // Calls 2, 2, 1 and a missing one give 5 copies among 3 called, p = 5/6; 5 is more than 3, so
    // they flip to 0, 0, 1 with the missing one kept, and the MAF is 1/6. With nobody called p is
    // 0 and nothing flips.
    const double p = called > 0 ? static_cast<double>(copies) / static_cast<double>(2 * called) : 0;
    // 2 copies of 2 n: exactly a half, where the names decide
    const bool flip = 2 * copies > 2 * called || (2 * copies == 2 * called && called > 0 && snp.other < snp.counted);
    if (flip)
        for (std::uint8_t& c : calls)
            if (c != kMissingCall) c = static_cast<std::uint8_t>(2 - c);
    minor.maf = flip ? 1 - p : p;
    minor.minorAllele = flip ? snp.other : snp.counted;
    minor.calls = std::move(calls);
    return minor;
}

namespace {

bool EndsWith(const std::string& text, std::string_view end) {
    // The length is compared first, as the unsigned subtraction would wrap for a text shorter than
    // `end`.
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

std::unique_ptr<Cohort> OpenCohort(const std::string& path, const CohortNeeds& needs) {
    // A null result means the .vcf is compressed inside, and the next line then opens it as it
    // does a .vcf.gz.
    if (EndsWith(path, ".vcf"))
        if (std::unique_ptr<Cohort> plain = OpenPlainVcfCohort(path, needs)) return plain;
    if (EndsWith(path, ".vcf") || EndsWith(path, ".vcf.gz") || EndsWith(path, ".bcf")) return OpenVcfCohort(path);
    if (EndsWith(path, ".pgen")) return OpenPgenCohort(path.substr(0, path.size() - 5));
    if (EndsWith(path, ".bed")) return OpenBedCohort(path.substr(0, path.size() - 4));
    // For a bare prefix with both filesets beside it, the .bed is taken.
    if (std::filesystem::exists(path + ".bed")) return OpenBedCohort(path);
    if (std::filesystem::exists(path + ".pgen")) return OpenPgenCohort(path);
    throw CohortError(fmt::format("{}: no cohort there: give a PLINK fileset's prefix (PREFIX.bed/.bim/.fam), a .bed, "
                                  "a .pgen (with its .pvar and .psam), a .vcf, .vcf.gz or .bcf",
                                  path));
}

std::string Sha256Hex(const unsigned char* digest, unsigned length) {
    std::string hex;
    for (unsigned i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
    return hex;
}

Sha256::Sha256() : m_context(EVP_MD_CTX_new()) { EVP_DigestInit_ex(m_context, EVP_sha256(), nullptr); }
Sha256::~Sha256() { EVP_MD_CTX_free(m_context); }
void Sha256::add(const void* bytes, std::size_t count) { EVP_DigestUpdate(m_context, bytes, count); }
// Ends the digest: nothing can be added afterwards, so it is called once, after the last add().
std::string Sha256::hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_DigestFinal_ex(m_context, digest, &length);
    return Sha256Hex(digest, length);
}

std::string FileSha256(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw CohortError(fmt::format("{}: cannot be read", path));
    Sha256 sum;
    std::vector<char> buffer(1 << 20);
    // The last, short read fails but still has bytes, hence the test of gcount(): 1.5 MiB comes as
    // one full buffer, then half of one, then nothing.
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0)
        sum.add(buffer.data(), static_cast<std::size_t>(in.gcount()));
    return sum.hex();
}

CohortFile WholeFile(const std::string& path) {
    return CohortFile{path, static_cast<std::int64_t>(std::filesystem::file_size(path)), FileSha256(path), true};
}

}  // namespace tarvex::cohort
