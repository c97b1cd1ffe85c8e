// A seed names a data set for good: the SHA-256 of every file that a handful of
// seeded scenarios make, with both generators, every format, one and two
// threads, is fixed here. Any change to a draw, a code, a layout or a name
// fails it; only a change that mends a fault may edit these hashes, and then
// says which inputs it changed.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "Command.h"

using namespace tarvex::testing;

namespace {

const std::string kTarvex = std::string("'") + TARVEX_CLI + "'";

// Every entry kind: a 2-way model at fixed positions, a 1-way model at drawn
// positions, an LD pair on a model SNP and one between background SNPs at drawn
// positions. Two consecutive runs, so that run 2's draws are pinned too.
const char* const kScenario = R"(
cases = 300
controls = 200
snps = 120
maf_low = 0.05
maf_high = 0.5
seed = 2026
runs = 2
formats = ["text", "plink", "ped", "vcf", "vcf.gz", "gametes"]

[[entry]]
type = "md"
maf = [0.3, 0.25]
positions = [10, 20]
penetrance = [0.02, 0.05, 0.1, 0.05, 0.3, 0.5, 0.1, 0.5, 0.9]

[[entry]]
type = "md"
maf = [0.2]
penetrance = [0.1, 0.2, 0.4]

[[entry]]
type = "ld"
mode = "jointly"
maf2 = 0.3
r2 = 0.6
positions = [10, 11]

[[entry]]
type = "ld"
mode = "lonely"
maf1 = 0.4
maf2 = 0.3
r2 = 0.5
)";

using Hashes = std::map<std::string, std::string>;   // file name -> SHA-256

// Runs `tarvex simulate ARGUMENTS` (scenario.toml is the one above) into a
// folder of its own and hashes every file made there.
Hashes HashesOf(const std::string& arguments) {
    TempDir dir;
    WriteFile(dir.file("scenario.toml"), kScenario);
    const CommandResult run = RunIn(dir, "mkdir out && " + kTarvex + " simulate -o out/data.txt --quiet " + arguments);
    EXPECT_EQ(run.status, 0) << arguments << "\n" << run.err;
    const CommandResult sums = RunIn(dir, "cd out && sha256sum -- *");
    Hashes hashes;
    std::istringstream lines(sums.out);
    for (std::string hash, name; lines >> hash >> name;) hashes[name] = hash;
    return hashes;
}

struct Golden {
    const char* arguments;
    Hashes hashes;
};

void ExpectGolden(const Golden& golden) {
    const Hashes made = HashesOf(golden.arguments);
    EXPECT_EQ(made.size(), golden.hashes.size()) << golden.arguments;
    for (const auto& [name, hash] : golden.hashes) {
        const auto found = made.find(name);
        ASSERT_NE(found, made.end()) << golden.arguments << ": no " << name;
        EXPECT_EQ(found->second, hash) << golden.arguments << ": " << name;
    }
}

}  // namespace

