#pragma once
// The truth file's schema: what PREFIX.truth.json holds, as one value, with the
// one writer and the one reader of its keys. The run driver writes it, the
// report, --resume and --from-truth read it.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Errors.h"

namespace tarvex {

class Appender;
struct RunDescription;

// A truth file that cannot be read, or not for what it is asked: what() names
// the file, the line where it can, and the key.
class TruthError : public ErrorOf<ErrorKind::InputFile> {
public:
    using ErrorOf::ErrorOf;
};

// The truth file's own format, apart from the program's version. A new minor
// only adds keys, which a reader of an older minor passes over; a new major
// changes what a key means, and a reader refuses a major other than its own.
struct TruthFormat {
    int major = 1;
    int minor = 0;
    friend bool operator==(const TruthFormat&, const TruthFormat&) = default;
};

// 1.1 gave the file its format_version and the panel its copying model.
inline constexpr TruthFormat kTruthFormat{1, 1};
// 1.2 added the populations of a structured or admixed study, families and hidden relatives: a file
// has 1.2 only where it holds one of them, and keeps 1.1 otherwise.
inline constexpr TruthFormat kPopulationsTruthFormat{1, 2};
inline constexpr TruthFormat kFamiliesTruthFormat{1, 2};
// A file without format_version is of the first format, which Tarvex 1.0 wrote.
inline constexpr TruthFormat kFirstTruthFormat{1, 0};

std::string TruthFormatText(TruthFormat format);   // "1.1"
// "MAJOR.MINOR" as format_version gives it; nullopt for any other text.
std::optional<TruthFormat> ParseTruthFormat(std::string_view text);
// "" where a reader of kTruthFormat reads a file of `format`, else why not.
std::string TruthFormatRefusal(TruthFormat format);

// The line of a truth file that a top-level key starts (Tarvex writes one a
// line), 0 where no line does; and "FILE:LINE", or "FILE" without one, for a
// message about that key.
int TruthKeyLine(const std::string& path, std::string_view key);
std::string TruthPlace(const std::string& path, std::string_view key);

// A panel SNP that tags a model SNP: r² >= 0.5 over the panel's haplotypes, within 500 kb.
struct TruthTag {
    std::int32_t position = 0;
    std::string id;
    std::int64_t distance = 0;   // bases from the model SNP
    double r2 = 0;
};

// A model as one population has it: its frequencies at the model's SNPs, its
// table on the population's odds, and the prevalence and heritability these give.
struct TruthPopulationModel {
    std::string name;
    std::vector<double> mafs;
    std::vector<double> penetrance;
    double prevalence = 0;
    std::optional<double> heritability;
};

// A population of a structured or admixed study, as the scenario gave it.
struct TruthPopulation {
    std::string name;
    std::int64_t cases = 0, controls = 0;   // a quantitative trait's individuals as controls
    std::int64_t individuals() const { return cases + controls; }
    std::optional<double> fst;              // unadmixed
    std::vector<std::pair<std::string, double>> ancestry;   // admixed: source, mean share
    std::optional<double> ancestrySd, generations, prevalence;
    std::optional<std::int64_t> members{};   // families: `cases` counts them, their members these (written only)
};

struct TruthModel {
    int number = 0;
    std::vector<std::int32_t> positions;   // SNP t of the model at t - 1
    std::vector<double> mafs;
    std::vector<double> penetrance;        // 3^k cells; with a quantitative trait the genotype values
    double prevalence = 0;
    std::optional<double> heritability;
    // with a reference panel: each model SNP's id and tags, else empty
    std::vector<std::string> ids;
    std::vector<std::vector<TruthTag>> tags;
    std::optional<double> share;           // heterogeneity: the share of the cases this model caused
    std::vector<TruthPopulationModel> populations;   // as each population has it, where there are populations
};

struct TruthPair {
    int number = 0;
    std::int32_t anchor = 0, partner = 0;
    double anchorMaf = 0, partnerMaf = 0, r2 = 0, maxR2 = 0;
};

// A quantitative trait: mean + sd * (sqrt(h2 / V_G) * (G - E[G]) + sqrt(1 - h2) * z), G the sum of the
// models' genotype values, V_G its variance in the population (the models independent), z standard normal.
struct TruthTrait {
    double heritability = 0;            // the target h2
    double mean = 0, sd = 1;
    double geneticVariance = 0;         // V_G
    double realisedHeritability = 0;    // as the generator found it from the clean calls
};

// The reference panel a data set's background was copied from, and how.
struct TruthPanel {
    // The panel's file and map, named from the truth file's folder; as read,
    // the file resolved against that folder.
    std::string file;
    std::string sha256;
    std::string region;       // "" : the whole panel
    double minMaf = 0;
    std::string geneticMap;   // the map's file, or the map in words ("CM INFO field", "1 cM/Mb")
    std::int64_t haplotypes = 0;
    std::int64_t snps = 0;
    // The copying model as the run used it, its defaults resolved. Absent from
    // files of format 1.0: 0 and a negative miscopy rate then.
    double ne = 0;
    double miscopy = -1;
};

// A data set of families: the design, the pedigree file beside the truth
// file, and each family's members with every pair's expected kinship.
struct TruthMember {
    std::string id, role, status;
    int sex = 0;
};
struct TruthKinship {
    std::string first, second;
    double kinship = 0;
};
struct TruthFamily {
    std::string id;
    std::vector<TruthMember> members{};
    std::vector<TruthKinship> kinship{};   // every pair of members
};
struct TruthFamilies {
    std::string design;   // "trios" or "sibships"
    std::int64_t count = 0;
    int children = 0, affected = 0;
    std::string pedigree;   // the pedigree file beside the truth file
    std::string parentsStatus = "unknown";
    std::vector<TruthFamily> list{};   // as written; a reader passes over it
};

// Hidden relatives: the share asked for, and every pair of sibs with its expected kinship.
struct TruthRelatives {
    double share = 0;
    std::vector<TruthKinship> pairs;
};

struct Truth {
    std::string path;   // as read: the file's
    TruthFormat format = kTruthFormat;
    std::string version;   // the program's that wrote the file
    std::optional<std::uint32_t> seed;
    std::string generator = "exact";
    int run = 1, runs = 1;   // run `run` of `runs` consecutive ones
    // The scenario, resolved, as scenario-file lines: what makes the data set
    // again. Empty: none (a run not made from a scenario).
    std::vector<std::string> recipe;
    std::int64_t cases = 0, controls = 0, snps = 0;
    double mafLow = 0, mafHigh = 0;
    std::string output;                // the data set's name, beside the truth file
    std::vector<std::string> formats;
    std::vector<std::string> files;    // beside the truth file
    std::vector<std::pair<std::string, std::int64_t>> fileBytes;   // each file's length, where known
    std::vector<TruthModel> models;
    std::vector<TruthPair> pairs;
    std::optional<TruthPanel> panel;
    std::optional<TruthFamilies> families;
    std::optional<TruthRelatives> relatives;
    std::optional<TruthTrait> trait;   // a quantitative trait: no cases, its individuals as `controls`
    // controls_from "unaffected": controls at the models' SNPs follow P(g | control), not P(g)
    bool unaffectedControls = false;
    std::string orderSamples;   // rows of their own order: the samples file beside the truth file, else ""
    // heterogeneity: the side file that gives each row's cause (as read, resolved
    // beside the truth file), and what the individuals no model caused follow
    std::string samplesPath;
    std::string others;
    // structured or admixed populations, in the scenario's order (empty: one population), and the file of
    // each individual's ancestry beside the truth file
    std::vector<TruthPopulation> populations;
    std::string ancestryFile;
    // admixed populations on a reference panel: each haplotype's ancestry tracts (the .msp.tsv) beside it, else ""
    std::string localAncestryFile;
    // the calls as the study made them ("calls"): absent, every call was made and right
    double missingRate = 0, errorRate = 0;
    char missingCode = 0;   // how a text file writes a missing call, 0: not given
    // SNP j's set MAF at j - 1; with a reference panel also its chromosome,
    // position and place on the genetic map, else these are empty
    std::vector<double> snpMafs;
    std::vector<std::string> snpChromosomes;
    std::vector<std::int64_t> snpPositions;
    std::vector<double> snpCm;
};

// Writes `truth` as a truth file, with its SNPs from `run`, streamed a line a
// SNP: a list of a million SNPs is never held as a document; or, where given,
// the SNPs' list as TruthSnpLines made it ahead.
void WriteTruthDocument(Appender& out, const Truth& truth, const RunDescription& run,
                        const std::string* snpLines = nullptr);
// The truth file's list of SNPs, a line each, as WriteTruthDocument writes it.
std::string TruthSnpLines(const RunDescription& run);

// The SNP list is read, or passed over unread (for what a run's files are and
// how to make them again).
enum class TruthSnps { Read, Skip };

// Reads a truth file of this format (or an older minor of it), checking that
// its figures agree with each other. Throws TruthError naming the file, the
// line where it is known, and the key.
Truth ReadTruth(const std::string& path, TruthSnps snps = TruthSnps::Read);

}  // namespace tarvex

