// BCF 2.2: the header and the records htslib's bcf_write gives, laid out here
// (every record has the same shape) and compressed in BGZF blocks cut at fixed
// places of the stream, with a CSI index as bcftools index makes it; so the
// bytes follow the data alone, whatever the threads or processes that make them.
#include <fmt/format.h>

#include <htslib/hts.h>
#include <htslib/kstring.h>
#include <htslib/vcf.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "FormatOpeners.h"
#include "LayoutKernels.h"
#include "RecordLayout.h"
#include "VcfHeader.h"

namespace tarvex {

namespace {

// The index's smallest bin, 2^14 positions, as bcftools index makes it.
constexpr int kIndexMinShift = 14;

template <class T>
char* Put(char* out, T value) {
    std::memcpy(out, &value, sizeof value);   // little-endian, as BCF is
    return out + sizeof value;
}

// "BCF\2\2" and the length of the header text with its NUL: what comes before the text.
std::string BcfMagic(std::int64_t textBytes, const std::string& path) {
    if (textBytes > std::int64_t{UINT32_MAX})   // 4 GB of names: BCF's header length has 32 bits
        throw FileError(path, fmt::format("Cannot write the result file {}: its header of {} bytes is longer than a "
                                          "BCF header can be (4294967295); choose vcf.gz.",
                                          path, textBytes));
    std::string bytes = "BCF\2\2";
    char length[4];
    Put(length, static_cast<std::uint32_t>(textBytes));
    bytes.append(length, sizeof length);
    return bytes;
}

// The levels of bins over a chromosome of `length` positions, from bins of 2^minShift.
int IndexLevels(std::int64_t length, int minShift) {
    int levels = 0;
    for (std::int64_t size = std::int64_t{1} << minShift; length + 256 > size; size <<= 3) ++levels;
    return levels;
}

// A typed value's type byte for `count` values of `type`: a count above 14
// follows it as a typed integer of its own, of the smallest type that holds it.
char* PutTypedCount(char* out, std::size_t count, int type) {
    if (count < 15) {
        *out++ = static_cast<char>(count << 4 | static_cast<std::size_t>(type));
        return out;
    }
    *out++ = static_cast<char>(15 << 4 | type);
    if (count < 128) {
        *out++ = static_cast<char>(1 << 4 | BCF_BT_INT8);
        return Put(out, static_cast<std::int8_t>(count));
    }
    if (count < 32768) {
        *out++ = static_cast<char>(1 << 4 | BCF_BT_INT16);
        return Put(out, static_cast<std::int16_t>(count));
    }
    *out++ = static_cast<char>(1 << 4 | BCF_BT_INT32);
    return Put(out, static_cast<std::int32_t>(count));
}

// What a record says of its SNP: contig, 0-based position, ID, REF and ALT.
struct BcfSite {
    std::int32_t rid;
    std::int64_t pos;
    std::string_view id;
    char ref, alt;
};

// A record up to its genotypes: the lengths of its shared and individual
// parts; CHROM, POS, rlen 1, QUAL missing; 2 alleles and no INFO; GT of every
// individual. Shared: ID, REF, ALT, no FILTER. Individual: GT's key and its
// type, two int8 values per individual.
char* BcfRecordPrefix(char* out, const BcfSite& site, std::int64_t individuals, int gtKey) {
    char* const start = out;
    out += 32;   // the lengths and the fixed fields, once the shared part's length is known
    out = PutTypedCount(out, site.id.size(), BCF_BT_CHAR);
    out = std::copy(site.id.begin(), site.id.end(), out);
    for (const char allele : {site.ref, site.alt}) {
        *out++ = static_cast<char>(1 << 4 | BCF_BT_CHAR);
        *out++ = allele;
    }
    *out++ = 0;   // FILTER: none
    const auto shared = static_cast<std::uint32_t>(out - start - 8);
    const auto indiv = static_cast<std::uint32_t>(individuals > 0 ? 3 + 2 * individuals : 0);
    char* fixed = Put(start, shared);
    fixed = Put(fixed, indiv);
    fixed = Put(fixed, site.rid);
    fixed = Put(fixed, static_cast<std::int32_t>(site.pos));
    fixed = Put(fixed, std::int32_t{1});
    fixed = Put(fixed, std::uint32_t{0x7f800001});   // bcf_float_missing
    fixed = Put(fixed, std::uint32_t{2} << 16);
    Put(fixed, static_cast<std::uint32_t>(individuals) | std::uint32_t{individuals > 0} << 24);
    if (individuals > 0) {
        *out++ = static_cast<char>(1 << 4 | BCF_BT_INT8);
        *out++ = static_cast<char>(gtKey);
        *out++ = static_cast<char>(2 << 4 | BCF_BT_INT8);
    }
    return out;
}

// The GT key's number in the header's dictionary of IDs.
int GtKey(const RunDescription& run, const std::string& path) {
    const VcfHeader header = RunVcfHeader(run, path);
    if (bcf_hdr_sync(header.get()) < 0) throw HtsError(path, "bcf_hdr_sync");
    return bcf_hdr_id2int(header.get(), BCF_DT_ID, "GT");
}

RecordLayout BcfLayout(const RunDescription& run, const std::string& path) {
    const int gtKey = GtKey(run, path);
    RecordLayout layout;
    // the header: the VCF's lines with their IDX, the individuals (cases first), and its NUL
    const std::string meta = HeaderMetaLines(run, path, HeaderOf::Bcf);
    const std::int64_t textBytes = HeaderTextBytes(meta, run) + 1;
    std::string start = BcfMagic(textBytes, path) + meta;
    layout.headerBytes = textBytes + 9;
    layout.header = [start = std::move(start), &run](const std::function<void(std::string_view)>& emit) {
        EmitHeaderText(start, run, std::string_view("\n\0", 2), emit);
    };
    const std::int64_t individuals = run.individuals();
    if (const Panel* panel = run.panel.get())   // the panel's places and IDs; REF the major allele, ALT the minor
        layout.writePrefix = [panel, individuals, gtKey](char* out, std::int64_t j) {
            const PanelSnp& snp = panel->snps[static_cast<std::size_t>(j - 1)];
            const std::string id = PanelSnpName(*panel, j);
            return BcfRecordPrefix(out, {snp.chromosome, snp.position - 1, id, snp.major, snp.minor}, individuals, gtKey);
        };
    else   // "1 j snpj G A": the minor allele A is the ALT
        layout.writePrefix = [individuals, gtKey](char* out, std::int64_t j) {
            const std::string id = fmt::format("{}", SnpName{j});
            return BcfRecordPrefix(out, {0, j - 1, id, 'G', 'A'}, individuals, gtKey);
        };
    layout.measurePrefix(run);
    layout.genotypeBytes = kBcfGenotypeBytes;
    layout.genotypes = BcfGenotypes;
    layout.indexFormat = HTS_FMT_CSI;
    layout.minShift = kIndexMinShift;
    std::int64_t longest = 0;   // the levels bcftools index gives the longest contig
    for (const Contig& contig : RunContigs(run)) longest = std::max(longest, contig.length);
    layout.levels = IndexLevels(longest, kIndexMinShift);
    PlaceRecords(layout, run);
    return layout;
}

}  // namespace

std::unique_ptr<FormatWriter> OpenBcf(const std::string& bcfPath, const std::string& indexPath,
                                      const RunDescription& run, const FormatOptions& options) {
    // htslib's deflate at the level asked for, whatever vcf.gz's compressor
    FormatOptions bcf = options;
    bcf.compressor = Compressor::Libdeflate;
    bcf.compressionLevel = std::min(options.compressionLevel, TopLevel(Compressor::Libdeflate));
    return OpenRecords(bcfPath, indexPath, run, bcf, BcfLayout(run, bcfPath));
}

}  // namespace tarvex
