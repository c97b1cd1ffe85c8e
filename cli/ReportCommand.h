#pragma once
// `tarvex report`: a data set set against its truth, as one HTML page.
#include <optional>
#include <string>

namespace CLI {
class App;
}

namespace tarvex::cli {

struct ReportOptions {
    std::string dataSet;
    std::optional<std::string> truth;
    std::string output;
    std::optional<std::string> json;
    int threads = 0;
};

// Adds the subcommand to `app`; its options land in `options`.
CLI::App* AddReportCommand(CLI::App& app, ReportOptions& options);

// Writes the report; returns the exit status.
int RunReport(const ReportOptions& options);

}  // namespace tarvex::cli
