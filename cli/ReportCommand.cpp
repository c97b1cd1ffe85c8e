#include "ReportCommand.h"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <future>

#include "Analysis.h"
#include "DataSet.h"
#include "Errors.h"
#include "ExitStatus.h"
#include "HelpText.h"
#include "Lines.h"
#include "Render.h"
#include "ResultFile.h"
#include "Scenario.h"
#include "ScenarioRun.h"

namespace tarvex::cli {

using namespace scenario;   // the exit statuses, scenarios and their runs

namespace {

bool SameFile(const std::string& a, const std::string& b) {
    std::error_code ignored;
    namespace fs = std::filesystem;
    if (fs::exists(a, ignored) && fs::exists(b, ignored)) return fs::equivalent(a, b, ignored);
    return fs::weakly_canonical(a, ignored) == fs::weakly_canonical(b, ignored);
}

// The files a report reads: the text file, the fileset's three, or the VCF and its phenotypes.
std::vector<std::string> InputFiles(const ReportOptions& o) {
    std::vector<std::string> files;
    if (report::IsVcf(o.dataSet)) {
        files.push_back(o.dataSet);
        files.push_back(report::VcfPrefix(o.dataSet) + ".pheno");
    } else if (report::IsPlinkFileset(o.dataSet)) {
        std::string prefix = o.dataSet;
        if (prefix.ends_with(".bed")) prefix.resize(prefix.size() - 4);
        for (const char* ext : {".bed", ".bim", ".fam"}) files.push_back(prefix + ext);
    } else {
        files.push_back(o.dataSet);
    }
    if (o.truth) files.push_back(*o.truth);
    return files;
}

}  // namespace

CLI::App* AddReportCommand(CLI::App& app, ReportOptions& o) {
    CLI::App* cmd = app.add_subcommand(
        "report", "Check a data set against its truth: one self-contained HTML page of checks and plots");
    Takes(cmd->add_option("dataset", o.dataSet, "A result text file, a PLINK fileset's prefix (PREFIX.bed/.bim/.fam), a .vcf, .vcf.gz or .bcf "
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
    std::vector<std::string> outputs{o.output};
    if (o.json) outputs.push_back(*o.json);
    if (o.json && SameFile(o.output, *o.json)) {
        Complain("report: the HTML report and --json name the same file");
        return kBadUsage;
    }
    for (const std::string& input : InputFiles(o))
        for (const std::string& output : outputs)
            if (SameFile(input, output)) {
                Complain(fmt::format("report: {} is an input; the report would overwrite it", output));
                return kBadUsage;
            }
    report::Analysis analysis;
    try {
        // the truth is read while the data set is counted; its SNPs' codes are taken after
        std::future<report::Truth> reading;
        if (o.truth) reading = std::async(std::launch::async, report::ReadTruth, *o.truth);
        std::optional<report::Truth> truth;
        const auto chosen = [&] {
            if (reading.valid()) truth = reading.get();
            return report::ChosenSnps(truth);
        };
        report::DataSetTally tally;
        try {
            // a text file's missing calls are written in the truth's missing code
            const auto missingCode = [&] {
                if (reading.valid()) truth = reading.get();
                return truth ? truth->missingCode : '\0';
            };
            tally = report::ReadDataSet(o.dataSet, chosen, static_cast<unsigned>(o.threads), missingCode);
        } catch (...) {
            if (reading.valid()) reading.wait();
            throw;
        }
        if (reading.valid()) chosen();   // a data set of no lines asks for none
        analysis = report::Analyse(o.dataSet, tally, truth, static_cast<unsigned>(o.threads));
    } catch (const Error& e) {   // a data set or a truth file that cannot be read, or memory
        Complain(fmt::format("report: {}", e.what()));
        return ExitStatusOf(e.kind());
    }
    try {
        // the report and its JSON take their places together, or neither does
        ResultFile html(o.output);
        const std::string page = report::ReportHtml(analysis);
        html.append(page.data(), page.size());
        std::vector<ResultFile*> files{&html};
        std::optional<ResultFile> json;
        if (o.json) {
            json.emplace(*o.json);
            const std::string text = report::ReportJson(analysis);
            json->append(text.data(), text.size());
            files.push_back(&*json);
        }
        ResultFile::CommitAll(files);
    } catch (const Error& e) {
        Complain(fmt::format("report: {}", e.what()));
        return ExitStatusOf(e.kind());
    }
    int failed = 0;
    for (const report::Verdict& v : analysis.verdicts) {
        std::printf("%s: %s: %s (p = %.4g)\n", v.within ? "within sampling error" : "NOT within sampling error",
                    v.check.c_str(), v.figure.c_str(), v.p);
        if (!v.within) ++failed;
    }
    std::printf("report written to %s\n", o.output.c_str());
    std::fflush(stdout);
    return failed > 0 ? kCheckFailed : kSucceeded;
}

}  // namespace tarvex::cli
