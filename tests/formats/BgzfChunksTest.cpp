// A vcf.gz read in chunks of BGZF blocks on several threads counts what the
// same VCF read line by line counts: lines across blocks and chunks, a line
// longer than a chunk, records only htslib reads, a last line with no '\n';
// a damaged or cut short file is refused with its byte.
#include <gtest/gtest.h>
#include <htslib/bgzf.h>

#include <numeric>
#include <string>
#include <vector>

#include "BgzfChunks.h"
#include "DataSetTally.h"
#include "TempDir.h"

using namespace tarvex;
using namespace tarvex::testing;

namespace {

// `text` as a BGZF file whose blocks end after each of `cuts` bytes of text in turn (then as htslib
// fills them), after a first block of its first `whole` bytes (htslib tells a file's format by its first block).
void WriteBgzf(const std::string& path, const std::string& text, const std::vector<std::size_t>& cuts,
               std::size_t whole = 0) {
    BGZF* out = bgzf_open(path.c_str(), "w");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(bgzf_write(out, text.data(), whole), static_cast<ssize_t>(whole));
    ASSERT_EQ(bgzf_flush(out), 0);
    std::size_t at = whole;
    for (std::size_t c = 0; at < text.size(); ++c) {
        const std::size_t size = std::min(cuts.empty() ? text.size() : cuts[c % cuts.size()], text.size() - at);
        ASSERT_EQ(bgzf_write(out, text.data() + at, size), static_cast<ssize_t>(size));
        ASSERT_EQ(bgzf_flush(out), 0);
        at += size;
    }
    ASSERT_EQ(bgzf_close(out), 0);
}

// A VCF of `samples` individuals (the first half cases) and `snps` records: calls of every kind,
// a record of GT:DP and one with a multi-digit allele every few, for htslib to read.
std::string VcfText(int samples, int snps) {
    std::string text = "##fileformat=VCFv4.2\n##contig=<ID=1>\n##FORMAT=<ID=GT,Number=1,Type=String,Description=\"g\">\n"
                       "##FORMAT=<ID=DP,Number=1,Type=Integer,Description=\"d\">\n"
                       "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT";
    for (int i = 1; i <= samples; ++i) text += "\tind" + std::to_string(i);
    const char* calls[] = {"0/0", "0/1", "1|1", "./.", "1/0", "0|0"};
    for (int j = 1; j <= snps; ++j) {
        const bool withDepth = j % 7 == 3, turned = j % 5 == 1;
        text += "\n1\t" + std::to_string(j) + "\t.\t" + (turned ? "A\tG" : "G\tA") + "\t.\tPASS\t.\t" +
                (withDepth ? "GT:DP" : "GT");
        for (int i = 0; i < samples; ++i) {
            text += '\t';
            text += calls[(i * 7 + j * 3) % 6];
            if (withDepth) text.append(":").append(std::to_string(i % 40));
        }
    }
    return text;
}

void WritePhenotypes(const std::string& path, int samples) {
    std::string text;
    for (int i = 1; i <= samples; ++i) text += "ind" + std::to_string(i) + " ind" + std::to_string(i) + (i <= samples / 2 ? " 2\n" : " 1\n");
    WriteFile(path, text);
}

void ExpectSameTally(const DataSetTally& got, const DataSetTally& want, const std::string& where) {
    EXPECT_EQ(got.snpNames, want.snpNames) << where;
    EXPECT_EQ(got.turnedAround, want.turnedAround) << where;
    EXPECT_EQ(got.columns, want.columns) << where;
    ASSERT_EQ(got.snps.size(), want.snps.size()) << where;
    for (std::size_t j = 0; j < got.snps.size(); ++j) {
        EXPECT_EQ(got.snps[j].cases, want.snps[j].cases) << where << ", SNP " << j + 1;
        EXPECT_EQ(got.snps[j].controls, want.snps[j].controls) << where << ", SNP " << j + 1;
    }
    EXPECT_EQ(got.cases, want.cases) << where;
    EXPECT_EQ(got.controls, want.controls) << where;
}

}  // namespace

