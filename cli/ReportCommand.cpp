#include "ReportCommand.h"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <cstdio>

#include "Errors.h"
#include "ExitStatus.h"
#include "HelpText.h"
#include "Lines.h"
#include "Report.h"
#include "Scenario.h"
#include "ScenarioRun.h"

namespace tarvex::cli {

using namespace scenario;   // the exit statuses, scenarios and their runs

CLI::App* AddReportCommand(CLI::App& app, ReportOptions& o) {
    CLI::App* cmd = app.add_subcommand(
        "report", "Check a data set against its truth: one self-contained HTML page of checks and plots");
    Takes(cmd->add_option("dataset", o.dataSet, "A result text file, a PLINK fileset's prefix (PREFIX.bed/.bim/.fam), a PLINK 2 "
                   "fileset's PREFIX.pgen (.pvar, .psam), a .bgen with its PREFIX.sample, a .vcf, .vcf.gz or .bcf "
                   "with its PREFIX.pheno, or a GAMETES table (PREFIX.gametes.tsv: Class or Trait)")
        ->required(), "FILE");
    Takes(cmd->add_option("--truth", o.truth, "The data set's PREFIX.truth.json; without it, what the data alone shows")
              ->check(CLI::ExistingFile),
          "FILE");
    Takes(cmd->add_option("-o,--output", o.output, "The HTML report to write")->required(), "FILE");
    Takes(cmd->add_option("--json", o.json, "Also write the figures as JSON to this file"), "FILE");
    Takes(cmd->add_option("--threads", o.threads, "Threads reading the data set (0: all cores)")
              ->check(CLI::Range(Limits::kThreads.low, Limits::kThreads.high)),
          "N", RangeWords(Limits::kThreads.low, Limits::kThreads.high));
    cmd->footer("Exit status: 0 every check within sampling error; 1 a check is not; 2 bad usage or input; 4 the "
                "report could not be written.");
    return cmd;
}

int RunReport(const ReportOptions& o) {
    report::Analysis analysis;
    try {
        analysis = report::MakeReport({o.dataSet, std::nullopt, o.truth, o.output, o.json, static_cast<unsigned>(o.threads)});
    } catch (const Error& e) {   // refused, or not written: the kind says which
        Complain(e.what());
        return ExitStatusOf(e.kind());
    }
    int failed = 0;
    for (const report::Verdict& v : analysis.verdicts) {
        if (v.byBound)   // its figure names the bound
            std::printf("%s: %s: %s\n", v.within ? "within its bound" : "NOT within its bound", v.check.c_str(),
                        v.figure.c_str());
        else
            std::printf("%s: %s: %s (p = %.4g)\n", v.within ? "within sampling error" : "NOT within sampling error",
                        v.check.c_str(), v.figure.c_str(), v.p);
        if (!v.within) ++failed;
    }
    std::printf("report written to %s\n", o.output.c_str());
    std::fflush(stdout);
    return failed > 0 ? kCheckFailed : kSucceeded;
}

}  // namespace tarvex::cli
