#pragma once
// A report from start to end: the truth read, the data set (files or arrays)
// tallied, the analysis made, and its HTML page and JSON written together.
// `tarvex report` and the Python module's report() are both this.
#include <optional>
#include <stdexcept>
#include <string>

#include "Analysis.h"
#include "ArrayTally.h"

namespace tarvex::report {

struct ReportJob {
    std::string dataSet;                     // the data set's path, or, with arrays, the name the report gives it
    std::optional<GenotypeArrays> arrays;    // the data set in memory, in place of its files
    std::optional<std::string> truth;        // its truth file
    std::optional<std::string> html, json;   // the files to write; none, no file
    unsigned threads = 0;                    // reading the data set; 0: one a core
};

// The job cannot be done as given (a data set or truth that cannot be read or
// do not agree, an output that names an input): what() says "report: " and why.
class ReportRefusal : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The page or its JSON could not be written; neither was.
class ReportWriteFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Does the job and returns its analysis. Throws ReportRefusal before anything
// is written, ArrayError for arrays that hold no data set, and ReportWriteFailure.
Analysis MakeReport(const ReportJob& job);

}  // namespace tarvex::report
