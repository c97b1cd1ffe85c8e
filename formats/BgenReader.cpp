// A BGEN file of hard calls read back (BgenLayout.h): the Oxford .sample
// file's status or trait, each SNP's block found in one pass over their
// identifiers, then their probabilities decompressed and counted on several
// threads.
#include <libdeflate.h>
#include <zstd.h>

#include <filesystem>
#include <memory>

#include "BgenLayout.h"
#include "TallyReading.h"

namespace tarvex {

namespace {

using namespace reading;

// Needs a path that ends in .bgen, which IsBgen tests: five characters are cut off whatever they
// are, so data.bgen gives data.sample.
std::string SamplePath(const std::string& bgen) {
    return bgen.substr(0, bgen.size() - std::string_view(".bgen").size()) + ".sample";
}

// The .sample's first phenotype column (of type B, a status: 0 control, 1 case; or P, a trait), each
// individual's as PLINK's phenotype word would read.
std::vector<Phenotype> ReadSample(const std::string& path) {
    std::vector<Phenotype> phenotypes;
    std::int64_t line = 0;
    std::size_t column = 0;
    char type = 0;
    ForEachLine(path, 3, ".sample", [&](const std::vector<std::string_view>& words) {
        if (++line == 1) return;   // the names of the columns
        if (line == 2) {
            // The search starts at the fourth field and stops at the first match: types "0 0 0 D B
            // P" give column 4 and type 'B', and the later P is ignored.
            for (std::size_t w = 3; w < words.size() && type == 0; ++w)
                if (words[w] == "B" || words[w] == "P") column = w, type = words[w][0];
            if (type == 0)
                throw DataSetError(fmt::format("{}: line 2 names no phenotype column (of type B or P)", path));
            return;
        }
        if (column >= words.size())
            throw DataSetError(fmt::format("{}: line {} has {} fields; its phenotype is field {}", path, line,
                                           words.size(), column + 1));
        const std::string_view word = words[column];
        Phenotype p;
        if (type == 'P') {   // every value a trait's, a 1 or a 2 too; NA and -9 missing
            p = PhenotypeOf(word);
            // Set after PhenotypeOf, so that whatever status it takes from a word such as 1 or 2
            // is overridden.
            p.trait = true;
            p.status = Status::Unknown;
        } else if (word == "0" || word == "1") {
            p.status = word == "1" ? Status::Case : Status::Control;
        } else if (word != "NA" && word != "-9") {
            // PLINK's 1/2 coding ends here: a 2 is refused, while a 1 already means a case. NA and
            // -9 pass and leave `p` as it was constructed.
            throw DataSetError(fmt::format("{}: line {}: status '{}' of a B column is neither 0, 1 nor NA", path,
                                           line, word));
        }
        // One entry for each line from the third on, in file order. Individuals are matched to the
        // genotypes by this position alone.
        phenotypes.push_back(p);
    });
    return phenotypes;
}

// Where a SNP's probabilities lie in the file, and how long they are once decompressed.
struct Block {
    // `size` counts the bytes as stored in the file; in an uncompressed file it equals `records`.
    std::size_t at = 0, size = 0, records = 0;
};

// Construction reads the header, then readSnps() must run once before codes(), since it fills the
// blocks codes() looks up. codes() changes no member and works in storage its caller provides, so
// several threads may call it on one object, each with its own buffers.
class BgenFile {
public:
    explicit BgenFile(const std::string& path) : m_path(path), m_file(path) { readHeader(); }

    std::int64_t individuals() const { return m_n; }
    std::int64_t snps() const { return m_snps; }

