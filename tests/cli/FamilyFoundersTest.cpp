// Where families take their founders from: the bytes of families of
// independent SNPs stay as they were, and families drawn from populations
// and from a reference panel, as the field's tools see them.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "Command.h"

using namespace tarvex::testing;

namespace {

const std::string kTarvex = std::string("'") + TARVEX_CLI + "'";

// SHA-256 of each named file that `tarvex simulate SCENARIO` makes in a folder of its own.
std::map<std::string, std::string> HashesOf(const std::string& scenario, const std::string& text) {
    TempDir dir;
    WriteFile(dir.file(scenario + ".toml"), text);
    const CommandResult made = RunIn(dir, kTarvex + " simulate --quiet --threads 2 " + scenario + ".toml");
    EXPECT_EQ(made.status, 0) << made.err;
    const CommandResult sums = RunIn(dir, "sha256sum -- " + scenario + ".*");
    std::map<std::string, std::string> hashes;
    std::istringstream lines(sums.out);
    for (std::string hash, name; lines >> hash >> name;) hashes[name] = hash;
    return hashes;
}

}  // namespace

// Families of independent SNPs (trios at a 2-way model, sibships with missing
// calls and errors, hidden relatives) keep the bytes they were first made with.
TEST(FamilyFounders, FamiliesOfIndependentSnpsKeepTheirBytes) {
    struct Pinned {
        const char* name;
        const char* scenario;
        std::map<std::string, std::string> hashes;
    };
    const Pinned pinned[] = {
        {"trios", R"(generator = "philox"
seed = 7
families = "trios"
cases = 300
snps = 1500
maf_low = 0.1
maf_high = 0.5
formats = ["plink", "ped", "vcf.gz"]
output = "trios.txt"

[[entry]]
type = "md"
maf = [0.3, 0.2]
positions = [200, 900]
penetrance = [0.02, 0.05, 0.1, 0.05, 0.3, 0.5, 0.1, 0.5, 0.9]
)",
         {{"trios.bed", "4f742cf860aac47a2239bff6053bcd30cc23807338a60d5e1043286b6c1b7673"},
          {"trios.fam", "7a7baf41052d5717332bc7cab25c1b64349a2a701309c5abd326bae6e510e718"},
          {"trios.ped", "fb4009e1ada13f84db5c4326f06a94cca86396542a126eeead03962e5d919223"},
          {"trios.vcf.gz", "972ae49cbb8a329795909060aaa35890d50f84c8547f256d707cd07ba062481d"},
          {"trios.pedigree.tsv", "14b26c65cd23ac266ee9accaa280e0ec682fdcaa8b0bab0a7537be3275af8e2c"},
          {"trios.truth.json", "56ad85bac42550a414b1485b6fcf546b0442f50e1081453eca79e3d3706168d6"}}},
        {"sibs", R"(generator = "philox"
seed = 8
families = "sibships"
children = 3
affected = 2
cases = 100
snps = 700
missing_rate = 0.01
error_rate = 0.005
formats = ["plink"]
output = "sibs.txt"

[[entry]]
type = "md"
maf = [0.25]
positions = [300]
penetrance = [0.05, 0.2, 0.6]
)",
         {{"sibs.bed", "51bfeab7c78afda7df6e766154b727a697cc280cee5c32ddb72138b6c8fdca78"},
          {"sibs.fam", "c05085d5ddc761059af8b2009ac2502f276cf11940b2208b54ba4be9af1a05eb"},
          {"sibs.pedigree.tsv", "0aac0233572cc9df1281382b349a2021e40e78082afd8059c3db1a9312d04409"},
          {"sibs.truth.json", "23c4fb6bb9f2308c484a31ae24382605d3fedbf29b4854c9bca24995f2cb8c6e"}}},
        {"rel", R"(generator = "philox"
seed = 9
cases = 100
controls = 100
snps = 800
relatives = 0.2
formats = ["plink"]
output = "rel.txt"

[[entry]]
type = "md"
maf = [0.3]
positions = [100]
penetrance = [0.05, 0.2, 0.6]
)",
         {{"rel.bed", "cf8f53e1f5fcda29eec7a6e594f18bcf0af540c744431326299d3229b0ccecf6"},
          {"rel.fam", "15cd94babf49bacf431360a106f9d72812a9a7040c37ffb181b8dfd8e9647f4c"},
          {"rel.truth.json", "47b519fd8f0edf9661c0edf0ac46ace7d095cee3acffecc6e2499c7efe4b2d91"}}},
    };
    for (const Pinned& p : pinned) {
        const auto made = HashesOf(p.name, p.scenario);
        for (const auto& [file, hash] : p.hashes) {
            const auto found = made.find(file);
            ASSERT_NE(found, made.end()) << "no " << file;
            EXPECT_EQ(found->second, hash) << file;
        }
    }
}
