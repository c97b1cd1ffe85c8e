#include "Simulation.h"

#include <sys/stat.h>

#include <map>
#include <set>

#include "Cores.h"
#include "Errors.h"
#include "Genetics.h"
#include "LayOutRun.h"
#include "LocalAncestryFile.h"
#include "QuantitativeTrait.h"
#include "PedigreeFile.h"
#include "RunFileNames.h"
#include "RowOrder.h"
#include "RunShare.h"
#include "Text.h"
#include "ThreadPool.h"
#include "TruthFile.h"

namespace tarvex {

namespace {

void ListSummary(const RunDescription& run, MessageSink& out) {
    out.append("================================");
    out.append("The simulation parameters are shown below:");
    out.append("======== General Parameters ========");
    out.append(Line("The case size is: %d", run.cases));
    out.append(Line("The control size is: %d", run.controls));
    out.append(Line("The SNP number is: %d", run.snps));
    out.append(Line("The minimal MAF of random SNPs is: %f", run.mafLow));
    out.append(Line("The maximal MAF of random SNPs is: %f", run.mafHigh));
    out.append("File Name of the result is: " + run.fileName);

    out.append("========== LD Parameters ==========");
    for (const LdPairSpec& pair : run.pairs) {
        out.append("----------");
        ListLdPair(out, pair);
    }

    out.append("========== MD Parameters =========");
    for (const DiseaseModelSpec& model : run.models) {
        out.append("----------");
        out.append(Line("Number of MD model: %d ", model.number));
        for (int t = 0; t < model.k(); ++t) {
            out.append(Line("Position : %d ", model.positions[static_cast<std::size_t>(t)]));
            out.append(Line("MAF : %f ", model.mafs[static_cast<std::size_t>(t)]));
        }
        for (const double value : model.penetrance) out.append(Line("%d prevalence: %f  ", model.number, value));
    }
}

// A position a model holds that the current SNP count no longer covers.
bool PositionOutside(std::int32_t position, std::int32_t snps) {
    return position < 1 || position > snps;
}

// Why this run cannot be made as the inputs stand, or "" if it can.
std::string RefusalReason(const RunDescription& run) {
    if (run.cases < 0 || run.controls < 0 || run.snps < 0)
        return "The case size, the control size and the SNP number must not be negative; the run is stopped.";
    for (const LdPairSpec& pair : run.pairs)
        for (const std::int32_t position : {pair.anchor, pair.partner})
            if (PositionOutside(position, run.snps))
                return Line("LD model %d: position %d lies outside the %d SNPs; the run is stopped.", pair.number,
                            position, run.snps);
    for (const DiseaseModelSpec& model : run.models)
        for (const std::int32_t position : model.positions)
            if (PositionOutside(position, run.snps))
                return Line("MD model %d: position %d lies outside the %d SNPs; the run is stopped.", model.number,
                            position, run.snps);
    if (run.design.quantitative && run.design.heritability > 0 && !(GeneticMomentsOf(run).variance > 0))
        return Line("The models' values give a quantitative trait no genetic variance, so it cannot have the "
                    "heritability %f; the run is stopped.",
                    run.design.heritability);
    if (run.mafLow > run.mafHigh)
        return Line("The minimal MAF %f is above the maximal MAF %f; the run is stopped.", run.mafLow, run.mafHigh);
    return "";
}

// Two files of one run under one name would overwrite each other.
std::string SharedNameReason(const std::vector<std::string>& paths) {
    std::set<std::string> seen;
    for (const std::string& path : paths)
        if (!seen.insert(path).second)
            return Line("Two files of this run would both be %s; choose another output name. The run is stopped.",
                        path.c_str());
    return "";
}

// The files of one run: every format's, and the truth file. All are made before
// any draw, so that a name the system refuses costs nothing.
struct RunFiles {
    std::vector<std::unique_ptr<FormatWriter>> formats;
    std::unique_ptr<ResultFile> truth;
    std::unique_ptr<ResultFile> samples;   // each row's status and cause, where names do not tell them
    std::unique_ptr<ResultFile> ancestry;  // each individual's population and ancestry, with populations
    std::unique_ptr<ResultFile> localAncestry;   // each admixed haplotype's tracts, on a panel
    std::unique_ptr<ResultFile> pedigree;  // each family's members, for a data set of families
    FormatOptions options;

    void open(const std::vector<FormatKind>& kinds, const std::string& path, const RunDescription& run,
              const RunFileNames& names) {
        formats = OpenFormats(kinds, path, run, options);
        if (!names.truth.empty()) truth = std::make_unique<ResultFile>(names.truth);
        if (!names.samples.empty()) samples = std::make_unique<ResultFile>(names.samples);
        if (!names.ancestry.empty()) ancestry = std::make_unique<ResultFile>(names.ancestry);
        if (!names.localAncestry.empty()) localAncestry = std::make_unique<ResultFile>(names.localAncestry);
        if (!names.pedigree.empty()) pedigree = std::make_unique<ResultFile>(names.pedigree);
    }

