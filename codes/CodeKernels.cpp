// Built with full vectorisation and in one copy per instruction set.
#include "CodeKernels.h"

#include <cstring>
#include <initializer_list>

#include "TargetClones.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace tarvex {

TARVEX_CLONES
void PackCodes(const std::uint8_t* __restrict codes, std::size_t count, std::uint8_t* __restrict out) {
    const std::size_t whole = count / 4;
    for (std::size_t q = 0; q < whole; ++q) {
        std::uint32_t x;   // four codes, the first in the lowest byte
        std::memcpy(&x, codes + 4 * q, 4);
        x &= 0x03030303u;
        x = (x | x >> 6) & 0x000f000fu;
        out[q] = static_cast<std::uint8_t>(x | x >> 12);
    }
    if (whole * 4 < count) {
        unsigned byte = 0;
        for (std::size_t j = whole * 4; j < count; ++j) byte |= (codes[j] & 3u) << (2 * (j - whole * 4));
        out[whole] = static_cast<std::uint8_t>(byte);
    }
}

TARVEX_CLONES
void UnpackCodes(const std::uint8_t* __restrict packed, std::size_t count, std::uint8_t* __restrict codes) {
    const std::size_t whole = count / 4;
    for (std::size_t q = 0; q < whole; ++q) {
        std::uint32_t x = packed[q];
        x = (x | x << 12) & 0x000f000fu;
        x = (x | x << 6) & 0x03030303u;
        std::memcpy(codes + 4 * q, &x, 4);
    }
    for (std::size_t j = whole * 4; j < count; ++j) codes[j] = (packed[whole] >> (2 * (j - whole * 4))) & 3u;
}

namespace {

// An 8 x 8 block of bytes, a row per word (column c in byte c), turned in
// three rounds: 4 x 4 quarters, then 2 x 2 within them, then single bytes.
inline void Transpose8(std::uint64_t (&x)[8]) {
    const auto swap = [&](int a, int b, int shift, std::uint64_t mask) {
        const std::uint64_t t = ((x[a] >> shift) ^ x[b]) & mask;
        x[b] ^= t;
        x[a] ^= t << shift;
    };
    for (int r = 0; r < 4; ++r) swap(r, r + 4, 32, 0x00000000ffffffffull);
    for (const int r : {0, 1, 4, 5}) swap(r, r + 2, 16, 0x0000ffff0000ffffull);
    for (const int r : {0, 2, 4, 6}) swap(r, r + 1, 8, 0x00ff00ff00ff00ffull);
}

void TransposePortable(const std::uint8_t* in, std::size_t rows, std::size_t columns, std::size_t inStride,
                       std::uint8_t* out, std::size_t outStride) {
    const std::size_t fullRows = rows & ~std::size_t{7}, fullColumns = columns & ~std::size_t{7};
    for (std::size_t r = 0; r < fullRows; r += 8)
        for (std::size_t c = 0; c < fullColumns; c += 8) {
            std::uint64_t x[8];
            for (int i = 0; i < 8; ++i) std::memcpy(&x[i], in + (r + static_cast<std::size_t>(i)) * inStride + c, 8);
            Transpose8(x);
            for (int i = 0; i < 8; ++i) std::memcpy(out + (c + static_cast<std::size_t>(i)) * outStride + r, &x[i], 8);
        }
    // the edges, fewer than eight rows or columns
    for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t c = r < fullRows ? fullColumns : 0; c < columns; ++c) out[c * outStride + r] = in[r * inStride + c];
}

#if defined(__x86_64__) && defined(__GNUC__)
// Transpose8's swap of two rows' bits under `mask`, in every 64-bit lane.
[[gnu::target("avx512f")]] inline void SwapLanes(__m512i& a, __m512i& b, unsigned shift, std::uint64_t mask) {
    const __m512i t = _mm512_and_si512(_mm512_xor_si512(_mm512_srli_epi64(a, shift), b),
                                       _mm512_set1_epi64(static_cast<long long>(mask)));
    b = _mm512_xor_si512(b, t);
    a = _mm512_xor_si512(a, _mm512_slli_epi64(t, shift));
}

// Eight 8 x 8 blocks side by side, 64 columns of eight rows in eight vectors,
// turned at once by Transpose8's rounds in every 64-bit lane: lane l of row i
// is then column 8 l + i's eight bytes. The rest as the portable loop does it.
[[gnu::target("avx512f")]] void TransposeAvx512(const std::uint8_t* in, std::size_t rows, std::size_t columns,
                                                std::size_t inStride, std::uint8_t* out, std::size_t outStride) {
    const std::size_t fullRows = rows & ~std::size_t{7}, wide = columns & ~std::size_t{63};
    for (std::size_t r = 0; r < fullRows; r += 8)
        for (std::size_t c = 0; c < wide; c += 64) {
            __m512i x[8];
            for (std::size_t i = 0; i < 8; ++i) x[i] = _mm512_loadu_si512(in + (r + i) * inStride + c);
            for (int i = 0; i < 4; ++i) SwapLanes(x[i], x[i + 4], 32, 0x00000000ffffffffull);
            for (const int i : {0, 1, 4, 5}) SwapLanes(x[i], x[i + 2], 16, 0x0000ffff0000ffffull);
            for (const int i : {0, 2, 4, 6}) SwapLanes(x[i], x[i + 1], 8, 0x00ff00ff00ff00ffull);
            alignas(64) std::uint64_t lanes[8][8];
            for (std::size_t i = 0; i < 8; ++i) _mm512_store_si512(lanes[i], x[i]);
            for (std::size_t l = 0; l < 8; ++l)
                for (std::size_t i = 0; i < 8; ++i) std::memcpy(out + (c + 8 * l + i) * outStride + r, &lanes[i][l], 8);
        }
    if (wide < columns) TransposePortable(in + wide, rows, columns - wide, inStride, out + wide * outStride, outStride);
    if (fullRows < rows && wide > 0)
        TransposePortable(in + fullRows * inStride, rows - fullRows, wide, inStride, out + fullRows, outStride);
}
#endif

using TransposeKernel = void (*)(const std::uint8_t*, std::size_t, std::size_t, std::size_t, std::uint8_t*, std::size_t);

TransposeKernel ChooseTranspose() {
#if defined(__x86_64__) && defined(__GNUC__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f")) return TransposeAvx512;
#endif
    return TransposePortable;
}

}  // namespace

void TransposeBytes(const std::uint8_t* in, std::size_t rows, std::size_t columns, std::size_t inStride,
                    std::uint8_t* out, std::size_t outStride) {
    static const TransposeKernel chosen = ChooseTranspose();
    chosen(in, rows, columns, inStride, out, outStride);
}

void TransposeBytesPortable(const std::uint8_t* in, std::size_t rows, std::size_t columns, std::size_t inStride,
                            std::uint8_t* out, std::size_t outStride) {
    TransposePortable(in, rows, columns, inStride, out, outStride);
}

}  // namespace tarvex
