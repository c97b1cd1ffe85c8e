#include "LayoutThread.h"

#include <new>
#include <utility>

#include "Errors.h"
#include "CodeKernels.h"

namespace tarvex {

namespace {

// Steps in flight: one being filled, one being laid out, and some slack.
constexpr std::size_t kSteps = 8;
// The maker, the faster of the two, waits for a free step only when none is
// left, and is woken once half of them are free, not at each: a wake-up per
// step was some 500 of them for the 462 MiB text file.
constexpr std::size_t kRefill = kSteps / 2;
// Lines of a block as it is stored, and codes per line.
std::pair<std::size_t, std::size_t> LinesOf(const CodeBlock& block) {
    const auto rows = static_cast<std::size_t>(block.rows), snps = static_cast<std::size_t>(block.snps);
    return block.bySnp ? std::pair{snps, rows} : std::pair{rows, snps};
}

}  // namespace

void LayoutThread::Step::pack(const CodeBlock& block) {
    place.bySnp = block.bySnp;
    place.firstRow = block.firstRow;
    place.rows = block.rows;
    place.firstSnp = block.firstSnp;
    place.snps = block.snps;
    place.engineRows = block.engineRows;
    const auto [lines, length] = LinesOf(block);
    const std::size_t bytes = (length + 3) / 4;
    if (packed.size() < lines * bytes) packed.resize(lines * bytes);
    for (std::size_t i = 0; i < lines; ++i)
        PackCodes(block.codes.data() + i * static_cast<std::size_t>(block.stride), length, packed.data() + i * bytes);
}

void LayoutThread::Step::unpack(CodeBlock& block) const {
    block.bySnp = place.bySnp;
    block.engineRows = place.engineRows;
    block.shape(place.firstRow, place.rows, place.firstSnp, place.snps);
    const auto [lines, length] = LinesOf(block);
    const std::size_t bytes = (length + 3) / 4;
    for (std::size_t i = 0; i < lines; ++i)
        UnpackCodes(packed.data() + i * bytes, length, block.codes.data() + i * static_cast<std::size_t>(block.stride));
}

PackedRows LayoutThread::Step::rows() const {
    return {place.firstRow, place.rows, place.firstSnp, place.snps, packed.data(), (place.snps + 3) / 4,
            place.engineRows};
}

LayoutThread::LayoutThread(std::vector<FormatTiles> writers, std::function<void(const TileSpan&)> onTileEnd)
    : m_writers(std::move(writers)), m_onTileEnd(std::move(onTileEnd)), m_thread(StartOnPool([this] { run(); })) {}

LayoutThread::~LayoutThread() {
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    changed();
    m_thread = PoolTask();   // joined
}

LayoutThread::Step LayoutThread::take() {
    std::unique_lock lock(m_mutex);
    if (m_spare.empty() && m_made == kSteps)
        m_changed.wait(lock, [&] { return m_error || m_spare.size() >= kRefill; });
    if (m_error) std::rethrow_exception(m_error);
    if (m_spare.empty()) {
        ++m_made;
        return {};
    }
    Step step = std::move(m_spare.back());
    m_spare.pop_back();
    return step;
}

void LayoutThread::hand(Step step) {
    {
        const std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(step));
    }
    changed();
}

void LayoutThread::finish() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_error || (m_queue.empty() && !m_busy); });
    if (m_error) std::rethrow_exception(m_error);
}

void LayoutThread::changed() { m_changed.notify_all(); }

void LayoutThread::run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [&] { return m_stopping || !m_queue.empty(); });
        if (m_stopping) return;
        Step step = std::move(m_queue.front());
        m_queue.pop_front();
        m_busy = true;
        lock.unlock();
        std::exception_ptr error;
        try {
            layOut(step);
        } catch (const std::bad_alloc&) {
            error = std::make_exception_ptr(OutOfMemoryError());
        } catch (...) {
            error = std::current_exception();
        }
        lock.lock();
        m_busy = false;
        if (error && !m_error) m_error = error;
        if (m_error) m_queue.clear();
        m_spare.push_back(std::move(step));
        // the maker waits for kRefill free steps, finish() for an empty queue
        const bool wake = m_error || m_spare.size() == kRefill || m_queue.empty();
        lock.unlock();
        if (wake) changed();
        lock.lock();
    }
}

void LayoutThread::layOut(const Step& step) {
    if (step.first)
        for (auto& w : m_writers) w.writer->begin(step.span);
    if (!step.empty) {
        bool unpacked = false;   // once for all the writers that take the codes so only
        for (auto& w : m_writers) {
            if (!step.place.bySnp && w.needs.takesPacked) {
                w.writer->addPacked(step.rows());
                continue;
            }
            if (!unpacked) step.unpack(m_block);
            unpacked = true;
            w.writer->add(m_block);
        }
    }
    if (!step.last) return;
    for (auto& w : m_writers) w.writer->end();
    m_onTileEnd(step.span);
}

}  // namespace tarvex
