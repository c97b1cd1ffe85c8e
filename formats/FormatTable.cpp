// The table of formats, and all that is asked of it: names, files, opening.
#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "FormatOpeners.h"

namespace tarvex {

namespace {

using Paths = std::vector<std::string>;

// The status of the formats that hold none goes here, once for all of them.
constexpr char kPhenotypeSuffix[] = ".pheno";

// In the order of FormatNames().
const std::vector<FormatRow>& Rows() {
    static const std::vector<FormatRow> rows = {
        {.kind = FormatKind::Text, .name = "text", .suffixes = {""}, .withPhenotypes = false,
         .open = [](const Paths& p, const RunDescription& run, const FormatOptions&) {
             return OpenText(p[0], run);
         }},
        {.kind = FormatKind::Plink, .name = "plink", .suffixes = {".bed", ".bim", ".fam"}, .withPhenotypes = false,
         .open = [](const Paths& p, const RunDescription& run, const FormatOptions&) {
             return OpenBed(p[0], p[1], p[2], run);
         }},
        {.kind = FormatKind::Ped, .name = "ped", .suffixes = {".ped", ".map"}, .withPhenotypes = false,
         .open = [](const Paths& p, const RunDescription& run, const FormatOptions&) {
             return OpenPed(p[0], p[1], run);
         }},
        {.kind = FormatKind::Vcf, .name = "vcf", .suffixes = {".vcf"}, .withPhenotypes = true,
         .open = [](const Paths& p, const RunDescription& run, const FormatOptions& o) {
             return OpenVcf(p[0], "", run, o);
         }},
        {.kind = FormatKind::VcfGz, .name = "vcf.gz", .suffixes = {".vcf.gz", ".vcf.gz.tbi"},
         .withPhenotypes = true,
         .open = [](const Paths& p, const RunDescription& run, const FormatOptions& o) {
             return OpenVcf(p[0], p[1], run, o);
         }},
        {.kind = FormatKind::Bcf, .name = "bcf", .suffixes = {".bcf", ".bcf.csi"}, .withPhenotypes = true,
         .open = [](const Paths& p, const RunDescription& run, const FormatOptions& o) {
             return OpenBcf(p[0], p[1], run, o);
         }},
        // uncompressed, for a pipe into bcftools: no index, which needs BGZF
        {.kind = FormatKind::BcfU, .name = "bcf-u", .suffixes = {".u.bcf"}, .withPhenotypes = true,
         .open = [](const Paths& p, const RunDescription& run, const FormatOptions& o) {
             return OpenBcf(p[0], "", run, o);
         }},
        {.kind = FormatKind::Gametes, .name = "gametes", .suffixes = {".gametes.tsv"}, .withPhenotypes = false,
         .open = [](const Paths& p, const RunDescription& run, const FormatOptions&) {
             return OpenGametes(p[0], run);
         }},
        {.kind = FormatKind::Pgen, .name = "pgen", .suffixes = {".pgen", ".pvar", ".psam"}, .withPhenotypes = false,
         .open = [](const Paths& p, const RunDescription& run, const FormatOptions&) {
             return OpenPgen(p[0], p[1], p[2], run);
         }},
        {.kind = FormatKind::Bgen, .name = "bgen", .suffixes = {".bgen", ".bgen.bgi", ".sample"}, .withPhenotypes = false,
         .open = [](const Paths& p, const RunDescription& run, const FormatOptions& o) {
             return OpenBgen(p[0], p[1], p[2], run, o);
         }},
    };
    return rows;
}

bool WithPhenotypes(const std::vector<FormatKind>& formats) {
    return std::any_of(formats.begin(), formats.end(), [](FormatKind kind) { return RowOf(kind).withPhenotypes; });
}

}  // namespace

const FormatRow& RowOf(FormatKind kind) {
    for (const FormatRow& row : Rows())
        if (row.kind == kind) return row;
    throw std::invalid_argument("not a format");
}

const char* FormatName(FormatKind kind) { return RowOf(kind).name; }

std::optional<FormatKind> FormatNamed(const std::string& name) {
    for (const FormatRow& row : Rows())
        if (name == row.name) return row.kind;
    return std::nullopt;
}

std::string FormatNames() {
    std::string names;
    for (const FormatRow& row : Rows()) names += (names.empty() ? "" : ", ") + std::string(row.name);
    return names;
}

std::string OutputPrefix(const std::string& output) {
    return std::filesystem::path(output).replace_extension().string();
}

std::vector<std::string> OutputPaths(const std::vector<FormatKind>& formats, const std::string& output) {
    const std::string prefix = OutputPrefix(output);
    std::vector<std::string> paths;
    for (const FormatKind kind : formats)
        for (const std::string& suffix : RowOf(kind).suffixes) paths.push_back(suffix.empty() ? output : prefix + suffix);
    if (WithPhenotypes(formats)) paths.push_back(prefix + kPhenotypeSuffix);
    return paths;
}

// Each format takes its stretch of OutputPaths(), so the files opened are the files listed.
std::vector<std::unique_ptr<FormatWriter>> OpenFormats(const std::vector<FormatKind>& formats,
                                                       const std::string& output, const RunDescription& run,
                                                       const FormatOptions& options) {
    const std::vector<std::string> paths = OutputPaths(formats, output);
    auto next = paths.begin();
    std::vector<std::unique_ptr<FormatWriter>> writers;
    for (const FormatKind kind : formats) {
        const FormatRow& row = RowOf(kind);
        const auto end = next + static_cast<std::ptrdiff_t>(row.suffixes.size());
        writers.push_back(row.open(Paths(next, end), run, options));
        next = end;
    }
    if (WithPhenotypes(formats)) writers.push_back(OpenPhenotypes(*next, run));
    return writers;
}

}  // namespace tarvex