// ------------------------------------------------------------ cohort phenotypes
// The truth of `tarvex phenotype`: a known model put on a real cohort's
// genotypes. A file of its own kind ("kind": "cohort phenotypes", format 1.2),
// one for a series of replicates, beside the .pheno that holds them.
namespace tarvex {

inline constexpr TruthFormat kCohortTruthFormat{1, 2};

// A model SNP of the cohort: its ID, place and minor allele, MAF among the called.
struct TruthCohortSnp {
    std::int64_t index = 0;   // 1-based, in the cohort's SNP order
    std::string id, place, minorAllele;
    double maf = 0;
};

// What a model's table means: under Hardy-Weinberg with the cohort's MAFs (the
// SNPs independent), and as realised over the cohort's own genotypes.
struct TruthCohortFigures {
    double prevalence = 0;                // K; a quantitative trait: the mean of its values
    std::optional<double> heritability;   // h2 of the table (case-control); V_G (quantitative)
};

struct TruthCohortModel {
    int number = 0;
    std::vector<TruthCohortSnp> snps;
    TruthCohortFigures hwe, realised;
};

struct TruthCohortRun {
    int run = 1;
    std::int64_t excluded = 0;   // members with a missing call at a model SNP: -9, never sampled
    std::int64_t affected = 0;   // among the others
    std::int64_t cases = 0, controls = 0;   // sampled (a cohort design: the affected and the rest)
    std::vector<TruthCohortModel> models;
    // a quantitative trait: V_G over the cohort's genotypes, and the trait's variance it explains
    double geneticVariance = 0, realisedHeritability = 0;
};

struct TruthCohortFile {
    std::string file;   // from the truth file's folder
    std::int64_t bytes = 0;
    std::string sha256;
    bool whole = true;  // false: the header and the model SNPs' records alone were read and summed
};

struct TruthCohortEntry {
    int number = 0;
    std::vector<double> table;        // 3^k cells; a quantitative trait's genotype values
    std::optional<double> share;
    bool drawn = false;               // its SNPs drawn in MAF bands, a replicate each
};

struct CohortTruth {
    std::string path;   // as read
    TruthFormat format = kCohortTruthFormat;
    std::string version;
    std::uint32_t seed = 1;
    int runs = 1;
    std::vector<int> made;                // the runs this file holds (a shard: some)
    std::vector<std::string> recipe;
    std::string cohort;                   // the cohort as given, from the truth file's folder
    std::string cohortFormat;             // plink, pgen, vcf, vcf.gz, bcf
    std::int64_t individuals = 0, snps = 0;
    std::vector<TruthCohortFile> cohortFiles;
    bool quantitative = false;
    double heritability = 0, mean = 0, sd = 1;
    std::optional<std::int64_t> cases, controls;   // absent: a cohort design
    bool controlsFromPopulation = false;
    std::string pheno;                    // the .pheno, beside the truth file
    std::vector<std::string> files;       // every file written, beside the truth file
    std::vector<TruthCohortEntry> entries;
    std::vector<TruthCohortRun> replicates;
};

// The file's text, and the reader of it; ReadCohortTruth throws TruthError
// naming the file, the line where it is known, and the key.
std::string CohortTruthText(const CohortTruth& truth);
CohortTruth ReadCohortTruth(const std::string& path);
// Whether a truth file is of cohort phenotypes (its "kind"); false for one that cannot be read or parsed.
bool IsCohortTruth(const std::string& path);

}  // namespace tarvex