    std::vector<ResultFile*> all() const {
        std::vector<ResultFile*> all;
        for (auto& format : formats)
            for (ResultFile* file : format->files()) all.push_back(file);
        if (truth) all.push_back(truth.get());
        if (samples) all.push_back(samples.get());
        if (ancestry) all.push_back(ancestry.get());
        if (localAncestry) all.push_back(localAncestry.get());
        if (pedigree) all.push_back(pedigree.get());
        return all;
    }

    // The data files' byte counts, for the truth file.
    std::vector<std::int64_t> bytes() const {
        std::vector<std::int64_t> counts;
        for (const auto& format : formats)
            for (const ResultFile* file : format->files()) {
                struct stat st{};
                counts.push_back(::stat(file->tempPath().c_str(), &st) == 0 ? st.st_size : -1);
            }
        return counts;
    }

    // All at once: a run that cannot move every file into place keeps the previous data set whole.
    void commit() { ResultFile::CommitAll(all()); }
};

// The truth file's list of SNPs (most of its bytes) made on a thread of the
// pool while the genotypes are laid out, where a core is left for it: the
// text formats lay out on two. It needs only the MAFs and the roles, known
// before the first tile. Held in memory, so not for a list of more than
// kAheadSnps SNPs (about 60 MB), which is written after the genotypes as before;
// nor for one of fewer than kAheadFrom, which takes less than handing it to a thread.
class TruthAhead {
public:
    static constexpr std::int64_t kAheadSnps = 1'000'000;
    static constexpr std::int64_t kAheadFrom = 10'000;