    // Each SNP's name and alleles into `tally`, and where its probabilities lie.
    void readSnps(DataSetTally& tally) {
        // Blocks vary in length and there is no index here, so SNP j + 1 can be found only by
        // walking through SNP j.
        std::size_t at = m_first;
        for (std::int64_t j = 1; j <= m_snps; ++j) {
            const std::string where = fmt::format("{}: SNP {}", m_path, j);
            // Called only to move `at` past the field; the result is dropped.
            text(at, 2, where);   // its identifier
            const std::string_view rsid = text(at, 2, where);
            text(at, 2, where);   // chromosome
            // Six bytes cover both the position (4) and the allele count (2) read next.
            need(at, 6, where);
            at += 4;   // position
            const std::uint64_t alleles = bgen::Little(view(), at, 2);
            at += 2;
            if (alleles != 2) throw DataSetError(fmt::format("{} has {} alleles; only SNPs of two are read", where, alleles));
            // Both calls move `at`, and the initialisers run left to right, so `first` is the
            // allele stored first. Allele lengths take four bytes, those of the identifiers two.
            const std::string_view first = text(at, 4, where), second = text(at, 4, where);
            need(at, 4, where);
            Block block;
            std::size_t length = bgen::Little(view(), at, 4);
            at += 4;
            if (m_compression != 0) {
                need(at, 4, where);
                block.records = bgen::Little(view(), at, 4);
                // The stored length includes the four bytes of the decompressed size just read: a
                // length of 104 leaves 100 compressed bytes.
                at += 4, length -= 4;
            }
            need(at, length, where);
            block.at = at, block.size = length;
            if (m_compression == 0) block.records = length;
            // codes() indexes a record by the number of individuals without bounds checks of its
            // own, so it relies on this equality.
            if (block.records != static_cast<std::size_t>(bgen::RecordBytes(m_n)))
                throw DataSetError(fmt::format("{}: its probabilities take {} bytes; hard calls of {} individuals at 8 "
                                               "bits take {}",
                                               where, block.records, m_n, bgen::RecordBytes(m_n)));
            m_blocks.push_back(block);
            at += length;
            tally.snpNames.emplace_back(rsid);
            // the codes count the second allele: a SNP of Tarvex's own names whose second allele is G is turned around
            if (first == "A" && second == "G" && rsid == fmt::format("snp{}", j))
                tally.turnedAround.push_back(static_cast<std::int32_t>(j));
        }
    }

    // SNP j's (1-based) codes into `codes`, through `buffer`.
    void codes(std::int64_t j, std::vector<std::uint8_t>& buffer, std::uint8_t* codes) const {
        const Block& block = m_blocks[static_cast<std::size_t>(j - 1)];
        // An uncompressed record is read in place from the mapped file, and `buffer` stays
        // untouched.
        const auto* record = reinterpret_cast<const std::uint8_t*>(m_file.data() + block.at);
        if (m_compression != 0) {
            // Every record has the same size, so a buffer reused from SNP to SNP is allocated only
            // once.
            buffer.resize(block.records);
            decompress(block, buffer.data(), j);
            record = buffer.data();
        }
        const std::string where = fmt::format("{}: SNP {}", m_path, j);
        // Bytes 4 and 5 are the allele count, low byte first, hence 2 then 0. The phasing flag and
        // the bits per probability follow the one ploidy byte per individual.
        if (bgen::Little(std::string_view(reinterpret_cast<const char*>(record), 8), 0, 4) != static_cast<std::uint64_t>(m_n) ||
            record[4] != 2 || record[5] != 0 || record[bgen::kCallsAt + m_n] != 0 || record[bgen::kCallsAt + m_n + 1] != bgen::kBits)
            throw DataSetError(where + ": not unphased probabilities of two alleles at 8 bits for every individual");
        const std::uint8_t* ploidy = record + bgen::kCallsAt;
        const std::uint8_t* p = record + bgen::ProbabilitiesAt(m_n);
        // `p` moves two bytes for a missing individual too; otherwise everyone after them would be
        // read from the wrong pair.
        for (std::int64_t i = 0; i < m_n; ++i, p += 2) {
            // The missing bit is masked off first, so a missing individual must be diploid as
            // well.
            if ((ploidy[i] & ~bgen::kMissingBit) != bgen::kDiploid)
                throw DataSetError(fmt::format("{}, individual {}: ploidy {}; only diploid calls are read", where, i + 1,
                                               ploidy[i] & ~bgen::kMissingBit));
            std::uint8_t code = 0;
            if (!(ploidy[i] & bgen::kMissingBit)) {
                // The match is exact, with no rounding to the nearest call. Row 0 is not tried,
                // because code 0 stands for missing and is set from the ploidy byte alone.
                for (std::uint8_t c = 1; c <= 3 && code == 0; ++c)
                    if (bgen::kProbabilitiesOfCode[c][0] == p[0] && bgen::kProbabilitiesOfCode[c][1] == p[1]) code = c;
                if (code == 0)
                    throw DataSetError(fmt::format("{}, individual {}: probabilities {} and {} of 255 are no hard call",
                                                   where, i + 1, p[0], p[1]));
            }
            codes[i] = code;
        }
    }

private:
    std::string_view view() const { return {m_file.data(), m_file.size()}; }
    void need(std::size_t at, std::size_t bytes, const std::string& where) const {
        if (at + bytes > m_file.size()) throw DataSetError(where + ": the file ends inside it");
    }
    // Moves `at` past the length and the text: with a two-byte length of 5 at offset 100, the text
    // is bytes 102 to 106 and `at` becomes 107. The view points into the mapped file, so it must
    // not outlive this object.
    std::string_view text(std::size_t& at, int lengthBytes, const std::string& where) const {
        need(at, static_cast<std::size_t>(lengthBytes), where);
        const std::size_t length = bgen::Little(view(), at, lengthBytes);
        at += static_cast<std::size_t>(lengthBytes);
        need(at, length, where);
        const std::string_view t = view().substr(at, length);
        at += length;
        return t;
    }

