#pragma once
// The innermost loop of the exact engine: one individual's background codes
// over a run of SNPs, straight into its row of a code block.
#include <cstddef>
#include <cstdint>

#include "Random.h"

namespace tarvex {

// Each of the `count` SNPs has its own generator in `states`, standing at this
// individual's draw. It steps twice (r1, r2); g = (r1 * r2) mod kGrid is cut by
// the SNP's grid thresholds t1, t2 (code 1 + (g >= t1) + (g >= t2)), and the code
// goes to `out`, a byte per SNP. The generators are left at the draw of
// the next individual in the same SNP.
void RowCodes(std::uint32_t* states, const std::uint16_t* t1, const std::uint16_t* t2, std::uint8_t* out,
              std::size_t count);

// Moves every generator in `states` on by the same jump.
void MoveGenerators(std::uint32_t* states, std::size_t count, AffineStep jump);

// The name of the instruction set RowCodes runs with on this processor.
const char* RowCodesTarget();

}  // namespace tarvex
