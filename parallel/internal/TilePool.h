#pragma once
// Independent pieces of work ("tiles") shared out to a few threads, the calling
// thread among them, with every failure brought back to the caller.
#include <cstdint>
#include <functional>

#include "Cores.h"

namespace tarvex {

// Does one tile. Made once per thread, so it may keep its buffers from tile to tile.
using TileWork = std::function<void(std::int64_t tile)>;

// Makes tiles 0 .. count - 1, each exactly once, on up to `threads` threads.
// `afterOwnTile` runs on the calling thread after each tile that thread made.
// The first failure stops every thread after its current tile and is rethrown
// here once all have ended; std::bad_alloc comes back as OutOfMemoryError.
void RunTiles(std::int64_t count, unsigned threads, const std::function<TileWork()>& makeWork,
              const std::function<void()>& afterOwnTile);

}  // namespace tarvex