    explicit TruthAhead(const RunDescription* run) {
        if (run && run->snps >= kAheadFrom && run->snps <= kAheadSnps && UsableCores() > 2)
            m_making = StartOnPool([this, run] { m_lines = TruthSnpLines(*run); });
    }
    // The list, or null where it was not made ahead; a failure to make it is thrown here.
    const std::string* snpLines() {
        if (!m_making.valid()) return nullptr;
        m_making.wait();
        return &m_lines;
    }

private:
    std::string m_lines;
    PoolTask m_making;   // last: joined before the lines go
};

// The steps of a run shared by several processes that can fail on one of them
// end here: all go on, or all list the same failure and stop with it.
void Agree(RunShare* share, MessageSink& out, const std::string& path, std::string failure) {
    if (share) failure = share->agree(failure);
    if (failure.empty()) return;
    out.append(failure);
    throw FileError(path, failure);
}

// The processes other than the first open the first one's temporary files.
void JoinFiles(RunShare& share, RunFiles& files, const std::vector<FormatKind>& kinds, const std::string& path,
               const RunDescription& run, const RunFileNames& names, MessageSink& out) {
    std::vector<std::string> pairs;   // path, temporary, path, temporary, ...
    if (share.index() == 0)
        for (const ResultFile* file : files.all()) pairs.insert(pairs.end(), {file->path(), file->tempPath()});
    pairs = share.fromFirst(pairs);
    std::string failure;
    if (share.index() != 0) {
        std::map<std::string, std::string> temporaries;
        for (std::size_t i = 0; i + 1 < pairs.size(); i += 2) temporaries[pairs[i]] = pairs[i + 1];
        try {
            const ResultFile::Joining joining(std::move(temporaries));
            files.open(kinds, path, run, names);
        } catch (const FileError& e) {
            failure = e.what();
        }
    }
    Agree(&share, out, path, failure);
}

// Why the disk cannot take the run's files, or "" if it can. A FIFO or a device takes no room.
std::string SpaceReason(const RunFiles& files, const std::string& path) {
    std::int64_t bytes = 0, replaced = 0;
    for (const auto& format : files.formats) {
        bool onDisk = false;
        for (const ResultFile* file : format->files()) {
            onDisk = onDisk || !file->direct();
            replaced += file->replacedBytes();
        }
        if (onDisk) bytes += format->expectedBytes();
    }
    return SpaceRefusal(path, bytes, ResultFile::FreeBytesAt(path), replaced);
}

// Why the machine cannot hold what laying the files out needs, or "" if it can.
std::string MemoryReason(const RunFiles& files, unsigned threads) {
    std::int64_t least = 0, bytes = 0;
    for (const auto& format : files.formats) least += format->leastMemory(threads), bytes += format->expectedBytes();
    const std::int64_t available = AvailableMemory();
    if (available < 0 || least <= available) return "";
    if (threads == 1)   // nothing less to offer
        return Line("The run needs at least %d bytes of memory to lay its files out on 1 thread (and %d bytes of "
                    "disk), but this machine has %d available. The run is stopped.",
                    least, bytes, available);
    return Line("The run needs at least %d bytes of memory to lay its files out on %d threads (and %d bytes of disk), "
                "but this machine has %d available; fewer threads need less. The run is stopped.",
                least, static_cast<std::int64_t>(threads), bytes, available);
}

}  // namespace

std::string SpaceRefusal(const std::string& path, std::int64_t bytes, std::int64_t free, std::int64_t replaced) {
    if (free < 0 || bytes <= free) return "";
    if (replaced > 0 && bytes <= free + replaced)
        return Line("The result file %s needs %d bytes but its disk has only %d free; the %d bytes of the result it "
                    "replaces are freed only once the new one is complete, so remove the old result first. The run "
                    "is stopped.",
                    path.c_str(), bytes, free, replaced);
    if (replaced > 0)
        return Line("The result file %s needs %d bytes but its disk has only %d free, %d with the result it "
                    "replaces; the run is stopped.",
                    path.c_str(), bytes, free, free + replaced);
    return Line("The result file %s needs %d bytes but its disk has only %d free; the run is stopped.", path.c_str(),
                bytes, free);
}

RunOutcome Simulate(const Study& study, GeneratorPosition& at, const RunContext& context) {
    MessageSink& out = context.sink;
    GenotypeEngine& engine = context.engine ? *context.engine : DefaultEngine();

    RunDescription run = BeginRun(study, at);
    const auto number = static_cast<std::uint32_t>(context.run);
    DrawRows(study, number, run);
    ListSummary(run, out);

    const std::string& path = context.outputPath.empty() ? study.fileName : context.outputPath;
    const std::vector<FormatKind> formats = context.codes          ? std::vector<FormatKind>{}
                                            : context.formats.empty() ? std::vector<FormatKind>{FormatKind::Text}
                                                                      : context.formats;
    const RunFileNames names = RunFileNamesOf(formats, path, study.design, context.truth.has_value(), context.truthPath);
    RunShare* share = context.share && context.share->count() > 1 ? context.share : nullptr;
    for (const std::string& refusal : {RefusalReason(run), SharedNameReason(names.all())})
        if (!refusal.empty()) {
            out.append(refusal);
            return RunOutcome::Refused;
        }

    // With several processes the first creates the files, and the others open them once it has.
    const bool first = !share || share->index() == 0;
    RunFiles files;
    files.options = context.formatOptions;
    files.options.share = share;
    std::string failure, refusal;
    try {
        if (first) files.open(formats, path, run, names);
    } catch (const FileError& e) {
        if (!share) {
            out.append(e.what());
            throw;
        }
        failure = e.what();
    }
    Agree(share, out, path, failure);
    if (first) refusal = SpaceReason(files, path);
    if (first && refusal.empty()) refusal = MemoryReason(files, WorkerThreads(context.schedule.threads));
    if (share) refusal = share->agree(refusal);
    if (!refusal.empty()) {
        out.append(refusal);
        return RunOutcome::Refused;
    }
    if (share) JoinFiles(*share, files, formats, path, run, names, out);

    if (context.writeBack) context.writeBack();
    const std::uint32_t start = context.clock.milliseconds();

    out.append("  -------Random SNP Simulation");
    engine.fillInMafs(study, at, context.run);
    run.useMafs(at.snpMafs);
    DrawPopulations(run, number);
    engine.background(at, run);
    out.append("  Random SNPs OK!");
    if (context.writeBack) context.writeBack();

    // word for word, "Caustative" included: users and their scripts know the line
    out.append("  -------Caustative SNP Simulation");
    engine.diseaseModels(at, run);
    out.append(" MD Ok!");   // word for word, the capital k too

    out.append("  -------LD SNP Simulation");
    engine.ldPairs(at, run);
    out.append(" LD ok!");

    if (run.design.quantitative)
        MakeQuantitativeTraits(run, *engine.cleanCodeSource(), study.seed, number);

    const WritePart part = share ? WritePart{share->index(), share->count()} : WritePart{};
    TruthAhead truthAhead(files.truth && first ? &run : nullptr);
    try {
        if (context.codes) context.codes(engine, run);
        else LayOutRun(run, engine, files.formats, context.schedule, context.progress, part);
        if (files.truth && first)
            WriteTruth(*files.truth, run, *context.truth, formats, path, files.bytes(), truthAhead.snpLines());
        if (files.samples && first) WriteSamples(*files.samples, run);
        if (files.ancestry && first) WriteAncestry(*files.ancestry, run);
        if (files.localAncestry && first) WriteLocalAncestry(*files.localAncestry, run);
        if (files.pedigree && first) WritePedigree(*files.pedigree, run);
        if (!share) files.commit();
    } catch (const std::runtime_error& e) {
        if (!share) {
            if (dynamic_cast<const FileError*>(&e)) out.append(e.what());
            throw;
        }
        failure = e.what();
    }
    if (share) {
        // every share written: only then do the files take their places
        Agree(share, out, path, failure);
        try {
            if (first) files.commit();
        } catch (const FileError& e) {
            failure = e.what();
        }
        Agree(share, out, path, failure);
    }
    out.append("file saved!");

    const std::uint32_t end = context.clock.milliseconds();
    out.append(Line("Time : %d ms", static_cast<std::int32_t>(end - start)));
    return RunOutcome::Saved;
}

}  // namespace tarvex
