// Times "Add" of many entries: LD pairs at typed positions, LD pairs at random
// positions and 1-way models at random positions, for growing counts, so that
// the cost per entry can be seen to stay flat.
//
//   tarvex_entry_bench [COUNT ...]        (default 5000 10000 20000 30000)
//
// On 60000 SNPs. Random pairs stop at 20000: past that, few free pairs are left
// and each draw takes ever more rounds, whatever the bookkeeping costs.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ModelEntry.h"
#include "SimulationState.h"

namespace {

using Clock = std::chrono::steady_clock;

// Adds `count` entries of one kind; returns the seconds taken, or -1 if one was rejected.
double Time(const std::string& kind, int count) {
    tarvex::SimulationState s = tarvex::DialogStartState();
    s.m_snpCount = 60000;
    s.m_random.srand(1);
    tarvex::LineList out;
    const auto start = Clock::now();
    for (int n = 0; n < count; ++n) {
        out.lines.clear();
        tarvex::EntryOutcome outcome;
        if (kind == "ld-typed") {
            s.m_ldPosMode = 1;
            s.m_ldPos1 = 2 * n + 1;
            s.m_ldPos2 = 2 * n + 2;
            outcome = tarvex::AddLdModel(s, out, nullptr);
        } else if (kind == "ld-random") {
            s.m_ldPosMode = 0;
            outcome = tarvex::AddLdModel(s, out, nullptr);
        } else {
            s.m_kWaySel = 0;
            s.m_mdPosMode = 0;
            s.m_filePenetrance.setSize(0);
            for (int j = 1; j <= 3; ++j) s.m_filePenetrance.setGrow(j, 0.1 * j);
            outcome = tarvex::AddMdModel(s, out, nullptr);
        }
        if (outcome != tarvex::EntryOutcome::Added) return -1;
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> counts;
    for (int i = 1; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
    if (counts.empty()) counts = {5000, 10000, 20000, 30000};
    std::printf("%-10s %8s %10s %14s\n", "entries", "count", "seconds", "us per entry");
    for (const std::string kind : {"ld-typed", "ld-random", "md-random"})
        for (const int count : counts) {
            if (kind == "ld-random" && count > 20000) continue;
            const double seconds = Time(kind, count);
            if (seconds < 0) std::printf("%-10s %8d   rejected before the last entry\n", kind.c_str(), count);
            else std::printf("%-10s %8d %10.3f %14.2f\n", kind.c_str(), count, seconds, 1e6 * seconds / count);
            std::fflush(stdout);
        }
}
