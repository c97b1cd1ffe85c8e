/*
 * Implements the "phenotype" command line, which turns its arguments into one request and has the
 * phenotypes made from it. The constructor binds options to fields that CLI11 fills during the
 * parse; run() then starts from a truth file or from a cohort with an optional scenario file, and
 * lays the options given over that. Overlay() does this by building a scenario that holds just
 * those options. Errors of the Error type, from reading as well as from drawing or writing, meet
 * in one handler that prints the message and picks the exit status.
 */
#include "PhenotypeCommand.h"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <cstdio>
#include <optional>

#include "Cores.h"
#include "ExitStatus.h"
#include "HelpText.h"
#include "Lines.h"
#include "Phenotype.h"
#include "Scenario.h"

namespace tarvex::cli {

using scenario::OptionValue;

// The scenario keys this subcommand takes as options, read as their keys read them.
struct PhenotypeCommand::Options {
    std::string cohort, scenarioFile, output, fromTruth;
    // Optional, so that an option not given leaves the scenario's own value alone; a given 0 still
    // counts as given.
    std::optional<std::int64_t> seed, runs, cases, controls, threads;
    std::optional<double> heritability, mean, sd;
    std::optional<std::string> controlsFrom, trait, format, shard;
    bool quiet = false, noTruth = false;
    std::int64_t availableMemory = -1;   // tests only
};

// CLI11 stores references to these fields and fills them at the parse, so Options lives on the
// heap until the destructor deletes it.
PhenotypeCommand::PhenotypeCommand(CLI::App& app) : m_options(new Options) {
    Options& o = *m_options;
    m_command = app.add_subcommand(
        "phenotype", "Put a scenario's models on a real cohort's genotypes: PREFIX.pheno, a column per replicate");
    CLI::App& c = *m_command;
    // Not marked as required, because --from-truth can supply the cohort; run() refuses the call
    // when both are absent.
    Takes(c.add_option("cohort", o.cohort, "A PLINK fileset's prefix or .bed, a fixed-width .pgen (with .pvar, .psam), "
                                            "a .vcf, .vcf.gz or .bcf"),
          "COHORT");
    Takes(c.add_option("scenario", o.scenarioFile, "Scenario file: seed, runs, cases and controls, trait, [[entry]] md "
                                                    "models whose SNPs are cohort IDs, chr:pos, or MAF bands")
              ->check(CLI::ExistingFile),
          "FILE");
    Takes(c.add_option("-o,--output", o.output, "Output prefix: PREFIX.pheno, PREFIX.truth.json (and each "
                                                "replicate's data set with --format)")
              ->required(),
          "PREFIX");
    Takes(c.add_option("--from-truth", o.fromTruth, "Draw a PREFIX.truth.json's phenotypes again, on its cohort")
              ->check(CLI::ExistingFile),
          "FILE");
    // The upper end is 2^32 - 1, the largest 32-bit unsigned value.
    Takes(c.add_option("--seed", o.seed, "Seed of the draws")->check(CLI::Range(0LL, 4294967295LL)), "N");
    Takes(c.add_option("--runs", o.runs, "Replicates, a column P1 .. PR each, from one read of the cohort")
              ->check(CLI::Range(Limits::kRuns.low, Limits::kRuns.high)),
          "N");
    Takes(c.add_option("--cases", o.cases, "Cases sampled among the affected members")
              ->check(CLI::Range(0, Limits::kIndividuals.high)),
          "N");
    Takes(c.add_option("--controls", o.controls, "Controls sampled among the unaffected (or, --controls-from population, "
                                                 "among every member but the cases)")
              ->check(CLI::Range(0, Limits::kIndividuals.high)),
          "N");
    Takes(c.add_option("--controls-from", o.controlsFrom, "unaffected (default) or population"), "NAME");
    Takes(c.add_option("--trait", o.trait, "case-control (default) or quantitative (the tables hold genotype values)"),
          "NAME");
    Takes(c.add_option("--heritability", o.heritability, "A quantitative trait's h2 in this cohort")->check(CLI::Range(0.0, 1.0)),
          "X");
    Takes(c.add_option("--mean", o.mean, "A quantitative trait's mean (default 0)"), "X");
    Takes(c.add_option("--sd", o.sd, "A quantitative trait's standard deviation (default 1)"), "X");
    Takes(c.add_option("--format", o.format, "Also the sampled study of each replicate as a data set, in these formats ("
                                             "those of tarvex simulate): PREFIX_r.bed/.bim/.fam, ..."),
          "LIST");
    Takes(c.add_option("--threads", o.threads, "Threads (default 0: as many as the work takes, up to the cores)")
              ->check(CLI::Range(0, 4096)),
          "N");
    // Taken as text and handed on under its scenario key. For example, 2/3 with 7 runs keeps the
    // replicates with (r - 1) mod 3 = 1, which are 2 and 5.
    Takes(c.add_option("--shard", o.shard, "I/N: only the replicates r with (r - 1) mod N = I - 1"), "I/N");
    c.add_flag("--quiet", o.quiet, "Nothing on standard output; only errors on standard error");
    c.add_flag("--no-truth", o.noTruth, "Write no PREFIX.truth.json");
    // An empty group name makes CLI11 leave the option out of the help, though it is still parsed.
    c.add_option("--test-available-memory", o.availableMemory)->group("");
    c.footer("Members with a missing call at a model SNP are excluded (-9 in every column, counted in the truth).\n"
             "Exit status: 0 done; 2 bad usage, scenario or cohort; 4 a replicate cannot be drawn from this cohort "
             "(too few affected) or a file cannot be written.");
}

PhenotypeCommand::~PhenotypeCommand() { delete m_options; }

bool PhenotypeCommand::parsed() const { return m_command->parsed(); }

namespace {

// The options given, as the keys' own values.
scenario::Scenario Overlay(const PhenotypeCommand::Options* o);

}  // namespace

// Call only after a parse in which parsed() is true. The order of the steps matters: the base
// request is read first, the options are laid over it, and only then is the work started.
int PhenotypeCommand::run() const {
    const Options& o = *m_options;
    PretendAvailableMemory(o.availableMemory);
    try {
        phenotype::PhenotypeRequest request;
        if (!o.fromTruth.empty()) {
            // Replaces the whole request, cohort included, so a cohort typed on the command line
            // has to be put in afterwards to win.
            request = phenotype::RequestFromTruth(o.fromTruth);
            if (!o.cohort.empty()) request.cohort = o.cohort;
        } else {
            if (o.cohort.empty()) throw scenario::ScenarioError("phenotype: give the cohort (or --from-truth FILE)");
            request.cohort = o.cohort;
            if (!o.scenarioFile.empty()) request.scenario = scenario::ReadScenario(o.scenarioFile);
        }
        // Must follow the reading of the truth or scenario file: done earlier, the values read
        // would overwrite the options.
        scenario::OverlayScenario(request.scenario, Overlay(&o));
        request.prefix = o.output;
        request.version = TARVEX_VERSION;
        StreamLines lines(stdout);
        NoLines none;
        // The cast gives both branches of the conditional the common type MessageSink, which two
        // different sink classes would not have by themselves.
        phenotype::MakePhenotypes(request, o.quiet ? static_cast<MessageSink&>(none) : lines);
        // Pushes buffered messages out before success is returned.
        std::fflush(stdout);
        return kSucceeded;
    } catch (const Error& e) {
        Complain(e.what());
        return ExitStatusOf(e.kind());
    }
}

namespace {

// Starts from a default scenario and sets only what was given, reading each value under its
// scenario key, so an option follows the same rules as the key in a file.
scenario::Scenario Overlay(const PhenotypeCommand::Options* o) {
    scenario::Scenario s;
    // Generic because the fields hold integers, numbers and texts. The test asks whether a value
    // is present and not whether it is nonzero, so "--cases 0" is passed on.
    const auto set = [&](const char* key, const auto& value) {
        if (value) scenario::SetFromOption(s, key, OptionValue(*value));
    };
    set("seed", o->seed);
    set("runs", o->runs);
    set("cases", o->cases);
    set("controls", o->controls);
    set("controls_from", o->controlsFrom);
    set("trait", o->trait);
    set("heritability", o->heritability);
    set("mean", o->mean);
    set("sd", o->sd);
    set("formats", o->format);
    set("shard", o->shard);
    set("threads", o->threads);
    // The two flags work in one direction only: they can silence the output or drop the truth
    // file, and when absent they leave the default of s untouched.
    if (o->quiet) s.quiet = true;
    if (o->noTruth) s.truth = false;
    return s;
}

}  // namespace

}  // namespace tarvex::cli
