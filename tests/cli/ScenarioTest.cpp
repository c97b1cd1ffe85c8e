#include <gtest/gtest.h>

#include "Scenario.h"
#include "ScenarioRun.h"
#include "TempDir.h"

using namespace tarvex::cli;
using tarvex::testing::TempDir;
using tarvex::testing::WriteFile;

TEST(Scenario, ExampleReadsAsWritten) {
    TempDir dir;
    WriteFile(dir.file("example.toml"), kExampleScenario);
    const Scenario s = ReadScenario(dir.file("example.toml"));
    EXPECT_EQ(s.cases, 2000);
    EXPECT_EQ(s.seed, 42u);
    ASSERT_EQ(s.entries.size(), 2u);
    const auto& md = std::get<MdEntry>(s.entries[0].model);
    EXPECT_EQ(md.mafs, (std::vector<double>{0.4, 0.3}));
    EXPECT_EQ(md.penetranceFile, dir.path() / "pen.txt");   // beside the scenario, not the current folder
    const auto& ld = std::get<LdEntry>(s.entries[1].model);
    EXPECT_FALSE(ld.jointly);
    EXPECT_EQ(ld.positions, (std::array<std::int32_t, 2>{20, 30}));
    EXPECT_EQ(s.entries[1].line, 21);
    ASSERT_TRUE(s.shard);
    EXPECT_EQ(s.shard->count, 1);
    EXPECT_EQ(s.quiet, false);
}

TEST(Scenario, NumberedOutputs) {
    const std::pair<std::string, std::string> cases[] = {
        {"Simulation.txt", "Simulation_2.txt"},
        {"runs/data.tsv", "runs/data_2.tsv"},
        {"noextension", "noextension_2"},
        {"a.b/out", "a.b/out_2"},
    };
    for (const auto& [output, numbered] : cases) EXPECT_EQ(NumberedOutput(output, 2), numbered) << output;
}
