// The packed codes a second thread lays out: packing loses nothing, and the
// text made from packed codes is the text made from the codes themselves, at
// every length around the kernels' steps (4 codes a byte, 32 a vector, 4096 a piece).
#include <gtest/gtest.h>
#include <htslib/bgzf.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "CodeKernels.h"
#include "BgzfBlock.h"
#include "LayoutKernels.h"

using namespace tarvex;

namespace {

std::vector<std::uint8_t> RandomCodes(std::size_t count, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> codes(count);
    for (auto& c : codes) c = static_cast<std::uint8_t>(1 + random() % 3);
    return codes;
}

const std::size_t kLengths[] = {0, 1, 3, 4, 5, 31, 32, 33, 63, 64, 65, 127, 4095, 4096, 4097, 60001};

}  // namespace

TEST(PackedCodes, UnpackGivesBackWhatWasPacked) {
    for (const std::size_t n : kLengths) {
        const auto codes = RandomCodes(n, static_cast<std::uint32_t>(n));
        std::vector<std::uint8_t> packed((n + 3) / 4 + 1, 0xee), back(n + 1, 0xee);
        PackCodes(codes.data(), n, packed.data());
        UnpackCodes(packed.data(), n, back.data());
        EXPECT_EQ(std::vector<std::uint8_t>(back.begin(), back.begin() + static_cast<std::ptrdiff_t>(n)), codes) << n;
        EXPECT_EQ(packed.back(), 0xee) << n << ": packed past its end";
        EXPECT_EQ(back.back(), 0xee) << n << ": unpacked past its end";
    }
}

TEST(PackedCodes, TextFromPackedCodesIsTheTextOfTheCodes) {
    using Kernel = void (*)(const std::uint8_t*, char*, std::size_t, char);
    const std::pair<const char*, Kernel> kernels[] = {{"chosen", DigitsAndTabsPacked},
                                                      {"portable", DigitsAndTabsPackedPortable}};
    for (const auto& [name, kernel] : kernels)
        for (const char zero : {'0', '/'})
            for (const std::size_t n : kLengths) {
                const auto codes = RandomCodes(n, static_cast<std::uint32_t>(n) + 7);
                std::vector<std::uint8_t> packed((n + 3) / 4);
                PackCodes(codes.data(), n, packed.data());
                std::string expected(2 * n + 1, '#'), text(2 * n + 1, '#');
                DigitsAndTabs(codes.data(), expected.data(), n, zero);
                kernel(packed.data(), text.data(), n, zero);
                EXPECT_EQ(text, expected) << name << ", " << n << " codes, zero " << zero;
            }
}

// Rows turned into columns, with the processor's vectors and without: every
// byte at its place for shapes around the steps (8 rows, 8 and 64 columns),
// strides wider than the block, and nothing written between the columns.
TEST(TransposedBytes, EveryByteLandsAtItsPlace) {
    using Kernel = void (*)(const std::uint8_t*, std::size_t, std::size_t, std::size_t, std::uint8_t*, std::size_t);
    const std::pair<const char*, Kernel> kernels[] = {{"chosen", TransposeBytes}, {"portable", TransposeBytesPortable}};
    for (const auto& [name, kernel] : kernels)
        for (const std::size_t rows : {1, 7, 8, 9, 23, 64})
            for (const std::size_t columns : {1, 8, 63, 64, 65, 130, 279}) {
                const std::size_t inStride = columns + 3, outStride = rows + 5;
                std::mt19937 random(static_cast<std::uint32_t>(rows * 1000 + columns));
                std::vector<std::uint8_t> in(rows * inStride), out(columns * outStride, 0xee);
                for (auto& b : in) b = static_cast<std::uint8_t>(random());
                kernel(in.data(), rows, columns, inStride, out.data(), outStride);
                for (std::size_t c = 0; c < columns; ++c)
                    for (std::size_t r = 0; r < outStride; ++r)
                        ASSERT_EQ(out[c * outStride + r], r < rows ? in[r * inStride + c] : 0xee)
                            << name << ": " << rows << " x " << columns << ", row " << r << " column " << c;
            }
}

// A .bed byte of up to four individuals made row by row is the one made SNP
// by SNP: every code, missing (0) too, at every length around the vectors,
// and the individuals past the last as 00.
TEST(BedBytes, RowsPackAsTheirColumnsDo) {
    for (const std::size_t snps : kLengths)
        for (std::size_t count = 1; count <= 4; ++count) {
            std::mt19937 random(static_cast<std::uint32_t>(snps + count));
            std::vector<std::vector<std::uint8_t>> codes(count, std::vector<std::uint8_t>(snps));
            for (auto& row : codes)
                for (auto& c : row) c = static_cast<std::uint8_t>(random() % 4);
            const std::uint8_t* rows[4] = {};
            for (std::size_t r = 0; r < count; ++r) rows[r] = codes[r].data();
            std::vector<std::uint8_t> packed(snps + 1, 0xee);
            PackBedRows(rows, count, snps, packed.data());
            for (std::size_t j = 0; j < snps; ++j) {
                std::uint8_t column[4], expected = 0;
                for (std::size_t r = 0; r < count; ++r) column[r] = codes[r][j];
                PackBedColumn(column, count, &expected);
                ASSERT_EQ(packed[j], expected) << count << " rows of " << snps << " SNPs, SNP " << j;
            }
            EXPECT_EQ(packed.back(), 0xee) << count << " rows of " << snps << " SNPs: packed past the end";
        }
}

namespace {

// Leaves the stack below the caller full of one 16-bit number, as an earlier
// call may leave it.
[[gnu::noinline]] void FillTheStack(std::uint16_t value) {
    volatile std::uint16_t junk[1 << 17];
    for (std::size_t i = 0; i < sizeof junk / sizeof junk[0]; ++i) junk[i] = value;
}

}  // namespace

// A block's bytes are the text's alone, whatever the stack held before: ISA-L's
// stateless init leaves the window's size (hist_bits) as it finds it.
TEST(BgzfBlocks, TheSameTextGivesTheSameBlockWhateverTheStackHeld) {
    std::string text;
    std::mt19937 draw(5);
    while (text.size() < 60000) text += "20\t" + std::to_string(draw() % 100000) + "\trs\tA\tG\t.\tPASS\t.\tGT\t0|1\t1|1\n";
    for (const Compressor compressor : {Compressor::Libdeflate, Compressor::IsaL})
        for (const int level : {1, TopLevel(compressor)}) {
            std::vector<std::uint8_t> zeros(BGZF_MAX_BLOCK_SIZE), tens(BGZF_MAX_BLOCK_SIZE);
            FillTheStack(0);
            const std::size_t n = CompressBgzfBlock(compressor, level, text.data(), text.size(), zeros.data());
            FillTheStack(10);
            const std::size_t m = CompressBgzfBlock(compressor, level, text.data(), text.size(), tens.data());
            ASSERT_GT(n, 0u);
            zeros.resize(n);
            tens.resize(m);
            EXPECT_EQ(zeros, tens) << CompressorName(compressor) << " level " << level;
        }
}
