// The cores a cgroup's CPU quota gives: v2's cpu.max and v1's quota and
// period, rounded up to whole cores; no quota, or none to be read, gives none.
#include <gtest/gtest.h>

#include <filesystem>

#include "Cores.h"
#include "TempDir.h"

using namespace tarvex;
using namespace tarvex::testing;

TEST(Cores, ACgroupsQuotaGivesItsWholeCoresRoundedUp) {
    const struct {
        const char* cpuMax;   // cgroup v2; null: none
        const char* quota;    // cgroup v1's cpu.cfs_quota_us and cpu.cfs_period_us; null: none
        const char* period;
        unsigned cores;
    } cases[] = {
        {"200000 100000\n", nullptr, nullptr, 2},
        {"150000 100000\n", nullptr, nullptr, 2},
        {"50000 100000\n", nullptr, nullptr, 1},
        {"max 100000\n", nullptr, nullptr, 0},
        {"max 100000\n", "300000", "100000", 0},   // v2 says there is none; v1's files are not asked
        {nullptr, "300000", "100000", 3},
        {nullptr, "-1", "100000", 0},
        {nullptr, "250000", "0", 0},
        {"", nullptr, nullptr, 0},
        {nullptr, nullptr, nullptr, 0},
    };
    for (const auto& c : cases) {
        TempDir dir;
        std::filesystem::create_directory(dir.file("cpu"));
        if (c.cpuMax) WriteFile(dir.file("cpu.max"), c.cpuMax);
        if (c.quota) WriteFile(dir.file("cpu/cpu.cfs_quota_us"), c.quota);
        if (c.period) WriteFile(dir.file("cpu/cpu.cfs_period_us"), c.period);
        EXPECT_EQ(CgroupQuotaCores(dir.path().string()), c.cores)
            << (c.cpuMax ? c.cpuMax : "-") << " / " << (c.quota ? c.quota : "-") << " " << (c.period ? c.period : "-");
    }
}