    void readHeader() {
        const std::string where = m_path + ": its header";
        need(0, 4 + bgen::kHeaderBytes, where);
        // The stored offset counts from byte 4, so a value of 20 puts the first SNP at byte 24.
        m_first = 4 + bgen::Little(view(), 0, 4);
        const std::size_t headerBytes = bgen::Little(view(), 4, 4);
        m_snps = static_cast<std::int64_t>(bgen::Little(view(), 8, 4));
        m_n = static_cast<std::int64_t>(bgen::Little(view(), 12, 4));
        const std::string_view magic = view().substr(16, 4);
        // Four zero bytes are accepted as the magic too. The explicit length is needed, as a view
        // made from the bare literal would end at its first zero byte.
        if (magic != bgen::kMagic && magic != std::string_view("\0\0\0\0", 4))
            throw DataSetError(m_path + ": not a BGEN file (its magic is not 'bgen')");
        need(4, headerBytes, where);
        // The flags are the header's last four bytes, and the header starts at byte 4: a header of
        // 20 bytes has them at byte 20.
        const auto flags = static_cast<std::uint32_t>(bgen::Little(view(), 4 + headerBytes - 4, 4));
        m_compression = flags & bgen::kCompressionBits;
        if ((flags & bgen::kLayoutBits) != bgen::kLayout2)
            throw DataSetError(fmt::format("{}: layout {}; only layout 2 (BGEN 1.2 and 1.3) is read", m_path,
                                           (flags & bgen::kLayoutBits) >> 2));
        // With larger values refused here, decompress() need only tell kZstd from the rest, which
        // it inflates as zlib.
        if (m_compression > bgen::kZstd) throw DataSetError(m_path + ": an unknown compression of its blocks");
        if (m_first > m_file.size()) throw DataSetError(m_path + ": its first SNP lies beyond its end");
    }

    void decompress(const Block& block, std::uint8_t* out, std::int64_t j) const {
        const void* in = m_file.data() + block.at;
        bool ok = false;
        if (m_compression == bgen::kZstd) {
            const std::size_t got = ZSTD_decompress(out, block.records, in, block.size);
            // A frame that decompresses without error but to fewer bytes than stated fails as
            // well.
            ok = !ZSTD_isError(got) && got == block.records;
        } else {
            struct Free {
                void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
            };
            // One decompressor per thread, kept between calls, because libdeflate's may not be
            // used by two threads at once. If its allocation fails, `ok` stays false.
            thread_local std::unique_ptr<libdeflate_decompressor, Free> inflate(libdeflate_alloc_decompressor());
            // With a null pointer for the actual size, libdeflate succeeds only if the output
            // fills exactly block.records bytes.
            ok = inflate && libdeflate_zlib_decompress(inflate.get(), in, block.size, out, block.records, nullptr) ==
                                LIBDEFLATE_SUCCESS;
        }
        if (!ok) throw DataSetError(fmt::format("{}: SNP {}: its probabilities do not decompress to their stated size", m_path, j));
    }

