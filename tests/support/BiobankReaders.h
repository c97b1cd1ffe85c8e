#pragma once
// PLINK 2's fileset and BGEN read back into FormatReaders.h's shape, from the
// file layouts alone and apart from the writers: a .pgen of storage mode 0x01
// (a .bed's body) with its .pvar and .psam; a BGEN 1.2 file of layout 2, 8-bit
// hard calls, zlib or zstd, with its Oxford .sample file.
#include <zstd.h>

#include "FormatReaders.h"

namespace tarvex::testing {

// The .psam ("#FID IID SEX PHENO1", status 2 a case, 1 a control), the .pvar
// ("##" lines, then "1 j snpj G A" by tab) and the .pgen's body.
inline DataSet ReadPgen(const std::string& prefix) {
    using namespace decoding;
    DataSet data;
    const std::string psamPath = prefix + ".psam", pvarPath = prefix + ".pvar", pgenPath = prefix + ".pgen";
    const std::vector<std::string> psam = Lines(ReadFile(psamPath), "\n", psamPath);
    DECODE_REQUIRE(!psam.empty() && psam[0] == "#FID\tIID\tSEX\tPHENO1", psamPath, "not the header #FID IID SEX PHENO1");
    for (std::size_t n = 1; n < psam.size(); ++n) {
        const auto f = Fields(psam[n], '\t');
        DECODE_REQUIRE(f.size() == 4 && f[0] == f[1] && f[2] == "NA", At(psamPath, n + 1), "not FID IID NA PHENO1");
        DECODE_REQUIRE(f[3] == "1" || f[3] == "2", At(psamPath, n + 1), "status " + f[3]);
        data.ids.push_back(f[1]);
        data.isCase.push_back(f[3] == "2");
    }
    const std::vector<std::string> pvar = Lines(ReadFile(pvarPath), "\n", pvarPath);
    std::size_t line = 0;
    while (line < pvar.size() && pvar[line].starts_with("##")) ++line;
    DECODE_REQUIRE(line < pvar.size() && pvar[line] == "#CHROM\tPOS\tID\tREF\tALT", pvarPath, "no #CHROM POS ID REF ALT line");
    for (++line; line < pvar.size(); ++line) {
        const std::string j = std::to_string(++data.snps);
        DECODE_REQUIRE((Fields(pvar[line], '\t') == std::vector<std::string>{"1", j, "snp" + j, "G", "A"}),
                       At(pvarPath, line + 1), "not SNP " + j + " with REF G and ALT A");
    }
    const std::string pgen = ReadFile(pgenPath);
    const std::size_t n = data.ids.size(), stride = (n + 3) / 4;
    DECODE_REQUIRE(pgen.size() == 3 + static_cast<std::size_t>(data.snps) * stride, pgenPath, "size " + std::to_string(pgen.size()));
    DECODE_REQUIRE(pgen.compare(0, 3, "\x6c\x1b\x01") == 0, pgenPath, "not storage mode 0x01");
    data.codes.assign(n, std::vector<std::uint8_t>(static_cast<std::size_t>(data.snps)));
    static const std::uint8_t kCode[4] = {3, 0, 2, 1};   // two ALT alleles, missing, one, none
    for (std::size_t j = 0; j < static_cast<std::size_t>(data.snps); ++j)
        for (std::size_t i = 0; i < 4 * stride; ++i) {
            const int bits = static_cast<std::uint8_t>(pgen[3 + j * stride + i / 4]) >> (2 * (i % 4)) & 3;
            if (i < n) data.codes[i][j] = kCode[bits];
            else DECODE_REQUIRE(bits == 0, pgenPath + " SNP " + std::to_string(j + 1), "padding bits not zero");
        }
    return data;
}

// What compresses a BGEN file's probabilities: bits 0-1 of its flags.
enum class BgenCompression { None = 0, Zlib = 1, Zstd = 2 };

// PREFIX.bgen and PREFIX.sample; `compression` is what the header must say.
inline DataSet ReadBgen(const std::string& prefix, BgenCompression compression = BgenCompression::Zlib) {
    using namespace decoding;
    DataSet data;
    const std::string samplePath = prefix + ".sample", bgenPath = prefix + ".bgen";
    const std::vector<std::string> sample = Lines(ReadFile(samplePath), "\n", samplePath);
    DECODE_REQUIRE(sample.size() >= 2 && sample[0] == "ID_1 ID_2 missing status" && sample[1] == "0 0 0 B", samplePath,
                   "not the header of a status column");
    for (std::size_t n = 2; n < sample.size(); ++n) {
        const auto w = Words(sample[n]);
        DECODE_REQUIRE(w.size() == 4 && w[0] == w[1] && w[2] == "0", At(samplePath, n + 1), "not ID ID 0 status");
        DECODE_REQUIRE(w[3] == "0" || w[3] == "1", At(samplePath, n + 1), "status " + w[3]);
        data.ids.push_back(w[0]);
        data.isCase.push_back(w[3] == "1");
    }
    const std::string bgen = ReadFile(bgenPath);
    std::size_t at = 0;
    const auto take = [&](int bytes) {
        DECODE_REQUIRE(at + static_cast<std::size_t>(bytes) <= bgen.size(), bgenPath + " at " + std::to_string(at), "truncated");
        const std::uint32_t value = Little(bgen, at, bytes);
        at += static_cast<std::size_t>(bytes);
        return value;
    };
    const auto text = [&](int lengthBytes) {
        const std::size_t length = take(lengthBytes);
        DECODE_REQUIRE(at + length <= bgen.size(), bgenPath + " at " + std::to_string(at), "truncated");
        at += length;
        return bgen.substr(at - length, length);
    };
    const std::size_t first = 4 + take(4);
    DECODE_REQUIRE(take(4) == 20, bgenPath, "a header of other than 20 bytes");
    data.snps = take(4);
    const std::size_t n = take(4);
    DECODE_REQUIRE(n == data.ids.size(), bgenPath, "individuals other than the .sample's");
    DECODE_REQUIRE(bgen.compare(16, 4, "bgen") == 0, bgenPath, "no magic");
    at = 20;
    const std::uint32_t flags = take(4);
    DECODE_REQUIRE(flags == (static_cast<std::uint32_t>(compression) | 2u << 2 | 1u << 31), bgenPath,
                   "flags " + std::to_string(flags));
    const std::size_t samplesStart = at;
    const std::size_t samplesEnd = samplesStart + take(4);   // its length counts its own 4 bytes
    DECODE_REQUIRE(take(4) == n, bgenPath, "a sample block of other than N individuals");
    for (std::size_t i = 0; i < n; ++i) DECODE_REQUIRE(text(2) == data.ids[i], bgenPath, "sample " + std::to_string(i + 1));
    DECODE_REQUIRE(at == samplesEnd && at == first, bgenPath, "the first SNP not after the samples");
    data.codes.assign(n, std::vector<std::uint8_t>(static_cast<std::size_t>(data.snps)));
    for (std::size_t j = 0; j < static_cast<std::size_t>(data.snps); ++j) {
        const std::string snp = "snp" + std::to_string(j + 1), where = bgenPath + " " + snp;
        DECODE_REQUIRE(text(2) == snp && text(2) == snp && text(2) == "1" && take(4) == j + 1 && take(2) == 2, where,
                       "not SNP " + snp + " at 1:" + std::to_string(j + 1) + " of two alleles");
        DECODE_REQUIRE(text(4) == "G" && text(4) == "A", where, "alleles other than G, A");
        const std::size_t length = take(4) - 4, records = take(4);
        DECODE_REQUIRE(records == 10 + 3 * n && at + length <= bgen.size(), where, "sizes");
        std::string record(records, '\0');
        if (compression == BgenCompression::Zstd) {
            DECODE_REQUIRE(ZSTD_decompress(record.data(), records, bgen.data() + at, length) == records, where, "zstd");
        } else {
            uLongf out = records;
            DECODE_REQUIRE(uncompress(reinterpret_cast<Bytef*>(record.data()), &out,
                                      reinterpret_cast<const Bytef*>(bgen.data() + at), length) == Z_OK && out == records,
                           where, "zlib");
        }
        at += length;
        DECODE_REQUIRE(Little(record, 0, 4) == n && Little(record, 4, 2) == 2 && record[6] == 2 && record[7] == 2 &&
                           record[8 + n] == 0 && record[9 + n] == 8,
                       where, "not unphased diploid calls of 8 bits");
        for (std::size_t i = 0; i < n; ++i) {
            const auto ploidy = static_cast<std::uint8_t>(record[8 + i]);
            const auto aa = static_cast<std::uint8_t>(record[10 + n + 2 * i]), ab = static_cast<std::uint8_t>(record[11 + n + 2 * i]);
            const std::string who = where + " individual " + std::to_string(i + 1);
            DECODE_REQUIRE(ploidy == 2 || ploidy == 0x82, who, "ploidy " + std::to_string(ploidy));
            DECODE_REQUIRE((aa == 255 && ab == 0) || (aa == 0 && ab == 255) || (aa == 0 && ab == 0), who, "not a hard call");
            DECODE_REQUIRE(ploidy == 2 || (aa == 0 && ab == 0), who, "a missing call with probabilities");
            data.codes[i][j] = ploidy == 0x82 ? 0 : aa == 255 ? 1 : ab == 255 ? 2 : 3;
        }
    }
    DECODE_REQUIRE(at == bgen.size(), bgenPath, "bytes after the last SNP");
    return data;
}

}  // namespace tarvex::testing
