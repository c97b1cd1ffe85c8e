#pragma once
// The text of a BGZF file read in chunks of whole blocks, inflated on several
// threads at once: the blocks are independent, so only the lines that cross
// from one chunk into the next (the seams) wait for the file's order. htslib
// inflates its blocks ahead on threads too, but hands the text over a line at
// a time, copied, on one thread; the VCF's 962 MB of text took 1.0 s so, as
// long as all the rest of the report.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex::reading {

struct BgzfChunk {
    std::vector<char> text;      // the chunk's text, inflated
    std::size_t linesBegin = 0;  // its first whole line starts here, past the end of the line before
    std::size_t linesEnd = 0;    // past the '\n' of its last whole line; linesBegin when it holds none
    bool ended = false;          // some line ends in it (it holds a '\n')
};

// What a chunk's reader does with it.
struct ChunkReading {
    // on any thread, once the chunk's text is there: its whole lines; `slot`
    // (0 .. slots - 1) is its place while it is in flight, for what work leaves for take
    std::function<void(BgzfChunk&, std::size_t slot)> work;
    // on the calling thread, in file order: a line that crosses into a chunk
    // (without its '\n'), before that chunk is taken, and a last line with no '\n'
    std::function<void(std::string_view line)> seam;
    // on the calling thread, chunk after chunk in file order
    std::function<void(BgzfChunk&, std::size_t slot)> take;
};

// The slots a reading on `threads` threads holds in flight.
std::size_t ChunkSlots(unsigned threads);

// Reads the BGZF file `path` from the virtual offset `from` (the block's offset
// in the file << 16 | the offset in its text) to its end on `threads` threads.
// Damaged or cut short blocks throw DataSetError naming the file and the block's
// byte; an exception of work, seam or take stops the reading and is thrown here.
// Chunks of 8 blocks (half a megabyte of text) stay in a core's second-level cache
// from their inflating to their reading: 1.50 CPU-seconds for the 2000 + 2000 x
// 60000 vcf.gz on 8 threads, against 1.78 in chunks of 16.
void ReadBgzfChunks(const std::string& path, std::uint64_t from, unsigned threads, const ChunkReading& reading,
                    std::size_t blocksPerChunk = 8);

}  // namespace tarvex::reading
