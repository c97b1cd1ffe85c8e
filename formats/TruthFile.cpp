/*
 * Writes the JSON truth of a simulated run and its side tables, and reads them back to tell
 * whether a run's output is complete or to recover the recipe that made it. WriteTruth has TruthOf
 * gather the run, its models, populations, panel and families into one Truth, which is then
 * written as a document. The paths of truth and side files derive from the output name, so writing
 * and checking agree on them. IncompleteReason compares a stored truth with the files on disk,
 * which is why the data files' lengths must be known when the truth is written.
 */
#include "TruthFile.h"

#include <fmt/format.h>

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "FormatFiles.h"
#include "LocalAncestryFile.h"
#include "Genetics.h"
#include "PedigreeFile.h"
#include "Penetrance.h"

namespace tarvex {

namespace {

// A truth file is a few megabytes: written 64 KiB at a time it costs 16 pages
// of buffer, not 256.
constexpr std::size_t kTruthFlush = std::size_t{64} << 10;

// A model as its truth gives it: its table's prevalence and heritability, and
// with a reference panel each of its SNPs' tags.
TruthModel ModelTruth(const DiseaseModelSpec& drawn, const Panel* panel) {
    const PenetranceSummary summary = SummarizePenetrance(drawn.mafs, drawn.penetrance);
    TruthModel model;
    model.number = drawn.number;
    model.positions = drawn.positions;
    model.mafs = drawn.mafs;
    model.penetrance = drawn.penetrance;
    model.prevalence = summary.prevalence;
    model.heritability = summary.heritability;
    // Without a panel the model keeps empty ids and tags, since both are filled from the panel's
    // SNPs below.
    if (!panel) return model;
    for (const std::int32_t position : drawn.positions) {
        // Model positions count from 1, while TagsOf and panel->snps count from 0. A model SNP at
        // position 5 is looked up as 4, and a tag found at index 7 is written as SNP 8. The
        // distance written with a tag is signed: it is negative where the tag lies before the
        // model's SNP.
        const std::int64_t s = position - 1;
        std::vector<TruthTag> tags;
        for (const Tag& tag : TagsOf(*panel, s))
            tags.push_back({static_cast<std::int32_t>(tag.snp + 1), PanelSnpName(*panel, tag.snp + 1),
                            panel->snps[static_cast<std::size_t>(tag.snp)].position -
                                panel->snps[static_cast<std::size_t>(s)].position,
                            tag.r2});
        model.ids.push_back(PanelSnpName(*panel, position));
        model.tags.push_back(std::move(tags));
    }
    return model;
}

// Each population's own version of the model: its MAFs, its table, its K and h².
std::vector<TruthPopulationModel> PopulationModelTruths(const RunDescription& run, std::size_t m) {
    std::vector<TruthPopulationModel> models;
    // A run without population draws has no versions of its own to report, and the empty list says
    // so. Otherwise the draws are indexed by population first and by model second, in the order of
    // design.populations.
    if (!run.populationDraws) return models;
    for (std::size_t k = 0; k < run.design.populations.size(); ++k) {
        const DiseaseModelSpec& own = run.populationDraws->models[k][m];
        const PenetranceSummary summary = SummarizePenetrance(own.mafs, own.penetrance);
        models.push_back({run.design.populations[k].name, own.mafs, own.penetrance, summary.prevalence,
                          summary.heritability});
    }
    return models;
}

std::vector<TruthPopulation> PopulationTruths(const std::vector<PopulationSpec>& populations) {
    std::vector<TruthPopulation> truths;
    for (const PopulationSpec& p : populations) {
        TruthPopulation truth{.name = p.name, .cases = p.cases, .controls = p.controls, .fst = std::nullopt,
                              .ancestry = {}, .ancestrySd = std::nullopt, .generations = p.generations,
                              .prevalence = p.prevalence};
        // ancestrySd is given for admixed populations and fst for the others, and there only above
        // zero. An fst left unset therefore means that none applies, not that it was measured as
        // 0.
        if (p.admixed()) truth.ancestrySd = p.ancestrySd;
        else if (p.fst > 0) truth.fst = p.fst;   // none with a panel: its haplotypes are the population's
        // A source refers to its population by index into this same list; the truth holds the name
        // instead, so a reader needs no knowledge of the order.
        for (const AncestrySource& source : p.ancestry)
            truth.ancestry.emplace_back(populations[static_cast<std::size_t>(source.population)].name, source.share);
        truths.push_back(std::move(truth));
    }
    return truths;
}

TruthPair PairTruth(const LdPairSpec& pair) {
    return {pair.number, pair.anchor, pair.partner, pair.anchorMaf, pair.partnerMaf, pair.r2,
            MaxR2(pair.anchorMaf, pair.partnerMaf)};
}

// The reference panel: where it is from the truth file, its checksum, region
// and map, and the copying model the run drew with.
TruthPanel PanelTruth(const Panel& panel, const TruthNote& note, const std::string& output) {
    // Both paths are made absolute before they are compared, because the panel's path may be
    // relative to the working directory and not to the truth file. With the truth in /d/out, a
    // panel at /d/ref/p.vcf is written as ../ref/p.vcf, which stays valid if /d is moved as a
    // whole.
    const std::filesystem::path folder = std::filesystem::absolute(TruthPath(output)).parent_path();
    const auto beside = [&](const std::string& path) {
        return std::filesystem::proximate(std::filesystem::absolute(path), folder).generic_string();
    };
    // The genetic map is a path only if it was read from a file; for other sources the same field
    // holds a description of the map, which must not be opened as a file.
    TruthPanel truth{.file = beside(panel.options.file),
                     .sha256 = FileSha256(panel.options.file),
                     .region = panel.options.region,
                     .minMaf = panel.options.minMaf,
                     .geneticMap = panel.mapSource == MapSource::File ? beside(panel.options.geneticMap)
                                                                      : MapDescription(panel),
                     .haplotypes = panel.haplotypes,
                     .snps = panel.snpCount()};
    // The copying parameters come from the note, not from the panel, and stay at their defaults
    // where the note has none.
    if (note.copying) {
        truth.ne = note.copying->ne;
        truth.miscopy = note.copying->miscopy;
    }
    return truth;
}

}  // namespace

std::string TruthPath(const std::string& output) { return OutputPrefix(output) + ".truth.json"; }

std::string SamplesPath(const std::string& output) { return OutputPrefix(output) + ".samples.tsv"; }

std::string AncestryPath(const std::string& output) { return OutputPrefix(output) + ".ancestry.tsv"; }

// The run must have populationDraws, which is read here without a test. Rows follow the order of
// the data set, one column per population in the order of the design.
void WriteAncestry(ResultFile& file, const RunDescription& run) {
    const std::vector<PopulationSpec>& populations = run.design.populations;
    const std::size_t width = populations.size();
    const std::vector<double>& proportions = run.populationDraws->proportions;
    Appender out(file, kTruthFlush);
    out.add("individual\tpopulation");
    for (const PopulationSpec& p : populations) out.format("\t{}", p.name);
    out.add("\n");
    for (std::int64_t row = 1; row <= run.individuals(); ++row) {
        // Rows count from 1 in file order, while i is the individual's index in the draws, from 0.
        // Names belong to the row, population and proportions to the individual; mixing the two
        // would go unnoticed until the rows are reordered.
        const std::int64_t i = run.individualOf(row);
        const auto k = static_cast<std::size_t>(run.populationOf(i));
        out.format("{}\t{}", run.nameOf(row), populations[k].name);
        for (std::size_t c = 0; c < width; ++c) {
            // The proportions are one flat table, a row of `width` shares per individual: with 3
            // populations, individual 2 and column 1 are at 2 * 3 + 1 = 7. An empty table means
            // nobody is mixed, so each individual gets 1 for the own population and 0 elsewhere.
            const double share = proportions.empty() ? (c == k ? 1.0 : 0.0) : proportions[static_cast<std::size_t>(i) * width + c];
            out.format("\t{}", share);
        }
        out.add("\n");
    }
    out.flush();
}

void WriteSamples(ResultFile& file, const RunDescription& run) {
    Appender out(file, kTruthFlush);
    out.add("id\tstatus\tcause\n");
    for (std::int64_t i = 1; i <= run.individuals(); ++i) {
        const IndividualName name = run.nameOf(i);
        // the model that caused a case, where the models share the cases
        const std::int64_t individual = run.individualOf(i);
        // causes is indexed by individual, not by row, and may be shorter than the individuals or
        // empty. A case beyond its end gets the same "." as a control, which ReadSampleCauses
        // turns into 0.
        if (name.isCase && individual < std::ssize(run.causes))
            out.format("{}\tcase\t{}\n", name, run.causes[static_cast<std::size_t>(individual)]);
        else out.format("{}\t{}\t.\n", name, name.isCase ? "case" : "control");
    }
    out.flush();
}

// Returns one model number per row in file order, with 0 where no cause is given. The result has
// exactly `rows` entries; a file with fewer or more is refused, as causes would otherwise be laid
// against the wrong individuals.
std::vector<int> ReadSampleCauses(const std::string& path, std::size_t rows) {
    // Tested before the file is opened, because opening a named pipe that has no writer would
    // block. A path that does not exist passes here and fails at the open below, with its own
    // message.
    if (std::filesystem::exists(path) && !std::filesystem::is_regular_file(path))
        throw TruthError(fmt::format("{}: not a regular file (the truth names it for each case's cause)", path));
    std::ifstream in(path);
    if (!in) throw TruthError(fmt::format("{}: cannot be read (the truth names it for each case's cause)", path));
    std::vector<int> causes;
    std::string line;
    std::getline(in, line);   // id, status, cause
    for (int number = 2; std::getline(in, line); ++number) {
        // The extra entry makes the size rows + 1, which the check after the loop reports as
        // "more". Without it, stopping here would look like an exact match.
        if (causes.size() == rows) {   // more rows than the data set's: no need to read them all
            causes.push_back(0);
            break;
        }
        const auto tab = line.find_last_of('\t');
        // The cause is whatever follows the last tab, so columns added before it do no harm. A
        // line without a tab, even a blank one, has an empty cause and still counts as a row.
        const std::string_view cause = tab == std::string::npos ? std::string_view() : std::string_view(line).substr(tab + 1);
        int model = 0;
        if (cause != "." && !cause.empty()) {
            const auto [end, error] = std::from_chars(cause.data(), cause.data() + cause.size(), model);
            // The number must fill the whole field and lie from 1 to 255: "3x", "0" and "256" are
            // all refused. Zero cannot be written as a number because it stands for no cause in
            // the result.
            if (error != std::errc() || end != cause.data() + cause.size() || model < 1 || model > 255)
                throw TruthError(fmt::format("{}:{}: the cause '{}' is no model's number", path, number, cause));
        }
        causes.push_back(model);
    }
    if (causes.size() != rows)
        throw TruthError(fmt::format("{}: {} rows, where the data set has {} individuals", path,
                                     causes.size() > rows ? "more" : std::to_string(causes.size()), rows));
    return causes;
}

namespace {

// A name beside the truth file, without the folder it was given in.
std::string Beside(const std::string& path) {
    // "a/b/run.txt" becomes "run.txt", and a name without a slash stays as it is. The truth thus
    // remains right when the folder is moved together with its files.
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The truth of a run, as the schema holds it: all but its SNPs, which are
// written from the run a line at a time.
// Each family's members and the expected kinship of every pair of them.
TruthFamilies FamiliesTruth(const RunDescription& run, const std::string& pedigree) {
    const FamilyDesign& design = run.design.family;
    TruthFamilies truth{.design = std::string(FamilyKindName(design.kind)),
                        .count = design.count,
                        .children = design.children,
                        .affected = design.affected,
                        .pedigree = pedigree};
    const auto status = [](int s) { return s == 2 ? "affected" : s == 1 ? "unaffected" : "unknown"; };
    truth.list.reserve(static_cast<std::size_t>(design.count));
    for (std::int64_t f = 1; f <= design.count; ++f) {
        TruthFamily family{.id = fmt::format("fam{}", f)};
        std::vector<IndividualName> names;
        // Families are numbered from 1 and slots from 0. RowOfMember turns the two into the row
        // whose name the data files carry.
        for (int slot = 0; slot < design.size(); ++slot) names.push_back(run.nameOf(RowOfMember(design, f, slot)));
        for (const IndividualName& name : names)
            family.members.push_back({fmt::format("{}", name), std::string(RoleName(name.member.role())),
                                      status(name.status()), run.sexOf(name.member)});
        // names and family.members were filled in the same order, so one index serves both.
        // Starting b after a lists each pair once and nobody with themselves: a family of 4 gives
        // 6 pairs.
        for (std::size_t a = 0; a < names.size(); ++a)
            for (std::size_t b = a + 1; b < names.size(); ++b)
                family.kinship.push_back({family.members[a].id, family.members[b].id,
                                          ExpectedKinship(names[a].member, names[b].member)});
        truth.list.push_back(std::move(family));
    }
    return truth;
}

// `bytes` holds the file lengths in the order of OutputPaths and may be shorter than that list.
// The steps below depend on their order: shares and population versions are added to models
// already pushed, and later sections replace values set by earlier ones.
Truth TruthOf(const RunDescription& run, const TruthNote& note, const std::vector<FormatKind>& formats,
              const std::string& output, const std::vector<std::int64_t>& bytes) {
    Truth truth;
    truth.version = note.version;
    truth.seed = note.seed;
    truth.generator = note.generator;
    truth.run = note.run;
    truth.runs = note.runs;
    truth.recipe = note.recipe;
    truth.cases = run.cases;
    truth.controls = run.controls;
    truth.snps = run.snps;
    truth.mafLow = run.mafLow;
    truth.mafHigh = run.mafHigh;
    truth.output = Beside(run.fileName);
    for (const FormatKind kind : formats) truth.formats.emplace_back(FormatName(kind));
    for (const std::string& path : OutputPaths(formats, output)) {
        truth.files.push_back(Beside(path));
        // The name has just been pushed, so size() - 1 is this file's index in bytes. A missing or
        // negative length is left out of the truth, and IncompleteReason then reports that file as
        // having no length given.
        if (truth.files.size() <= bytes.size() && bytes[truth.files.size() - 1] >= 0)
            truth.fileBytes.emplace_back(truth.files.back(), bytes[truth.files.size() - 1]);
    }
    for (const DiseaseModelSpec& model : run.models) truth.models.push_back(ModelTruth(model, run.panel.get()));
    for (const LdPairSpec& pair : run.pairs) truth.pairs.push_back(PairTruth(pair));
    if (run.panel) truth.panel = PanelTruth(*run.panel, note, output);
    if (run.design.quantitative)
        truth.trait = TruthTrait{run.design.heritability, run.design.traitMean, run.design.traitSd, run.geneticVariance, run.realisedHeritability};
    truth.unaffectedControls = run.design.unaffectedControls;
    // Naming the samples file here makes IncompleteReason require it: once rows are reordered,
    // their order can be learned from that file alone.
    if (run.reordered()) truth.orderSamples = Beside(SamplesPath(output));
    if (!run.design.shares.empty()) {
        truth.samplesPath = Beside(SamplesPath(output));
        truth.others = run.design.unaffectedControls ? "P(g | control)" : "P(g)";
        // Stops at the shorter of the two lists, so a model without a share keeps its default.
        for (std::size_t m = 0; m < run.design.shares.size() && m < truth.models.size(); ++m) truth.models[m].share = run.design.shares[m];
    }
    truth.missingRate = run.design.missingRate;
    truth.errorRate = run.design.errorRate;
    truth.missingCode = run.design.missingCode;
    if (!run.design.populations.empty()) {
        truth.format = kPopulationsTruthFormat;
        truth.populations = PopulationTruths(run.design.populations);
        if (run.design.family.any())
            for (TruthPopulation& p : truth.populations) p.members = p.cases * run.design.family.size();
        truth.ancestryFile = Beside(AncestryPath(output));
        if (run.design.ancestryTracts) truth.localAncestryFile = Beside(LocalAncestryPath(output));
        for (std::size_t m = 0; m < truth.models.size(); ++m) truth.models[m].populations = PopulationModelTruths(run, m);
    }
    // Replaces the run's control count set above: 100 families with 3 children, 1 of them
    // affected, give 200 controls. This section must also stay after the one for populations,
    // whose format it overrides when a run has both.
    if (run.design.family.any()) {
        // the parents' status is unknown: the controls are the unaffected children
        truth.controls = run.design.family.count * (run.design.family.children - run.design.family.affected);
        truth.format = kFamiliesTruthFormat;
        truth.families = FamiliesTruth(run, Beside(PedigreePath(output)));
    }
    if (const RelativesDesign& relatives = run.design.relatives; relatives.any()) {   // full sibs, kinship 1/4
        truth.format = kFamiliesTruthFormat;
        TruthRelatives pairs{relatives.share, {}};
        const auto add = [&](std::int64_t row) {
            pairs.pairs.push_back({fmt::format("{}", run.nameOf(row)), fmt::format("{}", run.nameOf(row + 1)), 0.25});
        };
        // Sibs sit in neighbouring rows, with the pairs at the start of their status: case pairs
        // are rows 1 and 2, 3 and 4, and so on. Control pairs start after all the cases, so with
        // 100 cases the first is rows 101 and 102.
        for (std::int64_t p = 0; p < relatives.casePairs; ++p) add(2 * p + 1);
        for (std::int64_t p = 0; p < relatives.controlPairs; ++p) add(run.cases + 2 * p + 1);
        truth.relatives = std::move(pairs);
    }
    return truth;
}

}  // namespace

void WriteTruth(ResultFile& file, const RunDescription& run, const TruthNote& note,
                const std::vector<FormatKind>& formats, const std::string& output,
                const std::vector<std::int64_t>& bytes, const std::string* snpLines) {
    Appender out(file, kTruthFlush);
    WriteTruthDocument(out, TruthOf(run, note, formats, output, bytes), run, snpLines);
    out.flush();
}

namespace {

bool IsFile(const std::string& path) {
    // stat follows symbolic links, so a link to a regular file counts as one, while a folder or a
    // dangling link does not.
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Why the files of a run are not the lengths its truth gives, or "".
std::string FileLengthReason(const Truth& truth, const std::vector<FormatKind>& formats, const std::string& output) {
    // Returns the first difference found. Just presence and length are compared; the contents are
    // not read, so a change that keeps the length goes unreported.
    for (const std::string& path : OutputPaths(formats, output)) {
        struct stat st{};
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return fmt::format("{} is not there", path);
        // Looked up by bare name, because the truth stores its files without their folder.
        const auto given = std::find_if(truth.fileBytes.begin(), truth.fileBytes.end(),
                                        [&](const auto& file) { return file.first == Beside(path); });
        if (given == truth.fileBytes.end())
            return fmt::format("{} does not give the length of {}", truth.path, Beside(path));
        if (st.st_size != given->second)
            return fmt::format("{} has {} bytes where its truth file says {}", path, st.st_size, given->second);
    }
    return "";
}

}  // namespace

// An empty result means complete; otherwise the text says what is amiss. The truth is read and
// matched with the note before the other files are looked at, since its lists decide which side
// files have to exist.
std::string IncompleteReason(const TruthNote& note, const std::vector<FormatKind>& formats, const std::string& output) {
    const std::string truthPath = TruthPath(output);
    if (!IsFile(truthPath)) return fmt::format("{} is not there", truthPath);
    Truth truth;
    try {
        // The SNP lines are skipped, as nothing below uses them. A truth that cannot be read is a
        // reason for being incomplete, not an error for the caller.
        truth = ReadTruth(truthPath, TruthSnps::Skip);
    } catch (const TruthError& e) {
        return e.what();
    }
    if (truth.version != note.version)
        return fmt::format("{} was not written by this version ({})", truthPath, note.version);
    if (truth.run != note.run || truth.runs != note.runs || truth.recipe != note.recipe)
        return fmt::format("{} describes another scenario or run", truthPath);
    if (std::string why = FileLengthReason(truth, formats, output); !why.empty()) return why;
    // rows of their own order, or of cases with causes, are known by their side file alone
    if ((!truth.orderSamples.empty() || !truth.samplesPath.empty()) && !IsFile(SamplesPath(output)))
        return fmt::format("{} is not there", SamplesPath(output));
    // a study of populations has its individuals' ancestry beside the truth file
    if (!truth.populations.empty() && !IsFile(AncestryPath(output)))
        return fmt::format("{} is not there", AncestryPath(output));
    // Tracts are optional even in a study of populations, so this file is required only where the
    // truth names it.
    if (!truth.localAncestryFile.empty() && !IsFile(LocalAncestryPath(output)))
        return fmt::format("{} is not there", LocalAncestryPath(output));
    if (truth.families && !IsFile(PedigreePath(output))) return fmt::format("{} is not there", PedigreePath(output));
    return "";
}

// Unlike IncompleteReason, this throws TruthError when the truth cannot serve, with the place in
// the file at the front of the message.
TruthRecipe ReadTruthRecipe(const std::string& path, const std::string& version) {
    const Truth truth = ReadTruth(path, TruthSnps::Skip);
    // the same seed makes the same bytes only with the same generator, which is the program's
    if (truth.version != version)
        throw TruthError(fmt::format("{}: version: written by Tarvex {}; only that version makes its data set again "
                                     "(this is {})",
                                     TruthPlace(path, "version"), truth.version, version));
    if (truth.recipe.empty())
        throw TruthError(fmt::format("{}: recipe: must be a list of the scenario's lines", TruthPlace(path, "recipe")));
    const int recipeKey = TruthKeyLine(path, "recipe");
    return TruthRecipe{.recipe = truth.recipe,
                       .recipeLine = recipeKey ? recipeKey + 1 : 0,
                       .run = truth.run,
                       .runs = truth.runs,
                       .output = truth.output};
}

}  // namespace tarvex
