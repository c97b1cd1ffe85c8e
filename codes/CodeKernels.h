#pragma once
// Kernels over blocks of codes that engines and layouts share: turning rows into
// columns, and codes packed four to a byte for the trip between threads.
#include <cstddef>
#include <cstdint>

namespace tarvex {

// out[c * outStride + r] = in[r * inStride + c] for r < rows, c < columns:
// codes made row by row, turned into columns.
void TransposeBytes(const std::uint8_t* in, std::size_t rows, std::size_t columns, std::size_t inStride,
                    std::uint8_t* out, std::size_t outStride);
// The same without the processor's vectors, for the tests to hold the two alike.
void TransposeBytesPortable(const std::uint8_t* in, std::size_t rows, std::size_t columns, std::size_t inStride,
                            std::uint8_t* out, std::size_t outStride);

// Codes (0 .. 3) four to a byte, the first in the lowest bits: `count` codes
// in (count + 3) / 4 bytes, a last byte that is not full with 00 above them.
void PackCodes(const std::uint8_t* codes, std::size_t count, std::uint8_t* out);
// The other way: `count` codes out of the bytes PackCodes made.
void UnpackCodes(const std::uint8_t* packed, std::size_t count, std::uint8_t* codes);

}  // namespace tarvex
