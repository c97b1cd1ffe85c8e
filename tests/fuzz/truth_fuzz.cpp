// Any bytes as a truth file, read as the report reads it and as --from-truth
// makes its scenario again: read, or refused with an error of Tarvex's own
// that names the file. Anything else (a crash, a leak, another exception, a
// file beside it read) is a fault.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Errors.h"
#include "FromTruth.h"
#include "FuzzFile.h"
#include "TruthSchema.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = FuzzFolder() + "/d.truth.json";
    WriteFuzzFile(path, data, size);
    try {
        const tarvex::Truth truth = tarvex::ReadTruth(path, tarvex::TruthSnps::Read);
        if (truth.snps < 0 || std::ssize(truth.snpMafs) != truth.snps) std::abort();
    } catch (const tarvex::Error&) {
        // refused, with a reason: what bad input gets
    }
    try {
        tarvex::scenario::ScenarioFromTruth(path, TARVEX_VERSION);
    } catch (const tarvex::Error&) {
    }
    return 0;
}
