#include "TruthFile.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "Genetics.h"
#include "Penetrance.h"

namespace tarvex {

namespace {

using Json = nlohmann::ordered_json;

Json DiseaseModelJson(const DiseaseModelSpec& model) {
    const PenetranceSummary summary = SummarizePenetrance(model.mafs, model.penetrance);
    Json json{{"model", model.number},
              {"positions", model.positions},
              {"mafs", model.mafs},
              {"penetrance", model.penetrance},
              {"prevalence", summary.prevalence}};
    if (summary.heritability) {
        json["heritability"] = *summary.heritability;
    } else {
        json["heritability"] = nullptr;
        json["heritability_note"] =
            fmt::format("undefined: the prevalence is {}, and heritability divides by K(1 - K)",
                        summary.prevalence == 0 ? 0 : 1);
    }
    return json;
}

Json LdPairJson(const LdPairSpec& pair) {
    return Json{{"pair", pair.number},          {"anchor", pair.anchor},
                {"partner", pair.partner},      {"anchor_maf", pair.anchorMaf},
                {"partner_maf", pair.partnerMaf}, {"r2", pair.r2},
                {"max_r2", MaxR2(pair.anchorMaf, pair.partnerMaf)}};
}

// Every role of every SNP that has one; the others are background SNPs.
std::vector<std::vector<std::string>> Roles(const RunDescription& run) {
    std::vector<std::vector<std::string>> roles(static_cast<std::size_t>(run.snps));
    const auto add = [&](std::int32_t position, std::string role) {
        if (position >= 1 && position <= run.snps) roles[static_cast<std::size_t>(position - 1)].push_back(std::move(role));
    };
    for (const DiseaseModelSpec& model : run.models)
        for (int t = 0; t < model.k(); ++t)
            add(model.positions[static_cast<std::size_t>(t)], fmt::format("model {} SNP {}", model.number, t + 1));
    for (const LdPairSpec& pair : run.pairs) {
        add(pair.anchor, fmt::format("LD anchor of pair {}", pair.number));
        add(pair.partner, fmt::format("LD partner of pair {}", pair.number));
    }
    return roles;
}

// One SNP a line: a data set of many SNPs stays a file a person can read.
std::string SnpLines(const RunDescription& run) {
    const auto roles = Roles(run);
    std::string text = "[";
    for (std::int32_t j = 1; j <= run.snps; ++j) {
        const auto& own = roles[static_cast<std::size_t>(j - 1)];
        const Json snp{{"position", j},
                       {"maf", run.snpMaf(j)},
                       {"role", own.empty() ? std::vector<std::string>{"background"} : own}};
        text += (j == 1 ? "\n    " : ",\n    ") + snp.dump();
    }
    return text + (run.snps > 0 ? "\n  ]" : "]");
}

}  // namespace

std::string TruthPath(const std::string& output) { return OutputPrefix(output) + ".truth.json"; }

std::string TruthJson(const RunDescription& run, const TruthNote& note, const std::vector<FormatKind>& formats,
                      const std::string& output) {
    std::vector<std::string> formatNames;
    for (const FormatKind kind : formats) formatNames.emplace_back(FormatName(kind));
    Json json{{"tool", "Tarvex"},
              {"version", note.version},
              {"seed", note.seed},
              {"generator", note.generator},
              {"run", note.run},
              {"runs", note.runs},
              {"scenario",
               {{"cases", run.cases},
                {"controls", run.controls},
                {"snps", run.snps},
                {"maf_low", run.mafLow},
                {"maf_high", run.mafHigh},
                {"output", run.fileName},
                {"formats", formatNames}}},
              {"files", OutputPaths(formats, output)},
              {"disease_models", Json::array()},
              {"ld_pairs", Json::array()},
              {"snps", nullptr}};
    for (const DiseaseModelSpec& model : run.models) json["disease_models"].push_back(DiseaseModelJson(model));
    for (const LdPairSpec& pair : run.pairs) json["ld_pairs"].push_back(LdPairJson(pair));
    std::string text = json.dump(2);
    const std::string placeholder = "\"snps\": null";
    text.replace(text.rfind(placeholder), placeholder.size(), "\"snps\": " + SnpLines(run));
    return text + "\n";
}

void WriteTruth(ResultFile& file, const RunDescription& run, const TruthNote& note,
                const std::vector<FormatKind>& formats, const std::string& output) {
    const std::string text = TruthJson(run, note, formats, output);
    file.append(text.data(), text.size());
}

}  // namespace tarvex
