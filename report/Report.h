#pragma once
// A report from start to end: the truth read, the data set (files or arrays)
// tallied, the analysis made, and its HTML page and JSON written together.
// `tarvex report` and the Python module's report() are both this.
#include <optional>
#include <stdexcept>
#include <string>

#include "Analysis.h"
#include "ArrayTally.h"
#include "Errors.h"

namespace tarvex::report {

struct ReportJob {
    std::string dataSet;                     // the data set's path, or, with arrays, the name the report gives it
    std::optional<GenotypeArrays> arrays;    // the data set in memory, in place of its files
    std::optional<std::string> truth;        // its truth file
    std::optional<std::string> html, json;   // the files to write; none, no file
    unsigned threads = 0;                    // reading the data set; 0: one a core
};

// The job cannot be done as given: what() says "report: " and why, and its
// kind is the input file's (a data set or truth that cannot be read or do not
// agree) or the usage's (an output that names an input).
class ReportRefusal : public Error {
public:
    ReportRefusal(ErrorKind kind, const std::string& what) : Error(kind, what) {}
};

// The page or its JSON could not be written; neither was.
class ReportWriteFailure : public ErrorOf<ErrorKind::Output> {
public:
    using ErrorOf::ErrorOf;
};

// Does the job and returns its analysis. Throws ReportRefusal before anything
// is written, ArrayError for arrays that hold no data set, and ReportWriteFailure.
Analysis MakeReport(const ReportJob& job);

}  // namespace tarvex::report
