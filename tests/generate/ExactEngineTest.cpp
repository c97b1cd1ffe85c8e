#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <set>
#include <thread>

#include "DialogRun.h"
#include "PreparedRuns.h"
#include "FixedTicks.h"
#include "Errors.h"
#include "Genetics.h"
#include "Grid.h"
#include "EngineScenarios.h"
#include "ExactEngine.h"
#include "ReferenceEngine.h"
#include "Simulation.h"
#include "TempDir.h"
#include "TilePool.h"

using namespace tarvex;
using namespace tarvex::testing;

namespace {

std::vector<Scenario> Scenarios() {
    return {
        {"no models", 23, 17, 301, 11, {}, {}},
        {"models of every order and LD pairs of both modes", 31, 9, 300, 12, kEveryOrder, kBothModes},
        {"several blocks of SNPs", 12, 14, 4500, 13,
         {{{2048, 2049, 4500}, {0.3, 0.4, 0.2}, Penetrances(27, 5)}, {{1}, {0.45}, Penetrances(3, 6)}},
         {{2049, 4099, 0, 0.35, 0.6}, {2047, 3000, 0.25, 0.1, 0.2}}},
        {"fewer SNPs than a vector", 6, 3, 5, 14, {{{2, 5}, {0.2, 0.3}, Penetrances(9, 7)}}, {{5, 1, 0, 0.3, 0.4}}},
        {"a few more SNPs than a vector", 4, 5, 17, 15, {{{16, 17}, {0.2, 0.3}, Penetrances(9, 8)}}, {}},
        {"no individuals", 0, 0, 300, 16, kEveryOrder, kBothModes},
        {"no SNPs", 5, 4, 0, 17, {}, {}},
        {"no cases", 0, 21, 300, 18, kEveryOrder, kBothModes},
        {"no controls", 19, 0, 300, 19, kEveryOrder, kBothModes},
        {"MAFs at the bottom of the grid", 8, 8, 40, 20, {}, {}, 0.0, 0.0003},
    };
}

// 1, 2 and 7 threads; tiles of the automatic size and of sizes that divide no N above.
const Schedule kSchedules[] = {{1, 0}, {2, 0}, {7, 0}, {1, 7}, {2, 3}, {7, 1}, {7, 11}};

struct RunRecord {
    std::vector<std::string> lines;
    std::string file;
    std::uint32_t generator;
    std::vector<double> mafs;
};

// Three runs in a row on one state, as a user pressing "Simulation" three times.
std::vector<RunRecord> ThreeRuns(const Scenario& sc, const std::string& path, GenotypeEngine& engine,
                                 const Schedule& schedule = {}) {
    SimulationState s = StateFor(sc, path);
    std::vector<RunRecord> runs;
    for (int r = 0; r < 3; ++r) {
        LineList lines;
        FixedTicks clock(0);
        RunContext context(lines, clock, &engine);
        context.schedule = schedule;
        EXPECT_EQ(SimulateMembers(s, context), RunOutcome::Saved);
        RunRecord run{lines.lines, ReadFile(path), s.m_random.state(), {}};
        for (std::int64_t j = 0; j < s.m_snpMaf.size(); ++j) run.mafs.push_back(s.m_snpMaf.at(j));
        runs.push_back(std::move(run));
    }
    return runs;
}

}  // namespace

TEST(ExactEngine, MakesTheReferenceFileByteForByte) {
    TempDir dir;
    const std::string path = dir.file("Simulation.txt");
    for (const Scenario& sc : Scenarios()) {
        ReferenceEngine reference;
        const std::vector<RunRecord> expected = ThreeRuns(sc, path, reference);
        ASSERT_EQ(expected[0].file.size(), static_cast<std::size_t>(TextFileBytes(sc.cases, sc.controls, sc.snps)));
        for (const Schedule& e : kSchedules) {
            ExactEngine exact;
            const std::vector<RunRecord> runs = ThreeRuns(sc, path, exact, e);
            for (std::size_t r = 0; r < runs.size(); ++r) {
                const std::string where = sc.name + ", " + std::to_string(e.threads) + " threads, tiles of " +
                                          std::to_string(e.tileSize) + " rows, run " + std::to_string(r + 1);
                // EXPECT_TRUE keeps a differing file of megabytes out of the log
                EXPECT_TRUE(runs[r].file == expected[r].file) << where;
                EXPECT_EQ(runs[r].lines, expected[r].lines) << where;
                EXPECT_EQ(runs[r].generator, expected[r].generator) << where;
                EXPECT_EQ(runs[r].mafs, expected[r].mafs) << where;
            }
        }
    }
}