TEST(BgzfChunks, AVcfGzCountsAsItsTextReadLineByLine) {
    const struct {
        const char* name;
        int samples, snps;
        std::vector<std::size_t> cuts;   // text per block
        bool lastNewline;
    } cases[] = {
        {"blocks as htslib fills them", 9, 400, {}, true},
        {"a line over many blocks and chunks", 700, 30, {97, 1, 4000}, true},
        {"blocks of a byte or two", 3, 60, {1, 2}, false},
        {"no records", 4, 0, {50}, true},
    };
    for (const auto& c : cases) {
        TempDir dir;
        std::string text = VcfText(c.samples, c.snps);
        if (c.lastNewline) text += '\n';
        WriteFile(dir.file("d.vcf"), text);
        const std::size_t header = std::min(text.find("\n1\t"), text.size());
        WriteBgzf(dir.file("d.vcf.gz"), text, c.cuts, c.cuts.empty() ? 0 : header);
        WritePhenotypes(dir.file("d.pheno"), c.samples);
        std::vector<std::int32_t> every(static_cast<std::size_t>(c.snps));
        std::iota(every.begin(), every.end(), 1);
        const ChooseSnps all = [&] { return every; };
        const DataSetTally lineByLine = TallyVcfFile(dir.file("d.vcf"), all, 1);
        ASSERT_EQ(lineByLine.snps.size(), static_cast<std::size_t>(c.snps)) << c.name;
        for (const unsigned threads : {1u, 2u, 5u})
            ExpectSameTally(TallyVcfFile(dir.file("d.vcf.gz"), all, threads), lineByLine,
                            std::string(c.name) + ", " + std::to_string(threads) + " threads");
    }
}

TEST(BgzfChunks, EveryLineComesOnceInOrderWhateverTheChunks) {
    TempDir dir;
    std::string text;
    for (int line = 0; line < 3000; ++line) text += std::string(static_cast<std::size_t>(line * 37 % 300), 'x') + std::to_string(line) + "\n";
    text += "no newline";
    WriteBgzf(dir.file("t.gz"), text, {100, 7, 1500, 2});
    for (const std::size_t perChunk : {std::size_t{1}, std::size_t{3}, std::size_t{64}})
        for (const unsigned threads : {1u, 4u}) {
            std::vector<std::vector<std::string>> worked(reading::ChunkSlots(threads));
            std::string read;
            reading::ChunkReading reading;
            reading.work = [&](reading::BgzfChunk& chunk, std::size_t slot) {
                worked[slot].clear();
                const std::string lines(chunk.text.data() + chunk.linesBegin, chunk.linesEnd - chunk.linesBegin);
                for (std::size_t at = 0; at < lines.size();) {
                    const std::size_t end = lines.find('\n', at);
                    worked[slot].push_back(lines.substr(at, end - at));
                    at = end + 1;
                }
            };
            reading.seam = [&](std::string_view line) { read.append(line).append("\n"); };
            reading.take = [&](reading::BgzfChunk&, std::size_t slot) {
                for (const std::string& line : worked[slot]) read += line + "\n";
            };
            reading::ReadBgzfChunks(dir.file("t.gz"), 0, threads, reading, perChunk);
            EXPECT_EQ(read, text + "\n") << perChunk << " blocks a chunk, " << threads << " threads";
        }
}

TEST(BgzfChunks, ADamagedOrCutShortFileIsRefusedWithItsByte) {
    TempDir dir;
    const std::string text = VcfText(6, 3000) + "\n";   // blocks past the header's
    WriteBgzf(dir.file("good.vcf.gz"), text, {});
    const std::string good = ReadFile(dir.file("good.vcf.gz"));
    std::string flipped = good;
    flipped[good.size() - 40] = static_cast<char>(flipped[good.size() - 40] ^ 0x5a);   // inside the last block with text
    const struct {
        const char* name;
        std::string bytes;
        const char* says;
    } cases[] = {
        {"flipped", flipped, "is damaged"},
        {"cut", good.substr(0, good.size() - 40), "cut short in the BGZF block at byte"},
        {"tail", good + "junk that is no block at all", "starts no BGZF block"},
    };
    for (const auto& c : cases) {
        const std::string path = dir.file(std::string(c.name) + ".vcf.gz");
        WriteFile(path, c.bytes);
        WritePhenotypes(dir.file(std::string(c.name) + ".pheno"), 6);
        try {
            TallyVcfFile(path, [] { return std::vector<std::int32_t>{}; }, 3);
            ADD_FAILURE() << c.name << ": read";
        } catch (const DataSetError& e) {
            EXPECT_NE(std::string(e.what()).find(path + ": "), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
}
