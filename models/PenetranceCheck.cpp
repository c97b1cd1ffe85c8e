#include "PenetranceCheck.h"

#include <functional>

namespace tarvex {

namespace {

// Runs one of the Check commands on a copy of the dialog's start state, made
// once, with k SNPs selected; takes its verdict, its lines and the values read.
CheckedPenetrance Checked(int k, const std::function<PenetranceVerdict(SimulationState&, MessageSink&)>& check) {
    static const SimulationState start = DialogStartState();
    SimulationState state = start;
    state.m_kWaySel = k - 1;
    LineList lines;
    CheckedPenetrance checked;
    checked.verdict = check(state, lines);
    checked.lines = std::move(lines.lines);
    if (checked.passed())
        for (std::int64_t j = 1; j < state.m_filePenetrance.size(); ++j) checked.table.push_back(state.m_filePenetrance.at(j));
    return checked;
}

}  // namespace

std::string CheckedPenetrance::said() const {
    std::string text;
    for (const std::string& line : lines) text += (text.empty() ? "" : "\n") + line;
    return text;
}

CheckedPenetrance CheckPenetranceTableFile(const std::string& file, int k) {
    return Checked(k, [&file](SimulationState& state, MessageSink& out) {
        state.m_penetranceFile = file;
        return CheckPenetranceFile(state, out);
    });
}

CheckedPenetrance CheckPenetranceTableText(std::string_view text, int k) {
    return Checked(k, [text](SimulationState& state, MessageSink& out) { return CheckPenetranceText(state, out, text); });
}

}  // namespace tarvex
