#include "DataSet.h"

#include <fmt/format.h>

#include <filesystem>

namespace tarvex::report {

DataSetTally ReadDataSet(const std::string& path, const ChooseSnps& chosen, unsigned threads,
                         const MissingCode& missingCode) {
    if (IsVcf(path)) return TallyVcfFile(path, chosen, threads);
    if (IsPlinkFileset(path)) return TallyBedFileset(path, chosen, threads);
    std::error_code ignored;
    if (!std::filesystem::exists(path, ignored))
        throw DataSetError(fmt::format("{}: no such file, and no PLINK fileset {}.bed/.bim/.fam", path, path));
    if (IsGametes(path)) return TallyGametesFile(path, chosen, missingCode);
    return TallyTextFile(path, chosen, threads, missingCode);
}

}  // namespace tarvex::report
