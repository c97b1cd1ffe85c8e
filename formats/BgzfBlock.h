#pragma once
// One BGZF block: a gzip member of at most 64 KiB of text with the block's own
// size in its extra field, as bgzip writes it. Two deflate compressors make
// them: libdeflate (through htslib), levels 0 to 9, and Intel's ISA-L, levels 0
// to 3, faster and larger. The bytes depend on the text, the compressor and
// the level alone. zstd compresses BGEN's blocks only (BgenFormat.cpp): BGZF
// is deflate.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tarvex {

enum class Compressor { Libdeflate, IsaL, Zstd };

std::optional<Compressor> CompressorNamed(std::string_view name);
const char* CompressorName(Compressor compressor);
// "libdeflate, isa-l, zstd"
const char* CompressorNames();
// The highest level the compressor has: 9, or 3; zstd's 9 (of its 19: those
// above cost many times the time for a few per cent).
int TopLevel(Compressor compressor);
// The level used when none is given: libdeflate's 1, ISA-L's 1. Higher levels
// of libdeflate cost several times the time for a file a fifth smaller.
int DefaultLevel(Compressor compressor);

// ISA-L's stateless deflate of `size` bytes at `data` into the `room` bytes at
// `out`: a raw deflate stream, or with `zlib` zlib's header and trailer (BGEN's
// blocks). Its length, or 0 where it does not fit.
std::size_t IsaLCompress(int level, bool zlib, const void* data, std::size_t size, void* out, std::size_t room);

// Compresses `size` bytes (at most BGZF_BLOCK_SIZE) of `text` into `block`,
// which holds BGZF_MAX_BLOCK_SIZE bytes; the block's length, or 0 on failure.
// Text that deflate cannot shrink enough is stored.
std::size_t CompressBgzfBlock(Compressor compressor, int level, const char* text, std::size_t size,
                              std::uint8_t* block);

// The length of the BGZF block whose header starts `bytes` (`available` of
// them there): its BSIZE + 1; 0 when they are no BGZF block's header.
std::size_t BgzfBlockLength(const std::uint8_t* bytes, std::size_t available);

// Inflates the BGZF block `block` of `length` bytes into `text`, which holds
// BGZF_MAX_BLOCK_SIZE bytes, with libdeflate; the text's length, or -1 when the
// block is damaged (its deflate data, CRC-32 or length do not hold).
std::ptrdiff_t InflateBgzfBlock(const std::uint8_t* block, std::size_t length, char* text);

}  // namespace tarvex
