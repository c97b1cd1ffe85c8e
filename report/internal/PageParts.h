#pragma once
// The pieces of the report's page that its pages share: the shell (head,
// styles, the script that marks the plots drawn), the list of checks with
// their verdicts, a model's genotype-cell bars, and numbers as the page writes them.
#include <string>

#include "Analysis.h"

namespace tarvex::report {

// The whole page: its title and heading from the data set, then `sections`.
std::string ReportPage(const Analysis& analysis, const std::string& sections);
// "Checks": each verdict, then the notes and the level a p-value is judged at.
std::string Checks(const Analysis& analysis);
// The observed and expected shares of cases (or controls) in each cell of a
// model; the controls' beside P(g), named in the legend as `population`.
std::string CellBars(const ModelResult& model, bool cases,
                     const char* population = "P(g): what controls are drawn from");
// 4 significant digits; NA for NaN.
std::string Number(double value);

}  // namespace tarvex::report
