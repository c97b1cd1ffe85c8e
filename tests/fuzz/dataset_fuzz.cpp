// Any bytes as a data set the report reads: the first byte chooses a text
// file, a GAMETES table (the same name: its first line tells it), a VCF with
// its .pheno, a PLINK fileset whose .bed, .bim and .fam are the rest cut
// where the next bytes say, or a samples file of each row's cause. Read, or refused with an error of Tarvex's own; anything else (a
// crash, a leak, another exception, a tally that does not add up) is a fault.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "DataSet.h"
#include "Errors.h"
#include "FuzzFile.h"
#include "TruthFile.h"

namespace {

void Check(const tarvex::report::DataSetTally& t) {
    if (t.cases + t.controls + t.unknown != std::ssize(t.status)) std::abort();
    if (t.snps.size() != t.snpNames.size()) std::abort();
}

// A VCF and its .pheno from the bytes, cut where the first says.
std::string WriteVcf(const std::uint8_t* data, std::size_t size) {
    const std::string prefix = FuzzFolder() + "/d";
    if (size < 1) return prefix + ".vcf";
    const std::size_t rest = size - 1, vcf = rest * data[0] / 255;
    WriteFuzzFile(prefix + ".vcf", data + 1, vcf);
    WriteFuzzFile(prefix + ".pheno", data + 1 + vcf, rest - vcf);
    return prefix + ".vcf";
}

// The fileset's three files from the bytes: the .bed up to the first cut, the .bim to the second.
std::string WriteFileset(const std::uint8_t* data, std::size_t size) {
    const std::string prefix = FuzzFolder() + "/d";
    if (size < 2) return prefix;
    const std::size_t rest = size - 2;
    const std::size_t bed = rest * data[0] / 255, bim = bed + (rest - bed) * data[1] / 255;
    const std::uint8_t* at = data + 2;
    WriteFuzzFile(prefix + ".bed", at, bed);
    WriteFuzzFile(prefix + ".bim", at + bed, bim - bed);
    WriteFuzzFile(prefix + ".fam", at + bim, rest - bim);
    return prefix;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const int kind = data[0] % 4;
    if (kind == 3) {   // a samples file, of as many rows as the next byte says
        const std::string samples = FuzzFolder() + "/d.samples.tsv";
        if (size < 2) return 0;
        WriteFuzzFile(samples, data + 2, size - 2);
        try {
            if (tarvex::ReadSampleCauses(samples, data[1]).size() != data[1]) std::abort();
        } catch (const tarvex::Error&) {
        }
        return 0;
    }
    std::string path;
    if (kind == 2) {
        path = WriteFileset(data + 1, size - 1);
    } else if (kind == 1) {
        path = WriteVcf(data + 1, size - 1);
    } else {
        path = FuzzFolder() + "/d.txt";
        WriteFuzzFile(path, data + 1, size - 1);
    }
    const char missingCode = (data[0] >> 2) & 1 ? 'N' : '\0';
    try {
        Check(tarvex::report::ReadDataSet(path, [] { return std::vector<std::int32_t>{1, 2, 3}; }, 1 + (data[0] >> 3) % 2,
                                          [&] { return missingCode; }));
    } catch (const tarvex::Error&) {
        // refused, with a reason: what bad input gets
    }
    return 0;
}
