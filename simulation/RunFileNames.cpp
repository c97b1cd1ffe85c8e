#include "RunFileNames.h"

#include "PedigreeFile.h"
#include "ResultFile.h"
#include "LocalAncestryFile.h"
#include "TruthFile.h"

namespace tarvex {

std::vector<std::string> RunFileNames::all() const {
    std::vector<std::string> files = data;
    if (!truth.empty()) files.push_back(truth);
    if (!samples.empty()) files.push_back(samples);
    if (!ancestry.empty()) files.push_back(ancestry);
    if (!localAncestry.empty()) files.push_back(localAncestry);
    if (!pedigree.empty()) files.push_back(pedigree);
    return files;
}

RunFileNames RunFileNamesOf(const std::vector<FormatKind>& formats, const std::string& path, const StudyDesign& design,
                            bool truth, const std::string& truthPath) {
    RunFileNames names{OutputPaths(formats, path), "", "", "", "", ""};
    if (design.family.any() && !formats.empty() && !ResultFile::IsStream(path)) names.pedigree = PedigreePath(path);
    if (!truth || (truthPath.empty() && ResultFile::IsStream(path))) return names;
    names.truth = truthPath.empty() ? TruthPath(path) : truthPath;
    if (design.rowsNeedSamplesFile()) names.samples = SamplesPath(truthPath.empty() ? path : truthPath);
    if (!design.populations.empty()) names.ancestry = AncestryPath(truthPath.empty() ? path : truthPath);
    if (design.ancestryTracts) names.localAncestry = LocalAncestryPath(truthPath.empty() ? path : truthPath);
    return names;
}

}  // namespace tarvex
