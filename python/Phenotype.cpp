// tarvex._tarvex.phenotype: what `tarvex phenotype` does, for Python.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <filesystem>

#include "Phenotype.h"
#include "Scenario.h"

namespace py = pybind11;

namespace tarvex {

namespace {

// Keeps the navigation lines for the caller.
class Lines : public MessageSink {
public:
    // MakePhenotypes is handed this sink while the interpreter lock is released, so append must
    // stay free of Python objects; it only copies the text into a C++ vector.
    void append(const std::string& line) override { lines.push_back(line); }
    std::vector<std::string> lines;
};

py::dict Phenotypes(const std::string& cohort, const std::optional<std::string>& path,
                    const std::optional<std::string>& text, const std::string& folder,
                    const std::optional<std::string>& keys, const std::string& output) {
    using namespace scenario;
    phenotype::PhenotypeRequest request;
    request.cohort = cohort;
    // A path wins over text, and with neither the request starts from a default Scenario. `folder`
    // is used only for the text form.
    request.scenario = path ? ReadScenario(*path) : text ? ReadScenarioText(*text, "scenario", folder) : Scenario{};
    // Keywords go on after the base scenario is settled, and they are read against the current
    // directory, not `folder`.
    if (keys) OverlayScenario(request.scenario, ReadScenarioText(*keys, "keywords", std::filesystem::current_path()));
    request.prefix = output;
    request.version = TARVEX_VERSION;
    Lines lines;
    phenotype::PhenotypeOutcome outcome;
    {
        // The lock is released for this block alone: its end takes the lock back before the dict
        // below is built.
        py::gil_scoped_release released;
        outcome = phenotype::MakePhenotypes(request, lines);
    }
    py::dict made;
    made["files"] = outcome.files;
    made["lines"] = lines.lines;
    made["truth"] = CohortTruthText(outcome.truth);
    return made;
}

}  // namespace

void BindPhenotype(py::module_& m) {
    m.def("phenotype", &Phenotypes, py::arg("cohort"), py::arg("path"), py::arg("text"), py::arg("folder"),
          py::arg("keys"), py::arg("output"));
}

}  // namespace tarvex
