// The thread that lays out what one maker hands it: every block reaches the
// writers once, in order and with its codes, however far the maker runs ahead
// of it; a writer's failure reaches the maker, which then waits for nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "LayoutThread.h"

namespace tarvex {
namespace {

// Notes each block's first row and first code; throws at block `failing`.
class Recorder : public TileWriter {
public:
    Recorder(std::vector<std::int64_t>& rows, std::vector<int>& codes, std::int64_t failing, bool slow)
        : m_rows(rows), m_codes(codes), m_failing(failing), m_slow(slow) {}
    void add(const CodeBlock& block) override {
        if (m_slow) std::this_thread::sleep_for(std::chrono::microseconds(50));
        if (block.firstRow == m_failing) throw std::runtime_error("the disk is full");
        m_rows.push_back(block.firstRow);
        m_codes.push_back(block.row(0)[0]);
    }

private:
    std::vector<std::int64_t>& m_rows;
    std::vector<int>& m_codes;
    std::int64_t m_failing;
    bool m_slow;
};

struct Handed {
    std::vector<std::int64_t> rows;   // as the writer took them
    std::vector<int> codes;
    bool failed = false;              // the maker heard of a failure
};

// `blocks` blocks of one row each, its code (row % 3) + 1, handed by a maker
// that is faster than the writer (slow) or slower.
Handed HandOn(std::int64_t blocks, bool slow, std::int64_t failing = 0) {
    Handed handed;
    std::vector<FormatTiles> writers;
    writers.push_back({std::make_unique<Recorder>(handed.rows, handed.codes, failing, slow), LayoutNeeds{}});
    try {
        LayoutThread layout(std::move(writers), [](const TileSpan&) {});
        CodeBlock block;
        for (std::int64_t r = 1; r <= blocks; ++r) {
            block.shape(r, 1, 1, 5);
            for (int j = 0; j < 5; ++j) block.row(0)[j] = static_cast<std::uint8_t>(r % 3 + 1);
            if (!slow) std::this_thread::sleep_for(std::chrono::microseconds(50));
            LayoutThread::Step step = layout.take();
            step.span = {r - 1, r, 1, 1, 5};
            step.first = step.last = true;
            step.pack(block);
            layout.hand(std::move(step));
        }
        layout.finish();
    } catch (const std::runtime_error&) {
        handed.failed = true;
    }
    return handed;
}

TEST(LayoutThread, EveryBlockReachesTheWritersOnceInOrderWithItsCodes) {
    for (const bool slowWriter : {true, false}) {
        const Handed handed = HandOn(300, slowWriter);
        EXPECT_FALSE(handed.failed);
        ASSERT_EQ(handed.rows.size(), 300u) << slowWriter;
        for (std::int64_t r = 1; r <= 300; ++r) {
            EXPECT_EQ(handed.rows[static_cast<std::size_t>(r - 1)], r) << slowWriter;
            EXPECT_EQ(handed.codes[static_cast<std::size_t>(r - 1)], r % 3 + 1) << slowWriter;
        }
    }
}

TEST(LayoutThread, AWritersFailureReachesTheMaker) {
    const Handed handed = HandOn(300, true, 120);   // returns: the maker waits for no free step
    EXPECT_TRUE(handed.failed);
    EXPECT_EQ(handed.rows.size(), 119u);
}

}  // namespace
}  // namespace tarvex
