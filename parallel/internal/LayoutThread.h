#pragma once
// With one thread to make codes, a second one lays them out and writes them.
// The bytes of a format then come from the thread that copies them into the
// file, still in its cache, and only the codes pass from one core to the
// other, four to a byte: on a machine whose cores share little cache, bytes
// passed between cores cost as much again as making them.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "CodeBlock.h"
#include "ResultFormat.h"
#include "ThreadPool.h"

namespace tarvex {

// A format's writer of tiles, with what the format said it needs.
struct FormatTiles {
    std::unique_ptr<TileWriter> writer;
    LayoutNeeds needs;
};

class LayoutThread {
public:
    // A block of codes on its way to the writers, packed.
    struct Step {
        TileSpan span;
        bool first = false;   // the tile's first block: its writers begin
        bool last = false;    // its last: they end
        bool empty = false;   // a tile of no individuals: its writers only begin and end
        CodeBlock place;      // the block's shape; its codes are in `packed`
        HugeVector<std::uint8_t> packed;

        void pack(const CodeBlock& block);
        void unpack(CodeBlock& block) const;
        PackedRows rows() const;   // of a block stored row by row
    };

    // `onTileEnd` runs on the layout thread once the writers have ended a tile.
    LayoutThread(std::vector<FormatTiles> writers, std::function<void(const TileSpan&)> onTileEnd);
    ~LayoutThread();   // steps not laid out yet are dropped: the run has failed

    // A step to fill, once one is free; a failure of the layout is thrown here.
    Step take();
    void hand(Step step);
    // Waits until every step handed is laid out; a failure is thrown here.
    void finish();

private:
    void changed();
    void run();
    void layOut(const Step& step);

    std::vector<FormatTiles> m_writers;
    std::function<void(const TileSpan&)> m_onTileEnd;
    CodeBlock m_block;   // this thread's own, the codes unpacked
    std::mutex m_mutex;
    // A waiting thread sleeps at once: spinning until the other is done would
    // take a core that, on a shared node, another task is waiting for.
    std::condition_variable m_changed;
    std::deque<Step> m_queue;
    std::vector<Step> m_spare;
    std::size_t m_made = 0;   // steps given out so far, spare or not
    bool m_busy = false;
    bool m_stopping = false;
    std::exception_ptr m_error;
    PoolTask m_thread;   // last: it starts once the rest is in place (a thread of the pool)
};

}  // namespace tarvex
