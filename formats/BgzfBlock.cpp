#include "BgzfBlock.h"

#include <htslib/bgzf.h>
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <libdeflate.h>

#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace tarvex {

namespace {

constexpr std::array<const char*, 3> kCompressorNames = {"libdeflate", "isa-l", "zstd"};

// A BGZF member's fixed gzip header: the extra field "BC" holds the block's
// size less one, set when it is known.
constexpr std::uint8_t kHeader[] = {0x1f, 0x8b, 8, 4, 0, 0, 0, 0, 0, 0xff, 6, 0, 'B', 'C', 2, 0, 0, 0};
constexpr std::size_t kTrailer = 8;   // CRC-32 and the text's length

void PutLittleEndian(std::uint8_t* at, std::uint32_t value, int bytes) {
    for (int b = 0; b < bytes; ++b) at[b] = static_cast<std::uint8_t>(value >> (8 * b));
}

// ISA-L's working memory for a level, one per thread: allocated once, not per block.
std::vector<std::uint8_t>& LevelBuffer(int level) {
    static constexpr std::size_t kSizes[] = {ISAL_DEF_LVL0_DEFAULT, ISAL_DEF_LVL1_DEFAULT, ISAL_DEF_LVL2_DEFAULT,
                                             ISAL_DEF_LVL3_DEFAULT};
    thread_local std::array<std::vector<std::uint8_t>, 4> buffers;
    auto& buffer = buffers[static_cast<std::size_t>(level)];
    if (buffer.empty()) buffer.resize(kSizes[level]);
    return buffer;
}

std::size_t IsaLBlock(int level, const char* text, std::size_t size, std::uint8_t* block) {
    constexpr std::size_t kRoom = BGZF_MAX_BLOCK_SIZE - sizeof kHeader - kTrailer;
    // text that does not shrink enough goes stored, as libdeflate's level 0 stores it
    const std::size_t deflated = IsaLCompress(level, false, text, size, block + sizeof kHeader, kRoom);
    if (deflated == 0) return 0;
    const std::size_t length = sizeof kHeader + deflated + kTrailer;
    std::memcpy(block, kHeader, sizeof kHeader);
    PutLittleEndian(block + 16, static_cast<std::uint32_t>(length - 1), 2);
    std::uint8_t* trailer = block + sizeof kHeader + deflated;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text);
    PutLittleEndian(trailer, crc32_gzip_refl(0, bytes, size), 4);
    PutLittleEndian(trailer + 4, static_cast<std::uint32_t>(size), 4);
    return length;
}

std::size_t LibdeflateBlock(int level, const char* text, std::size_t size, std::uint8_t* block) {
    std::size_t length = BGZF_MAX_BLOCK_SIZE;
    return bgzf_compress(block, &length, text, size, level) == 0 ? length : 0;
}

}  // namespace

std::size_t IsaLCompress(int level, bool zlib, const void* data, std::size_t size, void* out, std::size_t room) {
    // every field set, not only those the init sets: zeroed first, as the stateless init leaves
    // hist_bits (the window's size) as the stack had it, and a block's bytes then changed from run to run
    isal_zstream stream{};
    isal_deflate_stateless_init(&stream);
    std::vector<std::uint8_t>& buffer = LevelBuffer(level);
    stream.level = static_cast<std::uint32_t>(level);
    stream.level_buf = buffer.data();
    stream.level_buf_size = static_cast<std::uint32_t>(buffer.size());
    stream.gzip_flag = zlib ? IGZIP_ZLIB : IGZIP_DEFLATE;
    stream.end_of_stream = 1;
    stream.flush = NO_FLUSH;
    stream.next_in = static_cast<std::uint8_t*>(const_cast<void*>(data));
    stream.avail_in = static_cast<std::uint32_t>(size);
    stream.next_out = static_cast<std::uint8_t*>(out);
    stream.avail_out = static_cast<std::uint32_t>(room);
    return isal_deflate_stateless(&stream) == COMP_OK ? stream.total_out : 0;
}

std::optional<Compressor> CompressorNamed(std::string_view name) {
    for (std::size_t c = 0; c < kCompressorNames.size(); ++c)
        if (name == kCompressorNames[c]) return static_cast<Compressor>(c);
    return std::nullopt;
}

const char* CompressorName(Compressor compressor) { return kCompressorNames[static_cast<std::size_t>(compressor)]; }

const char* CompressorNames() { return "libdeflate, isa-l, zstd"; }

int DefaultLevel(Compressor) { return 1; }

int TopLevel(Compressor compressor) { return compressor == Compressor::IsaL ? ISAL_DEF_MAX_LEVEL : 9; }

std::size_t BgzfBlockLength(const std::uint8_t* bytes, std::size_t available) {
    // the fixed header with its one extra subfield "BC" of 2 bytes, as bgzip and htslib write it
    if (available < sizeof kHeader + kTrailer || bytes[0] != 0x1f || bytes[1] != 0x8b || bytes[2] != 8 ||
        (bytes[3] & 4) == 0 || bytes[10] != 6 || bytes[11] != 0 || bytes[12] != 'B' || bytes[13] != 'C' ||
        bytes[14] != 2 || bytes[15] != 0)
        return 0;
    const std::size_t length = std::size_t{bytes[16]} + (std::size_t{bytes[17]} << 8) + 1;
    return length >= sizeof kHeader + kTrailer ? length : 0;
}

std::ptrdiff_t InflateBgzfBlock(const std::uint8_t* block, std::size_t length, char* text) {
    // libdeflate's: 1.8 GB of text a second here, ISA-L's 1.5; a decompressor a thread, made once
    struct Free {
        void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
    };
    thread_local const std::unique_ptr<libdeflate_decompressor, Free> decompressor(libdeflate_alloc_decompressor());
    if (!decompressor) throw std::bad_alloc();
    std::size_t size = 0;
    if (libdeflate_deflate_decompress(decompressor.get(), block + sizeof kHeader, length - sizeof kHeader - kTrailer, text,
                                      BGZF_MAX_BLOCK_SIZE, &size) != LIBDEFLATE_SUCCESS)
        return -1;
    const std::uint8_t* trailer = block + length - kTrailer;
    const auto word = [&](int at) {
        return trailer[at] | trailer[at + 1] << 8 | trailer[at + 2] << 16 | std::uint32_t{trailer[at + 3]} << 24;
    };
    if (word(0) != libdeflate_crc32(0, text, size) || word(4) != size) return -1;
    return static_cast<std::ptrdiff_t>(size);
}

std::size_t CompressBgzfBlock(Compressor compressor, int level, const char* text, std::size_t size,
                              std::uint8_t* block) {
    if (compressor == Compressor::Zstd) return 0;   // not deflate: refused before a run (RequireCompressorFits)
    if (compressor == Compressor::IsaL) {
        if (const std::size_t length = IsaLBlock(level, text, size, block); length > 0) return length;
        return LibdeflateBlock(0, text, size, block);
    }
    return LibdeflateBlock(level, text, size, block);
}

}  // namespace tarvex