namespace {

// The scenario above with each generator on one and two threads (the compressed
// VCF's blocks still follow the tiles, so its bytes are pinned per thread count),
// and a larger data set whose tiles and blocks are many.
const Golden kGolden[] = {
    {"scenario.toml --threads 1",
     {{"data_1.bed", "72b6cac68230ecd92400148272c31685a77005720cc097cc2e18c6c1f27db979"},
      {"data_1.bim", "7c3b534610bcefb66b9bf50bc6f0356380c56e2f6f85bc69384efc135def6b24"},
      {"data_1.fam", "3de98eb90365ae31dec2272cb46ee0262b1aa833be2c2c54641537bcdea2c347"},
      {"data_1.gametes.tsv", "ed33c7959a9da1654d9f6aad70a92cf6e1cbadf28c1ed71fe96b871661304450"},
      {"data_1.map", "6be26985ea92daf72b41a3c5d6930a63ca66b99a7826cebf0dc1422280a82c5f"},
      {"data_1.ped", "7f27dc44e61026d5e35f9846c723c711640251eb1498c48b3e4a64d0701d4e1d"},
      {"data_1.pheno", "ade282d4e62db537f77630b5b523e06753d4f2ac14c2007f2537d99c085c88e6"},
      {"data_1.truth.json", "35fada4287d898484b46e4b4bf5d91da874dcb208d93916da333f9259b4d554b"},
      {"data_1.txt", "d815db0be406e8125a0987def3eb132757325e57244a1a4c6c7e272cc88ed9ba"},
      {"data_1.vcf", "a69202bc9e9148ac7efa4135a91d4c8cd181cc4c04d3f21a1e44f088ec308d2d"},
      {"data_1.vcf.gz", "a12c16d05f3f1c4701fc6d124360442876ccbf293c859a8f575116ddba55ca48"},
      {"data_1.vcf.gz.tbi", "c615374a59e6c55b70a3060a8b1b9d428a6cd344ce0af36af9d69e4d0536da13"},
      {"data_2.bed", "7b193440268d592c39b0dda78e451f3821f3216920fb21a997b65c0a9019b6c8"},
      {"data_2.bim", "7c3b534610bcefb66b9bf50bc6f0356380c56e2f6f85bc69384efc135def6b24"},
      {"data_2.fam", "3de98eb90365ae31dec2272cb46ee0262b1aa833be2c2c54641537bcdea2c347"},
      {"data_2.gametes.tsv", "4878ef46829194e7b950bcd267d5f7416aad592a5c9fb7cfc8fc3d34c149ce64"},
      {"data_2.map", "6be26985ea92daf72b41a3c5d6930a63ca66b99a7826cebf0dc1422280a82c5f"},
      {"data_2.ped", "4b920fb600a77d4d6ab7c03123386331c523f78c0e846c74ed394e4fcca0cd4a"},
      {"data_2.pheno", "ade282d4e62db537f77630b5b523e06753d4f2ac14c2007f2537d99c085c88e6"},
      {"data_2.truth.json", "73df04ae3afb2b00e82588c3e13d7c264c2490c8060605cec28d32932a682cd3"},
      {"data_2.txt", "785a4637a4d34ba7005e83953c62b291d412158d5ff34dabf89ee2d7999b598b"},
      {"data_2.vcf", "aa1b72765f4d8e671189ce9c302b17a090d47430ac2b9f74a8254c680b734462"},
      {"data_2.vcf.gz", "2b839f4b2e2e5a17a65741237c77d741cbbf6ecd7312d011849202d478e629dd"},
      {"data_2.vcf.gz.tbi", "b99cead9bc2946c26b09a8d7529ec66b672dd712f269d7041842a775a5c73c4b"}}},
    {"scenario.toml --threads 2",
     {{"data_1.bed", "72b6cac68230ecd92400148272c31685a77005720cc097cc2e18c6c1f27db979"},
      {"data_1.bim", "7c3b534610bcefb66b9bf50bc6f0356380c56e2f6f85bc69384efc135def6b24"},
      {"data_1.fam", "3de98eb90365ae31dec2272cb46ee0262b1aa833be2c2c54641537bcdea2c347"},
      {"data_1.gametes.tsv", "ed33c7959a9da1654d9f6aad70a92cf6e1cbadf28c1ed71fe96b871661304450"},
      {"data_1.map", "6be26985ea92daf72b41a3c5d6930a63ca66b99a7826cebf0dc1422280a82c5f"},
      {"data_1.ped", "7f27dc44e61026d5e35f9846c723c711640251eb1498c48b3e4a64d0701d4e1d"},
      {"data_1.pheno", "ade282d4e62db537f77630b5b523e06753d4f2ac14c2007f2537d99c085c88e6"},
      {"data_1.truth.json", "35fada4287d898484b46e4b4bf5d91da874dcb208d93916da333f9259b4d554b"},
      {"data_1.txt", "d815db0be406e8125a0987def3eb132757325e57244a1a4c6c7e272cc88ed9ba"},
      {"data_1.vcf", "a69202bc9e9148ac7efa4135a91d4c8cd181cc4c04d3f21a1e44f088ec308d2d"},
      {"data_1.vcf.gz", "a12c16d05f3f1c4701fc6d124360442876ccbf293c859a8f575116ddba55ca48"},
      {"data_1.vcf.gz.tbi", "c615374a59e6c55b70a3060a8b1b9d428a6cd344ce0af36af9d69e4d0536da13"},
      {"data_2.bed", "7b193440268d592c39b0dda78e451f3821f3216920fb21a997b65c0a9019b6c8"},
      {"data_2.bim", "7c3b534610bcefb66b9bf50bc6f0356380c56e2f6f85bc69384efc135def6b24"},
      {"data_2.fam", "3de98eb90365ae31dec2272cb46ee0262b1aa833be2c2c54641537bcdea2c347"},
      {"data_2.gametes.tsv", "4878ef46829194e7b950bcd267d5f7416aad592a5c9fb7cfc8fc3d34c149ce64"},
      {"data_2.map", "6be26985ea92daf72b41a3c5d6930a63ca66b99a7826cebf0dc1422280a82c5f"},
      {"data_2.ped", "4b920fb600a77d4d6ab7c03123386331c523f78c0e846c74ed394e4fcca0cd4a"},
      {"data_2.pheno", "ade282d4e62db537f77630b5b523e06753d4f2ac14c2007f2537d99c085c88e6"},
      {"data_2.truth.json", "73df04ae3afb2b00e82588c3e13d7c264c2490c8060605cec28d32932a682cd3"},
      {"data_2.txt", "785a4637a4d34ba7005e83953c62b291d412158d5ff34dabf89ee2d7999b598b"},
      {"data_2.vcf", "aa1b72765f4d8e671189ce9c302b17a090d47430ac2b9f74a8254c680b734462"},
      {"data_2.vcf.gz", "2b839f4b2e2e5a17a65741237c77d741cbbf6ecd7312d011849202d478e629dd"},
      {"data_2.vcf.gz.tbi", "b99cead9bc2946c26b09a8d7529ec66b672dd712f269d7041842a775a5c73c4b"}}},
    {"scenario.toml --generator philox --threads 1",
     {{"data_1.bed", "e6212358055e084c06bbf14751de71d870c0a12c472fed41430a6ae0f86c5b49"},
      {"data_1.bim", "7c3b534610bcefb66b9bf50bc6f0356380c56e2f6f85bc69384efc135def6b24"},
      {"data_1.fam", "3de98eb90365ae31dec2272cb46ee0262b1aa833be2c2c54641537bcdea2c347"},
      {"data_1.gametes.tsv", "295958d8f5e9e2ad391a598101359b3d388f598a075d41ba4f73a74ba87a8e3f"},
      {"data_1.map", "6be26985ea92daf72b41a3c5d6930a63ca66b99a7826cebf0dc1422280a82c5f"},
      {"data_1.ped", "edf324a4b15176b828f1f549887a80941f9fd84b4ebe60de4f03e358a98dacad"},
      {"data_1.pheno", "ade282d4e62db537f77630b5b523e06753d4f2ac14c2007f2537d99c085c88e6"},
      {"data_1.truth.json", "6236d81d45d79e924705e1e07eb42aaceba1b3f026e661ec72188eab87373738"},
      {"data_1.txt", "6e598acaa3f7b26d2f80a9b805e987554c587905188b69b69834bed6962b6447"},
      {"data_1.vcf", "882f8abfdfa2b3b36b78f8f74c1e0ae8bf33ec2090766c6afeea20c19dc5e4ed"},
      {"data_1.vcf.gz", "1e5d93a0372f47cb8b1b7e7d4373dc986d846086b7d62d3282293feb2b0743aa"},
      {"data_1.vcf.gz.tbi", "de01cdecd2d4e149ef07cae9c3a83f30be2454df38b9036b1c139c1f742c6074"},
      {"data_2.bed", "fea06439081a09c89c1242aa63a8d8f395fe883484447bc24d56bf880156df09"},
      {"data_2.bim", "7c3b534610bcefb66b9bf50bc6f0356380c56e2f6f85bc69384efc135def6b24"},
      {"data_2.fam", "3de98eb90365ae31dec2272cb46ee0262b1aa833be2c2c54641537bcdea2c347"},
      {"data_2.gametes.tsv", "d64a5033577e38c8441dd54d7ef7837baac1691b91a38eb145a46a6b6053c225"},
      {"data_2.map", "6be26985ea92daf72b41a3c5d6930a63ca66b99a7826cebf0dc1422280a82c5f"},
      {"data_2.ped", "ee9ceadc137c74df51ae9aadcdd36254ce09b25747ca8b4d678ce05113055994"},
      {"data_2.pheno", "ade282d4e62db537f77630b5b523e06753d4f2ac14c2007f2537d99c085c88e6"},
      {"data_2.truth.json", "cdd83629a5b906372ae6c47e059c2bbbb5ba5780e6dd2a79abe728888e73ef3c"},
      {"data_2.txt", "7087acc2bdb4d9747af6eac4e6976915580754573be93bbbdb360bad6f576ae9"},
      {"data_2.vcf", "1241c1ef860d542b61bec37ed1dc903b31a5a4a7f525a84f08d8e770714d361e"},
      {"data_2.vcf.gz", "5d8670a9a5bfb9e7ab19ea8144245a442559f49a7163aa8ca96773b3b9b4d3b9"},
      {"data_2.vcf.gz.tbi", "7bc28c7ba2710651d76e9716ff87b584a96ab6fd69fec4506706d48e8dcbfd0d"}}},
    {"scenario.toml --generator philox --threads 2",
     {{"data_1.bed", "e6212358055e084c06bbf14751de71d870c0a12c472fed41430a6ae0f86c5b49"},
      {"data_1.bim", "7c3b534610bcefb66b9bf50bc6f0356380c56e2f6f85bc69384efc135def6b24"},
      {"data_1.fam", "3de98eb90365ae31dec2272cb46ee0262b1aa833be2c2c54641537bcdea2c347"},
      {"data_1.gametes.tsv", "295958d8f5e9e2ad391a598101359b3d388f598a075d41ba4f73a74ba87a8e3f"},
      {"data_1.map", "6be26985ea92daf72b41a3c5d6930a63ca66b99a7826cebf0dc1422280a82c5f"},
      {"data_1.ped", "edf324a4b15176b828f1f549887a80941f9fd84b4ebe60de4f03e358a98dacad"},
      {"data_1.pheno", "ade282d4e62db537f77630b5b523e06753d4f2ac14c2007f2537d99c085c88e6"},
      {"data_1.truth.json", "6236d81d45d79e924705e1e07eb42aaceba1b3f026e661ec72188eab87373738"},
      {"data_1.txt", "6e598acaa3f7b26d2f80a9b805e987554c587905188b69b69834bed6962b6447"},
      {"data_1.vcf", "882f8abfdfa2b3b36b78f8f74c1e0ae8bf33ec2090766c6afeea20c19dc5e4ed"},
      {"data_1.vcf.gz", "1e5d93a0372f47cb8b1b7e7d4373dc986d846086b7d62d3282293feb2b0743aa"},
      {"data_1.vcf.gz.tbi", "de01cdecd2d4e149ef07cae9c3a83f30be2454df38b9036b1c139c1f742c6074"},
      {"data_2.bed", "fea06439081a09c89c1242aa63a8d8f395fe883484447bc24d56bf880156df09"},
      {"data_2.bim", "7c3b534610bcefb66b9bf50bc6f0356380c56e2f6f85bc69384efc135def6b24"},
      {"data_2.fam", "3de98eb90365ae31dec2272cb46ee0262b1aa833be2c2c54641537bcdea2c347"},
      {"data_2.gametes.tsv", "d64a5033577e38c8441dd54d7ef7837baac1691b91a38eb145a46a6b6053c225"},
      {"data_2.map", "6be26985ea92daf72b41a3c5d6930a63ca66b99a7826cebf0dc1422280a82c5f"},
      {"data_2.ped", "ee9ceadc137c74df51ae9aadcdd36254ce09b25747ca8b4d678ce05113055994"},
      {"data_2.pheno", "ade282d4e62db537f77630b5b523e06753d4f2ac14c2007f2537d99c085c88e6"},
      {"data_2.truth.json", "cdd83629a5b906372ae6c47e059c2bbbb5ba5780e6dd2a79abe728888e73ef3c"},
      {"data_2.txt", "7087acc2bdb4d9747af6eac4e6976915580754573be93bbbdb360bad6f576ae9"},
      {"data_2.vcf", "1241c1ef860d542b61bec37ed1dc903b31a5a4a7f525a84f08d8e770714d361e"},
      {"data_2.vcf.gz", "5d8670a9a5bfb9e7ab19ea8144245a442559f49a7163aa8ca96773b3b9b4d3b9"},
      {"data_2.vcf.gz.tbi", "7bc28c7ba2710651d76e9716ff87b584a96ab6fd69fec4506706d48e8dcbfd0d"}}},
    {"--cases 1500 --controls 1500 --snps 3000 --seed 7 --format text,plink,vcf.gz --threads 2",
     {{"data.bed", "1659bc6df9c6113f1dd34a58152249e384ac892b7d2d3e5527fb38d3dbfef205"},
      {"data.bim", "fcfc8a00577f94819ae5aaf6335ce44e3c085b75bea4650c035b82efc2b29edd"},
      {"data.fam", "b04ce7fce57060823af856b908413ae84b2f30602d7fef0a281a75e001f36e1f"},
      {"data.pheno", "a331908d389e3593a1ac4d56772f3f5058b9838e283e45b2e72088dfe9d0adf1"},
      {"data.truth.json", "cefe507ea3f1b9c89735da5c0ca91c31536420a956aae68832b10ff81f2578b9"},
      {"data.txt", "4e6bf8d3e0d7eb4a3f43d2977cbd10662fb0228d30f189cbf4b69755ed178131"},
      {"data.vcf.gz", "f68ba261462d3c55cd3b78a9f453fba8674df74853ae4d6c61a87b7ff037d050"},
      {"data.vcf.gz.tbi", "a48e7fb118419c6aae03f257087558c052bb5a579fc93c139ecd712ca83c67de"}}},
    {"--cases 1500 --controls 1500 --snps 3000 --seed 7 --format text,plink,vcf.gz --generator philox --threads 2",
     {{"data.bed", "ba41eaeb5ecc09062808b25d45917ac1692ea1ade7a31d1f30a28893dcc3d679"},
      {"data.bim", "fcfc8a00577f94819ae5aaf6335ce44e3c085b75bea4650c035b82efc2b29edd"},
      {"data.fam", "b04ce7fce57060823af856b908413ae84b2f30602d7fef0a281a75e001f36e1f"},
      {"data.pheno", "a331908d389e3593a1ac4d56772f3f5058b9838e283e45b2e72088dfe9d0adf1"},
      {"data.truth.json", "ccabc380c7f63f5d25f52da9a2eae4586821433d9101858208aeea87b6a7ca0d"},
      {"data.txt", "6d90c0caac10a1233b7aefb1c67cf6ceef96fb2ed4d1bbeb241358e8669ef875"},
      {"data.vcf.gz", "406e9f01f005147b71433b6bb8285def0400b163973e9b57025baf3870656990"},
      {"data.vcf.gz.tbi", "89b05a8a7b2cf174188eb113dce0dfc36cab2c8abc07189a1b0aa41e7554b0dd"}}},
};

}  // namespace

TEST(Golden, EverySeededDataSetKeepsItsBytes) {
    for (const Golden& golden : kGolden) ExpectGolden(golden);
}