TEST(ExactEngine, ReportsProgressFromTheCallingThreadOnly) {
    TempDir dir;
    SimulationState s = DialogStartState();
    s.m_fileName = dir.file("Simulation.txt");
    s.m_snpCount = 50;
    std::vector<std::int64_t> done;
    bool otherThread = false;
    const std::thread::id caller = std::this_thread::get_id();
    ExactEngine engine;
    LineList lines;
    FixedTicks clock(0);
    RunContext context(lines, clock, &engine);
    context.schedule = {7, 13};
    context.progress = [&](std::int64_t rows, std::int64_t total) {
        otherThread |= std::this_thread::get_id() != caller;
        EXPECT_EQ(total, 4000 * 50);
        done.push_back(rows);
    };
    SimulateMembers(s, context);
    EXPECT_FALSE(otherThread);
    ASSERT_FALSE(done.empty());
    EXPECT_TRUE(std::is_sorted(done.begin(), done.end()));
    EXPECT_EQ(done.back(), 4000 * 50);
}

TEST(TilePool, MakesEveryTileOnceAndRunsTheCallerHookOnTheCallerOnly) {
    for (unsigned threads : {1u, 2u, 7u}) {
        std::mutex mutex;
        std::multiset<std::int64_t> made;
        std::set<std::thread::id> workers;
        int hooks = 0;
        int madeByCaller = 0;
        bool hookElsewhere = false;
        const std::thread::id caller = std::this_thread::get_id();
        const auto makeWork = [&]() -> TileWork {
            return [&](std::int64_t tile) {
                const std::lock_guard lock(mutex);
                made.insert(tile);
                workers.insert(std::this_thread::get_id());
                madeByCaller += std::this_thread::get_id() == caller;
            };
        };
        RunTiles(100, threads, makeWork, [&] {
            ++hooks;
            hookElsewhere |= std::this_thread::get_id() != caller;
        });
        std::multiset<std::int64_t> all;
        for (std::int64_t t = 0; t < 100; ++t) all.insert(t);
        EXPECT_EQ(made, all) << threads;
        EXPECT_LE(workers.size(), threads);
        EXPECT_EQ(hooks, madeByCaller);
        EXPECT_FALSE(hookElsewhere);
    }
}

TEST(TilePool, AFailureOnAnyThreadStopsTheOthersAndReachesTheCaller) {
    struct Case { std::string name; std::function<void()> fail; std::string what; };
    const std::vector<Case> cases = {
        {"file error", [] { throw FileError("x", "Disk full while accessing x."); }, "Disk full while accessing x."},
        {"memory", [] { throw std::bad_alloc(); }, "Out of memory."},
    };
    constexpr std::int64_t kTiles = 10000;
    for (const Case& c : cases)
        for (unsigned threads : {1u, 2u, 7u}) {
            std::atomic<int> made{0};
            const auto makeWork = [&]() -> TileWork {
                return [&](std::int64_t tile) {
                    if (tile == 5) c.fail();
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
                    ++made;
                };
            };
            try {
                RunTiles(kTiles, threads, makeWork, [] {});
                ADD_FAILURE() << c.name << ": no error with " << threads << " threads";
            } catch (const std::exception& e) {
                EXPECT_EQ(std::string(e.what()), c.what) << c.name;
            }
            EXPECT_LT(made.load(), kTiles / 2) << c.name << ", " << threads << " threads: the others went on";
        }
}

TEST(GridAbove, IsTheFirstGridIndexAboveTheBound) {
    std::vector<double> bounds = {-1, 0, 1, 2, std::numeric_limits<double>::infinity(),
                                  -std::numeric_limits<double>::infinity(), std::nan("")};
    for (int g = 0; g <= 10000; ++g) {
        const double u = g / 10000.0;
        bounds.insert(bounds.end(), {u, std::nextafter(u, 0.0), std::nextafter(u, 2.0)});
        const CodeBounds hw = HardyWeinbergBounds(u / 2);
        bounds.insert(bounds.end(), {hw.c1, hw.c2});
    }
    for (double b : bounds) {
        const int g = GridAbove(b);
        ASSERT_TRUE(g >= 0 && g <= 10000) << b;
        EXPECT_TRUE(g == 10000 || g / 10000.0 > b) << b;
        EXPECT_TRUE(g == 0 || !((g - 1) / 10000.0 > b)) << b;
    }
}

TEST(ExactEngine, RefusesModelsOutsideItsSnpsBeforeDrawing) {
    // A run refuses these before its phases; an engine driven directly must not write past a line.
    for (const bool md : {true, false}) {
        SimulationState s = DialogStartState();
        s.m_snpCount = 10;
        if (md) Register(s, MdModel{{3, 11}, {0.2, 0.3}, std::vector<double>(9, 1.0)});
        else Register(s, LdModel{11, 2, 0.4, 0.3, 0.5});
        ExactEngine engine;
        tarvex::testing::Members m(s);
        RunDescription run = DescribeRun(m.study, m.at.snpMafs);
        run.useMafs(m.at.snpMafs);
        engine.background(m.at, run);
        const std::uint32_t generator = m.at.random.state();
        EXPECT_THROW(md ? engine.diseaseModels(m.at, run) : engine.ldPairs(m.at, run), InvalidArgumentError) << md;
        EXPECT_EQ(m.at.random.state(), generator) << md;
    }
}
