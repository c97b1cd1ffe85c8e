#include "VcfHeader.h"

#include <fmt/format.h>
#include <htslib/bgzf.h>
#include <htslib/kstring.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "FormatFiles.h"
#include "VcfMeta.h"

namespace tarvex {

FileError HtsError(const std::string& path, const char* call, int error) {
    const std::string reason = error != 0 ? fmt::format(": {}", std::strerror(error)) : "";
    return FileError(path, fmt::format("Cannot write the result file {}: {} failed{}.", path, call, reason));
}

std::vector<Contig> RunContigs(const RunDescription& run) {
    std::vector<Contig> contigs;
    if (const Panel* panel = run.panel.get()) {
        for (const std::string& name : panel->chromosomes) contigs.push_back({name, 1});
        for (const PanelSnp& snp : panel->snps) contigs[static_cast<std::size_t>(snp.chromosome)].length = snp.position;
    } else {
        contigs.push_back({kChromosome, std::max(1, run.snps)});
    }
    return contigs;
}

VcfHeader RunVcfHeader(const RunDescription& run, const std::string& path) {
    VcfHeader header(bcf_hdr_init("w"), bcf_hdr_destroy);
    if (!header) throw HtsError(path, "bcf_hdr_init", ENOMEM);   // it fails only to allocate
    std::vector<std::string> lines{"##source=Tarvex"};
    for (const Contig& contig : RunContigs(run))
        lines.push_back(fmt::format("##contig=<ID={},length={}>", contig.name, contig.length));
    lines.emplace_back("##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">");
    for (const std::string& line : lines)
        if (bcf_hdr_append(header.get(), line.c_str()) < 0) throw HtsError(path, "bcf_hdr_append");
    return header;
}

std::string HeaderMetaLines(const RunDescription& run, const std::string& path, HeaderOf kind) {
    const VcfHeader header = RunVcfHeader(run, path);
    if (bcf_hdr_sync(header.get()) < 0) throw HtsError(path, "bcf_hdr_sync");
    kstring_t text = KS_INITIALIZE;
    const bool formatted = bcf_hdr_format(header.get(), kind == HeaderOf::Bcf ? 1 : 0, &text) == 0;
    std::string result = formatted ? std::string(text.s, text.l) : "";
    ks_free(&text);
    if (!formatted) throw HtsError(path, "bcf_hdr_format");
    if (!result.empty() && result.back() == '\n') result.pop_back();
    if (run.individuals() > 0) result += "\tFORMAT";
    return result;
}

namespace {

// "\t<name>" of an individual.
NumberedLength SampleColumn(bool isCase, bool anonymous = false) {
    return NumberedLength::Measure(
        [&](auto out, std::int64_t k) { fmt::format_to(out, "\t{}", IndividualName{isCase, k, anonymous}); });
}

}  // namespace

std::int64_t HeaderTextBytes(const std::string& meta, const RunDescription& run) {
    if (run.design.family.any() || run.givenNames) {   // names of lengths of their own: counted
        std::int64_t bytes = std::ssize(meta) + 1;
        for (std::int64_t i = 1; i <= run.individuals(); ++i) bytes += std::ssize(fmt::format("\t{}", run.nameOf(i)));
        return bytes;
    }
    if (run.anonymous()) return std::ssize(meta) + SampleColumn(true, true).upTo(run.individuals()) + 1;
    return std::ssize(meta) + SampleColumn(true).upTo(run.cases) + SampleColumn(false).upTo(run.controls) + 1;
}

void EmitHeaderText(const std::string& meta, const RunDescription& run, std::string_view end,
                    const std::function<void(std::string_view)>& emit) {
    constexpr std::size_t kPiece = 16 * BGZF_BLOCK_SIZE;
    std::string text = meta;
    for (std::int64_t i = 1; i <= run.individuals(); ++i) {
        fmt::format_to(std::back_inserter(text), "\t{}", run.nameOf(i));
        if (text.size() >= 2 * kPiece) {
            emit(std::string_view(text).substr(0, kPiece));
            text.erase(0, kPiece);
        }
    }
    text += end;
    for (std::size_t at = 0; at < text.size(); at += kPiece) emit(std::string_view(text).substr(at, kPiece));
}

VcfMeta RunVcfMeta(const RunDescription& run) {
    VcfMeta meta{HeaderMetaLines(run, "(the VCF header)", HeaderOf::Vcf), {}, {}};
    for (Contig& contig : RunContigs(run)) {
        meta.contigs.push_back(std::move(contig.name));
        meta.lengths.push_back(contig.length);
    }
    return meta;
}

}  // namespace tarvex
