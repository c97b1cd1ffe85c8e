#include "LdDecay.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <limits>

#include "Panel.h"

namespace tarvex::report {

namespace {

constexpr std::int64_t kWindow = 500000;
constexpr std::int64_t kNear = 100000;   // the pairs the agreement is measured over
constexpr std::size_t kSampled = 400;
// the LD kept is measured over SNPs this common in the panel: a rarer SNP is
// often monomorphic among a few hundred controls, and its r² then 0
constexpr double kKeptMinMaf = 0.05;

struct Moments {
    double n = 0, x = 0, y = 0, xx = 0, yy = 0, xy = 0;
    void add(double a, double b) {
        n += 1, x += a, y += b, xx += a * a, yy += b * b, xy += a * b;
    }
    double r2() const {
        const double sxy = xy - x * y / n, sxx = xx - x * x / n, syy = yy - y * y / n;
        return sxx > 0 && syy > 0 ? sxy * sxy / (sxx * syy) : 0;
    }
};

}  // namespace

std::vector<std::int32_t> LdDecaySnps(const TruthPanel& panel) {
    std::vector<std::int32_t> chosen;
    const auto sampled = static_cast<std::int64_t>(kSampled);
    const std::int64_t step = std::max<std::int64_t>(1, (panel.snps + sampled - 1) / sampled);
    for (std::int64_t j = 1; j <= panel.snps; j += step) chosen.push_back(static_cast<std::int32_t>(j));
    return chosen;
}

std::optional<LdDecay> PanelLdDecay(const Truth& truth, const DataSetTally& tally, std::string& note) {
    const TruthPanel& given = *truth.panel;
    Panel panel;
    try {
        if (!std::filesystem::is_regular_file(given.file)) {   // checked before a byte is hashed
            note = fmt::format("LD decay: the panel {} is not a regular file", given.file);
            return std::nullopt;
        }
        if (FileSha256(given.file) != given.sha256) {
            note = fmt::format("LD decay: the panel {} is not the one the data set was drawn from (its SHA-256 differs)",
                               given.file);
            return std::nullopt;
        }
        panel = ReadPanel({.file = given.file, .geneticMap = "", .region = given.region, .minMaf = given.minMaf});
    } catch (const PanelError& e) {
        note = fmt::format("LD decay: {}", e.what());
        return std::nullopt;
    }
    if (panel.snpCount() != given.snps || std::ssize(tally.snps) != panel.snpCount()) {
        note = "LD decay: the panel's SNPs are not the data set's";
        return std::nullopt;
    }
    std::vector<std::int32_t> snps;
    for (const std::int32_t j : LdDecaySnps(given))
        if (tally.columns.count(j)) snps.push_back(j);
    LdDecay decay;
    for (std::int64_t from = 0; from < kNear; from += 10000) decay.bins.push_back({from, from + 10000});
    decay.bins.push_back({kNear, 200000});
    decay.bins.push_back({200000, kWindow + 1});
    Moments agreement;
    double difference = 0;
    // the copying's expected switches from the chromosome's start at each SNP: 4 Ne r / H a Morgan
    decay.ne = given.ne > 0 ? given.ne : kDefaultCopyingNe;
    const double haplotypes = static_cast<double>(given.haplotypes > 0 ? given.haplotypes : panel.haplotypes);
    const auto switchesAt = [&](std::int32_t j) {
        const double cM = truth.snpCm.empty() ? panel.snps[static_cast<std::size_t>(j - 1)].cM
                                              : truth.snpCm[static_cast<std::size_t>(j - 1)];
        return cM / 100 * 4 * decay.ne / haplotypes;
    };
    // the LD kept, in blocks of the sampled SNPs: a pair counts in the blocks of both its SNPs
    constexpr std::size_t kBlocks = 20;
    const auto blockOf = [&](std::size_t a) { return a * kBlocks / std::max<std::size_t>(1, snps.size()); };
    std::array<double, kBlocks> seenIn{}, expectedIn{};
    double seen = 0, expected = 0;
    // the panel's samples' genotypes and the data set's controls' at each sampled SNP, once
    std::vector<std::vector<std::uint8_t>> reference(snps.size()), controls(snps.size());
    for (std::size_t a = 0; a < snps.size(); ++a) {
        for (std::int64_t i = 0; i < panel.haplotypes / 2; ++i)
            reference[a].push_back(static_cast<std::uint8_t>(panel.allele(2 * i, snps[a] - 1) + panel.allele(2 * i + 1, snps[a] - 1)));
        const auto& codes = tally.columns.at(snps[a]);
        for (std::size_t i = 0; i < codes.size(); ++i)   // controls: the population; 0: missing
            if (tally.status[i] == Status::Control) controls[a].push_back(codes[i]);
    }
    for (std::size_t a = 0; a < snps.size(); ++a)
        for (std::size_t b = a + 1; b < snps.size(); ++b) {
            const PanelSnp& x = panel.snps[static_cast<std::size_t>(snps[a] - 1)];
            const PanelSnp& y = panel.snps[static_cast<std::size_t>(snps[b] - 1)];
            const std::int64_t distance = y.position - x.position;
            if (x.chromosome != y.chromosome || distance > kWindow) break;
            Moments data, inPanel;
            const auto& cx = controls[a];
            const auto& cy = controls[b];
            for (std::size_t i = 0; i < cx.size(); ++i)
                if (cx[i] != 0 && cy[i] != 0) data.add(cx[i], cy[i]);
            for (std::size_t i = 0; i < reference[a].size(); ++i) inPanel.add(reference[a][i], reference[b][i]);
            if (data.n < 2) continue;
            const double ours = data.r2(), theirs = inPanel.r2();
            for (LdBin& bin : decay.bins)
                if (distance >= bin.from && distance < bin.to) {
                    bin.data += ours, bin.panel += theirs, bin.pairs += 1;
                    break;
                }
            if (distance <= kNear && std::min(x.maf, y.maf) >= kKeptMinMaf) {
                // r² of n genotypes lies about (1 - r²)² / n above the population's, in the
                // data set's controls as in the panel's samples
                const double unbiased = ours - (1 - ours) * (1 - ours) / data.n;
                const double q = std::exp(-std::abs(switchesAt(snps[b]) - switchesAt(snps[a])));
                const double kept = (theirs - (1 - theirs) * (1 - theirs) / inPanel.n) * q * q;
                seen += unbiased, expected += kept;
                decay.keptPairs += 1;
                for (const std::size_t block : {blockOf(a), blockOf(b)}) {
                    seenIn[block] += unbiased, expectedIn[block] += kept;
                    if (blockOf(a) == blockOf(b)) break;
                }
            }
            if (distance <= kNear) {
                agreement.add(ours, theirs);
                difference += std::abs(ours - theirs);
                decay.pairs += 1;
            }
        }
    for (LdBin& bin : decay.bins)
        if (bin.pairs > 0) bin.data /= static_cast<double>(bin.pairs), bin.panel /= static_cast<double>(bin.pairs);
    decay.pearson = decay.pairs > 1 ? std::sqrt(agreement.r2()) : 0;
    decay.meanAbsDifference = decay.pairs > 0 ? difference / static_cast<double>(decay.pairs) : 0;
    decay.kept = expected > 0 ? seen / expected : std::numeric_limits<double>::quiet_NaN();
    double blocks = 0, square = 0;
    for (std::size_t g = 0; g < kBlocks; ++g)
        if (expectedIn[g] > 0 && expected - expectedIn[g] > 0) {
            const double without = (seen - seenIn[g]) / (expected - expectedIn[g]);
            blocks += 1, square += (without - decay.kept) * (without - decay.kept);
        }
    decay.keptSe = blocks > 1 ? std::sqrt((blocks - 1) / blocks * square) : std::numeric_limits<double>::quiet_NaN();
    // within the band, one side or the other: the lower of the two one-sided p, doubled
    const auto below = [](double z) { return 0.5 * std::erfc(-z / std::sqrt(2.0)); };
    if (std::isnan(decay.kept) || std::isnan(decay.keptSe)) decay.p = std::numeric_limits<double>::quiet_NaN();
    else if (decay.keptSe == 0) decay.p = decay.kept >= kKeptBand[0] && decay.kept <= kKeptBand[1] ? 1 : 0;
    else
        decay.p = std::min(1.0, 2 * std::min(below((decay.kept - kKeptBand[0]) / decay.keptSe),
                                             below((kKeptBand[1] - decay.kept) / decay.keptSe)));
    return decay;
}

}  // namespace tarvex::report
