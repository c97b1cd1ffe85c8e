#pragma once
// Genotype codes of a block of individuals at a run of SNPs, one byte each
// (1, 2, 3 = one plus the number of minor alleles): what an engine makes and
// what every result format lays out.
#include <cstdint>
#include <memory>
#include <vector>

#include "HugePages.h"

namespace tarvex {

// Stored individual by individual (a row of SNPs after another), or, `bySnp`,
// SNP by SNP (a column of individuals after another): each order's formats get
// the codes the way their bytes run.
struct CodeBlock {
    bool bySnp = false;
    std::int64_t firstRow = 1;   // the individual of row 0 (individuals count from 1, cases first)
    std::int64_t rows = 0;
    std::int64_t firstSnp = 1;   // the SNP of column 0
    std::int64_t snps = 0;
    std::int64_t stride = 0;     // bytes from one row (bySnp: column) to the next
    HugeVector<std::uint8_t> codes;   // columns past `snps` are the maker's own
    // Where the rows have their own order: rows that are individuals firstRow ..
    // as the engine makes them (cases first), each for the writer to put at its own row.
    bool engineRows = false;

    const std::uint8_t* row(std::int64_t r) const { return codes.data() + r * stride; }
    std::uint8_t* row(std::int64_t r) { return codes.data() + r * stride; }
    const std::uint8_t* column(std::int64_t c) const { return codes.data() + c * stride; }
    std::uint8_t* column(std::int64_t c) { return codes.data() + c * stride; }
    std::uint8_t at(std::int64_t r, std::int64_t c) const { return bySnp ? column(c)[r] : row(r)[c]; }
    std::uint8_t& at(std::int64_t r, std::int64_t c) { return bySnp ? column(c)[r] : row(r)[c]; }

    // Rows first .. first + rows - 1 at SNPs firstSnp .. firstSnp + snps - 1,
    // with room for `extra` columns of the maker's own beyond them.
    void shape(std::int64_t first, std::int64_t rowCount, std::int64_t snp, std::int64_t snpCount,
               std::int64_t extra = 0) {
        firstRow = first;
        rows = rowCount;
        firstSnp = snp;
        snps = snpCount;
        stride = bySnp ? rowCount : snpCount + extra;
        const auto bytes = static_cast<std::size_t>(rows * (snps + extra));
        if (codes.size() < bytes) codes.resize(bytes);
    }
};

// The codes of a block stored row by row, packed four to a byte (PackCodes):
// as a thread that lays them out gets them from the thread that made them.
struct PackedRows {
    std::int64_t firstRow = 1;
    std::int64_t rows = 0;
    std::int64_t firstSnp = 1;
    std::int64_t snps = 0;
    const std::uint8_t* bytes = nullptr;
    std::int64_t stride = 0;   // bytes from one row to the next
    bool engineRows = false;   // as CodeBlock's

    const std::uint8_t* row(std::int64_t r) const { return bytes + r * stride; }
};

// Fills code blocks of one run, for any rows and SNPs, in any order. One per
// thread; it may keep its generators and buffers from one block to the next.
class CodeSource {
public:
    virtual ~CodeSource() = default;
    // Fills `block` for the range its shape names; may reshape it only to add
    // columns of its own past `snps`.
    virtual void fill(CodeBlock& block) = 0;
};

}  // namespace tarvex
