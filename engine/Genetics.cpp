#include "Genetics.h"

#include <cmath>

namespace tarvex {

CodeBounds HardyWeinbergBounds(double p) {
    const double f1 = (1 - p) * (1 - p);
    const double f2 = 2 * (1 - p) * p;
    CodeBounds b;
    b.c1 = f1;
    b.c2 = b.c1 + f2;   // mathematically 1 - p^2, but computed as this sum
    return b;
}

int GridAbove(double bound) {
    // g / 10000.0 > bound only turns from false to true as g grows, so start at the
    // estimate and walk to the exact turning point; engines cut every SNP with it.
    const double estimate = std::floor(bound * 10000.0) + 1;
    int g = estimate > 10000 ? 10000 : estimate > 0 ? static_cast<int>(estimate) : 0;
    while (g > 0 && (g - 1) / 10000.0 > bound) --g;
    while (g < 10000 && !(g / 10000.0 > bound)) ++g;
    return g;
}

double GenotypeFrequency(double p, int g) {
    const double q = 1 - p;
    switch (g) {
        case 1: return q * q;
        case 2: return 2 * p * q;
        default: return p * p;
    }
}

int CellCount(int k) { return static_cast<int>(std::pow(3.0, k)); }

std::array<std::uint8_t, 4> CellCodes(int cell, int k) {
    std::array<std::uint8_t, 4> codes{};
    int rest = cell - 1;
    for (int t = k - 1; t >= 0; --t) {   // SNP k varies fastest
        codes[static_cast<std::size_t>(t)] = static_cast<std::uint8_t>(rest % 3 + 1);
        rest /= 3;
    }
    return codes;
}

int DiseaseModel::cellFor(double u) const {
    const int n = static_cast<int>(bounds.size()) - 1;
    for (int c = 1; c <= n; ++c)
        if (bounds[static_cast<std::size_t>(c - 1)] <= u && u < bounds[static_cast<std::size_t>(c)]) return c;
    return 0;
}

namespace {

int SlotsOfModel(const SimulationState& state, int m) {
    int k = 0;
    for (std::int64_t s = 1; s <= state.m_mdSlotModel.size() - 1; ++s)
        if (state.m_mdSlotModel.at(s) == m) ++k;
    return k;
}

}  // namespace

std::vector<DiseaseModel> DiseaseModels(const SimulationState& state) {
    std::vector<DiseaseModel> models;
    std::int64_t slot = 1;    // f
    std::int64_t entry = 1;   // e
    for (int m = 1; m <= state.m_mdModelCount; ++m) {
        DiseaseModel model;
        model.k = SlotsOfModel(state, m);
        if (model.k > 4) throw InvalidArgumentError();   // the layout allows at most 4 slots
        std::array<double, 4> maf{};
        for (int t = 0; t < model.k; ++t) {
            model.positions[static_cast<std::size_t>(t)] = state.m_mdPosList.at(slot + t);
            maf[static_cast<std::size_t>(t)] = state.m_snpMaf.at(model.positions[static_cast<std::size_t>(t)]);
        }
        slot += model.k;

        const int n = CellCount(model.k);
        std::vector<double> weights(static_cast<std::size_t>(n) + 1, 0.0);
        double sum = 0;
        for (int c = 1; c <= n; ++c) {
            const auto codes = CellCodes(c, model.k);
            double f = 1.0;
            for (int t = 0; t < model.k; ++t)
                f = f * GenotypeFrequency(maf[static_cast<std::size_t>(t)], codes[static_cast<std::size_t>(t)]);
            weights[static_cast<std::size_t>(c)] = f * state.m_penetranceTable.at(entry + c - 1);
            sum = sum + weights[static_cast<std::size_t>(c)];
        }
        entry += n;

        // Each weight is divided by the sum first, then added to the bound below it.
        // An all-zero block gives 0/0: every bound is NaN and no cell is ever taken.
        model.bounds.assign(static_cast<std::size_t>(n) + 1, 0.0);
        for (int c = 1; c <= n; ++c)
            model.bounds[static_cast<std::size_t>(c)] =
                weights[static_cast<std::size_t>(c)] / sum + model.bounds[static_cast<std::size_t>(c - 1)];
        models.push_back(std::move(model));
    }
    return models;
}

LdPair LdPairFor(double p1, double p2, double r2) {
    const double q1 = 1 - p1;
    const double q2 = 1 - p2;
    const double a = q2 + std::sqrt(((p1 * p2) * q2) * r2 / q1);
    const double b = (q2 - q1 * a) / p1;
    LdPair pair;
    pair.byAnchorCode[0] = {a * a, (2 * a) * (1 - a) + a * a};
    pair.byAnchorCode[1] = {a * b, (a * (1 - b) + b * (1 - a)) + a * b};
    pair.byAnchorCode[2] = {b * b, (2 * b) * (1 - b) + b * b};
    return pair;
}

std::vector<LdPair> LdPairs(const SimulationState& state) {
    std::vector<LdPair> pairs;
    for (int n = 1; n <= state.m_ldModelCount; ++n) {
        const std::int32_t anchor = state.m_ldPosList.at(2 * std::int64_t{n} - 1);
        const std::int32_t partner = state.m_ldPosList.at(2 * std::int64_t{n});
        LdPair pair = LdPairFor(state.m_snpMaf.at(anchor), state.m_snpMaf.at(partner), state.m_ldR2List.at(n));
        pair.anchor = anchor;
        pair.partner = partner;
        pairs.push_back(pair);
    }
    return pairs;
}

}  // namespace tarvex
