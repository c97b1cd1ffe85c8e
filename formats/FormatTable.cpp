// Which formats there are, their names and their files.
#include <algorithm>
#include <filesystem>

#include "FormatOpeners.h"

namespace tarvex {

const char* FormatName(FormatKind kind) {
    switch (kind) {
        case FormatKind::Text: return "text";
        case FormatKind::Plink: return "plink";
        case FormatKind::Ped: return "ped";
        case FormatKind::Vcf: return "vcf";
        case FormatKind::VcfGz: return "vcf.gz";
        case FormatKind::Gametes: return "gametes";
    }
    return "";
}

namespace {
constexpr FormatKind kEveryFormat[] = {FormatKind::Text, FormatKind::Plink, FormatKind::Ped,
                                       FormatKind::Vcf, FormatKind::VcfGz, FormatKind::Gametes};
}

std::optional<FormatKind> FormatNamed(const std::string& name) {
    for (const FormatKind kind : kEveryFormat)
        if (name == FormatName(kind)) return kind;
    return std::nullopt;
}

std::string FormatNames() {
    std::string names;
    for (const FormatKind kind : kEveryFormat) names += (names.empty() ? "" : ", ") + std::string(FormatName(kind));
    return names;
}

std::string OutputPrefix(const std::string& output) {
    return std::filesystem::path(output).replace_extension().string();
}

namespace {

bool IsVcf(FormatKind kind) { return kind == FormatKind::Vcf || kind == FormatKind::VcfGz; }

std::vector<std::string> PathsOf(FormatKind kind, const std::string& output) {
    const std::string prefix = OutputPrefix(output);
    switch (kind) {
        case FormatKind::Text: return {output};
        case FormatKind::Plink: return {prefix + ".bed", prefix + ".bim", prefix + ".fam"};
        case FormatKind::Ped: return {prefix + ".ped", prefix + ".map"};
        case FormatKind::Vcf: return {prefix + ".vcf"};
        case FormatKind::VcfGz: return {prefix + ".vcf.gz", prefix + ".vcf.gz.tbi"};
        case FormatKind::Gametes: return {prefix + ".gametes.tsv"};
    }
    return {};
}

std::string PhenotypePath(const std::string& output) { return OutputPrefix(output) + ".pheno"; }

std::unique_ptr<FormatWriter> Open(FormatKind kind, const std::string& output, const RunDescription& run) {
    const std::vector<std::string> paths = PathsOf(kind, output);
    switch (kind) {
        case FormatKind::Text: return OpenText(paths[0], run);
        case FormatKind::Plink: return OpenBed(paths[0], paths[1], paths[2], run);
        case FormatKind::Ped: return OpenPed(paths[0], paths[1], run);
        case FormatKind::Vcf: return OpenVcf(paths[0], "", run);
        case FormatKind::VcfGz: return OpenVcf(paths[0], paths[1], run);
        case FormatKind::Gametes: return OpenGametes(paths[0], run);
    }
    return nullptr;
}

}  // namespace

std::vector<std::string> OutputPaths(const std::vector<FormatKind>& formats, const std::string& output) {
    std::vector<std::string> paths;
    for (const FormatKind kind : formats)
        for (std::string& path : PathsOf(kind, output)) paths.push_back(std::move(path));
    if (std::any_of(formats.begin(), formats.end(), IsVcf)) paths.push_back(PhenotypePath(output));
    return paths;
}

std::vector<std::unique_ptr<FormatWriter>> OpenFormats(const std::vector<FormatKind>& formats,
                                                       const std::string& output, const RunDescription& run) {
    std::vector<std::unique_ptr<FormatWriter>> writers;
    for (const FormatKind kind : formats) writers.push_back(Open(kind, output, run));
    if (std::any_of(formats.begin(), formats.end(), IsVcf)) writers.push_back(OpenPhenotypes(PhenotypePath(output), run));
    return writers;
}

}  // namespace tarvex
