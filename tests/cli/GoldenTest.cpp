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
      {"data_1.truth.json", "673777d0cd4d847a541af6b0366638e6facd20850b4c25ca6a5d7c172c9e2310"},
      {"data_1.txt", "d815db0be406e8125a0987def3eb132757325e57244a1a4c6c7e272cc88ed9ba"},
      {"data_1.vcf", "a69202bc9e9148ac7efa4135a91d4c8cd181cc4c04d3f21a1e44f088ec308d2d"},
      {"data_1.vcf.gz", "42d5cb722c3ed65b705cf7cfbd8b3e17bf74ce90f20b5727062f099684772396"},
      {"data_1.vcf.gz.tbi", "e8dd209bc7a5faef793cbdf4bd352b834a7cc45a102f7426eafb182593f6882a"},
      {"data_2.bed", "7b193440268d592c39b0dda78e451f3821f3216920fb21a997b65c0a9019b6c8"},
      {"data_2.bim", "7c3b534610bcefb66b9bf50bc6f0356380c56e2f6f85bc69384efc135def6b24"},
      {"data_2.fam", "3de98eb90365ae31dec2272cb46ee0262b1aa833be2c2c54641537bcdea2c347"},
      {"data_2.gametes.tsv", "4878ef46829194e7b950bcd267d5f7416aad592a5c9fb7cfc8fc3d34c149ce64"},
      {"data_2.map", "6be26985ea92daf72b41a3c5d6930a63ca66b99a7826cebf0dc1422280a82c5f"},
      {"data_2.ped", "4b920fb600a77d4d6ab7c03123386331c523f78c0e846c74ed394e4fcca0cd4a"},
      {"data_2.pheno", "ade282d4e62db537f77630b5b523e06753d4f2ac14c2007f2537d99c085c88e6"},
      {"data_2.truth.json", "58780d59a8a95f48ca1f337c6c1ee47c4f25acc6345d217cf0b7253002ebeea1"},
      {"data_2.txt", "785a4637a4d34ba7005e83953c62b291d412158d5ff34dabf89ee2d7999b598b"},
      {"data_2.vcf", "aa1b72765f4d8e671189ce9c302b17a090d47430ac2b9f74a8254c680b734462"},
      {"data_2.vcf.gz", "64caab6e5e865b16d51e6f4fbd789fd36a894dd72cd3d4a8b011af247775bfdb"},
      {"data_2.vcf.gz.tbi", "0a74eb274bf9cf4b0a3d4f461590afe0e7737c69885b26bb7b8bf98cd406c6a0"}}},
    {"scenario.toml --threads 2",
     {{"data_1.bed", "72b6cac68230ecd92400148272c31685a77005720cc097cc2e18c6c1f27db979"},
      {"data_1.bim", "7c3b534610bcefb66b9bf50bc6f0356380c56e2f6f85bc69384efc135def6b24"},
      {"data_1.fam", "3de98eb90365ae31dec2272cb46ee0262b1aa833be2c2c54641537bcdea2c347"},
      {"data_1.gametes.tsv", "ed33c7959a9da1654d9f6aad70a92cf6e1cbadf28c1ed71fe96b871661304450"},
      {"data_1.map", "6be26985ea92daf72b41a3c5d6930a63ca66b99a7826cebf0dc1422280a82c5f"},
      {"data_1.ped", "7f27dc44e61026d5e35f9846c723c711640251eb1498c48b3e4a64d0701d4e1d"},
      {"data_1.pheno", "ade282d4e62db537f77630b5b523e06753d4f2ac14c2007f2537d99c085c88e6"},
      {"data_1.truth.json", "673777d0cd4d847a541af6b0366638e6facd20850b4c25ca6a5d7c172c9e2310"},
      {"data_1.txt", "d815db0be406e8125a0987def3eb132757325e57244a1a4c6c7e272cc88ed9ba"},
      {"data_1.vcf", "a69202bc9e9148ac7efa4135a91d4c8cd181cc4c04d3f21a1e44f088ec308d2d"},
      {"data_1.vcf.gz", "42d5cb722c3ed65b705cf7cfbd8b3e17bf74ce90f20b5727062f099684772396"},
      {"data_1.vcf.gz.tbi", "e8dd209bc7a5faef793cbdf4bd352b834a7cc45a102f7426eafb182593f6882a"},
      {"data_2.bed", "7b193440268d592c39b0dda78e451f3821f3216920fb21a997b65c0a9019b6c8"},
      {"data_2.bim", "7c3b534610bcefb66b9bf50bc6f0356380c56e2f6f85bc69384efc135def6b24"},
      {"data_2.fam", "3de98eb90365ae31dec2272cb46ee0262b1aa833be2c2c54641537bcdea2c347"},
      {"data_2.gametes.tsv", "4878ef46829194e7b950bcd267d5f7416aad592a5c9fb7cfc8fc3d34c149ce64"},
      {"data_2.map", "6be26985ea92daf72b41a3c5d6930a63ca66b99a7826cebf0dc1422280a82c5f"},
      {"data_2.ped", "4b920fb600a77d4d6ab7c03123386331c523f78c0e846c74ed394e4fcca0cd4a"},
      {"data_2.pheno", "ade282d4e62db537f77630b5b523e06753d4f2ac14c2007f2537d99c085c88e6"},
      {"data_2.truth.json", "58780d59a8a95f48ca1f337c6c1ee47c4f25acc6345d217cf0b7253002ebeea1"},
      {"data_2.txt", "785a4637a4d34ba7005e83953c62b291d412158d5ff34dabf89ee2d7999b598b"},
      {"data_2.vcf", "aa1b72765f4d8e671189ce9c302b17a090d47430ac2b9f74a8254c680b734462"},
      {"data_2.vcf.gz", "64caab6e5e865b16d51e6f4fbd789fd36a894dd72cd3d4a8b011af247775bfdb"},
      {"data_2.vcf.gz.tbi", "0a74eb274bf9cf4b0a3d4f461590afe0e7737c69885b26bb7b8bf98cd406c6a0"}}},
    {"scenario.toml --generator philox --threads 1",
     {{"data_1.bed", "e6212358055e084c06bbf14751de71d870c0a12c472fed41430a6ae0f86c5b49"},
      {"data_1.bim", "7c3b534610bcefb66b9bf50bc6f0356380c56e2f6f85bc69384efc135def6b24"},
      {"data_1.fam", "3de98eb90365ae31dec2272cb46ee0262b1aa833be2c2c54641537bcdea2c347"},
      {"data_1.gametes.tsv", "295958d8f5e9e2ad391a598101359b3d388f598a075d41ba4f73a74ba87a8e3f"},
      {"data_1.map", "6be26985ea92daf72b41a3c5d6930a63ca66b99a7826cebf0dc1422280a82c5f"},
      {"data_1.ped", "edf324a4b15176b828f1f549887a80941f9fd84b4ebe60de4f03e358a98dacad"},
      {"data_1.pheno", "ade282d4e62db537f77630b5b523e06753d4f2ac14c2007f2537d99c085c88e6"},
      {"data_1.truth.json", "3f9ef7e9ff416ffa3c853b70e591dc1c5b10790db98f1f6047cc552f1e15d4ec"},
      {"data_1.txt", "6e598acaa3f7b26d2f80a9b805e987554c587905188b69b69834bed6962b6447"},
      {"data_1.vcf", "882f8abfdfa2b3b36b78f8f74c1e0ae8bf33ec2090766c6afeea20c19dc5e4ed"},
      {"data_1.vcf.gz", "714dee69a2a40efcc2b5631b2ada366044c955db8c2d407026863c05d50c6c9c"},
      {"data_1.vcf.gz.tbi", "ceda6884daa1a1e1628d7a1c41101a346469f0be3939b0497cb2f33214e7854d"},
      {"data_2.bed", "fea06439081a09c89c1242aa63a8d8f395fe883484447bc24d56bf880156df09"},
      {"data_2.bim", "7c3b534610bcefb66b9bf50bc6f0356380c56e2f6f85bc69384efc135def6b24"},
      {"data_2.fam", "3de98eb90365ae31dec2272cb46ee0262b1aa833be2c2c54641537bcdea2c347"},
      {"data_2.gametes.tsv", "d64a5033577e38c8441dd54d7ef7837baac1691b91a38eb145a46a6b6053c225"},
      {"data_2.map", "6be26985ea92daf72b41a3c5d6930a63ca66b99a7826cebf0dc1422280a82c5f"},
      {"data_2.ped", "ee9ceadc137c74df51ae9aadcdd36254ce09b25747ca8b4d678ce05113055994"},
      {"data_2.pheno", "ade282d4e62db537f77630b5b523e06753d4f2ac14c2007f2537d99c085c88e6"},
      {"data_2.truth.json", "0c33b775a55fdab4c792079fe731ef7134ec47f6f11b7fbfe1df58ded7b61f25"},
      {"data_2.txt", "7087acc2bdb4d9747af6eac4e6976915580754573be93bbbdb360bad6f576ae9"},
      {"data_2.vcf", "1241c1ef860d542b61bec37ed1dc903b31a5a4a7f525a84f08d8e770714d361e"},
      {"data_2.vcf.gz", "2f5a6d0d701343f2e7b22cee6862dbb6bbd042ad58b728ecaf9f91697c8556c2"},
      {"data_2.vcf.gz.tbi", "0a74eb274bf9cf4b0a3d4f461590afe0e7737c69885b26bb7b8bf98cd406c6a0"}}},
    {"scenario.toml --generator philox --threads 2",
     {{"data_1.bed", "e6212358055e084c06bbf14751de71d870c0a12c472fed41430a6ae0f86c5b49"},
      {"data_1.bim", "7c3b534610bcefb66b9bf50bc6f0356380c56e2f6f85bc69384efc135def6b24"},
      {"data_1.fam", "3de98eb90365ae31dec2272cb46ee0262b1aa833be2c2c54641537bcdea2c347"},
      {"data_1.gametes.tsv", "295958d8f5e9e2ad391a598101359b3d388f598a075d41ba4f73a74ba87a8e3f"},
      {"data_1.map", "6be26985ea92daf72b41a3c5d6930a63ca66b99a7826cebf0dc1422280a82c5f"},
      {"data_1.ped", "edf324a4b15176b828f1f549887a80941f9fd84b4ebe60de4f03e358a98dacad"},
      {"data_1.pheno", "ade282d4e62db537f77630b5b523e06753d4f2ac14c2007f2537d99c085c88e6"},
      {"data_1.truth.json", "3f9ef7e9ff416ffa3c853b70e591dc1c5b10790db98f1f6047cc552f1e15d4ec"},
      {"data_1.txt", "6e598acaa3f7b26d2f80a9b805e987554c587905188b69b69834bed6962b6447"},
      {"data_1.vcf", "882f8abfdfa2b3b36b78f8f74c1e0ae8bf33ec2090766c6afeea20c19dc5e4ed"},
      {"data_1.vcf.gz", "714dee69a2a40efcc2b5631b2ada366044c955db8c2d407026863c05d50c6c9c"},
      {"data_1.vcf.gz.tbi", "ceda6884daa1a1e1628d7a1c41101a346469f0be3939b0497cb2f33214e7854d"},
      {"data_2.bed", "fea06439081a09c89c1242aa63a8d8f395fe883484447bc24d56bf880156df09"},
      {"data_2.bim", "7c3b534610bcefb66b9bf50bc6f0356380c56e2f6f85bc69384efc135def6b24"},
      {"data_2.fam", "3de98eb90365ae31dec2272cb46ee0262b1aa833be2c2c54641537bcdea2c347"},
      {"data_2.gametes.tsv", "d64a5033577e38c8441dd54d7ef7837baac1691b91a38eb145a46a6b6053c225"},
      {"data_2.map", "6be26985ea92daf72b41a3c5d6930a63ca66b99a7826cebf0dc1422280a82c5f"},
      {"data_2.ped", "ee9ceadc137c74df51ae9aadcdd36254ce09b25747ca8b4d678ce05113055994"},
      {"data_2.pheno", "ade282d4e62db537f77630b5b523e06753d4f2ac14c2007f2537d99c085c88e6"},
      {"data_2.truth.json", "0c33b775a55fdab4c792079fe731ef7134ec47f6f11b7fbfe1df58ded7b61f25"},
      {"data_2.txt", "7087acc2bdb4d9747af6eac4e6976915580754573be93bbbdb360bad6f576ae9"},
      {"data_2.vcf", "1241c1ef860d542b61bec37ed1dc903b31a5a4a7f525a84f08d8e770714d361e"},
      {"data_2.vcf.gz", "2f5a6d0d701343f2e7b22cee6862dbb6bbd042ad58b728ecaf9f91697c8556c2"},
      {"data_2.vcf.gz.tbi", "0a74eb274bf9cf4b0a3d4f461590afe0e7737c69885b26bb7b8bf98cd406c6a0"}}},
    {"--cases 1500 --controls 1500 --snps 3000 --seed 7 --format text,plink,vcf.gz --threads 2",
     {{"data.bed", "1659bc6df9c6113f1dd34a58152249e384ac892b7d2d3e5527fb38d3dbfef205"},
      {"data.bim", "fcfc8a00577f94819ae5aaf6335ce44e3c085b75bea4650c035b82efc2b29edd"},
      {"data.fam", "b04ce7fce57060823af856b908413ae84b2f30602d7fef0a281a75e001f36e1f"},
      {"data.pheno", "a331908d389e3593a1ac4d56772f3f5058b9838e283e45b2e72088dfe9d0adf1"},
      {"data.truth.json", "00b3eda924bb95f2f4a77fe86c19002ce35d96d1b93c0247fa0f7ecfbc9d176c"},
      {"data.txt", "4e6bf8d3e0d7eb4a3f43d2977cbd10662fb0228d30f189cbf4b69755ed178131"},
      {"data.vcf.gz", "781d96bf97d50bb3780876726a2d01d2439ec9b219bd063fbf559b2ee75ddd62"},
      {"data.vcf.gz.tbi", "bd58a5020cca53fa5d085acdd4e25181f4836f54416251f68d3bd67bf8dcb601"}}},
    {"--cases 1500 --controls 1500 --snps 3000 --seed 7 --format text,plink,vcf.gz --generator philox --threads 2",
     {{"data.bed", "ba41eaeb5ecc09062808b25d45917ac1692ea1ade7a31d1f30a28893dcc3d679"},
      {"data.bim", "fcfc8a00577f94819ae5aaf6335ce44e3c085b75bea4650c035b82efc2b29edd"},
      {"data.fam", "b04ce7fce57060823af856b908413ae84b2f30602d7fef0a281a75e001f36e1f"},
      {"data.pheno", "a331908d389e3593a1ac4d56772f3f5058b9838e283e45b2e72088dfe9d0adf1"},
      {"data.truth.json", "a7bd4058f94fddd73c93a6810a22f0e4a880221c5fa5faa5b18d5f979b922f97"},
      {"data.txt", "6d90c0caac10a1233b7aefb1c67cf6ceef96fb2ed4d1bbeb241358e8669ef875"},
      {"data.vcf.gz", "c5e238e9325eb4c2f28dd659a71979fb8cf547c093458cba98f41a6b52299572"},
      {"data.vcf.gz.tbi", "0063c6f86ebf9af753ad9255e6bf731b0a22920739522814fc284bb9acfee894"}}},
    // missing calls and errors: the gaps between touched calls in cells of 8 x 8 (the same on one thread)
    {"--cases 1500 --controls 1500 --snps 3000 --seed 7 --format text,plink,ped,vcf --generator philox "
     "--missing-rate 0.02 --error-rate 0.005 --missing-code N --threads 2",
     {{"data.bed", "f5f6b97681e354969f585218d07504b3aad78721bcf640a3f82dc2149a12a070"},
      {"data.bim", "fcfc8a00577f94819ae5aaf6335ce44e3c085b75bea4650c035b82efc2b29edd"},
      {"data.fam", "b04ce7fce57060823af856b908413ae84b2f30602d7fef0a281a75e001f36e1f"},
      {"data.map", "a8de36510341bc8e08d51629b82a4a3567b8942f5ec57c48594de3fecb436f6c"},
      {"data.ped", "c0034c8d00c36bdd78cb187580edfc8e8e8ef982940486b80827bcc0bb77c172"},
      {"data.pheno", "a331908d389e3593a1ac4d56772f3f5058b9838e283e45b2e72088dfe9d0adf1"},
      {"data.truth.json", "ffbe87a7f1c343364be2a6b9696c3036c64656f141ba20613c6c07d41f788bdc"},
      {"data.txt", "01e68342f729ab7e9f69b207f157bbfdb9f3daefaa4d62217d6adf9ae90e4ff3"},
      {"data.vcf", "32f2d005c1af35898d6a0f97fc49ae84f27567017e2495cabe1bbf5ec25e709d"}}},
    {"--cases 1500 --controls 1500 --snps 3000 --seed 7 --format bcf,bcf-u,vcf.gz --compressor isa-l --threads 2",
     {{"data.bcf", "bad3d7f759976ecb66098a4e2d28f1abc92873059edcb68212091dc32935e611"},
      {"data.bcf.csi", "c75912c937639d720d2404d61f6f71fa9c7100fd5dadd9658903bc7909bf4e48"},
      {"data.pheno", "a331908d389e3593a1ac4d56772f3f5058b9838e283e45b2e72088dfe9d0adf1"},
      {"data.truth.json", "ed774cd9e3d1427d505ea929f95d6ce9eb6c2b27c60a0f4e1dfbf315a83538b0"},
      {"data.u.bcf", "3852c090f131a27d9e68412fbec24e8f2192b658e134a02802d32b8d063de804"},
      {"data.vcf.gz", "6ac03abb659e104f066c46bac7ca5e6b88ddd1e020474302b901f0314ab3c608"},
      {"data.vcf.gz.tbi", "168cb3607ab92017881ea96148db96717cebde2d6b13e2eb7d16d6f4e2be5da7"}}},
};

}  // namespace

TEST(Golden, EverySeededDataSetKeepsItsBytes) {
    for (const Golden& golden : kGolden) ExpectGolden(golden);
}
