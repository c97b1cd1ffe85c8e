#pragma once
// What `tarvex penetrance describe` tells of a checked table, as text and as
// JSON: the Python module's describe() gives the same JSON.
#include <optional>
#include <string>
#include <vector>

namespace tarvex {

// A figure as the description and `tarvex penetrance` print it: 10
// significant digits; "undefined" for none, and an odds ratio's infinity "inf".
std::string PenetranceFigure(double value);
std::string PenetranceFigure(const std::optional<double>& value);
std::string OddsFigure(const std::optional<double>& value);

// A study whose tests' power the description adds, when its size is given.
struct PowerStudy {
    std::optional<double> cases, controls;
    double alpha = 0.05;
};

// Why the study cannot be described (at least 1 case and 1 control, finite;
// the level above 0 and below 1), or "".
std::string PowerStudyRefusal(const PowerStudy& study);

// The description of `table` (3^k values for the k `mafs`), named `name`, for
// a study PowerStudyRefusal does not refuse.
std::string PenetranceDescriptionText(const std::string& name, const std::vector<double>& mafs,
                                      const std::vector<double>& table, const PowerStudy& study);
std::string PenetranceDescriptionJson(const std::string& name, const std::vector<double>& mafs,
                                      const std::vector<double>& table, const PowerStudy& study);

}  // namespace tarvex