    std::string m_path;
    MappedFile m_file;
    std::size_t m_first = 0;   // the first SNP's block
    std::int64_t m_snps = 0, m_n = 0;
    std::uint32_t m_compression = 0;
    // In file order, SNP j at index j - 1; empty until readSnps() has run.
    std::vector<Block> m_blocks;
};

}  // namespace

// The case of the letters counts: data.BGEN is not taken.
bool IsBgen(const std::string& path) { return path.ends_with(".bgen"); }

DataSetTally TallyBgenFile(const std::string& path, const ChooseSnps& chosen, unsigned threads) {
    DataSetTally tally;
    tally.kind = "BGEN file";
    BgenFile bgen(path);
    const std::string samplePath = SamplePath(path);
    const std::vector<Phenotype> phenotypes = ReadSample(samplePath);
    // The counting loop uses one index for both the codes and the statuses, so the two files must
    // agree in number.
    if (std::ssize(phenotypes) != bgen.individuals())
        throw DataSetError(fmt::format("{} lists {} individuals; {} holds {}", samplePath, phenotypes.size(), path,
                                       bgen.individuals()));
    SettlePhenotypes(tally, phenotypes);
    bgen.readSnps(tally);
    const std::int64_t snps = bgen.snps(), n = bgen.individuals();
    // Sized before the threads start, so that each writes to its own SNPs' elements and the vector
    // never moves under them.
    tally.snps.resize(static_cast<std::size_t>(snps));
    // One slot per part, so no lock is needed. For 1000 SNPs the second argument is 1000 / 64 + 1
    // = 16, and it is still 1 when there are none.
    std::vector<std::string> failures(ThreadCount(threads, snps / 64 + 1));
    InParallel(snps, static_cast<unsigned>(failures.size()), [&](unsigned part, std::int64_t begin, std::int64_t end) {
        // The error is kept as text and thrown again on the calling thread once the parts are
        // done. A part stops at its first bad SNP.
        try {
            std::vector<std::uint8_t> buffer, codes(static_cast<std::size_t>(n));
            for (std::int64_t j = begin; j < end; ++j) {
                bgen.codes(j + 1, buffer, codes.data());
                SnpTally& t = tally.snps[static_cast<std::size_t>(j)];
                for (std::int64_t i = 0; i < n; ++i) {
                    const std::uint8_t code = codes[static_cast<std::size_t>(i)];
                    const Status s = tally.status[static_cast<std::size_t>(i)];
                    // Codes 1 to 3 go to counters 0 to 2. Missing calls and individuals of unknown
                    // status are not counted.
                    if (code != 0 && s != Status::Unknown) ++(s == Status::Case ? t.cases : t.controls)[code - 1];
                }
            }
        } catch (const DataSetError& e) {
            failures[part] = e.what();
        }
    });
    // The lowest-numbered part's failure is reported, whichever thread failed first in time.
    for (const std::string& failure : failures)
        if (!failure.empty()) throw DataSetError(failure);
    std::vector<std::uint8_t> buffer;
    // The chosen SNPs are decoded a second time, since the parallel pass keeps only counts. These
    // numbers are 1-based, as codes() expects, and the columns hold everyone, those of unknown
    // status included.
    for (const std::int32_t p : ChosenWithin(chosen(), snps)) {
        auto& codes = tally.columns[p];
        codes.resize(static_cast<std::size_t>(n));
        bgen.codes(p, buffer, codes.data());
    }
    // Comes last, because until here both the counts and the columns are in the file's own allele
    // direction.
    TurnAround(tally);
    return tally;
}

}  // namespace tarvex
