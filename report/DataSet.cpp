#include "DataSet.h"

#include <fmt/format.h>

#include <filesystem>

namespace tarvex::report {

DataSetTally ReadDataSet(const std::string& path, const ChooseSnps& chosen, unsigned threads,
                         const MissingCode& missingCode) {
    if (IsVcf(path)) return TallyVcfFile(path, chosen, threads);
    if (IsBgen(path)) return TallyBgenFile(path, chosen, threads);
    // a prefix of both filesets reads the .bed's, as before PLINK 2's was written
    if (IsPlinkFileset(path)) return TallyBedFileset(path, chosen, threads);
    if (IsPgenFileset(path)) return TallyPgenFileset(path, chosen, threads);
    std::error_code ignored;
    if (!std::filesystem::exists(path, ignored))
        throw DataSetError(fmt::format("{}: no such file, and no PLINK fileset {}.bed/.bim/.fam", path, path));
    if (path.ends_with(".ped"))   // its lines would read as a text file's, and fail on the first name
        throw DataSetError(fmt::format("{}: a PLINK .ped is not read here; give its fileset (plink --file {} "
                                       "--make-bed, or simulate with --format plink) or the text file",
                                       path, path.substr(0, path.size() - 4)));
    if (IsGametes(path)) return TallyGametesFile(path, chosen, missingCode);
    return TallyTextFile(path, chosen, threads, missingCode);
}

}  // namespace tarvex::report
