// Any bytes as a scenario file: read, then, with its sizes clamped small, its
// entries added and one run made into a folder of our own. A scenario may be
// refused with a message; nothing may crash, leak or hang.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "FixedTicks.h"
#include "Scenario.h"
#include "ScenarioRun.h"
#include "ExactEngine.h"

namespace {

const std::filesystem::path& Folder() {
    // made once and never destroyed: the folder is removed when the fuzzer ends
    static const std::filesystem::path& folder = *[] {
        char name[] = "/tmp/tarvex-scenario-fuzz-XXXXXX";
        if (!mkdtemp(name)) std::abort();
        const std::filesystem::path path(name);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(Folder(), ignored);
        });
        // a penetrance file of each order, for the entries that name one
        for (int k = 1, cells = 3; k <= 4; ++k, cells *= 3) {
            std::FILE* file = std::fopen((path / ("pen" + std::to_string(k) + ".txt")).c_str(), "wb");
            if (!file) std::abort();
            for (int j = 0; j < cells; ++j) std::fputs(j % 2 ? "0.25\n" : "0.5\n", file);
            std::fclose(file);
        }
        return new std::filesystem::path(path);
    }();
    return folder;
}

template <class T>
void Clamp(std::optional<T>& value, T most) {
    if (value && *value > most) value = most;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarvex;
    using namespace tarvex::scenario;
    const std::filesystem::path scenarioPath = Folder() / "scenario.toml";
    std::FILE* file = std::fopen(scenarioPath.c_str(), "wb");
    if (!file) std::abort();
    std::fwrite(data, 1, size, file);
    std::fclose(file);

    Scenario scenario;
    try {
        scenario = ReadScenario(scenarioPath);
    } catch (const ScenarioError&) {
        return 0;
    }
    Clamp(scenario.cases, 20);
    Clamp(scenario.controls, 20);
    Clamp(scenario.snps, 200);
    if (!scenario.snps) scenario.snps = 100;
    if (!scenario.cases) scenario.cases = 10;
    if (!scenario.controls) scenario.controls = 10;
    scenario.runs = 1;
    scenario.threads = 1;
    scenario.output = (Folder() / "out.txt").string();
    if (scenario.entries.size() > 64) scenario.entries.resize(64);
    for (Entry& entry : scenario.entries)
        if (auto* md = std::get_if<MdEntry>(&entry.model); md && md->penetranceFile)
            md->penetranceFile = Folder() / ("pen" + std::to_string(md->mafs.size()) + ".txt");

    LineList out;
    FixedTicks clock(0);
    ExactEngine engine;
    std::string errors;
    ScenarioRunOptions options{out, clock, &engine, {}, "fuzz"};
    options.schedule = Schedule{1};
    RunScenario(scenario, options, errors);
    return 0;
}
