#pragma once
// The names of one run's files, from one rule: the checks made before any
// draw, the run that opens them and the list a caller is given of what was
// written all read this, so none of them can miss a file.
#include <string>
#include <vector>

#include "ResultFormat.h"
#include "Study.h"

namespace tarvex {

struct RunFileNames {
    std::vector<std::string> data;   // every format's, in the format table's order
    std::string truth;               // PREFIX.truth.json, or "" without one
    std::string samples;             // PREFIX.samples.tsv beside it, or "" without one
    std::string ancestry;            // PREFIX.ancestry.tsv beside it, with populations; else ""
    std::string localAncestry;       // PREFIX.msp.tsv beside it, with admixed populations on a panel; else ""
    std::string pedigree;            // PREFIX.pedigree.tsv beside a data set of families, or ""

    std::vector<std::string> all() const;
};

// The files of a run of a study of `design` written beside `path` in
// `formats`. The truth file is written where asked for (at `truthPath`, or
// beside the data set when that is empty) and beside files on disk only: a
// FIFO or a device has no "beside". The samples file goes with it when the
// rows are known by it alone (their order drawn, or each case's cause). A
// data set of families on disk has its pedigree beside it, truth file or not.
RunFileNames RunFileNamesOf(const std::vector<FormatKind>& formats, const std::string& path, const StudyDesign& design,
                            bool truth, const std::string& truthPath = "");

}  // namespace tarvex
