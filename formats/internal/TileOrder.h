#pragma once
// Tiles that end on any thread, written in file order: a tile that comes early
// waits in memory, and its thread waits while it is too far ahead of the one
// the file waits for, so that at most a window of tiles is held.
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

namespace tarvex {

template <class Piece>
class TileOrder {
public:
    // Tiles made ahead of the one the file waits for, at the most.
    static constexpr std::int64_t kWindow = 16;

    // Takes tile `tile` when its turn comes: `write` is called, one thread at a
    // time, for it and for every waiting tile that follows it. A failed write
    // stops every tile after it.
    template <class Write>
    void deliver(std::int64_t tile, Piece piece, Write&& write) {
        std::unique_lock lock(m_mutex);
        m_turn.wait(lock, [&] { return tile < m_next + kWindow || m_failed; });
        if (m_failed) return;
        m_waiting.emplace(tile, std::move(piece));
        try {
            for (auto it = m_waiting.begin(); it != m_waiting.end() && it->first == m_next; it = m_waiting.begin()) {
                write(it->second);
                m_waiting.erase(it);
                ++m_next;
            }
        } catch (...) {
            m_failed = true;
            m_turn.notify_all();
            throw;
        }
        m_turn.notify_all();
    }

    // A tile failed somewhere: no thread waits for its turn any longer.
    void abandon() {
        const std::lock_guard lock(m_mutex);
        m_failed = true;
        m_turn.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_turn;
    std::int64_t m_next = 0;
    bool m_failed = false;
    std::map<std::int64_t, Piece> m_waiting;
};

}  // namespace tarvex
