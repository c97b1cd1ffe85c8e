#pragma once
// An analysis as a page a person reads at a glance (one self-contained HTML
// file, plots as inline SVG, nothing fetched) and as JSON for programs.
#include <string>

#include "Analysis.h"

namespace tarvex::report {

std::string ReportHtml(const Analysis& analysis);
std::string ReportJson(const Analysis& analysis);

}  // namespace tarvex::report
