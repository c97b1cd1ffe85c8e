#include "ScenarioRun.h"

#include <fmt/format.h>

#include <algorithm>

#include "Cores.h"
#include "Errors.h"
#include "ExactEngine.h"
#include "ModelEntry.h"
#include "PanelEngine.h"
#include "PanelEntries.h"
#include "Families.h"
#include "PhiloxEngine.h"
#include "ResultFile.h"
#include "RunFileNames.h"
#include "SavedScenario.h"
#include "StudyOf.h"
#include "TruthFile.h"

namespace tarvex::scenario {

namespace {

std::string PenetranceText(const std::vector<double>& values) {
    std::string text;
    for (double v : values) text += fmt::format("{}\n", v);   // shortest text that reads back exactly
    return text;
}

// Checks the entry's table as "Check" would with the entry's own K-way selection.
PenetranceVerdict CheckTable(SimulationState& state, MessageSink& out, const MdEntry& md) {
    if (md.penetranceFile) {
        state.m_penetranceFile = md.penetranceFile->string();
        return CheckPenetranceFile(state, out);
    }
    return CheckPenetranceText(state, out, PenetranceText(*md.penetrance));
}

bool ApplyMd(SimulationState& state, MessageSink& out, const MdEntry& md) {
    const int k = static_cast<int>(md.mafs.size());
    state.m_penetranceMode = 0;   // "Direct"
    state.m_kWaySel = k - 1;
    for (int t = 0; t < k; ++t) state.m_mdMaf[static_cast<std::size_t>(t)] = md.mafs[static_cast<std::size_t>(t)];
    state.m_mdPosMode = md.positions ? 1 : 0;
    if (md.positions)
        for (int t = 0; t < k; ++t) state.m_mdPos[static_cast<std::size_t>(t)] = (*md.positions)[static_cast<std::size_t>(t)];

    switch (CheckTable(state, out, md)) {
        case PenetranceVerdict::Passed:
        case PenetranceVerdict::AllZero:   // a valid, if inert, model
            break;
        default:
            return false;
    }
    return AddMdModel(state, out, nullptr) == EntryOutcome::Added;
}

// The dialog's words for a table of the wrong size name no number; a scenario's
// user is told how many values the table had and how many its model takes.
std::string CountOfTheTable(const Entry& entry, const SimulationState& state, const std::string& rejection) {
    const auto* md = std::get_if<MdEntry>(&entry.model);
    if (!md || rejection != "Error! Model line in txt error." || state.m_filePenetrance.size() < 1) return "";
    const int k = static_cast<int>(md->mafs.size());
    int cells = 1;
    for (int t = 0; t < k; ++t) cells *= 3;
    return fmt::format(" ({} values; a {}-way model, one MAF a SNP, takes 3^{} = {})",
                       state.m_filePenetrance.size() - 1, k, k, cells);
}

bool ApplyLd(SimulationState& state, MessageSink& out, const LdEntry& ld) {
    state.m_ldMode = ld.jointly ? 1 : 0;
    state.m_ldPosMode = ld.positions ? 1 : 0;
    if (ld.maf1) state.m_ldMaf1 = *ld.maf1;
    if (ld.maf2) state.m_ldMaf2 = *ld.maf2;
    if (ld.r2) state.m_ldR2 = *ld.r2;
    if (ld.positions) {
        state.m_ldPos1 = (*ld.positions)[0];
        state.m_ldPos2 = (*ld.positions)[1];
    }
    return AddLdModel(state, out, nullptr) == EntryOutcome::Added;
}

void ApplyGeneral(SimulationState& state, const Scenario& s) {
    if (s.cases) state.m_caseCount = *s.cases;
    if (s.controls) state.m_controlCount = *s.controls;
    if (s.snps) state.m_snpCount = *s.snps;
    if (s.mafLow) state.m_mafLow = *s.mafLow;
    if (s.mafHigh) state.m_mafHigh = *s.mafHigh;
    if (s.output) state.m_fileName = *s.output;
    if (s.quantitative.value_or(false)) {   // every individual a control of the codes' layout
        state.m_quantitative = true;
        state.m_caseCount = 0;
        if (s.individuals) state.m_controlCount = *s.individuals;
        else if (s.controls) state.m_controlCount = *s.controls;
    }
    if (const FamilyDesign family = FamilyDesignOf(s); family.any()) {   // the affected children are the cases
        state.m_caseCount = static_cast<std::int32_t>(family.count * family.affected);
        state.m_controlCount = static_cast<std::int32_t>(family.individuals() - family.count * family.affected);
    }
}

// Passes the lines on and keeps the last: the reason for a refusal goes into
// the error too, the only word on standard error under --quiet or with a log.
class KeepingLast : public MessageSink {
public:
    explicit KeepingLast(MessageSink& to) : m_to(to) {}
    void append(const std::string& line) override {
        m_to.append(line);
        last = line;
    }
    std::string last;

private:
    MessageSink& m_to;
};

}  // namespace

std::string NumberedOutput(const std::string& output, int run) {
    const std::filesystem::path path(output);
    std::filesystem::path numbered = path;
    numbered.replace_filename(fmt::format("{}_{}{}", path.stem().string(), run, path.extension().string()));
    return numbered.string();
}

namespace {

std::vector<FormatKind> FormatsOf(const Scenario& scenario) {
    return scenario.formats && !scenario.formats->empty() ? *scenario.formats : std::vector<FormatKind>{FormatKind::Text};
}

std::string OutputOf(const Scenario& scenario) {
    return scenario.output.value_or(DialogStartState().m_fileName);
}

// The panel engine's copying model as a scenario with a [panel] sets it, its defaults for what it leaves out.
CopyingModel ScenarioCopyingModel(const Scenario& s) {
    return CopyingModel{.ne = s.panel->ne.value_or(CopyingModel::kDefaultNe), .miscopy = s.panel->miscopy.value_or(-1)};
}

// Whether run `note.run`'s files beside `path` are whole, so that --resume
// passes over it; says so, or why it is made again. Processes that share the
// run go by the first one's finding.
bool IsComplete(const TruthNote& note, const std::vector<FormatKind>& formats, const std::string& path,
                RunShare* share, MessageSink& out) {
    std::string why = IncompleteReason(note, formats, path);
    if (share && share->count() > 1) why = share->fromFirst({why}).at(0);
    if (why.empty()) {
        out.append(fmt::format("Run {} is complete ({} and its truth file): not made again.", note.run, path));
        return true;
    }
    if (std::filesystem::exists(TruthPath(path)))
        out.append(fmt::format("Run {} is made again: {}.", note.run, why));
    return false;
}

}  // namespace

std::vector<std::string> RecipeLines(const Scenario& scenario, const Study& study) {
    Scenario recipe = GeneralScenario(study);
    recipe.seed = scenario.seed.value_or(1);
    recipe.runs = scenario.runs.value_or(1);
    recipe.formats = FormatsOf(scenario);
    // what the compressed bytes depend on, where there are any
    const auto& kinds = *recipe.formats;
    if (std::find(kinds.begin(), kinds.end(), FormatKind::VcfGz) != kinds.end() ||
        std::find(kinds.begin(), kinds.end(), FormatKind::Bcf) != kinds.end() ||
        std::find(kinds.begin(), kinds.end(), FormatKind::Bgen) != kinds.end()) {
        // the default compressor is left unsaid, as before there was a choice
        const Compressor compressor = scenario.compressor.value_or(Compressor::Libdeflate);
        if (compressor != Compressor::Libdeflate) recipe.compressor = compressor;
        recipe.compressionLevel = scenario.compressionLevel.value_or(DefaultLevel(compressor));
    }
    recipe.generator = study.generator;
    TakeKeysAsGiven(recipe, scenario);
    if (scenario.quantitative.value_or(false)) {
        recipe.quantitative = true;
        recipe.cases.reset();
        recipe.individuals = recipe.controls;
        recipe.controls.reset();
    }
    if (study.design.family.any()) {   // cases counts the families
        recipe.cases = static_cast<std::int32_t>(study.design.family.count);
        recipe.controls.reset();
    }
    if (recipe.panel) {
        recipe.snps.reset();   // the panel's
        // the panel and its map named from the truth file's folder, as --from-truth reads them
        const std::filesystem::path folder = std::filesystem::absolute(study.fileName).parent_path();
        const auto beside = [&](const std::filesystem::path& path) {
            return std::filesystem::proximate(std::filesystem::absolute(path), folder);
        };
        recipe.panel->file = beside(recipe.panel->file);
        if (recipe.panel->geneticMap) recipe.panel->geneticMap = beside(*recipe.panel->geneticMap);
        if (recipe.panel->populations) recipe.panel->populations = beside(*recipe.panel->populations);
    }
    const std::vector<DiseaseModelSpec>& models = study.models;
    std::size_t model = 0;   // each md entry added one model, in order
    for (Entry& entry : recipe.entries)
        if (auto* md = std::get_if<MdEntry>(&entry.model); md && model < models.size()) {
            md->penetranceFile.reset();
            md->penetrance = models[model].penetrance;
            if (study.panel) {   // the SNPs the entry named or drew, by place in the panel
                md->mafBands.reset();
                md->panelPositions.emplace();
                for (const std::int32_t p : models[model].positions) md->panelPositions->push_back(study.panel->place(p - 1));
                md->mafs = models[model].mafs;
            }
            ++model;
        }
    std::vector<std::string> lines;
    const std::string text = WriteScenario(recipe);
    for (std::size_t start = 0, end; start < text.size(); start = end + 1) {
        end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
    }
    return lines;
}

std::vector<std::string> RunTargets(const Scenario& scenario) {
    const int runs = scenario.runs.value_or(1);
    const Shard shard = scenario.shard.value_or(Shard{});
    const std::string output = OutputOf(scenario);
    const StudyDesign design = DesignOf(scenario);
    std::vector<std::string> targets;
    for (int r = 1; r <= runs; ++r) {
        if (!shard.makes(r)) continue;
        const std::string path = runs > 1 ? NumberedOutput(output, r) : output;
        for (std::string& file : RunFileNamesOf(FormatsOf(scenario), path, design, scenario.truth.value_or(true)).all())
            targets.push_back(std::move(file));
    }
    return targets;
}

std::string StreamRefusal(const Scenario& scenario, int processes) {
    const std::string output = OutputOf(scenario);
    if (!ResultFile::IsStream(output)) return "";
    const int runs = scenario.runs.value_or(1);
    const std::vector<std::string> files = OutputPaths(FormatsOf(scenario), output);
    std::string why;
    if (files != std::vector<std::string>{output})
        why = fmt::format("these formats make {} files named after it", files.size());
    else if (runs > 1) why = fmt::format("the {} runs would each need one", runs);
    else if (processes > 1) why = fmt::format("{} processes would write it at once", processes);
    else return "";
    return fmt::format("{} is a FIFO or a device, written front to back: it takes the one file (text) of one run "
                       "made by one process, but {}. Nothing was drawn.",
                       output, why);
}

Schedule ScheduleOf(const Scenario& scenario, std::string* capped) {
    const auto asked = static_cast<unsigned>(std::max(scenario.threads.value_or(0), 0));
    const unsigned threads = WorkerThreads(asked);
    if (capped && asked > threads)
        *capped = fmt::format("{} threads asked for, but this process may run on {} cores: using {} threads", asked,
                              threads, threads);
    return Schedule{asked == 0 ? 0u : threads};   // 0: the layout sizes the workers to the work
}

ExitStatus TargetsRefusal(const Scenario& scenario, int processes, const std::vector<std::string>& alsoWritten,
                          std::string& errors) {
    errors = StreamRefusal(scenario, processes);
    if (!errors.empty()) return kBadUsage;
    std::vector<std::string> targets = RunTargets(scenario);
    targets.insert(targets.end(), alsoWritten.begin(), alsoWritten.end());
    errors = ResultFile::TargetsRefusal(targets);
    return errors.empty() ? kSucceeded : kRunFailed;
}

std::vector<std::string> RemoveStaleFiles(const Scenario& scenario) { return ResultFile::RemoveStale(RunTargets(scenario)); }

ExitStatus RunScenario(const Scenario& scenario, const ScenarioRunOptions& given, std::string& errors) {
    KeepingLast out(given.out);
    std::unique_ptr<GenotypeEngine> ownEngine = given.engine ? nullptr : ScenarioEngine(scenario);
    ScenarioRunOptions options{out,           given.clock, given.engine ? given.engine : ownEngine.get(),
                               given.progress, given.version, given.share, given.starts,
                               given.schedule ? given.schedule : ScheduleOf(scenario), given.resume};
    options.codes = given.codes;
    options.truthPath = given.truthPath;
    SimulationState state = DialogStartState();
    ApplyGeneral(state, scenario);
    if (scenario.seed) state.m_random.srand(*scenario.seed);
    state.m_generator = scenario.generator.value_or(GeneratorKind::Exact);
    state.m_counterSeed = scenario.seed.value_or(1);

    std::vector<std::int32_t> panelSnps;   // the model SNPs the entries took
    if (scenario.panel) {
        try {
            state.m_panel = LoadPanel(scenario);
        } catch (const ScenarioError& e) {
            errors = e.what();
            return kRunFailed;
        }
        UsePanelSnps(state);
    }

    for (const Entry& entry : scenario.entries) {
        std::optional<MdEntry> resolved;
        if (state.m_panel) try {
                resolved = ResolvePanelEntry(scenario, entry, *state.m_panel, state, panelSnps);
            } catch (const ScenarioError& e) {
                errors = fmt::format("{}; nothing was written", e.what());
                return kEntryRejected;
            }
        const bool added = std::visit(
            [&](const auto& model) {
                if constexpr (std::is_same_v<std::decay_t<decltype(model)>, MdEntry>)
                    return ApplyMd(state, options.out, resolved ? *resolved : model);
                else
                    return ApplyLd(state, options.out, model);
            },
            entry.model);
        if (!added) {
            errors = fmt::format("{}:{}: entry {} was rejected; nothing was written: {}{}", scenario.source, entry.line,
                                 entry.number, out.last, CountOfTheTable(entry, state, out.last));
            return kEntryRejected;
        }
    }

    // where earlier runs of a saved dialog session left the generator and the MAFs
    if (scenario.randomState) state.m_random.setState(*scenario.randomState);
    if (scenario.snpMafs)
        for (std::size_t j = 0; j < scenario.snpMafs->size(); ++j) {
            const double maf = (*scenario.snpMafs)[j];
            const auto snp = static_cast<std::int64_t>(j) + 1;
            // a 0 draws anew, but leaves a MAF the entries set
            if (maf != 0 || snp >= state.m_snpMaf.size()) state.m_snpMaf.setGrow(snp, maf);
        }

    Study members = StudyOf(state);
    members.design = DesignOf(scenario);
    if (state.m_panel && !members.design.populations.empty()) try {
            AssignPanelPopulations(scenario, *state.m_panel, members.design.populations);
        } catch (const ScenarioError& e) {
            errors = e.what();
            return kRunFailed;
        }
    const Study study = std::move(members);
    GeneratorPosition at = TakePosition(state);
    const std::vector<std::string> recipe = RecipeLines(scenario, study);
    const int runs = scenario.runs.value_or(1);
    const Shard shard = scenario.shard.value_or(Shard{});
    const ExactRunStarts exact;
    const CounterRunStarts counter;
    const RunStarts& starts = options.starts                                 ? *options.starts
                              : study.generator == GeneratorKind::Philox ? static_cast<const RunStarts&>(counter)
                                                                             : exact;
    int next = 1;   // the run the state stands at the start of
    const auto noteOf = [&](int r) {
        TruthNote note{options.version, scenario.seed.value_or(1), GeneratorName(study.generator), r, runs, recipe, {}};
        if (study.panel) {   // the copying model as ScenarioEngine gives it to the panel engine
            const CopyingModel model = ScenarioCopyingModel(scenario);
            note.copying = TruthNote::Copying{model.ne, MiscopyRate(model, study.panel->haplotypes)};
        }
        return note;
    };
    for (int r = 1; r <= runs; ++r) {
        if (!shard.makes(r)) continue;
        const std::string path = runs > 1 ? NumberedOutput(study.fileName, r) : study.fileName;
        if (options.resume && IsComplete(noteOf(r), FormatsOf(scenario), path, options.share, out)) continue;
        try {
            starts.skip(study, at, next, r - next);
        } catch (const std::runtime_error& e) {   // as the run before would have failed
            errors = fmt::format("run {} failed: {}", r, e.what());
            return kRunFailed;
        }
        next = r + 1;
        RunContext context(options.out, options.clock, options.engine);
        context.schedule = *options.schedule;
        context.progress = options.progress;
        context.run = r;
        context.share = options.share;
        context.codes = options.codes;
        context.truthPath = options.truthPath;
        if (runs > 1) context.outputPath = path;
        if (scenario.formats) context.formats = *scenario.formats;
        if (scenario.compressor) {
            context.formatOptions.compressor = *scenario.compressor;
            context.formatOptions.compressionLevel = DefaultLevel(*scenario.compressor);
        }
        if (scenario.compressionLevel) context.formatOptions.compressionLevel = *scenario.compressionLevel;
        if (scenario.truth.value_or(true)) context.truth = noteOf(r);
        try {
            if (Simulate(study, at, context) == RunOutcome::Refused) {
                errors = fmt::format("run {} was not made: {}", r, out.last);
                return kRunFailed;
            }
        } catch (const std::runtime_error& e) {   // invalid argument, out of memory, file
            errors = fmt::format("run {} failed: {}", r, e.what());
            return kRunFailed;
        }
    }
    return kSucceeded;
}

std::unique_ptr<GenotypeEngine> ScenarioEngine(const Scenario& s) {
    // families and relatives copy a panel where there is one, under its copying model
    const CopyingModel copying = s.panel ? ScenarioCopyingModel(s) : CopyingModel{};
    if (s.families) return std::make_unique<FamilyEngine>(s.seed.value_or(1), copying);
    if (s.relatives) return std::make_unique<RelativesEngine>(s.seed.value_or(1), copying);
    if (s.panel) return std::make_unique<PanelEngine>(s.seed.value_or(1), ScenarioCopyingModel(s));
    if (s.generator == GeneratorKind::Philox) return std::make_unique<PhiloxEngine>(s.seed.value_or(1));
    return std::make_unique<ExactEngine>();
}

}  // namespace tarvex::scenario
