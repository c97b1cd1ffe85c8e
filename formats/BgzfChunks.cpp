#include "BgzfChunks.h"

#include <htslib/bgzf.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>

#include "BgzfBlock.h"
#include "TallyReading.h"

namespace tarvex::reading {

namespace {

struct Block {
    std::size_t offset, length;
};

constexpr std::size_t kHeaderBytes = 18;   // a BGZF block's gzip header with its extra field

// The blocks from the byte `first` to the end, walked by their lengths.
std::vector<Block> BlocksOf(const MappedFile& file, std::size_t first, const std::string& path) {
    std::vector<Block> blocks;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(file.data());
    for (std::size_t at = first; at < file.size();) {
        const std::size_t left = file.size() - at;
        const std::size_t length = BgzfBlockLength(bytes + at, left);
        if (left < kHeaderBytes || length > left)
            throw DataSetError(fmt::format("{}: cut short in the BGZF block at byte {}", path, at));
        if (length == 0) throw DataSetError(fmt::format("{}: byte {} starts no BGZF block: the file is damaged", path, at));
        blocks.push_back({at, length});
        at += length;
    }
    return blocks;
}

// Chunks in flight, and the order they are taken in.
class Flight {
public:
    Flight(const MappedFile& file, std::vector<Block> blocks, std::size_t skip, std::size_t perChunk,
           std::size_t slots, const ChunkReading& reading, const std::string& path)
        : m_file(file), m_blocks(std::move(blocks)), m_skip(skip), m_perChunk(perChunk),
          m_count((m_blocks.size() + perChunk - 1) / perChunk), m_chunks(slots), m_ready(slots, kNone),
          m_reading(reading), m_path(path) {}

    // A worker's share: chunks, as long as there are any to make.
    void make() {
        try {
            for (std::unique_lock lock(m_mutex);;) {
                m_changed.wait(lock, [&] { return m_stop || m_next >= m_count || m_next < m_taken + m_chunks.size(); });
                if (m_stop || m_next >= m_count) return;
                makeOne(lock);
            }
        } catch (...) {
            fail(std::current_exception());
        }
    }

    // The calling thread's: each chunk taken in order, and made too when it is `alone`. With workers it
    // only takes: a chunk it made would hold up those made meanwhile, and the workers once the slots are full.
    void takeAll(bool alone) {
        try {
            std::string carry;   // the start of a line that goes on in the next chunk
            std::unique_lock lock(m_mutex);
            while (m_taken < m_count) {
                if (m_stop) break;
                const std::size_t slot = m_taken % m_chunks.size();
                if (m_ready[slot] == m_taken) {
                    lock.unlock();
                    takeOne(m_chunks[slot], slot, carry);
                    lock.lock();
                    m_ready[slot] = kNone;
                    ++m_taken;
                    m_changed.notify_all();
                } else if (alone && m_next < m_count) {
                    makeOne(lock);
                } else {
                    m_changed.wait(lock);
                }
            }
            lock.unlock();
            if (!carry.empty() && !m_stop) m_reading.seam(carry);
        } catch (...) {
            fail(std::current_exception());
        }
        const std::lock_guard lock(m_mutex);
        if (m_error) std::rethrow_exception(m_error);
    }

private:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    // Claims the next chunk, makes it with the lock let go, and says it is ready.
    void makeOne(std::unique_lock<std::mutex>& lock) {
        const std::size_t chunk = m_next++;
        const std::size_t slot = chunk % m_chunks.size();
        lock.unlock();
        inflate(chunk, m_chunks[slot]);
        m_reading.work(m_chunks[slot], slot);
        lock.lock();
        m_ready[slot] = chunk;
        m_changed.notify_all();
    }

    void inflate(std::size_t chunk, BgzfChunk& c) const {
        const std::size_t first = chunk * m_perChunk, end = std::min(first + m_perChunk, m_blocks.size());
        c.text.resize((end - first) * BGZF_MAX_BLOCK_SIZE);
        std::size_t size = 0;
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(m_file.data());
        for (std::size_t b = first; b < end; ++b) {
            const std::ptrdiff_t got = InflateBgzfBlock(bytes + m_blocks[b].offset, m_blocks[b].length, c.text.data() + size);
            if (got < 0)
                throw DataSetError(fmt::format("{}: the BGZF block at byte {} is damaged (its data or checksum does not hold)",
                                               m_path, m_blocks[b].offset));
            size += static_cast<std::size_t>(got);
        }
        c.text.resize(size);
        if (chunk == 0) {   // the records start inside the first block, past the header
            if (m_skip > size) throw DataSetError(fmt::format("{}: its header ends past its first records' block", m_path));
            c.text.erase(c.text.begin(), c.text.begin() + static_cast<std::ptrdiff_t>(m_skip));
        }
        const char* text = c.text.data();
        const char* firstEnd = c.text.empty() ? nullptr : static_cast<const char*>(std::memchr(text, '\n', c.text.size()));
        c.ended = firstEnd != nullptr;
        // the first chunk starts at a line's start; any other goes on with the line before
        c.linesBegin = chunk == 0 ? 0 : c.ended ? static_cast<std::size_t>(firstEnd - text) + 1 : c.text.size();
        c.linesEnd = c.linesBegin;
        if (c.ended) {
            const char* lastEnd = text + c.text.size() - 1;
            while (*lastEnd != '\n') --lastEnd;
            c.linesEnd = std::max(c.linesBegin, static_cast<std::size_t>(lastEnd - text) + 1);
        }
    }

    void takeOne(BgzfChunk& c, std::size_t slot, std::string& carry) const {
        carry.append(c.text.data(), c.linesBegin);
        if (c.ended && !carry.empty()) {
            carry.pop_back();   // its '\n'
            m_reading.seam(carry);
            carry.clear();
        }
        m_reading.take(c, slot);
        carry.append(c.text.data() + c.linesEnd, c.text.size() - c.linesEnd);
    }

    void fail(std::exception_ptr error) {
        {
            const std::lock_guard lock(m_mutex);
            if (!m_error) m_error = std::move(error);
            m_stop = true;
        }
        m_changed.notify_all();
    }

    const MappedFile& m_file;
    const std::vector<Block> m_blocks;
    const std::size_t m_skip, m_perChunk, m_count;
    std::vector<BgzfChunk> m_chunks;    // a slot each
    std::vector<std::size_t> m_ready;   // the chunk made in each slot, or kNone
    const ChunkReading& m_reading;
    const std::string& m_path;
    std::mutex m_mutex;
    std::condition_variable m_changed;   // a waiting thread sleeps
    std::size_t m_next = 0;    // chunks claimed
    std::size_t m_taken = 0;   // chunks taken
    bool m_stop = false;
    std::exception_ptr m_error;
};

}  // namespace

std::size_t ChunkSlots(unsigned threads) { return 2 * std::size_t{std::max(threads, 1u)} + 2; }

void ReadBgzfChunks(const std::string& path, std::uint64_t from, unsigned threads, const ChunkReading& reading,
                    std::size_t blocksPerChunk) {
    const MappedFile file(path, false);   // each worker faults in its own chunks' pages
    Flight flight(file, BlocksOf(file, static_cast<std::size_t>(from >> 16), path), static_cast<std::size_t>(from & 0xffff),
                  std::max<std::size_t>(blocksPerChunk, 1), ChunkSlots(threads), reading, path);
    // with workers, the calling thread only takes what they made, and sleeps meanwhile
    OnThreads(threads <= 1 ? 1 : threads + 1, [&](unsigned index) {
        if (index == 0) flight.takeAll(threads <= 1);
        else flight.make();
    });
}

}  // namespace tarvex::reading
